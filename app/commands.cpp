// The command dispatcher, the status line and the side panel's object list.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "app/app.h"
#include "core/types.h"

namespace {

const char* const selectHint = "Клик по зубу для выбора";
const char* const rectangleHint =
    "Обведите один зуб плотно по границам. Shift + рамка — заменить выбранный зуб.";
const char* const polygonHint = "Кликайте вершины, затем «Замкнуть» или двойной клик.";
const char* const brushAddHint = "Выберите зуб и рисуйте маску. Радиус — поле справа от кистей.";
const char* const brushEraseHint = "Выберите зуб и удаляйте части маски.";

const char* const helpText =
    "Открыть фото или выбрать демо. Найти зубы — экспериментальная модель, проверьте каждый контур.\n"
    "Рамка — выделение видимых тканей зуба, включая тени и разрушенные участки; за кадром ткань не "
    "достраивается. «Осветлить» меняет только изображение на экране, экспорт остается оригинальным. "
    "«Сложный зуб» повышает чувствительность новой рамки, возможен захват десны; Shift + рамка "
    "пересчитывает уже выделенный объект. Ручные и подтвержденные соседние маски защищены; при ошибке "
    "уточните их границы. Shift + рамка заменяет выделенный зуб с сохранением номера. «Целый зуб» "
    "заполняет внутренние отверстия и удаляет отдельные фрагменты. Полигон — точный ручной контур. "
    "Кисти +/- изменяют выбранную маску; число рядом — радиус в пикселях.\n"
    "Справа: FDI, подтверждение, исключение, удаление. Нижние числа — отступ % и качество JPEG.\n"
    "Колесо: масштаб; средняя кнопка / пробел: панорама. Ctrl+O/E/Z/Y, Delete, Esc.\n"
    "Не является диагностическим изделием.";

// The commands that leave a mouse drag alone: they change only what is shown,
// or nothing the drag works on. Every other command can change the objects,
// the selection, the tool or the photo, or opens a dialog, and so first ends
// a drag in progress.
bool leavesDragAlone(int32_t id, int32_t code)
{
    // For the list and the demo picker only code 1 matters, the same code on which command() acts;
    // their other notifications let the drag go on.
    switch (id) {
    case controlId::objectList:
    case controlId::demoPicker: return code != 1;
    case controlId::masks:
    case controlId::names:
    case controlId::brighten:
    case controlId::reference:
    case controlId::fit:
    case controlId::cancel:
    case controlId::hardTooth:
    case controlId::fdiField:
    case controlId::format:
    case controlId::background:
    case controlId::margin:
    case controlId::quality:
    case controlId::radius:
    case controlId::statusLine: return true;
    default: return false;
    }
}

}  // namespace

// Expects the control's id and its notification code; the code is looked at only for the object
// list and the demo picker.
void App::command(int32_t id, int32_t code)
{
    // Comes before the dispatch because endDrag() uses tool and selected to decide which mask to
    // trim after a brush stroke, and the command may change both.
    if (!leavesDragAlone(id, code)) endDrag(false);
    switch (id) {
    case controlId::open: open(); break;
    case controlId::findTeeth: autoRun(); break;
    case controlId::rectangle: setTool(Tool::Rectangle, rectangleHint); break;
    case controlId::polygon: setTool(Tool::Polygon, polygonHint); break;
    // With fewer than three vertices finish() adds nothing and just clears them.
    case controlId::closePolygon: finish(); break;
    case controlId::brushAdd: setTool(Tool::BrushAdd, brushAddHint); break;
    case controlId::brushErase: setTool(Tool::BrushErase, brushEraseHint); break;
    case controlId::select: setTool(Tool::Select, selectHint); break;
    case controlId::undo: restore(false); break;
    case controlId::redo: restore(true); break;
    case controlId::remove: deleteSelected(); break;
    case controlId::exportAll: exportAll(); break;
    case controlId::objectList:
        if (code == 1) {
            // The index is taken from the list box as it is; update() then limits it to the
            // existing objects.
            selected = shell.selection(control(controlId::objectList));
            update();
        }
        break;
    case controlId::assignFdi: assignFdi(); break;
    case controlId::confirm:
        if (selected >= 0 && selected < static_cast<int32_t>(teeth.size())) {
            // The snapshot has to precede the flag change, otherwise undo would bring back the
            // already confirmed state.
            history();
            teeth[selected].reviewed = true;
            update();
        }
        break;
    case controlId::include:
        if (selected >= 0 && selected < static_cast<int32_t>(teeth.size())) {
            history();
            teeth[selected].included = !teeth[selected].included;
            update();
        }
        break;
    case controlId::masks:
    case controlId::names:
    case controlId::brighten:
        // Nothing is stored for these three switches here; the canvas is repainted and the objects
        // stay as they are, so no undo step is taken.
        shell.invalidate(canvas);
        refreshSummary();
        break;
    case controlId::demoPicker:
        if (code == 1) demo(shell.selection(control(controlId::demoPicker)));
        break;
    case controlId::reference:
        showReference = isChecked(controlId::reference);
        shell.invalidate(canvas);
        refreshSummary();
        break;
    // Adding 9 steps back by one without a negative remainder: index 0 gives 9 and index 5 gives
    // 4. A negative index, with no demo shown, starts at 0.
    case controlId::previousDemo: demo(demoIndex < 0 ? 0 : (demoIndex + 9) % 10); break;
    // Index 9 wraps to 0, and -1 also leads to 0.
    case controlId::nextDemo: demo((demoIndex + 1) % 10); break;
    case controlId::fit:
        fitPhoto();
        // The summary contains the zoom, so it is written again after the fit, unless another
        // message is on the line.
        refreshSummary();
        break;
    case controlId::cancel: cancelRun(); break;
    case controlId::help:
        messageBox(std::string(helpText) + "\n" + networksHelpLine(baseDir, roiModel.get(), roiTried && !roiModel), caption,
                   qln::Icon::Information, qln::Buttons::Ok);
        refreshSummary();
        break;
    case controlId::preview: preview(); break;
    case controlId::wholeTooth: wholeSelected(); break;
    case controlId::hardTooth:
        status(isChecked(controlId::hardTooth)
                   ? "Сложный зуб: расширенная чувствительность для новой рамки. Проверьте десну."
                   : "Обычная чувствительность рамки.");
        break;
    default: break;  // 113, 123-127, 130 and unknown ids: read when needed, nothing to do
    }
}

// Later objects move down one place, so the same index then selects the object that followed the
// deleted one.
void App::deleteSelected()
{
    if (selected < 0 || selected >= static_cast<int32_t>(teeth.size())) return;
    history();
    teeth.erase(teeth.begin() + selected);
    // Deleting index 2 of three objects leaves two and selects index 1; deleting the last
    // remaining object gives -1, no selection.
    selected = std::min(selected, static_cast<int32_t>(teeth.size()) - 1);
    update();
}

// An empty field clears the number, stored as 0. All checks come before history(), so a refused
// number leaves no undo step.
void App::assignFdi()
{
    if (selected < 0 || selected >= static_cast<int32_t>(teeth.size())) return;
    const std::string field = text(control(controlId::fdiField));
    int32_t fdi = 0;
    if (!field.empty()) {
        fdi = number(controlId::fdiField);
        if (!qln::isValidFdi(fdi)) {
            messageBox("Недопустимый номер FDI.", caption, qln::Icon::Warning,
                             qln::Buttons::Ok);
            return;
        }
        for (int32_t i = 0; i < static_cast<int32_t>(teeth.size()); ++i) {
            // Every other object counts here, including those excluded from export. The selected
            // one is skipped so that its own number can be entered again.
            if (i != selected && teeth[i].fdi == fdi) {
                messageBox("Этот FDI уже назначен.", caption, qln::Icon::Warning,
                                 qln::Buttons::Ok);
                return;
            }
        }
    }
    history();
    teeth[selected].fdi = fdi;
    update();
}

// Does not stop the work or touch busy, so the buttons that depend on busy keep their state. It
// moves the generation count on and also discards the polygon vertices placed so far.
void App::cancelRun()
{
    ++generation;
    vertices.clear();
    shell.invalidate(canvas);
    status("Отменено; результат обработки будет отброшен.");
}

// An empty message asks for the summary: a prompt to open a photo, or its size, the object count
// and the zoom.
void App::status(const std::string& message)
{
    std::string line = message;
    if (line.empty()) {
        if (!hasPhoto()) {
            line = "Откройте JPG или PNG";
        } else {
            line = std::to_string(image.width) + " × " + std::to_string(image.height) +
                   " px | Объектов: " + std::to_string(teeth.size()) + " | Масштаб " +
                   std::to_string(static_cast<long long>(std::trunc(zoom * 100.0))) + "%";
        }
    }
    shell.setText(control(controlId::statusLine), line);
    // Remembers whether the line holds the summary, so that refreshSummary() can renew it without
    // wiping out a message meant for the user.
    summaryShown = message.empty();
}

void App::refreshSummary()
{
    if (summaryShown) status({});
}

// Brings the panel in line with the objects after a change: it refills the list, corrects
// selected, then sets the fields and buttons from the corrected value. It finishes with the
// summary, so a caller with its own message must set it afterwards.
void App::update()
{
    const qln::Handle list = control(controlId::objectList);
    shell.clearItems(list);
    for (const qln::Tooth& tooth : teeth) {
        std::string line(tooth.included ? "[+] " : "[-] ");
        line.append(toothName(tooth));
        line += tooth.automatic ? " авто" : " вручную";
        line += tooth.reviewed ? " / проверен" : " / проверить";
        // A negative confidence means there is none to show. Otherwise the percentage is cut off,
        // so 0.876 appears as 87%.
        if (tooth.confidence >= 0.0f) {
            const float percent = tooth.confidence * 100.0f;
            line += ' ';
            line += std::to_string(static_cast<long long>(std::trunc(percent)));
            line += '%';
        }
        shell.addItem(list, line);
    }
    const int32_t count = static_cast<int32_t>(teeth.size());
    // Undo or redo can leave selected past the end of a shorter list. The last object is taken
    // then, and an empty list gives -1.
    if (selected >= count) selected = count - 1;
    if (selected < -1) selected = -1;
    // Set only after the list has been refilled and the index corrected, so that it refers to an
    // existing row or is -1.
    shell.setSelection(list, selected);

    const bool hasSelection = selected >= 0;
    const int32_t fdi = hasSelection ? teeth[selected].fdi : 0;
    // No number is shown as an empty field, which assignFdi() reads back as 0.
    shell.setText(control(controlId::fdiField), fdi != 0 ? std::to_string(fdi) : std::string());

    shell.enable(control(controlId::findTeeth), !busy && hasPhoto());
    shell.enable(control(controlId::cancel), busy);
    shell.enable(control(controlId::wholeTooth), hasSelection);
    shell.enable(control(controlId::reference), demoIndex >= 0);
    shell.enable(control(controlId::undo), !undo.empty());
    shell.enable(control(controlId::redo), !redo.empty());

    shell.invalidate(canvas);
    status({});
}

// Looks the id up in the list of controls and returns Handle::none when it is not there.
qln::Handle App::control(int32_t id) const
{
    for (const auto& [controlIdValue, handle] : controls)
        if (controlIdValue == id) return handle;
    return qln::Handle::none;
}

bool App::isChecked(int32_t id) const
{
    return shell.check(control(id)) == qln::CheckState::Checked;
}

// Text without a number yields 0, so callers apply their own limits: the brush turns 0 into radius
// 1, and the export raises a quality of 0 to 70.
int32_t App::number(int32_t id) const
{
    // The leading integer of the text; a run of digits too long for 32 bits
    // saturates instead of wrapping, so "99999999999" clamps like any large value.
    const std::string value = text(control(id));
    size_t at = 0;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) {
        negative = value[at] == '-';
        ++at;
    }
    long long result = 0;
    bool digits = false;
    // Stops at the first character that is not a digit, so "15 px" gives 15 and "3.7" gives 3.
    while (at < value.size() && value[at] >= '0' && value[at] <= '9') {
        digits = true;
        // Held at one above INT_MAX, the magnitude of INT_MIN, so that the most negative value can
        // still be reached. The cap on each round also keeps the 64-bit product from overflowing
        // on a long run of digits.
        result = std::min<long long>(result * 10 + (value[at] - '0'), static_cast<long long>(INT_MAX) + 1);
        ++at;
    }
    // Covers an empty text, letters and a sign standing alone.
    if (!digits) return 0;
    if (negative) return static_cast<int32_t>(std::max<long long>(-result, INT_MIN));
    return static_cast<int32_t>(std::min<long long>(result, INT_MAX));
}
