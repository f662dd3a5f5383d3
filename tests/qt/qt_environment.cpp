// One QApplication on the offscreen platform for the whole test program.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

QtMessageHandler defaultMessages = nullptr;

// The offscreen platform cannot grab the mouse or pass size hints on, and says
// so on every occasion; nothing else is kept quiet.
void messages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("This plugin does not support"))) return;
    if (defaultMessages) defaultMessages(type, context, message);
}

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        defaultMessages = qInstallMessageHandler(messages);
        application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application.reset(); }

private:
    int argc = 1;
    char name[8] = "test_qt";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> application;
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
