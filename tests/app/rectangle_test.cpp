/*
 * Draws rectangles on a photo and checks the object that the model folder's network makes of them.
 * A call to selectRectangle loads the network on first use, clips the rectangle to the photo,
 * keeps the confident pixels, takes out those of protected neighbours, and then adds an object or
 * replaces the selected one. It does all this before it returns, so there is no worker to wait for
 * and results are checked right after the call. The status line tells how it ended, and the loaded
 * network, or the failure to load it, is kept for the life of the app.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "app/app.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using fixtures::TempDir;
using qln::test::FakeShell;

const char* const modelMissing = "Модель рамки недоступна. Используйте полигон или восстановите models/tooth-roi.";
const char* const nothingFound = "Модель не нашла уверенного контура. Уточните рамку или обведите зуб полигоном.";
const char* const conflict = "Рамка конфликтует с соседней ручной или подтвержденной маской. Уточните границы.";
// An object was made, but part of it was given up to a protected neighbour.
const char* const refined =
    "Контур уточнен: пиксели ручной или подтвержденной соседней маски исключены. Проверьте результат.";
// The message of the normal, successful end. At the object limit it appears even though nothing
// was added.
const char* const visibleTooth =
    "Видимый зуб: проверьте темные участки и обрезанные края. Осветлить — только просмотр.";

// Counts nonzero mask bytes instead of summing them, so a byte of 255 counts as one pixel.
size_t setPixels(const qln::Tooth& tooth)
{
    size_t count = 0;
    for (const uint8_t byte : tooth.mask) count += byte != 0;
    return count;
}

struct Rectangle : ::testing::Test {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    std::filesystem::path modelFolder() const { return dir / "models" / "tooth-roi"; }
    // Empty bytes start the app without a model. The model is written first so that it is in place
    // whenever the app first asks for it.
    void startWith(const std::string& modelBytes)
    {
        if (!modelBytes.empty()) fixtures::writeModel(modelFolder(), modelBytes);
        shell.folder = dir.path();
        app = shell.start();
        app->image = fixtures::photo(200, 160);
    }
    std::string statusLine() const { return shell.control(controlId::statusLine).text; }
};

// Loading is tried once per app. Each case damages a good model, sees the tool refuse, repairs the
// files and sees it refuse again.
TEST_F(Rectangle, UnusableModelIsReportedAndNeverRetried)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const std::string good = fixtures::constantModelBytes(true, fixtures::everywhere);
    const Case cases[] = {
        {"missing file", [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "model.bin"); }},
        {"missing digest", [](const std::filesystem::path& folder) { std::filesystem::remove(folder / "model.sha256"); }},
        {"digest of other bytes in upper case",
         [&](const std::filesystem::path& folder) {
             // A well-formed digest of other bytes: it fits in length and alphabet and can fail
             // only by comparison.
             std::string digest = fixtures::sha256Hex(good + "x");
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             fixtures::writeBytes(folder / "model.sha256", digest + "  model.bin\n");
         }},
        {"corrupt model with a matching digest",
         [&](const std::filesystem::path& folder) { fixtures::writeModel(folder, good.substr(0, 1000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        // Starts from a complete good folder, so the damage that follows is the only thing wrong
        // with it.
        fixtures::writeModel(base / "models" / "tooth-roi", good);
        c.damage(base / "models" / "tooth-roi");
        FakeShell local;
        local.folder = base.path();
        auto started = local.start();
        started->image = fixtures::photo(200, 160);
        // The rectangle lies inside the photo and is large enough, so only the model can be the
        // reason for refusing.
        started->selectRectangle({20, 20, 40, 40});
        EXPECT_EQ(local.control(controlId::statusLine).text, modelMissing);
        // A null model alone could also mean that nobody has asked for it yet; this flag records
        // that the attempt was made.
        EXPECT_TRUE(started->roiTried);
        EXPECT_EQ(started->roiModel, nullptr);

        // Repairing the files does not help until the program is started again.
        fixtures::writeModel(base / "models" / "tooth-roi", good);
        started->selectRectangle({20, 20, 40, 40});
        EXPECT_EQ(local.control(controlId::statusLine).text, modelMissing);
        EXPECT_TRUE(started->teeth.empty());
        EXPECT_TRUE(started->undo.empty());
    }
}

// The tool uses the folder's larger network when its file is there, the fixed one
// otherwise; a damaged larger network makes the tool unavailable instead of being
// replaced by the fixed one.
TEST(RectangleNetwork, TheFolderDecidesWhichNetworkDraws)
{
    // The networks are paired so that they disagree: the message then shows which one drew.
    const std::string fixedNothing = fixtures::constantModelBytes(true, fixtures::nowhere);
    const std::string fixedTooth = fixtures::constantModelBytes(true, fixtures::everywhere);
    const std::string largerTooth = fixtures::constantNetworkBytes(true, fixtures::everywhere);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        // One of the constants above, not a literal of the same text, because the checks below
        // compare it by address.
        const char* status;
        bool larger;  // the loaded network is the described one
    };
    const Case cases[] = {
        {"fixed network only", [&](const auto& folder) { fixtures::writeModel(folder, fixedTooth); }, visibleTooth,
         false},
        {"larger network beside a fixed one finding nothing",
         [&](const auto& folder) {
             // Were the fixed network used, nothing would be found; a visible tooth proves that
             // the larger one ran.
             fixtures::writeModel(folder, fixedNothing);
             fixtures::writeNetwork(folder, largerTooth);
         },
         visibleTooth, true},
        {"larger network finding nothing beside a fixed one finding a tooth",
         [&](const auto& folder) {
             // The fixed network would find a tooth, so an empty find shows that it was not asked
             // as a second try.
             fixtures::writeModel(folder, fixedTooth);
             fixtures::writeNetwork(folder, fixtures::constantNetworkBytes(true, fixtures::nowhere));
         },
         nothingFound, true},
        {"larger network with a wrong digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, fixedTooth);
             fixtures::writeNetwork(folder, largerTooth);
             // Written after writeNetwork so that it replaces the matching digest. It is the true
             // digest of model.bin.
             fixtures::writeBytes(folder / "network.sha256", fixtures::sha256Hex(fixedTooth) + "  network.bin\n");
         },
         modelMissing, false},
        {"larger network with a bad header and a matching digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, fixedTooth);
             // Replaces the first eight bytes by eight others. The digest covers the changed bytes
             // and matches, so the header has to be what is refused.
             fixtures::writeNetwork(folder, "QLNROI02" + largerTooth.substr(8));
         },
         modelMissing, false},
        {"larger network without its digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, fixedTooth);
             fixtures::writeNetwork(folder, largerTooth);
             std::filesystem::remove(folder / "network.sha256");
         },
         modelMissing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        // The folder does not exist yet, so a case has to create it; here they all do so through
        // writeModel.
        c.prepare(base / "models" / "tooth-roi");
        FakeShell local;
        local.folder = base.path();
        auto started = local.start();
        started->image = fixtures::photo(200, 160);
        started->selectRectangle({20, 20, 40, 40});
        EXPECT_EQ(local.control(controlId::statusLine).text, c.status);
        // Compares pointers, which works because the cases use the same constants. Only the
        // successful end adds an object.
        EXPECT_EQ(started->teeth.size(), c.status == visibleTooth ? 1u : 0u);
        if (c.status == modelMissing) {
            EXPECT_EQ(started->roiModel, nullptr);
        } else {
            ASSERT_NE(started->roiModel, nullptr);
            // Asked only of a loaded network, after the null check that would end the test.
            EXPECT_EQ(started->roiModel->larger(), c.larger);
        }
    }
}

TEST_F(Rectangle, ModelIsLoadedOnceAndKept)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    const qln::Network* model = app->rectangleModel();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->roi());
    // With the files gone a second load would fail, so the same pointer coming back shows that the
    // network is kept in memory. The app owns it.
    std::filesystem::remove_all(modelFolder());
    EXPECT_EQ(app->rectangleModel(), model);
}

// A rectangle needs at least four pixels on both sides, measured after clipping to the 200 by 160
// photo.
TEST_F(Rectangle, TooSmallAfterClippingFindsNothing)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    // The last two look large but are cut to three columns: 197 to 200 at the right edge, and 0 to
    // 3 at the left, since -37 + 40 = 3.
    const qln::Rect rects[] = {{50, 50, 3, 3}, {50, 50, 1, 1}, {50, 50, 40, 3}, {197, 50, 40, 40}, {-37, 50, 40, 40}};
    for (const qln::Rect& rect : rects) {
        app->selectRectangle(rect);
        EXPECT_EQ(statusLine(), nothingFound);
    }
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
}

// The other side of the limit: 196 to 200 leaves four columns, -36 + 40 leaves four, and 156 to
// 160 leaves four rows.
TEST_F(Rectangle, FourPixelsAfterClippingAreEnough)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    struct Case {
        qln::Rect rect;
        qln::Rect box;  // the model finds tooth everywhere: the clipped rectangle
    };
    const Case cases[] = {
        {{50, 50, 4, 4}, {50, 50, 4, 4}},
        {{196, 50, 40, 40}, {196, 50, 4, 40}},
        {{-36, 10, 40, 40}, {0, 10, 4, 40}},
        {{20, 156, 30, 30}, {20, 156, 30, 4}},
    };
    for (const Case& c : cases) {
        // Leaves only this case's object to be counted and compared.
        app->teeth.clear();
        app->selectRectangle(c.rect);
        ASSERT_EQ(app->teeth.size(), 1u) << c.rect.x << "," << c.rect.y;
        const qln::Rect& box = app->teeth[0].box;
        EXPECT_EQ(box.x, c.box.x);
        EXPECT_EQ(box.y, c.box.y);
        EXPECT_EQ(box.width, c.box.width);
        EXPECT_EQ(box.height, c.box.height);
        EXPECT_EQ(statusLine(), visibleTooth);
    }
}

TEST_F(Rectangle, NothingConfidentFindsNothing)
{
    // The rectangle is large enough here, so the message comes from the network's answer and not
    // from the size check.
    startWith(fixtures::constantModelBytes(true, fixtures::nowhere));
    app->selectRectangle({20, 20, 40, 40});
    EXPECT_EQ(statusLine(), nothingFound);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
}

TEST_F(Rectangle, RectangleBecomesANewManualObject)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    app->nextId = 4;
    // The box may be smaller than the rectangle but must not pass it: 20 + 40 = 60 and 30 + 50 =
    // 80 are its right and lower ends.
    app->selectRectangle({20, 30, 40, 50});
    ASSERT_EQ(app->teeth.size(), 1u);
    const qln::Tooth& tooth = app->teeth[0];
    EXPECT_EQ(tooth.id, 4);
    // Counts as manual although a network drew it, because the user chose the place. As a manual
    // object it is protected from later rectangles.
    EXPECT_FALSE(tooth.automatic);
    EXPECT_FALSE(tooth.reviewed);
    // -1 marks an object without a confidence; the network's own value is not kept.
    EXPECT_EQ(tooth.confidence, -1.0f);
    EXPECT_GT(setPixels(tooth), 0u);
    EXPECT_GE(tooth.box.x, 20);
    EXPECT_GE(tooth.box.y, 30);
    EXPECT_LE(tooth.box.x + tooth.box.width, 60);
    EXPECT_LE(tooth.box.y + tooth.box.height, 80);
    EXPECT_EQ(app->selected, 0);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_EQ(statusLine(), visibleTooth);
}

TEST_F(Rectangle, HardToothPolicyTakesInMoreTissue)
{
    // A logit of -0.5 everywhere: below the normal threshold, above the hard one.
    startWith(fixtures::constantModelBytes(true, {-0.5f, -6.0f, -6.0f, 0.0f, 0.0f}));
    app->selectRectangle({20, 20, 40, 40});
    EXPECT_EQ(statusLine(), nothingFound);
    // Same rectangle and same network: only the policy changes between the two calls.
    shell.press(controlId::hardTooth);
    app->selectRectangle({20, 20, 40, 40});
    EXPECT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(statusLine(), visibleTooth);
}

// Goes through the mouse handlers, so it also covers how a drag becomes a rectangle.
TEST_F(Rectangle, ShiftReplacesTheSelectedObjectKeepingItsNumber)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    qln::Tooth old = block({30, 30, 20, 20}, 5);
    old.fdi = 21;
    old.included = false;
    old.reviewed = true;  // reviewed and manual: protected, but not against its own replacement
    // Far from the drag, so it can neither be cut into nor cause a conflict.
    const qln::Tooth other = block({150, 100, 10, 10}, 6);
    app->teeth = {old, other};
    app->nextId = 7;
    app->selected = 0;

    shell.press(controlId::rectangle);
    // With no offset and a zoom of 1, window coordinates equal photo pixels.
    app->offsetX = app->offsetY = 0.0;
    app->zoom = 1.0;
    // The middle flag is Shift; the press turns it into replaceSelected. The drag runs up and to
    // the left, so its corners have to be put in order.
    app->onLeftDown(60, 60, {false, true, false});
    EXPECT_TRUE(app->replaceSelected);
    app->onMouseMove(40, 40, qln::test::leftHeld);
    app->onLeftUp(25, 25);

    ASSERT_EQ(app->teeth.size(), 2u);
    const qln::Tooth& replaced = app->teeth[0];
    // The number, the tooth code and the exclusion stay with the object, while the reviewed mark
    // goes, since the new outline has not been checked.
    EXPECT_EQ(replaced.id, 5);
    EXPECT_EQ(replaced.fdi, 21);
    EXPECT_FALSE(replaced.included);
    EXPECT_FALSE(replaced.reviewed);
    EXPECT_FALSE(replaced.automatic);
    EXPECT_EQ(replaced.confidence, -1.0f);
    // The model finds tooth everywhere: the object is the rectangle between the
    // press (60, 60) and the release (25, 25), not the last move (40, 40).
    EXPECT_EQ(replaced.box.x, 25);
    EXPECT_EQ(replaced.box.y, 25);
    // Both end pixels belong to the rectangle: 60 - 25 + 1 = 36.
    EXPECT_EQ(replaced.box.width, 36);
    EXPECT_EQ(replaced.box.height, 36);
    EXPECT_NE(replaced.mask, old.mask);
    EXPECT_EQ(app->teeth[1].id, 6);
    EXPECT_EQ(app->selected, 0);
    // A replacement uses up no number.
    EXPECT_EQ(app->nextId, 7);
    ASSERT_EQ(app->undo.size(), 1u);
    // The undo step keeps the old outline, so the replacement can be taken back.
    EXPECT_EQ(app->undo[0][0].mask, old.mask);
    EXPECT_EQ(statusLine(), visibleTooth);
}

TEST_F(Rectangle, ShiftWithoutSelectionAddsANewObject)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    app->teeth = {block({150, 100, 10, 10}, 1)};
    app->nextId = 2;
    app->selected = -1;
    // Asks for a replacement while the selection is -1. There is nothing to replace, so a new
    // object is added and selected.
    app->replaceSelected = true;
    app->selectRectangle({20, 20, 40, 40});
    ASSERT_EQ(app->teeth.size(), 2u);
    EXPECT_EQ(app->teeth[1].id, 2);
    EXPECT_EQ(app->selected, 1);
}

// Manual objects and reviewed ones keep their pixels. A small overlap is cut out of the new
// object; a large one refuses it.
TEST_F(Rectangle, ProtectedNeighbours)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    // A reviewed automatic neighbour over a thin strip at the rectangle's right side.
    qln::Tooth strip = block({56, 10, 20, 60}, 1);
    strip.automatic = true;
    strip.reviewed = true;
    // An unreviewed automatic neighbour is not protected.
    qln::Tooth open = block({10, 10, 14, 60}, 2);
    open.automatic = true;
    app->teeth = {strip, open};
    app->nextId = 3;
    app->selectRectangle({20, 20, 40, 40});
    ASSERT_EQ(app->teeth.size(), 3u);
    // Refers into the list, so it must not be used after the push_back further down.
    const qln::Tooth& added = app->teeth[2];
    EXPECT_LE(added.box.x + added.box.width, 56);
    EXPECT_LT(added.box.x, 24);  // keeps what it shares with the unprotected one
    EXPECT_EQ(statusLine(), refined);

    // Lying mostly on a manual neighbour: refused, nothing changes.
    const auto undoBefore = app->undo.size();
    // Shares 56 by 56 pixels with the next rectangle: 3136 of 3600, about 87 percent.
    app->teeth.push_back(block({100, 40, 60, 60}, 9));
    app->selectRectangle({104, 44, 60, 60});
    // Three objects and the neighbour just pushed; the refused one is not among them.
    EXPECT_EQ(app->teeth.size(), 4u);
    EXPECT_EQ(app->undo.size(), undoBefore);
    EXPECT_EQ(statusLine(), conflict);
}

TEST_F(Rectangle, ObjectLimitStillEndsWithTheRectangleMessage)
{
    startWith(fixtures::constantModelBytes(true, fixtures::everywhere));
    for (int i = 0; i < 96; ++i) {
        // Single pixels side by side in row 150, well below the rectangle, so they fill the list
        // without touching the new outline.
        qln::Tooth tiny = block({i, 150, 1, 1}, i + 1);
        tiny.automatic = true;
        app->teeth.push_back(tiny);
    }
    app->selectRectangle({20, 20, 40, 40});
    EXPECT_EQ(app->teeth.size(), 96u);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    // The limit is reported in a box, after which the tool still writes its usual message. The
    // status line alone is therefore no proof that an object was added.
    EXPECT_EQ(shell.messageBoxes[0].text, "Достигнут предел числа объектов.");
    EXPECT_EQ(statusLine(), visibleTooth);
}

}  // namespace
