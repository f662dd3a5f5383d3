// How the program ends: 0 after the window closed, 1 when the platform cannot start.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "qt_fixture.h"

namespace {

TEST(ExitCode, ZeroAfterTheMainWindowClosed)
{
    fixtures::TempDir dir;
    // Laid out like main's arguments: 7 letters and a terminator fill name, and argv ends with a
    // null. QApplication keeps referring to them, so they are declared before shell and outlive
    // it.
    int argc = 1;
    char name[8] = "quillon";
    char* argv[2] = {name, nullptr};
    qln::qt::QtShell shell(argc, argv, std::make_unique<qtfixture::ScriptedDialogs>());
    shell.setProgramFolder(dir.path());
    bool wasOpen = false;
    // Fires once runApplication enters its loop; closing the window is what lets that call return.
    QTimer::singleShot(0, [&] {
        wasOpen = shell.mainWindow() && shell.mainWindow()->isVisible();
        if (shell.mainWindow()) shell.mainWindow()->close();
    });
    EXPECT_EQ(runApplication(shell), 0);
    EXPECT_TRUE(wasOpen);
    EXPECT_EQ(shell.mainWindow(), nullptr);
}

TEST(ExitCode, OneWhenThePlatformCannotStart)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "no-such-platform");
    program.setProcessEnvironment(environment);
    program.start(QString::fromStdString((std::filesystem::path(QLN_BINARY_DIR) / "quillon").string()), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    ASSERT_TRUE(program.waitForFinished(60000));
    // Qt by itself aborts on an unknown platform, which would be reported as a crash; the program
    // must exit in the ordinary way instead.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

}  // namespace
