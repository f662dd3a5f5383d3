// Quillon on the desktop: the application object served by the Qt shell.
#include "app/app.h"
#include "platform/qt/qt_shell.h"

int main(int argc, char** argv)
{
    qln::qt::QtShell shell(argc, argv);
    return runApplication(shell);
}
