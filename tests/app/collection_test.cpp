/*
 * Drives the application through a fake shell and checks how its object list changes: adding,
 * deleting, undo and redo, and the whole-tooth clean-up. Tests fill the list either through
 * addTooth, which numbers, selects and records a step, or by writing app->teeth directly, which
 * leaves the history untouched. They then press buttons or call the app and read back the list,
 * both stacks and the control texts. A history entry is a copy of the complete list, and an undo
 * entry holds it as it stood before the change.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using qln::test::FakeShell;

const char* const wholeAccepted =
    "Внутренние отверстия заполнены, отдельные фрагменты удалены. Проверьте внешний контур.";
const char* const wholeRefused =
    "Целый контур конфликтует с соседней ручной или подтвержденной маской. Уточните рамку.";

// A fresh app with a 200 x 160 photo and no objects. The image is assigned directly, so no file is
// opened and nothing is recorded or marked dirty.
struct Collection : ::testing::Test {
    FakeShell shell;
    std::unique_ptr<App> app;

    void SetUp() override
    {
        app = shell.start();
        app->image = fixtures::photo(200, 160);
    }
    std::string statusLine() const { return shell.control(controlId::statusLine).text; }
    std::vector<int32_t> ids() const
    {
        std::vector<int32_t> result;
        for (const auto& tooth : app->teeth) result.push_back(tooth.id);
        return result;
    }
};

TEST_F(Collection, AddingNumbersSelectsAndRecordsOneStep)
{
    app->addTooth(block({10, 10, 5, 5}));
    app->addTooth(block({30, 10, 5, 5}));
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(app->nextId, 3);
    EXPECT_EQ(app->selected, 1);
    EXPECT_EQ(app->undo.size(), 2u);
    EXPECT_TRUE(app->undo[0].empty());
    EXPECT_EQ(app->undo[1].size(), 1u);
    EXPECT_TRUE(app->dirty);
    EXPECT_EQ(shell.control(controlId::objectList).items.size(), 2u);
}

TEST_F(Collection, EmptyObjectIsReportedAndNotAdded)
{
    qln::Tooth flat = block({10, 10, 5, 5});
    // Only the box loses its height; a box without area must be turned away before an id is used
    // or a step recorded.
    flat.box.height = 0;
    app->addTooth(flat);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
    EXPECT_EQ(app->nextId, 1);
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(statusLine(), "Пустое выделение. Попробуйте полигон.");
}

TEST_F(Collection, NinetySixObjectsAtMost)
{
    // Direct writes leave nextId alone, so it is set by hand to 96; the next addition is the last
    // that fits.
    for (int i = 0; i < 95; ++i) app->teeth.push_back(block({i, 0, 1, 1}, i + 1));
    app->nextId = 96;
    app->addTooth(block({0, 10, 3, 3}));
    ASSERT_EQ(app->teeth.size(), 96u);
    EXPECT_EQ(app->teeth.back().id, 96);
    EXPECT_TRUE(shell.messageBoxes.empty());

    const auto undoBefore = app->undo.size();
    // A planted redo entry shows that a refused addition stops early: an accepted one would have
    // emptied redo.
    app->redo.push_back({});
    app->addTooth(block({0, 20, 3, 3}));
    EXPECT_EQ(app->teeth.size(), 96u);
    EXPECT_EQ(app->nextId, 97);
    EXPECT_EQ(app->undo.size(), undoBefore);
    EXPECT_EQ(app->redo.size(), 1u);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Достигнут предел числа объектов.");
    EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Information);
}

TEST_F(Collection, UndoGoesBackTwentyStepsNotTwentyOne)
{
    // The 21 additions snapshot lists of 0, 1 and so on up to 20 objects. With room for 20 steps
    // the empty list is dropped, so going all the way back ends at one object.
    for (int i = 0; i < 21; ++i) app->addTooth(block({i * 5, 0, 4, 4}));
    EXPECT_EQ(app->undo.size(), 20u);
    for (int i = 0; i < 20; ++i) shell.press(controlId::undo);
    EXPECT_EQ(app->teeth.size(), 1u);  // the state after the first addition
    EXPECT_TRUE(app->undo.empty());
    EXPECT_FALSE(shell.control(controlId::undo).enabled);
    shell.press(controlId::undo);
    EXPECT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->redo.size(), 20u);
}

TEST_F(Collection, MaskBytesCapDropsOldSnapshotsButNeverTheNewest)
{
    constexpr int32_t mib = 1024 * 1024;
    struct Case {
        const char* name;
        int32_t maskMiB;  // mask bytes of the list at every snapshot
        int snapshots;    // snapshots taken
        size_t kept;
    };
    // The oldest entries go while the total exceeds 64 MiB and more than one is left: 2 x 40 = 80
    // drops to 40, 4 x 20 = 80 drops to 60, and 4 x 16 = 64 is not over the cap.
    const Case cases[] = {
        {"40 MiB twice: only one step remains", 40, 2, 1},
        {"one snapshot over the cap stays", 70, 1, 1},
        {"20 MiB: three fit, the fourth drops one", 20, 4, 3},
        {"exactly 64 MiB in total stays", 16, 4, 4},
    };
    for (const Case& c : cases) {
        app->undo.clear();
        qln::Tooth big;
        big.id = 1;
        // 1024 columns by maskMiB * 1024 rows is maskMiB MiB at one byte a pixel, so box and mask
        // agree.
        big.box = {0, 0, 1024, c.maskMiB * 1024};
        big.mask.assign(static_cast<size_t>(c.maskMiB) * mib, 255);
        app->teeth = {std::move(big)};
        for (int i = 0; i < c.snapshots; ++i) app->history();
        EXPECT_EQ(app->undo.size(), c.kept) << c.name;
    }
}

TEST_F(Collection, NewChangeEmptiesRedoAndUndoRedoAlternate)
{
    app->addTooth(block({0, 0, 4, 4}));
    app->addTooth(block({10, 0, 4, 4}));
    shell.press(controlId::undo);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1}));
    EXPECT_EQ(app->selected, 0);  // was 1, clamped to the shorter list
    EXPECT_TRUE(shell.control(controlId::redo).enabled);
    for (int i = 0; i < 3; ++i) {
        shell.press(controlId::redo);
        EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2}));
        shell.press(controlId::undo);
        EXPECT_EQ(ids(), (std::vector<int32_t>{1}));
    }
    app->addTooth(block({20, 0, 4, 4}));
    EXPECT_TRUE(app->redo.empty());
    EXPECT_FALSE(shell.control(controlId::redo).enabled);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 3}));  // id 2 is never given again
}

TEST_F(Collection, UndoAfterDeletingBringsBackTheOldId)
{
    app->addTooth(block({0, 0, 4, 4}));
    app->addTooth(block({10, 0, 4, 4}));
    app->selected = 0;
    shell.press(controlId::remove);
    EXPECT_EQ(ids(), (std::vector<int32_t>{2}));
    shell.press(controlId::undo);
    EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2}));
    // Cleared so that the check below sees redo itself mark the work as changed.
    app->dirty = false;
    shell.press(controlId::redo);
    EXPECT_TRUE(app->dirty);
    app->addTooth(block({20, 0, 4, 4}));
    // Redo took object 1 away again; the new object gets 3 because undo and redo do not turn
    // nextId back.
    EXPECT_EQ(ids(), (std::vector<int32_t>{2, 3}));
}

TEST_F(Collection, UndoOfTheOnlyObjectLeavesNoSelection)
{
    app->addTooth(block({0, 0, 4, 4}));
    shell.press(controlId::undo);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_EQ(app->selected, -1);
}

// A 20 x 20 object with a 4 x 4 hole and a detached speck.
qln::Tooth holedWithSpeck()
{
    // The box is 24 wide: columns 0..19 are the body, column 22 holds the speck and the rest stay
    // empty, so dropping the speck must also shrink the box.
    qln::Tooth tooth = block({20, 20, 24, 20}, 1);
    for (int row = 0; row < 20; ++row)
        for (int col = 0; col < 24; ++col) {
            const bool body = col < 20;
            const bool hole = row >= 8 && row < 12 && col >= 8 && col < 12;
            const bool speck = row == 5 && col == 22;
            tooth.mask[row * 24 + col] = (body && !hole) || speck ? 255 : 0;
        }
    return tooth;
}

TEST_F(Collection, WholeToothFillsTheHoleDropsTheSpeckAndClearsReview)
{
    qln::Tooth tooth = holedWithSpeck();
    tooth.reviewed = true;
    tooth.fdi = 21;
    app->teeth = {tooth};
    app->nextId = 2;
    app->selected = 0;
    shell.press(controlId::wholeTooth);
    const qln::Tooth& whole = app->teeth[0];
    EXPECT_EQ(whole.box.x, 20);
    EXPECT_EQ(whole.box.y, 20);
    EXPECT_EQ(whole.box.width, 20);
    EXPECT_EQ(whole.box.height, 20);
    // 20 x 20 = 400 bytes, all set: the 16 hole pixels are filled and the four columns right of
    // the body are gone.
    EXPECT_EQ(whole.mask, std::vector<uint8_t>(400, 255));
    // The outline changed, so the earlier confirmation no longer holds, while number and id stay
    // with the object.
    EXPECT_FALSE(whole.reviewed);
    EXPECT_EQ(whole.fdi, 21);
    EXPECT_EQ(whole.id, 1);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_EQ(statusLine(), wholeAccepted);
}

TEST_F(Collection, WholeToothKeepsTheLargestPartEvenOffCentre)
{
    // Two parts: 12 x 10 around the box centre, 16 x 10 to its right. The
    // clean-up prefers no part for lying at the centre: the larger one stays.
    qln::Tooth tooth = block({10, 10, 50, 10}, 1);
    // Columns 20..31 give 120 pixels, columns 34..49 give 160; the gap at 32 and 33 keeps them
    // apart. The winner starts at 10 + 34 = 44.
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 50; ++col)
            tooth.mask[row * 50 + col] = (col >= 20 && col < 32) || col >= 34 ? 255 : 0;
    app->teeth = {tooth};
    app->selected = 0;
    shell.press(controlId::wholeTooth);
    const qln::Tooth& whole = app->teeth[0];
    EXPECT_EQ(whole.box.x, 44);
    EXPECT_EQ(whole.box.y, 10);
    EXPECT_EQ(whole.box.width, 16);
    EXPECT_EQ(whole.box.height, 10);
    EXPECT_EQ(statusLine(), wholeAccepted);
}

TEST_F(Collection, WholeToothAroundAReviewedNeighbourIsRefused)
{
    // A ring whose hole holds a reviewed object: filling the hole would cover it.
    qln::Tooth ring = block({40, 40, 30, 30}, 1);
    // The cleared cells 10..19 lie at 50..59 in the image, exactly under the inner object.
    for (int row = 10; row < 20; ++row)
        for (int col = 10; col < 20; ++col) ring.mask[row * 30 + col] = 0;
    ring.automatic = true;
    qln::Tooth inner = block({50, 50, 10, 10}, 2);
    // Reviewed and automatic together: the confirmation alone has to protect this mask.
    inner.reviewed = true;
    inner.automatic = true;
    app->teeth = {ring, inner};
    app->selected = 0;
    shell.press(controlId::wholeTooth);
    EXPECT_EQ(app->teeth[0].mask, ring.mask);
    EXPECT_EQ(app->teeth[0].box.width, 30);
    EXPECT_TRUE(app->undo.empty());
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(statusLine(), wholeRefused);
}

TEST_F(Collection, WholeToothGivesUpAStripSharedWithAManualNeighbour)
{
    qln::Tooth automatic = block({10, 10, 20, 20}, 1);
    automatic.automatic = true;
    automatic.confidence = 0.9f;
    const qln::Tooth manual = block({27, 10, 10, 20}, 2);  // shares columns 27..29
    app->teeth = {automatic, manual};
    app->selected = 0;
    shell.press(controlId::wholeTooth);
    const qln::Tooth& result = app->teeth[0];
    EXPECT_EQ(result.box.x, 10);
    // Columns 10..26 remain, 17 of 20: the neighbour keeps the shared strip and enough is left to
    // accept.
    EXPECT_EQ(result.box.width, 17);
    EXPECT_EQ(result.box.height, 20);
    EXPECT_TRUE(result.automatic);
    EXPECT_FLOAT_EQ(result.confidence, 0.9f);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_EQ(statusLine(), wholeAccepted);
}

TEST_F(Collection, WholeToothMostlyOnAManualNeighbourIsRefused)
{
    const qln::Tooth candidate = block({10, 10, 20, 20}, 1);
    const qln::Tooth manual = block({14, 10, 30, 30}, 2);  // keeps 4 of 20 columns
    app->teeth = {candidate, manual};
    app->selected = 0;
    shell.press(controlId::wholeTooth);
    EXPECT_EQ(app->teeth[0].box.width, 20);
    EXPECT_TRUE(app->undo.empty());
    EXPECT_EQ(statusLine(), wholeRefused);
}

TEST_F(Collection, WholeToothWithoutSelectionDoesNothing)
{
    app->teeth = {holedWithSpeck()};
    // -1 and 1 both lie outside a list of one, below and past its end. The direct call bypasses
    // the button, so the method itself has to check the index.
    for (const int32_t selection : {-1, 1}) {
        app->selected = selection;
        app->wholeSelected();
        EXPECT_EQ(app->teeth[0].box.width, 24);
        EXPECT_TRUE(app->undo.empty());
    }
}

}  // namespace
