// How the program ends: 0 after the window closed, 1 when the platform cannot start.
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "qt_fixture.h"

namespace {

TEST(ExitCode, ZeroAfterTheMainWindowClosed)
{
    fixtures::TempDir dir;
    int argc = 1;
    char name[8] = "quillon";
    char* argv[2] = {name, nullptr};
    qln::qt::QtShell shell(argc, argv, std::make_unique<qtfixture::ScriptedDialogs>());
    shell.setProgramFolder(dir.path());
    bool wasOpen = false;
    // runApplication() blocks until the program ends, so the check and the close are queued
    // beforehand and run from its event loop. The captured locals outlive that loop.
    QTimer::singleShot(0, [&] {
        wasOpen = shell.mainWindow() && shell.mainWindow()->isVisible();
        if (shell.mainWindow()) shell.mainWindow()->close();
    });
    EXPECT_EQ(runApplication(shell), 0);
    EXPECT_TRUE(wasOpen);
    EXPECT_EQ(shell.mainWindow(), nullptr);
}

// A photo named on the command line is open when the window first shows.
TEST(ExitCode, PhotoNamedOnTheCommandLineOpens)
{
    fixtures::TempDir dir;
    const std::filesystem::path photo = dir / "снимок 1.png";
    qln::writeImage(photo, fixtures::photo(64, 48), false, 95);
    // argv points into this string, so it has to live as long as the shell.
    std::string named = photo.string();
    int argc = 2;
    char name[8] = "quillon";
    char* argv[3] = {name, named.data(), nullptr};
    qln::qt::QtShell shell(argc, argv, std::make_unique<qtfixture::ScriptedDialogs>());
    shell.setProgramFolder(dir.path());
    std::string status;
    QTimer::singleShot(0, [&] {
        // The text is copied while the window is still open; the label cannot be asked after
        // runApplication() has returned.
        if (auto* line = qobject_cast<QLabel*>(shell.control(130))) status = line->text().toStdString();
        if (shell.mainWindow()) shell.mainWindow()->close();
    });
    EXPECT_EQ(runApplication(shell), 0);
    // rfind() from position 0 gives 0 only when the status starts with this text; whatever follows
    // the object count is left open.
    EXPECT_EQ(status.rfind("64 × 48 px | Объектов: 0", 0), 0u) << status;
}

TEST(ExitCode, OneWhenThePlatformCannotStart)
{
    // Runs the built program as a child process, so the unusable platform name stays in its
    // environment and this test program keeps its own platform.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString((std::filesystem::path(QLN_BINARY_DIR) / "quillon").string()), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    ASSERT_TRUE(program.waitForFinished(60000));
    // The exit code means something only after a normal exit, so a crash is told apart first.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace
