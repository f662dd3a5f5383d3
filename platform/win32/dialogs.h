// The system's message box, open-file dialog, folder picker and the crop
// preview window, all modal to the main window.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"

namespace qln::win32 {

Answer showMessageBox(HWND owner, const std::string& text, const std::string& caption, Icon icon, Buttons buttons);

// GetOpenFileNameW: first filter active, file and path must exist, the
// process's current folder left as it was. Empty when cancelled or failed.
std::optional<std::filesystem::path> chooseOpenFile(HWND owner, const std::vector<FileFilter>& filters);

// The common item dialog picking one file-system folder. Empty when it could
// not be created, was cancelled or failed, or gave no file-system path.
std::optional<std::filesystem::path> chooseFolder(HWND owner, const std::string& title);

// A tool window of its own class owned by owner showing picture smoothly
// scaled to size at (4, 4); owner stays disabled until the user closes the
// window (close box, Esc or Alt+F4). It cannot be minimised. The window's place
// and size, 500 x 500 at (100, 100), and the picture's corner are those of a
// 96-DPI display, scaled to dpi.
void runModalPreview(HINSTANCE instance, HWND owner, const std::string& title, const Image& picture, Size size,
                     int32_t dpi);

}  // namespace qln::win32
