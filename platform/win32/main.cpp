// Quillon on Windows: the application object served by the Win32 shell.
#include <windows.h>

#include "app/app.h"
#include "platform/win32/win32_shell.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    qln::win32::Win32Shell shell(instance, showCommand);
    return runApplication(shell);
}
