/*
 * Runs recognition twice over: first by calling recogniseTeeth directly on prepared model folders,
 * then through an App driven by a FakeShell. In the second form a button press starts a worker
 * thread, the worker posts its Result to the shell's queue, and deliverResults hands it to the app
 * on the test's own thread. The app compares the result's generation with its current one to
 * decide between applying and dropping it. A test that needs the result must join the worker
 * before delivering, because until then the queue may still be empty.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "app/app.h"
#include "core/image_io.h"
#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using fixtures::block;
using fixtures::TempDir;
using qln::test::FakeShell;

// The texts are compared in full, so a change of wording in the app needs the same change here.
const char* const running = "Выполняется локальное распознавание...";
const char* const applied = "Предложения экспериментальной модели. Обязательно проверьте каждый контур.";
const char* const damaged = "Модель отсутствует или повреждена. Ручной режим доступен.";
const char* const noneFound = "Зубы не найдены. Используйте ручное выделение.";
const char* const replaceQuestion = "Заменить текущие маски автоматическими? Можно отменить действие.";

// Each case lays out a model folder and states whether the run fails and how many teeth it finds.
// The fixed model is model.bin with model.sha256, the larger one network.bin with network.sha256.
TEST(RecognitionWorker, OutcomeOfTheModelFile)
{
    const qln::Image photo = fixtures::photo(120, 90);
    // The flag is false for networks that search the whole photo; the rectangle tool's tests pass
    // true.
    const std::string everywhere = fixtures::constantModelBytes(false, fixtures::everywhere);
    const std::string larger = fixtures::constantNetworkBytes(false, fixtures::everywhere);
    struct Case {
        const char* name;
        // Receives a folder that already exists but is empty.
        std::function<void(const std::filesystem::path&)> prepare;
        bool failed;
        // Zero both for a failed run and for a good model that finds nothing, so only the failed
        // flag tells these two apart.
        size_t teeth;
    };
    const Case cases[] = {
        {"valid model finding one tooth", [&](const auto& folder) { fixtures::writeModel(folder, everywhere); }, false, 1},
        {"valid model finding nothing",
         [&](const auto& folder) { fixtures::writeModel(folder, fixtures::constantModelBytes(false, fixtures::nowhere)); },
         false, 0},
        {"missing model", [](const auto&) {}, true, 0},
        {"missing digest",
         [&](const auto& folder) {
             // writeModel puts down the digest along with the model, so the digest has to be
             // removed afterwards.
             fixtures::writeModel(folder, everywhere);
             std::filesystem::remove(folder / "model.sha256");
         },
         true, 0},
        {"digest in upper case after a byte-order mark",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             std::string digest = fixtures::sha256Hex(everywhere);
             // toupper is undefined for negative values, hence the cast to unsigned char. Decimal
             // digits pass through unchanged.
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // Three tolerances in one file: the UTF-8 mark in front, upper-case hex digits, and a
             // file name with a Windows line end after the digest. None of them may make a good
             // model fail.
             fixtures::writeBytes(folder / "model.sha256", "\xEF\xBB\xBF" + digest + "  model.bin\r\n");
         },
         false, 1},
        {"digest of other bytes in upper case",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             // A digest of the right length and alphabet but for other bytes, so the case can fail
             // only by comparison and not by format.
             std::string digest = fixtures::sha256Hex(everywhere + "x");
             for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             fixtures::writeBytes(folder / "model.sha256", digest + "  model.bin\n");
         },
         true, 0},
        {"model cut short", [&](const auto& folder) {
             // The digest is made from the shortened bytes and matches them, so the failure has to
             // come from reading the model itself.
             fixtures::writeModel(folder, fixtures::constantModelBytes(false, fixtures::everywhere).substr(0, 5000));
         },
         true, 0},
        {"model with one extra byte", [&](const auto& folder) { fixtures::writeModel(folder, everywhere + "x"); }, true, 0},
        // The larger network of the folder is used when its file is there ...
        {"larger network finding one tooth beside a fixed one finding nothing",
         [&](const auto& folder) {
             // The two networks disagree on purpose: one tooth can come only from the larger
             // network.
             fixtures::writeModel(folder, fixtures::constantModelBytes(false, fixtures::nowhere));
             fixtures::writeNetwork(folder, larger);
         },
         false, 1},
        {"larger network finding nothing beside a fixed one finding a tooth",
         [&](const auto& folder) {
             // The reverse of the case above: an empty find by the larger network is a valid
             // answer and does not bring in the fixed one.
             fixtures::writeModel(folder, everywhere);
             fixtures::writeNetwork(folder, fixtures::constantNetworkBytes(false, fixtures::nowhere));
         },
         false, 0},
        {"larger network alone", [&](const auto& folder) { fixtures::writeNetwork(folder, larger); }, false, 1},
        // ... and a damaged one fails: the fixed network never stands in for it.
        {"larger network with a wrong digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             fixtures::writeNetwork(folder, larger);
             // Must come after writeNetwork, which writes the matching digest. The digest put here
             // is a real one, but it belongs to model.bin.
             fixtures::writeBytes(folder / "network.sha256", fixtures::sha256Hex(everywhere) + "  network.bin\n");
         },
         true, 0},
        {"larger network with a bad header and a matching digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             // Swaps the first eight bytes for eight others, so the length stays the same and the
             // digest, taken over the changed bytes, matches. Only the header is left to reject.
             fixtures::writeNetwork(folder, "QLNNET99" + larger.substr(8));
         },
         true, 0},
        {"larger network cut short with a matching digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             // Drops the last four bytes before the digest is taken, so only a check of the length
             // against the contents can notice.
             fixtures::writeNetwork(folder, larger.substr(0, larger.size() - 4));
         },
         true, 0},
        {"larger network without its digest",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             fixtures::writeNetwork(folder, larger);
             std::filesystem::remove(folder / "network.sha256");
         },
         true, 0},
        {"a folder named network.bin",
         [&](const auto& folder) {
             fixtures::writeModel(folder, everywhere);
             // The path exists but cannot be read as a file. It still counts as a larger network
             // being there, so the run fails although the fixed model is good.
             std::filesystem::create_directories(folder / "network.bin");
         },
         true, 0},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps files of one case from deciding the next.
        TempDir dir;
        const std::filesystem::path folder = dir / "tooth-seg";
        std::filesystem::create_directories(folder);
        c.prepare(folder);
        // 17 is an arbitrary token. It has to come back on failure too, since the app needs it to
        // match a failed result to its run.
        const Result result = recogniseTeeth(17, photo, folder);
        EXPECT_EQ(result.generation, 17) << c.name;
        EXPECT_EQ(result.failed, c.failed) << c.name;
        EXPECT_EQ(result.teeth.size(), c.teeth) << c.name;
    }
}

TEST(RecognitionWorker, ProposalsAreAutomaticAndUnnumbered)
{
    TempDir dir;
    fixtures::writeModel(dir / "seg", fixtures::constantModelBytes(false, fixtures::everywhere));
    const Result result = recogniseTeeth(1, fixtures::photo(96, 96), dir / "seg");
    ASSERT_EQ(result.teeth.size(), 1u);
    const qln::Tooth& tooth = result.teeth[0];
    EXPECT_TRUE(tooth.automatic);
    // Zero means not numbered yet; the app gives the ids when it applies the result.
    EXPECT_EQ(tooth.id, 0);
    // 1 / (1 + e^-6) is about 0.9975, which leaves a margin above 0.99.
    EXPECT_GT(tooth.confidence, 0.99f);  // sigmoid(6)
    // A model that sees tooth everywhere yields one object as large as the photo.
    EXPECT_EQ(tooth.box.width, 96);
    EXPECT_EQ(tooth.box.height, 96);
}

// Members are destroyed in reverse order: the app goes first, then the shell that started it, then
// the folder with the model.
struct Recognition : ::testing::Test {
    TempDir dir;
    FakeShell shell;
    std::unique_ptr<App> app;

    // The model must be on disk and the shell's folder set before the app looks for them. The
    // photo is assigned directly instead of going through load(), and update() follows it. Without
    // a model a run fails, which does not matter to a test that posts its own result.
    void startWith(const std::array<float, 5>& bias, bool withModel = true)
    {
        if (withModel)
            fixtures::writeModel(dir / "models" / "tooth-seg", fixtures::constantModelBytes(false, bias));
        shell.folder = dir.path();
        app = shell.start();
        app->image = fixtures::photo(120, 90);
        app->update();
    }
    // Waits for the worker to end; its result is then queued (or freed).
    void finishRun()
    {
        // Joining a thread that was not started or was already joined throws, hence the check.
        if (app->worker.joinable()) app->worker.join();
    }
    std::string statusLine() const { return shell.control(controlId::statusLine).text; }
};

// Follows one run from the question to the applied result, then undoes and redoes it.
TEST_F(Recognition, RunReplacesTheObjectsAsOneUndoableStep)
{
    startWith(fixtures::everywhere);
    qln::Tooth manual = block({5, 5, 10, 10}, 5);
    // Even a reviewed manual object is replaced once the user has said yes.
    manual.reviewed = true;
    app->teeth = {manual};
    app->nextId = 6;
    // Must be queued before the press, because the question is asked and answered inside it.
    shell.answers = {qln::Answer::Yes};
    shell.press(controlId::findTeeth);
    // These checks do not race with the worker: even if it has already ended, the app stays busy
    // until its result is delivered.
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(statusLine(), running);
    EXPECT_FALSE(shell.control(controlId::findTeeth).enabled);
    EXPECT_TRUE(shell.control(controlId::cancel).enabled);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, replaceQuestion);
    EXPECT_EQ(shell.messageBoxes[0].caption, "Распознавание");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Question);
    EXPECT_EQ(shell.messageBoxes[0].buttons, qln::Buttons::YesNo);
    EXPECT_EQ(shell.messageBoxes[0].owner, app->window);

    // The photo may change while the worker runs: it works on its own copy.
    app->image.pixels.assign(app->image.pixels.size(), 0);
    finishRun();
    ASSERT_EQ(shell.deliverResults(), 1u);
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->worker.joinable());
    ASSERT_EQ(app->teeth.size(), 1u);
    // Numbering goes on from nextId: the replaced object's 5 is not given out again.
    EXPECT_EQ(app->teeth[0].id, 6);
    EXPECT_TRUE(app->teeth[0].automatic);
    EXPECT_EQ(app->nextId, 7);
    EXPECT_EQ(app->selected, 0);
    EXPECT_EQ(statusLine(), applied);
    EXPECT_TRUE(shell.control(controlId::findTeeth).enabled);

    // The undo step holds the whole earlier list with its flags, so the reviewed mark returns as
    // well.
    shell.press(controlId::undo);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->teeth[0].id, 5);
    EXPECT_TRUE(app->teeth[0].reviewed);
    // Redo restores the stored proposal with its id 6; it does not number it afresh as 7.
    shell.press(controlId::redo);
    EXPECT_EQ(app->teeth[0].id, 6);
}

TEST_F(Recognition, ProposalsAreNumberedOnFromTheNextId)
{
    // Ids 1 to 5 were given on this photo; a run hands back three proposals.
    startWith(fixtures::everywhere, false);
    app->teeth = {block({5, 5, 10, 10}, 2), block({30, 5, 10, 10}, 5)};
    app->nextId = 6;
    app->selected = 1;
    // Set by hand to put the app in the state of a running worker, without starting one.
    app->busy = true;
    auto result = std::make_unique<Result>();
    // A result with any other token would be dropped.
    result->generation = app->generation;
    // Boxes 20 wide at 10, 40 and 70 end at 30, 60 and 90, so they neither touch nor leave the
    // 120-pixel photo.
    for (const int x : {10, 40, 70}) {
        // Built without an id, as the worker's proposals are.
        qln::Tooth proposal = block({x, 20, 20, 30});
        proposal.automatic = true;
        proposal.confidence = 0.5f;
        result->teeth.push_back(proposal);
    }
    // Ownership passes to the queue here, so result must not be used afterwards.
    ASSERT_TRUE(shell.postResult(std::move(result)));
    ASSERT_EQ(shell.deliverResults(), 1u);
    ASSERT_EQ(app->teeth.size(), 3u);
    EXPECT_EQ(app->teeth[0].id, 6);
    EXPECT_EQ(app->teeth[1].id, 7);
    EXPECT_EQ(app->teeth[2].id, 8);
    EXPECT_EQ(app->teeth[2].box.x, 70);  // in the order handed over
    // 6 plus three proposals.
    EXPECT_EQ(app->nextId, 9);
    // The old selection was index 1; after a replacement the first new object is selected.
    EXPECT_EQ(app->selected, 0);
    EXPECT_EQ(shell.control(controlId::objectList).selection, 0);
    ASSERT_EQ(app->undo.size(), 1u);
    // The one undo step holds the two objects that were replaced.
    EXPECT_EQ(app->undo[0].size(), 2u);
    EXPECT_TRUE(app->dirty);
    EXPECT_EQ(statusLine(), applied);
}

// With no objects there is nothing to replace, so the press goes straight to the run.
TEST_F(Recognition, EmptyListStartsWithoutAsking)
{
    startWith(fixtures::everywhere);
    shell.press(controlId::findTeeth);
    EXPECT_TRUE(app->busy);
    EXPECT_TRUE(shell.messageBoxes.empty());
    finishRun();
    shell.deliverResults();
    EXPECT_EQ(app->teeth.size(), 1u);
}

TEST_F(Recognition, AnsweringNoChangesNothing)
{
    startWith(fixtures::everywhere);
    app->teeth = {block({5, 5, 10, 10}, 1)};
    // Starting a run advances the generation, so an unchanged value shows that the question comes
    // before that step.
    const int32_t generation = app->generation;
    shell.answers = {qln::Answer::No};
    shell.press(controlId::findTeeth);
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->worker.joinable());
    EXPECT_EQ(app->generation, generation);
}

TEST_F(Recognition, NothingHappensWithoutAPhoto)
{
    // The model is present and good, so only the absent photo can hold the run back.
    startWith(fixtures::everywhere);
    app->image = {};
    shell.press(controlId::findTeeth);
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->worker.joinable());
}

// Both outcomes end in a message and leave the objects alone, but they differ in text and icon: a
// failure is a warning, an empty find is information.
TEST_F(Recognition, FailureAndEmptyResultLeaveTheObjects)
{
    struct Case {
        const char* name;
        std::array<float, 5> bias;
        bool withModel;
        const char* message;
        qln::Icon icon;
    };
    const Case cases[] = {
        {"missing model", fixtures::everywhere, false, damaged, qln::Icon::Warning},
        {"nothing found", fixtures::nowhere, true, noneFound, qln::Icon::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        if (c.withModel) fixtures::writeModel(base / "models" / "tooth-seg", fixtures::constantModelBytes(false, c.bias));
        // Each case uses its own shell and app; those of the fixture stay unused.
        FakeShell local;
        local.folder = base.path();
        auto started = local.start();
        started->image = fixtures::photo(120, 90);
        started->teeth = {block({5, 5, 10, 10}, 1)};
        // The list is not empty, so autoRun asks before it starts.
        local.answers = {qln::Answer::Yes};
        started->autoRun();
        // Joined without a check because a worker exists in both cases: a missing model is noticed
        // only inside the worker.
        started->worker.join();
        local.deliverResults();
        EXPECT_FALSE(started->busy);
        // The first box is the question, the second reports the outcome.
        ASSERT_EQ(local.messageBoxes.size(), 2u);
        EXPECT_EQ(local.messageBoxes[1].text, c.message);
        EXPECT_EQ(local.messageBoxes[1].caption, "Quillon");
        EXPECT_EQ(local.messageBoxes[1].icon, c.icon);
        ASSERT_EQ(started->teeth.size(), 1u);
        EXPECT_EQ(started->teeth[0].id, 1);
        EXPECT_TRUE(started->undo.empty());
        EXPECT_TRUE(local.control(controlId::findTeeth).enabled);
    }
}

// With a first token of n, cancelling makes it n + 1, the press during the pending run leaves it
// there, and the next accepted run makes it n + 2.
TEST_F(Recognition, CancelledRunIsDroppedAndASecondPressWaitsForIt)
{
    startWith(fixtures::everywhere);
    shell.press(controlId::findTeeth);
    const int32_t token = app->generation;
    shell.press(controlId::cancel);
    EXPECT_EQ(app->generation, token + 1);
    // Cancelling only makes the result stale. The app stays busy until that result arrives, which
    // keeps a second worker from starting beside the first.
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(statusLine(), "Отменено; результат обработки будет отброшен.");

    // A second press while the first run is still pending does nothing.
    shell.press(controlId::findTeeth);
    EXPECT_EQ(app->generation, token + 1);
    EXPECT_TRUE(app->busy);

    finishRun();
    // The cancelled worker still posts; it is the delivery that drops the result and ends the busy
    // state.
    ASSERT_EQ(shell.deliverResults(), 1u);
    EXPECT_FALSE(app->busy);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(app->undo.empty());
    EXPECT_TRUE(shell.messageBoxes.empty());
    // The dropped result still frees the buttons.
    EXPECT_TRUE(shell.control(controlId::findTeeth).enabled);
    EXPECT_FALSE(shell.control(controlId::cancel).enabled);
    // The usual line replaces the note about cancelling.
    EXPECT_EQ(statusLine(), "120 × 90 px | Объектов: 0 | Масштаб 100%");

    // Once the old result has been dropped a new run starts.
    shell.press(controlId::findTeeth);
    EXPECT_TRUE(app->busy);
    EXPECT_EQ(app->generation, token + 2);
    finishRun();
    shell.deliverResults();
    EXPECT_EQ(app->teeth.size(), 1u);
}

TEST_F(Recognition, ResultForAnEarlierPhotoIsDropped)
{
    startWith(fixtures::everywhere);
    const std::filesystem::path other = dir / "other.png";
    qln::writeImage(other, fixtures::photo(50, 40), false, 95);
    shell.press(controlId::findTeeth);
    // The pending run belongs to the 120 by 90 photo. Applied now, its mask would not fit the new
    // 50 by 40 one.
    app->load(other, -1);
    // Stands in for work done on the new photo, which a late result must not overwrite.
    app->addTooth(block({1, 1, 5, 5}));
    finishRun();
    shell.deliverResults();
    EXPECT_EQ(app->image.width, 50);
    ASSERT_EQ(app->teeth.size(), 1u);
    EXPECT_EQ(app->teeth[0].id, 1);
    EXPECT_FALSE(app->teeth[0].automatic);
    EXPECT_TRUE(shell.messageBoxes.empty());
}

TEST_F(Recognition, ClosingDuringARunWaitsAndAppliesNothing)
{
    startWith(fixtures::everywhere);
    shell.press(controlId::findTeeth);
    // Called without finishRun: closing has to join the worker itself, whether or not it has
    // posted by then.
    app->onClose();
    EXPECT_FALSE(app->worker.joinable());
    EXPECT_TRUE(shell.destroyed);
    EXPECT_EQ(shell.queuedResults(), 0u);
    EXPECT_TRUE(app->teeth.empty());
    EXPECT_TRUE(shell.messageBoxes.empty());
}

TEST_F(Recognition, ClosingAfterTheResultWasQueuedDrainsIt)
{
    startWith(fixtures::everywhere);
    shell.press(controlId::findTeeth);
    // Joining first makes certain that the result is already in the queue when the window closes.
    finishRun();
    EXPECT_EQ(shell.queuedResults(), 1u);
    app->onClose();
    EXPECT_EQ(shell.queuedResults(), 0u);
    EXPECT_TRUE(shell.destroyed);
    EXPECT_TRUE(app->teeth.empty());
}

TEST_F(Recognition, CancelFlagStopsTheWorkerFromPosting)
{
    startWith(fixtures::everywhere);
    // Set before the press, and starting a run does not clear it. Unlike the cancel button, this
    // flag keeps the result out of the queue altogether.
    app->cancel = true;
    shell.press(controlId::findTeeth);
    finishRun();
    EXPECT_EQ(shell.queuedResults(), 0u);
}

TEST_F(Recognition, FailedStartDoesNotLeaveTheButtonDisabled)
{
    // Something fails while the run is being started, before any worker exists.
    startWith(fixtures::everywhere);
    // Makes a text update fail on the way to the run, so the app has to undo its busy state
    // without the help of a delivered result.
    shell.failNext = "setText";
    shell.press(controlId::findTeeth);
    EXPECT_FALSE(app->busy);
    EXPECT_FALSE(app->worker.joinable());
    EXPECT_TRUE(shell.control(controlId::findTeeth).enabled);
    ASSERT_FALSE(shell.messageBoxes.empty());
    // The last box is taken, so earlier ones would not disturb the check.
    EXPECT_EQ(shell.messageBoxes.back().text, "Операция не выполнена. Проверьте данные и свободную память.");
}

}  // namespace
