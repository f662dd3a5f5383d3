// A recognition result that arrives while a dialog, a message box or the
// preview of the program is open (a modal loop goes on dispatching events)
// waits until the operation that opened it has ended, and then takes its
// normal path, the stale check included. Nothing changes under an open dialog:
// an export writes the objects as they stood when the user asked for it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/export_files.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using fixtures::TempDir;
using qln::test::FakeShell;

// A photo with one reviewed object, FDI 11, on a scripted shell.
struct Session {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;
    size_t delivered = 0;               // results the modal loop handed over
    std::vector<int32_t> idsWhileOpen;  // the object ids seen while the dialog was open
    const std::vector<int32_t> idsBefore{1};

    Session()
    {
        shell.folder = dir.path();
        app = shell.start();
        app->image = fixtures::photo(100, 80);
        qln::Tooth reviewed = block({10, 10, 20, 20}, 1);
        reviewed.fdi = 11;
        reviewed.reviewed = true;
        app->teeth = {reviewed};
        app->nextId = 2;
        app->selected = 0;
        app->update();
    }

    // A run under way whose two proposals are handed over by the modal loop of
    // the first dialog of this kind that opens.
    void resultArrivesDuring(const std::string& dialog, bool running = true)
    {
        app->busy = running;
        auto result = std::make_unique<Result>();
        result->generation = app->generation;
        for (const int32_t x : {40, 70}) {
            qln::Tooth proposal = block({x, 50, 20, 20});
            proposal.automatic = true;
            proposal.confidence = 0.9f;
            result->teeth.push_back(proposal);
        }
        EXPECT_TRUE(shell.postResult(std::move(result)));
        shell.whileOpen = [this, dialog](const std::string& open) {
            if (open != dialog || shell.queuedResults() == 0) return;
            delivered += shell.deliverResults();
            idsWhileOpen = ids();
        };
    }

    std::vector<int32_t> ids() const
    {
        std::vector<int32_t> result;
        for (const qln::Tooth& tooth : app->teeth) result.push_back(tooth.id);
        return result;
    }

    // The result took its normal path once the dialog had closed: the two
    // proposals replaced the list as one undoable step.
    void expectProposalsAppliedAfterwards() const
    {
        EXPECT_FALSE(app->busy);
        ASSERT_EQ(ids(), (std::vector<int32_t>{2, 3}));
        EXPECT_TRUE(app->teeth[0].automatic);
        ASSERT_FALSE(app->undo.empty());
        ASSERT_EQ(app->undo.back().size(), 1u);
        EXPECT_EQ(app->undo.back()[0].fdi, 11);
    }

    std::filesystem::path exportFolder() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("dental-", 0) == 0) found.push_back(entry.path());
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? std::filesystem::path() : found.front();
    }
};

TEST(ResultDuringDialog, ExportWritesTheObjectsAsTheyStoodWhenAsked)
{
    struct Case {
        const char* name;
        bool reviewed;       // false: the unreviewed question is asked first
        const char* dialog;  // where the result arrives
    };
    for (const Case& c : {Case{"folder picker", true, "pickFolder"}, Case{"folder picker after the question", false, "pickFolder"},
                          Case{"unreviewed question", false, "messageBox"}}) {
        SCOPED_TRACE(c.name);
        Session session;
        auto& [dir, shell, app, delivered, idsWhileOpen, idsBefore] = session;
        app->teeth[0].reviewed = c.reviewed;
        app->dirty = true;
        if (!c.reviewed) shell.answers.push_back(qln::Answer::Yes);
        shell.folderResults.push_back(dir.path());
        session.resultArrivesDuring(c.dialog);

        ASSERT_TRUE(shell.pressKey(qln::Key::E, {.ctrl = true}));
        EXPECT_EQ(delivered, 1u);
        EXPECT_EQ(idsWhileOpen, idsBefore);

        // The unreviewed question was asked exactly when the list held an unreviewed object.
        const std::vector<std::string> texts = shell.messageTexts();
        ASSERT_EQ(texts.size(), c.reviewed ? 1u : 2u);
        if (!c.reviewed) {
            EXPECT_EQ(texts[0], "Есть непроверенные выделения. Экспортировать их?");
        }
        const std::filesystem::path folder = session.exportFolder();
        const std::u8string folderName = folder.u8string();
        const std::string folderText(folderName.begin(), folderName.end());
        EXPECT_EQ(texts.back(), "Экспортировано: 1\nОшибок: 0\nПапка: " + folderText);
        EXPECT_TRUE(std::filesystem::exists(folder / "tooth-FDI-11.png"));
        EXPECT_FALSE(std::filesystem::exists(folder / "tooth-T002.png"));
        const std::string manifest = fixtures::readBytes(folder / "manifest.csv");
        EXPECT_EQ(manifest, std::string("\xEF\xBB\xBF") +
                                "object_id,fdi,reviewed,source,confidence,x,y,width,height,file,status\n" + "1,11," +
                                (c.reviewed ? "1" : "0") + ",manual,,10,10,20,20,tooth-FDI-11.png,ok\n");

        // Then the proposals came in; they are a change not yet exported.
        session.expectProposalsAppliedAfterwards();
        EXPECT_TRUE(app->dirty);
    }
}

struct ResultDuringDialogTest : Session, ::testing::Test {};

TEST_F(ResultDuringDialogTest, PhotoChosenInTheOpenDialogMakesTheWaitingResultStale)
{
    qln::writeImage(dir / "other.png", fixtures::photo(60, 40), false, 95);
    shell.openFileResults.push_back(dir / "other.png");
    resultArrivesDuring("openFile");

    ASSERT_TRUE(shell.pressKey(qln::Key::O, {.ctrl = true}));
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(idsWhileOpen, idsBefore);
    // Nothing had changed when the photo was chosen, so nothing was asked; the
    // result belongs to the photo that was replaced and is dropped on arrival.
    EXPECT_TRUE(shell.messageBoxes.empty());
    EXPECT_EQ(app->image.width, 60);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->dirty);
}

TEST(ResultDuringDialog, EveryModalMomentHoldsTheResultUntilItHasClosed)
{
    struct Case {
        const char* name;
        const char* dialog;
        bool running;  // a run is under way (the "Распознавание" question is asked only without one)
        std::function<void(FakeShell&, App&)> act;
    };
    const std::vector<Case> cases = {
        {"open dialog cancelled", "openFile", true, [](FakeShell& s, App&) { s.pressKey(qln::Key::O, {.ctrl = true}); }},
        {"folder picker cancelled", "pickFolder", true, [](FakeShell& s, App&) { s.press(controlId::exportAll); }},
        {"export question answered No", "messageBox", true,
         [](FakeShell& s, App& a) {
             a.teeth[0].reviewed = false;
             s.answers.push_back(qln::Answer::No);
             s.press(controlId::exportAll);
         }},
        {"recognition question answered No", "messageBox", false,
         [](FakeShell& s, App&) {
             s.answers.push_back(qln::Answer::No);
             s.press(controlId::findTeeth);
         }},
        {"unsaved-changes question of a dropped photo answered No", "messageBox", true,
         [](FakeShell& s, App& a) {
             a.dirty = true;
             s.answers.push_back(qln::Answer::No);
             a.onDropFiles({"/nonexistent/dropped.png"});
         }},
        {"unsaved-changes question of closing answered No", "messageBox", true,
         [](FakeShell& s, App& a) {
             a.dirty = true;
             s.answers.push_back(qln::Answer::No);
             a.onClose();
         }},
        {"preview window", "modalPreview", true, [](FakeShell& s, App&) { s.press(controlId::preview); }},
        {"help box", "messageBox", true, [](FakeShell& s, App&) { s.press(controlId::help); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.resultArrivesDuring(c.dialog, c.running);
        c.act(session.shell, *session.app);
        EXPECT_EQ(session.delivered, 1u);
        EXPECT_EQ(session.idsWhileOpen, session.idsBefore);
        EXPECT_FALSE(session.shell.destroyed);
        session.expectProposalsAppliedAfterwards();
    }
}

TEST_F(ResultDuringDialogTest, CloseSequenceFreesAResultThatArrivedDuringItsQuestion)
{
    app->dirty = true;
    shell.answers.push_back(qln::Answer::Yes);
    resultArrivesDuring("messageBox");
    app->onClose();
    EXPECT_EQ(delivered, 1u);
    EXPECT_EQ(idsWhileOpen, idsBefore);
    EXPECT_TRUE(shell.destroyed);
    EXPECT_EQ(ids(), idsBefore);
    EXPECT_EQ(shell.messageBoxes.size(), 1u);
}

TEST_F(ResultDuringDialogTest, ResultOutsideAnyDialogIsTakenAtOnce)
{
    resultArrivesDuring("none");
    EXPECT_EQ(shell.deliverResults(), 1u);
    expectProposalsAppliedAfterwards();
}

}  // namespace
