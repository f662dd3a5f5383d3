// Entries that are not files where the program expects a file: a named pipe
// (or a device) given as a photo, dropped on the window, or standing in for a
// model or digest file is refused at once with a clear message, never waited
// on. And the model file is read once: the bytes whose digest was checked are
// the bytes loaded, even when the file is replaced in between.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/app.h"
#include "app/fake_shell.h"
#include "app/teeth_fixtures.h"
#include "core/image_io.h"
#include "model/model_file.h"
#include "model/model_hash.h"
#include "reliability/fault_fs.h"
#include "support/child_process.h"
#include "support/text_lines.h"

namespace {

namespace fs = std::filesystem;
using fixtures::quoted;
using fixtures::readBytes;
using fixtures::TempDir;
using fixtures::writeBytes;

// A call that does not come back within this long is taken to block for ever.
constexpr int patienceSeconds = 20;

std::string outcomeWithin(const std::function<std::string()>& action)
{
    return fixtures::reportFromChild(action, patienceSeconds);
}

std::string decoded(const fs::path& path)
{
    const qln::Image image = qln::readImage(path);
    return std::to_string(image.width) + " x " + std::to_string(image.height);
}

const char* const openFailed =
    "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). Проверьте файл и память.";

struct SpecialFiles : ::testing::Test {
    TempDir dir;
    fs::path pipe = dir / "p.jpg";
    SpecialFiles() { EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0); }
};

TEST_F(SpecialFiles, PhotoThatIsAPipeOrADeviceIsRefusedAtOnce)
{
    for (const fs::path& path : {pipe, fs::path("/dev/null"), fs::path("/dev/zero")}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(outcomeWithin([&] { return decoded(path); }), "exception: Windows imaging codec error");
    }
}

// Opened, dropped on the window or chosen as a demo photo: the open-failure
// message, and the photo on screen stays.
TEST_F(SpecialFiles, WindowRefusesAPipeWithTheOpenFailure)
{
    qln::writeImage(dir / "photo.png", fixtures::photo(40, 30), false, 95);
    const auto openIn = [&](const std::function<void(App&)>& open) {
        return outcomeWithin([&] {
            qln::test::FakeShell shell;
            shell.folder = dir.path();
            std::unique_ptr<App> app = shell.start();
            app->load(dir / "photo.png", -1);
            open(*app);
            std::string texts;
            for (const auto& box : shell.messageBoxes) texts += box.text + "|";
            return texts + std::to_string(app->image.width);
        });
    };
    EXPECT_EQ(openIn([&](App& app) { app.load(pipe, -1); }), std::string(openFailed) + "|40");
    EXPECT_EQ(openIn([&](App& app) { app.onDropFiles({pipe}); }), std::string(openFailed) + "|40");
}

// A pipe for the model file or its digest file: the check fails, the loader
// says why, and the window's run ends with the model message.
TEST_F(SpecialFiles, ModelOrDigestFileThatIsAPipeIsRefusedAtOnce)
{
    const fs::path models = dir / "models/tooth-seg";
    fixtures::writeModel(models, fixtures::constantModelBytes(false, fixtures::everywhere));
    ASSERT_TRUE(checkModelHash(models / "model.bin"));
    for (const char* name : {"model.bin", "model.sha256"}) {
        SCOPED_TRACE(name);
        fs::rename(models / name, dir / "kept");
        ASSERT_EQ(::mkfifo((models / name).c_str(), 0600), 0);
        EXPECT_EQ(outcomeWithin([&] { return std::string(checkModelHash(models / "model.bin") ? "true" : "false"); }),
                  "false");
        EXPECT_EQ(outcomeWithin([&] {
                      qln::loadCheckedModel(models / "model.bin");
                      return std::string("loaded");
                  }),
                  "exception: " + (models / name).string() + ": cannot read the " +
                      (std::string(name) == "model.bin" ? "model" : "digest") +
                      " file (not a regular file (a named pipe))");
        EXPECT_EQ(outcomeWithin([&] {
                      qln::test::FakeShell shell;
                      shell.folder = dir.path();
                      std::unique_ptr<App> app = shell.start();
                      app->image = fixtures::photo(60, 40);
                      app->autoRun();
                      if (app->worker.joinable()) app->worker.join();
                      shell.deliverResults();
                      return shell.messageBoxes.empty() ? std::string("no message") : shell.messageBoxes.back().text;
                  }),
                  "Модель отсутствует или повреждена. Ручной режим доступен.");
        fs::remove(models / name);
        fs::rename(dir / "kept", models / name);
    }
}

// The batch tool takes a pipe among its photos for a failed photo with the
// reason, without opening it, and exports the others; a pipe for its model
// file stops it before anything is written, with the reason.
TEST_F(SpecialFiles, BatchRefusesAPipeAtOnceWithTheReason)
{
    const fs::path program = fs::path(QLN_BINARY_DIR) / "quillon-batch";
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-batch not built";
    fixtures::writeModel(dir / "models/tooth-seg", fixtures::constantModelBytes(false, fixtures::everywhere));
    fs::create_directories(dir / "out");
    qln::writeImage(dir / "good.png", fixtures::photo(40, 30), false, 95);
    const auto batch = [&](const std::string& arguments) {
        return outcomeWithin([&] {
            const std::string command = quoted(program) + " --quiet --threads 1 --out " + quoted(dir / "out") + " " +
                                        arguments + " 2>" + quoted(dir / "err.txt") + " >/dev/null";
            const int raw = std::system(command.c_str());
            std::string outcome = std::to_string(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
            outcome += ": ";
            outcome += readBytes(dir / "err.txt");
            return outcome;
        });
    };
    const std::string photos = "'" + (dir / "good.png").string() + "' '" + pipe.string() + "'";
    const std::string refused = batch("--models '" + (dir / "models").string() + "' " + photos);
    EXPECT_EQ(refused.substr(0, 3), "1: ") << refused;
    EXPECT_NE(refused.find(pipe.string() + ": cannot read the photo (not a regular file (a named pipe))"),
              std::string::npos)
        << refused;
    bool exported = false;
    for (const auto& run : fs::directory_iterator(dir / "out")) exported = exported || fs::exists(run.path() / "good/tooth-T001.png");
    EXPECT_TRUE(exported);
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");

    fs::rename(dir / "models/tooth-seg/model.bin", dir / "kept");
    ASSERT_EQ(::mkfifo((dir / "models/tooth-seg/model.bin").c_str(), 0600), 0);
    const std::string noModel = batch("--models '" + (dir / "models").string() + "' '" + (dir / "good.png").string() + "'");
    EXPECT_EQ(noModel.substr(0, 3), "2: ") << noModel;
    EXPECT_NE(noModel.find("model.bin: cannot read the model file (not a regular file (a named pipe))"),
              std::string::npos)
        << noModel;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// ----- one read of the model file ---------------------------------------------------

// The model file is replaced by another one at the moment the program first
// opens it. Whatever the program loads must be what it checked: a file that
// does not match the digest is never loaded because another one matched.
struct ReplacedModel : ::testing::Test {
    faultfs::Tmpfs disk{"size=8m"};
    fs::path models = disk / "models";

    // The digest file holds the digest of checked; model.bin holds firstRead
    // until its first opening renames swapped over it.
    void prepare(const char* kind, const std::string& checked, const std::string& firstRead, const std::string& swapped)
    {
        fixtures::writeModel(models / kind, checked);
        writeBytes(models / kind / "model.bin", firstRead);
        writeBytes(disk / "swapped.bin", swapped);
    }
    // Runs action with the first open of models/<kind>/model.bin replacing it.
    template <typename Action>
    void withReplacement(const char* kind, Action action)
    {
        const fs::path target = models / kind / "model.bin";
        std::atomic<int> opens{0};
        faultfs::OpenInterceptor interceptor(disk.path(), [&](const fs::path& opened) {
            if (opened == target && opens++ == 0) {
                EXPECT_EQ(::rename((disk / "swapped.bin").c_str(), target.c_str()), 0);
            }
            return true;
        });
        if (!interceptor.active()) GTEST_SKIP() << interceptor.why();
        action();
        EXPECT_GE(opens.load(), 1);
    }
};

// The recognition worker: the file first opened would find one object over
// the whole photo but does not match the digest; the one renamed over it
// matches and finds nothing.
TEST_F(ReplacedModel, RecognitionNeverLoadsAnUncheckedFile)
{
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string matching = fixtures::constantModelBytes(false, fixtures::nowhere);
    prepare("tooth-seg", matching, fixtures::constantModelBytes(false, fixtures::everywhere), matching);
    qln::test::FakeShell shell;
    shell.folder = disk.path();
    std::unique_ptr<App> app = shell.start();
    app->image = fixtures::photo(60, 40);
    withReplacement("tooth-seg", [&] {
        app->autoRun();
        if (app->worker.joinable()) app->worker.join();
    });
    shell.deliverResults();
    EXPECT_TRUE(app->teeth.empty());
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    // Either the first file was read (refused by its digest) or the second one (nothing found).
    const std::string text = shell.messageBoxes[0].text;
    EXPECT_TRUE(text == "Модель отсутствует или повреждена. Ручной режим доступен." ||
                text == "Зубы не найдены. Используйте ручное выделение.")
        << text;
}

// The batch tool: the file first opened matches its digest and finds one
// object over the whole photo; the one renamed over it does not match and
// finds nothing. The run uses what it checked.
TEST_F(ReplacedModel, BatchToolLoadsTheBytesItChecked)
{
    const fs::path program = fs::path(QLN_BINARY_DIR) / "quillon-batch";
    if (!fs::exists(program)) GTEST_SKIP() << "quillon-batch not built";
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    TempDir dir;
    const std::string matching = fixtures::constantModelBytes(false, {6, 6, -6, 0, 0});
    prepare("tooth-seg", matching, matching, fixtures::constantModelBytes(false, fixtures::nowhere));
    qln::writeImage(dir / "photo.png", fixtures::photo(60, 40), false, 95);
    fs::create_directories(dir / "out");
    int status = -1;
    withReplacement("tooth-seg", [&] {
        const std::string command = quoted(program) + " --quiet --threads 1 --models " + quoted(models) + " --out " +
                                    quoted(dir / "out") + " " + quoted(dir / "photo.png") + " >/dev/null 2>" +
                                    quoted(dir / "err.txt");
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    });
    EXPECT_EQ(status, 0) << readBytes(dir / "err.txt");
    bool exported = false;
    for (const auto& run : fs::directory_iterator(dir / "out")) exported = exported || fs::exists(run.path() / "photo/tooth-T001.png");
    EXPECT_TRUE(exported);
}

}  // namespace
