// The control panel: every control of the program, created once, and its
// placement for the main window's client size.
#include <algorithm>
#include <array>
#include <string>

#include "app/app.h"

namespace {

using qln::ControlKind;
using qln::ControlStyle;

// One row of the table that make walks through. The id also selects the extra set-up in make and
// the position in layout, so a new control needs a place there as well as a row here.
struct ControlRow {
    int32_t id;
    ControlKind kind;
    const char* text;
    ControlStyle style;
};

constexpr ControlStyle button{.tabStop = true};
constexpr ControlStyle plain{};
constexpr ControlStyle dropDown{};
constexpr ControlStyle demoPickerStyle{.tabStop = true, .verticalScroll = true, .ownerDrawnItems = true};
constexpr ControlStyle numberField{.border = true, .digitsOnly = true};
constexpr ControlStyle fdiFieldStyle{.tabStop = true, .border = true, .digitsOnly = true};
constexpr ControlStyle objectListStyle{
    .tabStop = true, .border = true, .verticalScroll = true, .notifySelection = true};

// Creation order is also the tabbing order.
const std::array<ControlRow, 38> panelControls{{
    {controlId::open, ControlKind::PushButton, "Открыть", button},
    {controlId::findTeeth, ControlKind::PushButton, "Найти зубы", button},
    {controlId::cancel, ControlKind::PushButton, "Отмена", button},
    {controlId::fit, ControlKind::PushButton, "По размеру", button},
    {controlId::undo, ControlKind::PushButton, "Назад", button},
    {controlId::redo, ControlKind::PushButton, "Повтор", button},
    {controlId::previousDemo, ControlKind::PushButton, "<", button},
    {controlId::nextDemo, ControlKind::PushButton, ">", button},
    {controlId::help, ControlKind::PushButton, "Помощь", button},
    {controlId::demoPicker, ControlKind::DropDownList, "", demoPickerStyle},
    {controlId::reference, ControlKind::CheckBox, "Эталон", plain},
    {controlId::select, ControlKind::PushButton, "Выбор", button},
    {controlId::rectangle, ControlKind::PushButton, "Рамка", button},
    {controlId::polygon, ControlKind::PushButton, "Полигон", button},
    {controlId::closePolygon, ControlKind::PushButton, "Замкнуть", button},
    {controlId::brushAdd, ControlKind::PushButton, "Кисть +", button},
    {controlId::brushErase, ControlKind::PushButton, "Кисть -", button},
    {controlId::radius, ControlKind::Edit, "18", numberField},
    {controlId::masks, ControlKind::CheckBox, "Маски", plain},
    {controlId::names, ControlKind::CheckBox, "Номера", plain},
    {controlId::exportAll, ControlKind::PushButton, "Экспорт", button},
    {controlId::brighten, ControlKind::CheckBox, "Осветлить", plain},
    {controlId::hardTooth, ControlKind::CheckBox, "Сложный зуб (больше ткани)", plain},
    {controlId::objectList, ControlKind::ListBox, "", objectListStyle},
    {controlId::fdiField, ControlKind::Edit, "", fdiFieldStyle},
    {controlId::assignFdi, ControlKind::PushButton, "FDI (пусто = T)", button},
    {controlId::confirm, ControlKind::PushButton, "Подтвердить зуб", button},
    {controlId::include, ControlKind::PushButton, "Вкл./искл.", button},
    {controlId::remove, ControlKind::PushButton, "Удалить", button},
    {controlId::preview, ControlKind::PushButton, "Просмотр", button},
    {controlId::wholeTooth, ControlKind::PushButton, "Целый зуб", button},
    {controlId::format, ControlKind::DropDownList, "", dropDown},
    {controlId::background, ControlKind::DropDownList, "", dropDown},
    {controlId::margin, ControlKind::Edit, "5", numberField},
    {controlId::quality, ControlKind::Edit, "95", numberField},
    {controlId::marginLabel, ControlKind::Static, "Отступ, %", plain},
    {controlId::qualityLabel, ControlKind::Static, "JPEG, качество", plain},
    {controlId::statusLine, ControlKind::Static, "", plain},
}};

}  // namespace

// Creates the controls in table order, and gives a few of them their items, limits or initial
// state as soon as they exist. It appends to controls, so it is meant to run once, and before
// layout, which looks the controls up by id.
void App::make()
{
    font = shell.guiFont();
    for (const ControlRow& row : panelControls) {
        const qln::Handle handle =
            shell.createControl(window, {row.id, row.kind, row.text, row.style});
        shell.setFont(handle, font);
        // The handle is recorded before the switch, so that set-up steps of this row and later
        // rows can find the control by its id.
        controls.emplace_back(row.id, handle);
        switch (row.id) {
        case controlId::demoPicker:
            // Item 0 reads "Демо 1/10", so an item's position equals the demo index that load
            // passes to setSelection. Adding an item in front would shift that match.
            for (int n = 1; n <= 10; ++n)
                shell.addItem(handle, "Демо " + std::to_string(n) + "/10");
            break;
        case controlId::names:
            // Both boxes are checked in the row for names because masks stands earlier in the
            // table and already exists. Moving names above masks would look up a control that has
            // not been created yet.
            shell.setCheck(control(controlId::masks), qln::CheckState::Checked);
            shell.setCheck(handle, qln::CheckState::Checked);
            break;
        case controlId::fdiField:
            // Two characters are enough for a two-digit FDI number, and the field's style accepts
            // digits only.
            shell.limitText(handle, 2);
            break;
        case controlId::format:
            shell.addItem(handle, "PNG RGBA");
            shell.addItem(handle, "JPEG");
            // The first item is preselected so that the list starts with a definite choice, PNG
            // RGBA.
            shell.setSelection(handle, 0);
            break;
        case controlId::background:
            shell.addItem(handle, "Белый");
            shell.addItem(handle, "Черный");
            shell.addItem(handle, "Серый");
            shell.setSelection(handle, 0);
            break;
        default:
            break;
        }
    }
    // This has to follow the loop: it sets the picker's item heights and enables or disables the
    // picker and both arrow buttons, which must all exist by then.
    buildThumbnails();
    update();
}

// The two toolbar rows have fixed positions, the right-hand column follows the window's right
// edge, and its lower controls follow the bottom edge. Minimum sizes stop the moving parts from
// shrinking further in a small window.
void App::layout()
{
    const qln::Size client = shell.clientSize(window);
    const int32_t W = client.width;
    const int32_t H = client.height;
    // From 698 pixels up, the column starts 290 from the right edge: a width of 1000 gives x =
    // 710, pw = 290, iw = 282 and half = 141. Below that x stays at 408 and pw shrinks with the
    // window, down to 158; a width of 600 gives pw = 192.
    const int32_t S = std::max(W, 698);
    const int32_t x = S - 290;
    const int32_t pw = std::max(W - x, 158);
    const int32_t iw = pw - 8;
    const int32_t half = iw / 2;
    // The column's lower controls are placed upwards from Y. The minimum of 476 keeps their first
    // row at 180 or lower, clear of the object list above.
    const int32_t Y = std::max(H, 476);

    const auto place = [&](int32_t id, int32_t left, int32_t top, int32_t width, int32_t height) {
        shell.move(control(id), {left, top, width, height});
    };
    place(controlId::open, 8, 8, 100, 27);
    place(controlId::findTeeth, 113, 8, 105, 27);
    place(controlId::cancel, 223, 8, 75, 27);
    place(controlId::fit, 303, 8, 75, 27);
    place(controlId::undo, 383, 8, 75, 27);
    place(controlId::redo, 463, 8, 75, 27);
    // For a drop-down list the height includes the opened list, hence 430 in a row of 27-pixel
    // buttons. The same holds for the 130 of format and background below.
    place(controlId::demoPicker, 543, 8, 155, 430);
    place(controlId::previousDemo, 703, 8, 30, 27);
    place(controlId::nextDemo, 738, 8, 30, 27);
    place(controlId::reference, 773, 8, 130, 27);
    place(controlId::help, 908, 8, 65, 27);
    place(controlId::select, 8, 41, 77, 27);
    place(controlId::rectangle, 90, 41, 85, 27);
    place(controlId::polygon, 180, 41, 85, 27);
    place(controlId::closePolygon, 270, 41, 92, 27);
    place(controlId::brushAdd, 367, 41, 90, 27);
    place(controlId::brushErase, 462, 41, 86, 27);
    place(controlId::radius, 553, 41, 50, 27);
    place(controlId::masks, 608, 41, 70, 27);
    place(controlId::names, 683, 41, 84, 27);
    place(controlId::exportAll, 772, 41, 104, 27);
    place(controlId::brighten, 881, 41, 88, 27);
    // The canvas ends at S - 302, 12 pixels before the column. Its height is at least 100; in a
    // window 800 high it is 690, so the canvas ends at 767, 5 pixels above the status line.
    shell.move(canvas, {8, 77, S - 310, std::max(H, 210) - 110});
    // The list takes the height left over by the controls below it: at 800 it is 420 high and ends
    // at 497, while the FDI field starts at 504. From 470 down it stays 90 high.
    place(controlId::objectList, x, 77, iw, std::max(H, 470) - 380);
    place(controlId::fdiField, x, Y - 296, 70, 26);
    // The button starts 6 pixels after the 70-pixel field, and pw - 84 equals iw - 76, so its
    // right edge lines up with the full-width controls.
    place(controlId::assignFdi, x + 76, Y - 296, pw - 84, 26);
    place(controlId::confirm, x, Y - 265, iw, 26);
    // The left control of a pair gives up 3 pixels as the gap, since the right one starts exactly
    // at x + half.
    place(controlId::include, x, Y - 234, half - 3, 26);
    place(controlId::remove, x + half, Y - 234, half, 26);
    place(controlId::preview, x, Y - 203, half - 3, 26);
    place(controlId::wholeTooth, x + half, Y - 203, half, 26);
    place(controlId::format, x, Y - 172, half - 3, 130);
    place(controlId::background, x + half, Y - 172, half, 130);
    place(controlId::marginLabel, x, Y - 141, 70, 26);
    place(controlId::qualityLabel, x + 83, Y - 141, 100, 26);
    place(controlId::margin, x, Y - 118, 70, 26);
    place(controlId::quality, x + 83, Y - 118, 75, 26);
    place(controlId::hardTooth, x, Y - 87, iw, 26);
    // This uses the real H and W, not the raised minimums, so the status line keeps to the
    // window's actual bottom edge when the other controls have stopped moving.
    place(controlId::statusLine, 8, H - 28, W - 16, 23);
}
