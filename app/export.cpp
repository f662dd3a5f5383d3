// "Экспорт": checks the objects, asks for a folder and writes every exported
// object with the manifest into a new time-stamped folder inside it.
#include <exception>
#include <string>
#include <unordered_set>

#include "app/app.h"
#include "app/export_files.h"

namespace {

uint8_t backgroundGrey(int32_t item)
{
    if (item == 1) return 0;
    if (item == 2) return 128;
    return 255;
}

}  // namespace

void App::exportAll()
{
    if (!hasPhoto() || teeth.empty()) return;

    int counted = 0;
    bool unreviewed = false;
    std::unordered_set<int32_t> numbers;
    for (const qln::Tooth& tooth : teeth) {
        if (!qln::isExported(tooth)) continue;
        ++counted;
        if (!tooth.reviewed) unreviewed = true;
        if (tooth.fdi != 0 && !numbers.insert(tooth.fdi).second) {
            messageBox("Исправьте повторяющиеся FDI.", caption, qln::Icon::Warning, qln::Buttons::Ok);
            return;
        }
    }
    if (counted == 0) {
        messageBox("Нет выбранных непустых масок.", caption, qln::Icon::Information, qln::Buttons::Ok);
        return;
    }
    if (unreviewed) {
        const qln::Answer answer = messageBox("Есть непроверенные выделения. Экспортировать их?",
                                                    "Экспорт", qln::Icon::Warning, qln::Buttons::YesNo);
        if (answer != qln::Answer::Yes) return;
    }

    const std::optional<std::filesystem::path> parent = folderDialog("Папка экспорта");
    if (!parent || parent->empty()) return;

    std::filesystem::path folder;
    try {
        folder = qln::createExportFolder(*parent, qln::localTimeNow());
    } catch (const std::exception&) {
        messageBox("Невозможно создать папку экспорта.", caption, qln::Icon::Error, qln::Buttons::Ok);
        return;
    }

    // The panel cannot change while the export runs on this thread, so the
    // settings read once hold for every object.
    qln::ExportSettings settings;
    settings.jpeg = shell.selection(control(controlId::format)) == 1;
    settings.background = backgroundGrey(shell.selection(control(controlId::background)));
    settings.marginPercent = qln::clampMargin(number(controlId::margin));
    settings.quality = qln::clampQuality(number(controlId::quality));

    const qln::ExportReport report = qln::writeExport(image, teeth, settings, folder);
    // A missing or incomplete manifest is a failed export too: the changes
    // stay marked unsaved and the summary carries the warning icon.
    const bool complete = report.failed == 0 && report.manifestWritten;
    if (complete) dirty = false;
    // Texts are UTF-8; the native narrow form of a path need not be.
    const std::u8string folderName = report.folder.u8string();
    const std::string folderText(folderName.begin(), folderName.end());
    std::string summary = "Экспортировано: " + std::to_string(report.written) + "\nОшибок: " +
                          std::to_string(report.failed) + "\nПапка: " + folderText;
    // The pictures that were written stay; the summary says what the manifest lacks and why.
    if (!report.manifestWritten)
        summary += std::string(report.manifestKept ? "\nМанифест manifest.csv неполон (" : "\nМанифест manifest.csv не записан (") +
                   report.manifestFailure + ").\nЗаписанные изображения находятся в папке: " + folderText;
    messageBox(summary, caption, complete ? qln::Icon::Information : qln::Icon::Warning,
                     qln::Buttons::Ok);
}
