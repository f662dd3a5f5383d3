// The dialogs and message boxes of the program, all owned by the main window.
// A dialog takes the mouse: the button's release of a drag or a pan under way
// would go to the dialog, and the gesture would go on afterwards with no
// button held, so it ends before the dialog opens.
#include "app/app.h"

qln::Answer App::messageBox(const std::string& text, const std::string& title, qln::Icon icon,
                            qln::Buttons buttons)
{
    endGestures();
    return shell.messageBox(window, text, title, icon, buttons);
}

std::optional<std::filesystem::path> App::openFileDialog(const std::vector<qln::FileFilter>& filters)
{
    endGestures();
    return shell.openFile(window, filters);
}

std::optional<std::filesystem::path> App::folderDialog(const std::string& title)
{
    endGestures();
    return shell.pickFolder(window, title);
}

void App::previewWindow(const std::string& title, const qln::Image& picture, qln::Size size)
{
    endGestures();
    shell.modalPreview(window, title, picture, size);
}
