/*
 * Shows message boxes and file and folder choosers with Qt widgets, translating between the
 * program's types and Qt's. Each call builds its own dialog and blocks until the user answers.
 * Both choosers convert the selected name with toPath and return an empty optional when the user
 * cancels or nothing was selected.
 */
#include "platform/qt/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include <system_error>

namespace qln::qt {

// encodeName yields the bytes Qt itself uses for file names, so the path leads to the same file
// that the dialog listed.
std::filesystem::path toPath(const QString& name)
{
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString fromPath(const std::filesystem::path& path)
{
    // This needs a path whose native string is a std::string, as on POSIX systems; on Windows it
    // is a wide string.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::string qtNameFilter(const FileFilter& filter)
{
    // Qt reads the patterns from the last parentheses and splits them at
    // spaces; the shown name, parentheses and semicolons included, stays in
    // front and is all the user sees (the dialog hides the details).
    std::string patterns;
    std::string::size_type start = 0;
    // Walks the pieces between semicolons: "*.png;*.jpg" becomes "*.png *.jpg", and the empty
    // piece in "*.a;;*.b" is skipped. After the last piece start is size + 1, which ends the loop.
    while (start <= filter.pattern.size()) {
        std::string::size_type end = filter.pattern.find(';', start);
        if (end == std::string::npos) end = filter.pattern.size();
        std::string one = filter.pattern.substr(start, end - start);
        if (one == "*.*") one = "*";  // every file, with or without an extension
        if (!one.empty()) {
            if (!patterns.empty()) patterns += ' ';
            patterns += one;
        }
        start = end + 1;
    }
    // An empty pattern, or one of semicolons alone, falls back to showing every file.
    if (patterns.empty()) patterns.assign(1, '*');
    // The name "Images" with two patterns gives "Images (*.png *.jpg)".
    return filter.name + " (" + patterns + ")";
}

Answer SystemDialogs::messageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                 Icon icon, Buttons buttons)
{
    QMessageBox::Icon shown = QMessageBox::NoIcon;
    switch (icon) {
    case Icon::None: shown = QMessageBox::NoIcon; break;
    case Icon::Information: shown = QMessageBox::Information; break;
    case Icon::Warning: shown = QMessageBox::Warning; break;
    case Icon::Error: shown = QMessageBox::Critical; break;
    case Icon::Question: shown = QMessageBox::Question; break;
    }
    const QMessageBox::StandardButtons offered =
        buttons == Buttons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox box(shown, QString::fromStdString(caption), QString::fromStdString(text), offered, owner);
    // Without this Qt guesses the format, and a message containing something like a tag could be
    // shown as rich text.
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter answers Yes.
    if (buttons == Buttons::YesNo) box.setDefaultButton(QMessageBox::Yes);
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    case QMessageBox::Ok: return Answer::Ok;
    // Any other result counts as declining: No for a Yes/No box, Cancel for an Ok box.
    default: return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

std::optional<std::filesystem::path> SystemDialogs::openFile(QWidget* owner,
                                                             const std::vector<FileFilter>& filters)
{
    QStringList nameFilters;
    for (const FileFilter& filter : filters) nameFilters << QString::fromStdString(qtNameFilter(filter));
    // Qt's own dialog everywhere: the filters look and match the same on every desktop.
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // One existing file can be selected, so the first entry of the result is the whole answer.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // front() needs a list that is not empty; with no filters given, the dialog keeps Qt's
    // default.
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        dialog.selectNameFilter(nameFilters.front());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return toPath(chosen.front());
}

std::optional<std::filesystem::path> SystemDialogs::pickFolder(QWidget* owner, const std::string& title)
{
    QFileDialog dialog(owner, QString::fromStdString(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    const std::filesystem::path folder = toPath(chosen.front());
    std::error_code error;
    // The error_code overload returns false instead of throwing when the folder has vanished or
    // cannot be examined, so that case ends like a cancelled dialog.
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    return folder;
}

}  // namespace qln::qt
