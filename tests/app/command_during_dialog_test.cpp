// A command that reaches the application while one of its dialogs or message
// boxes is open (a toolkit's modal loop delivers a list's queued choice or a
// click posted before the box opened) waits, as a result does, until the
// operation that opened the dialog has ended; then it takes its normal path,
// in the order it came with the results. Nothing changes under an open dialog.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using qln::test::FakeShell;

// A photo with three objects, the last one selected.
struct Session {
    FakeShell shell;
    std::unique_ptr<App> app = shell.start();

    Session()
    {
        app->image = fixtures::photo(100, 80);
        app->teeth = {block({0, 0, 20, 20}, 1), block({30, 0, 20, 20}, 2), block({60, 0, 20, 20}, 3)};
        app->nextId = 4;
        app->selected = 2;
        app->update();
    }
    std::vector<int32_t> ids() const
    {
        std::vector<int32_t> result;
        for (const qln::Tooth& tooth : app->teeth) result.push_back(tooth.id);
        return result;
    }
    // Runs act inside the first dialog of this kind, and checks that nothing
    // changed under it.
    void during(const std::string& dialog, const std::function<void()>& act)
    {
        shell.whileOpen = [this, dialog, act](const std::string& open) {
            if (open != dialog || opened) return;
            opened = true;
            const std::vector<int32_t> before = ids();
            const int32_t selectedBefore = app->selected;
            act();
            EXPECT_EQ(ids(), before);
            EXPECT_EQ(app->selected, selectedBefore);
        };
    }
    bool opened = false;
};

TEST(CommandDuringDialog, ACommandWaitsUntilTheDialogHasClosed)
{
    struct Case {
        const char* name;
        const char* dialog;
        std::function<void(Session&)> open;
    };
    const std::vector<Case> cases{
        {"help box", "messageBox", [](Session& s) { s.shell.press(controlId::help); }},
        {"open dialog cancelled", "openFile", [](Session& s) { s.shell.pressKey(qln::Key::O, {.ctrl = true}); }},
        {"preview", "modalPreview", [](Session& s) { s.shell.press(controlId::preview); }},
        {"box of a failed result", "messageBox",
         [](Session& s) {
             s.app->busy = true;
             auto result = std::make_unique<Result>();
             result->generation = s.app->generation;
             result->failed = true;
             ASSERT_TRUE(s.shell.postResult(std::move(result)));
             s.shell.deliverResults();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // "Удалить" clicked before the dialog opened, delivered inside it.
        s.during(c.dialog, [&] { s.shell.press(controlId::remove); });
        c.open(s);
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.ids(), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(s.app->selected, 1);
        EXPECT_EQ(s.app->undo.size(), 1u);
    }
}

TEST(CommandDuringDialog, AListChoiceInsideABoxDoesNotChangeTheSelectionUnderIt)
{
    Session s;
    s.during("messageBox", [&] { s.shell.choose(controlId::objectList, 0); });
    s.shell.press(controlId::help);
    ASSERT_TRUE(s.opened);
    // Afterwards the selection the list shows and the application's agree.
    EXPECT_EQ(s.shell.control(controlId::objectList).selection, s.app->selected);
    EXPECT_EQ(s.app->teeth.size(), 3u);
}

TEST(CommandDuringDialog, HeldCommandsAndResultsKeepTheirOrder)
{
    for (const bool commandFirst : {false, true}) {
        Session s;
        s.app->busy = true;
        auto result = std::make_unique<Result>();
        result->generation = s.app->generation;
        qln::Tooth proposal = block({10, 40, 20, 20});
        proposal.automatic = true;
        result->teeth.push_back(proposal);
        ASSERT_TRUE(s.shell.postResult(std::move(result)));
        s.during("messageBox", [&] {
            if (commandFirst) s.shell.press(controlId::confirm);
            s.shell.deliverResults();
            if (!commandFirst) s.shell.press(controlId::confirm);
        });
        s.shell.press(controlId::help);
        ASSERT_TRUE(s.opened);
        // The proposal replaced the list; "Подтвердить" marked what was selected when it ran.
        ASSERT_EQ(s.ids(), (std::vector<int32_t>{4}));
        EXPECT_EQ(s.app->teeth[0].reviewed, !commandFirst) << commandFirst;
    }
}

TEST(CommandDuringDialog, ClosingDropsTheCommandsThatCameDuringItsQuestion)
{
    Session s;
    s.app->dirty = true;
    s.shell.answers = {qln::Answer::Yes};
    s.during("messageBox", [&] { s.shell.press(controlId::remove); });
    s.app->onClose();
    ASSERT_TRUE(s.opened);
    EXPECT_TRUE(s.shell.destroyed);
    EXPECT_EQ(s.ids(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(s.app->held.empty());
}

}  // namespace
