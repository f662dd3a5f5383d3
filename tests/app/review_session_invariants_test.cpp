// Long scripted sessions of mixed user input (fixed seeds, so every run is the
// same): whatever the order of clicks, drags, pans, keys, commands and arriving
// proposals, the objects stay whole and inside the photo, ids and FDI numbers
// stay unique, the history stays within its limits, the mouse is held exactly
// while a drag or pan lasts, and no handler fails.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using qln::test::FakeShell;

// ASSERT_ macros return only from the function they stand in, which must be void, so a failure
// here ends this check and not the test. The caller asks HasFatalFailure() for that reason.
void expectSound(const App& app, const FakeShell& shell, const std::string& where)
{
    std::set<int32_t> ids;
    std::set<int32_t> numbers;
    for (const qln::Tooth& tooth : app.teeth) {
        if (!qln::isEmpty(tooth)) {
            // The mask holds one byte for each pixel of the box. Empty objects are exempt from the
            // box checks, but the id and number rules below still bind them.
            ASSERT_EQ(tooth.mask.size(), static_cast<size_t>(tooth.box.width) * tooth.box.height) << where;
            ASSERT_GE(tooth.box.x, 0) << where;
            ASSERT_GE(tooth.box.y, 0) << where;
            ASSERT_LE(tooth.box.x + tooth.box.width, app.image.width) << where;
            ASSERT_LE(tooth.box.y + tooth.box.height, app.image.height) << where;
        }
        ASSERT_TRUE(ids.insert(tooth.id).second) << "id " << tooth.id << " twice, " << where;
        ASSERT_GE(tooth.id, 1) << where;
        // nextId stays above the ids in use, so an object that takes it cannot collide with an
        // existing one.
        ASSERT_LT(tooth.id, app.nextId) << where;
        // 0 means no number assigned, and any number of objects may share it.
        if (tooth.fdi != 0) {
            ASSERT_TRUE(qln::isValidFdi(tooth.fdi)) << where;
            ASSERT_TRUE(numbers.insert(tooth.fdi).second) << "FDI " << tooth.fdi << " twice, " << where;
        }
    }
    ASSERT_LE(app.teeth.size(), App::maxObjects) << where;
    // Undo and redo share one budget: the limit holds for their sum, not for each list.
    ASSERT_LE(app.undo.size() + app.redo.size(), App::maxSnapshots) << where;
    ASSERT_GE(app.selected, -1) << where;
    // A pan can start during a drag, so the capture has to last until both flags are clear.
    const bool held = app.dragging || app.panning;
    ASSERT_EQ(shell.captured, held ? app.canvas : qln::Handle::none) << where;
}

TEST(SessionInvariants, MixedInputKeepsTheStateSound)
{
    // Each seed gets a fresh folder, shell and app, so a failing seed can be replayed without the
    // ones before it. The standard leaves the mapping of uniform_int_distribution to the library,
    // so the same seed may give another script under another standard library.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
        fixtures::TempDir dir;
        // With a rectangle model that calls everything tooth, a rectangle drag can end in an
        // object instead of the missing-model message.
        fixtures::writeModel(dir / "models" / "tooth-roi", fixtures::constantModelBytes(true, fixtures::everywhere));
        FakeShell shell;
        shell.folder = dir.path();
        shell.otherwise = qln::Answer::Yes;
        const auto app = shell.start();
        app->image = fixtures::photo(80, 60);
        app->fitPhoto();
        app->update();

        for (int step = 0; step < 1000; ++step) {
            // The ranges reach past the 874 x 651 canvas on each side, so presses and moves also
            // land outside the photo and the canvas.
            const int x = pick(-20, 890);
            const int y = pick(-20, 660);
            std::string what;
            switch (pick(0, 15)) {
            case 0:
            case 1:
                what = "left press";
                // Draws inside braces are evaluated left to right, which keeps the script
                // repeatable; as plain function arguments their order would be unspecified.
                app->onLeftDown(x, y, {false, pick(0, 1) == 1, pick(0, 9) == 0});
                break;
            case 2:
            // Each button is reported held in four of five moves, whether or not a press came
            // before, so a drag also meets moves that say its button is up.
            case 3: what = "move"; app->onMouseMove(x, y, {pick(0, 4) > 0, pick(0, 4) > 0}); break;
            case 4: what = "left release"; app->onLeftUp(x, y); break;
            case 5: what = "middle press"; app->onMiddleDown(x, y); break;
            case 6: what = "middle release"; app->onMiddleUp(x, y); break;
            case 7: what = "wheel"; app->onWheel(pick(-2, 2) * 120, x, y); break;
            case 8:
            case 9: {
                // Every command but those that open dialogs or start a run.
                int id = pick(102, 135);
                // An excluded id turns into 102, the rectangle tool, so the step still does
                // something.
                if (id == controlId::exportAll || id == controlId::findTeeth || id == controlId::help) id = 102;
                what = "command " + std::to_string(id);
                // Index -1 means no row, and up to 12 may lie past the end of the list.
                if (id == controlId::objectList || id == controlId::demoPicker)
                    shell.choose(id, pick(-1, 12));
                else if (shell.control(id).kind == qln::ControlKind::CheckBox)
                    shell.press(id);
                else
                    app->onCommand(id, pick(0, 1));
                break;
            }
            case 10: {
                const int32_t fields[] = {controlId::margin, controlId::quality, controlId::radius};
                what = "typing";
                shell.type(fields[pick(0, 2)], std::to_string(pick(0, 99)));
                break;
            }
            case 11: what = "double click"; app->onLeftDoubleClick(x, y); break;
            case 12: {
                const qln::Key keys[] = {qln::Key::Delete, qln::Key::Escape, qln::Key::Z, qln::Key::Y};
                const qln::Key key = keys[pick(0, 3)];
                what = "key";
                shell.pressKey(key, {key == qln::Key::Z || key == qln::Key::Y, false, false});
                break;
            }
            case 13: what = "paint"; shell.paintCanvas(); break;
            case 14: {
                // With only six numbers to draw from, the same one is soon asked for twice, which
                // puts the uniqueness rule to the test.
                const int numbers[] = {11, 12, 21, 48, 55, 85};
                what = "FDI";
                shell.type(controlId::fdiField, std::to_string(numbers[pick(0, 5)]));
                app->onCommand(controlId::assignFdi, 0);
                break;
            }
            case 15: {
                what = "proposals";
                // The result has to look like that of the current run: busy is set by hand and the
                // generation copied from the app.
                app->busy = true;
                auto result = std::make_unique<Result>();
                result->generation = app->generation;
                // One result in six is marked failed, and it may still carry proposals.
                result->failed = pick(0, 5) == 0;
                for (int n = pick(0, 3); n > 0; --n) {
                    // The largest draws just fit the 80 x 60 photo: 60 + 20 = 80 and 40 + 20 = 60.
                    // The id stays 0, so an accepted proposal needs one from the app to pass the
                    // check for ids of at least 1.
                    qln::Tooth proposal = fixtures::block({pick(0, 60), pick(0, 40), pick(1, 20), pick(1, 20)});
                    proposal.automatic = true;
                    proposal.confidence = 0.5f;
                    result->teeth.push_back(proposal);
                }
                shell.postResult(std::move(result));
                shell.deliverResults();
                break;
            }
            }
            expectSound(*app, shell, "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ", " + what);
            // Stops the whole test, later seeds included, since steps after a broken state would
            // only report the same damage again.
            if (HasFatalFailure()) return;
        }
        // An operation that fails inside a handler shows up as one of these two general messages
        // rather than as a crash, so the boxes are searched after the session.
        for (const auto& box : shell.messageBoxes) {
            EXPECT_NE(box.text, "Операция не выполнена. Проверьте данные и свободную память.") << "seed " << seed;
            EXPECT_NE(box.text, "Ошибка обработки. Проверьте свободную память.") << "seed " << seed;
        }
    }
}

}  // namespace
