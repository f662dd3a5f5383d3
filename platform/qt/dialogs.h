// The modal dialogs of the desktop shell behind one small interface, so that
// the offscreen tests can answer them instead of a user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/shell.h"

class QWidget;

namespace qln::qt {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // A modal message box over owner (null: no owner); the button chosen.
    virtual Answer messageBox(QWidget* owner, const std::string& text, const std::string& caption,
                              Icon icon, Buttons buttons) = 0;
    // The open-file dialog with the filters, the first one active; empty when cancelled.
    virtual std::optional<std::filesystem::path> openFile(QWidget* owner,
                                                          const std::vector<FileFilter>& filters) = 0;
    // A picker of existing folders; empty when cancelled.
    virtual std::optional<std::filesystem::path> pickFolder(QWidget* owner, const std::string& title) = 0;
};

// The real dialogs: QMessageBox and the Qt file dialog.
class SystemDialogs : public Dialogs {
public:
    Answer messageBox(QWidget* owner, const std::string& text, const std::string& caption, Icon icon,
                      Buttons buttons) override;
    std::optional<std::filesystem::path> openFile(QWidget* owner,
                                                  const std::vector<FileFilter>& filters) override;
    std::optional<std::filesystem::path> pickFolder(QWidget* owner, const std::string& title) override;
};

// The Qt name filter for one filter: the shown name kept whole, followed by
// its patterns in Qt's space-separated form ("*.*" matching every file).
std::string qtNameFilter(const FileFilter& filter);

// A path from a Qt file name and back, in the file system's own encoding.
std::filesystem::path toPath(const QString& name);
QString fromPath(const std::filesystem::path& path);

}  // namespace qln::qt
