// The control panel: every control of the program, created once, and its
// placement for the main window's client size.
#include <algorithm>
#include <array>
#include <string>

#include "app/app.h"

namespace {

using qln::ControlKind;
using qln::ControlStyle;

// One row of the table that make() walks from top to bottom. The id is what control() later looks
// a handle up by and what onCommand receives, and no position is kept here because layout() sets
// it. A new control therefore needs a row in the table and a placement in layout().
struct ControlRow {
    int32_t id;
    ControlKind kind;
    const char* text;
    ControlStyle style;
};

constexpr ControlStyle button{.tabStop = true};
// Shared by the check boxes and the text labels, so neither is a tab stop.
constexpr ControlStyle plain{};
constexpr ControlStyle dropDown{};
// With ownerDrawnItems the rows are painted by drawDemo(), which composes its own text; the row
// height comes from onMeasureItem() and setItemHeight().
constexpr ControlStyle demoPickerStyle{.tabStop = true, .verticalScroll = true, .ownerDrawnItems = true};
// Used for the radius, margin and quality fields. Unlike the FDI field, they are not tab stops.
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

// Runs once from onCreate(), which must already have stored the window and its DPI: the window is
// the parent of every control and the DPI picks the font.
void App::make()
{
    font = shell.guiFont(dpi);
    for (const ControlRow& row : panelControls) {
        const qln::Handle handle =
            shell.createControl(window, {row.id, row.kind, row.text, row.style});
        shell.setFont(handle, font);
        // Registered before the switch, because control() can only find handles that are already
        // in this list.
        controls.emplace_back(row.id, handle);
        switch (row.id) {
        case controlId::demoPicker:
            // Ten items in demo order, so that item index 0 to 9 is the index demo() takes. None
            // is selected here, and drawDemo() shows a general caption for a field without a
            // choice.
            for (int n = 1; n <= 10; ++n)
                shell.addItem(handle, "Демо " + std::to_string(n) + "/10");
            break;
        case controlId::names:
            // The masks box is checked here rather than in a case of its own, which works only
            // while its row stands before this one in the table.
            shell.setCheck(control(controlId::masks), qln::CheckState::Checked);
            shell.setCheck(handle, qln::CheckState::Checked);
            break;
        case controlId::fdiField:
            // An FDI number has at most two digits, such as 48.
            shell.limitText(handle, 2);
            break;
        case controlId::format:
            // Item 0 is PNG and item 1 is JPEG; the first is preselected, matching the default of
            // ExportSettings.
            shell.addItem(handle, "PNG RGBA");
            shell.addItem(handle, "JPEG");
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
    // Must follow the loop: it sets heights and widths on the demo picker and enables or disables
    // the picker and its two arrow buttons, so their handles have to exist.
    buildThumbnails();
    update();
}

void App::layout()
{
    // The places below are those of a 96-DPI window, each scaled by the
    // window's DPI; lengths measured from the right or bottom edge too.
    const qln::Size client = shell.clientSize(window);
    const int32_t W = client.width;
    const int32_t H = client.height;
    const auto s = [&](int32_t pixels) { return scaled(pixels); };
    // Below 698 the side panel stops moving left. At 96 DPI a width of 1200 gives x = 910 and pw =
    // 290; a width of 600 gives S = 698, x = 408 and pw = 192; at 500, pw stays at 158 and the
    // panel runs past the window's right edge.
    const int32_t S = std::max(W, s(698));
    const int32_t x = S - s(290);
    // The floor of 158 is what the quality field needs: it starts 83 into the panel and is 75
    // wide.
    const int32_t pw = std::max(W - x, s(158));
    const int32_t iw = pw - s(8);
    const int32_t half = iw / 2;
    const int32_t gap = s(3);
    // The side rows hang from this bottom edge. Its floor keeps the first row, 296 above it, at
    // 180 or lower, clear of the object list.
    const int32_t Y = std::max(H, s(476));

    const auto place = [&](int32_t id, int32_t left, int32_t top, int32_t width, int32_t height) {
        shell.move(control(id), {left, top, width, height});
    };
    // One row of the two top rows: left edges and widths at 96 DPI.
    const auto row = [&](int32_t id, int32_t left, int32_t top, int32_t width, int32_t height) {
        // The width is the difference of two scaled edges, so rounding cannot shift the right
        // edge. At 120 DPI the "<" button runs from 879 to 916, 37 wide, whereas scaling its 30
        // directly would give 38 and end one pixel further.
        place(id, s(left), s(top), s(left + width) - s(left), s(height));
    };
    row(controlId::open, 8, 8, 100, 27);
    row(controlId::findTeeth, 113, 8, 105, 27);
    row(controlId::cancel, 223, 8, 75, 27);
    row(controlId::fit, 303, 8, 75, 27);
    row(controlId::undo, 383, 8, 75, 27);
    row(controlId::redo, 463, 8, 75, 27);
    // The height of a drop-down list covers its opened list, hence 430 in a row of 27; the format
    // and background lists get 130 for the same reason.
    row(controlId::demoPicker, 543, 8, 155, 430);
    row(controlId::previousDemo, 703, 8, 30, 27);
    row(controlId::nextDemo, 738, 8, 30, 27);
    row(controlId::reference, 773, 8, 130, 27);
    row(controlId::help, 908, 8, 65, 27);
    row(controlId::select, 8, 41, 77, 27);
    row(controlId::rectangle, 90, 41, 85, 27);
    row(controlId::polygon, 180, 41, 85, 27);
    row(controlId::closePolygon, 270, 41, 92, 27);
    row(controlId::brushAdd, 367, 41, 90, 27);
    row(controlId::brushErase, 462, 41, 86, 27);
    row(controlId::radius, 553, 41, 50, 27);
    row(controlId::masks, 608, 41, 70, 27);
    row(controlId::names, 683, 41, 84, 27);
    row(controlId::exportAll, 772, 41, 104, 27);
    row(controlId::brighten, 881, 41, 88, 27);
    // At 96 DPI a 1200 x 800 client gives a canvas 890 x 690: it ends at 898, 12 short of the
    // panel, and at 767, 5 above the status line. The floors keep it at least 388 x 100.
    shell.move(canvas, {s(8), s(77), S - s(310), std::max(H, s(210)) - s(110)});
    // With a height of 800 the list is 420 high and ends at 497, 7 above the first side row at
    // 504. Its height never falls below 90.
    place(controlId::objectList, x, s(77), iw, std::max(H, s(470)) - s(380));
    // The side panel's rows: top at Y - rowTop, 26 high at 96 DPI.
    const auto sideRow = [&](int32_t rowTop) { return Y - s(rowTop); };
    const int32_t rowHeight = s(26);
    place(controlId::fdiField, x, sideRow(296), s(70), rowHeight);
    // 76 + (pw - 84) equals pw - 8, so this button ends flush with the full-width rows.
    place(controlId::assignFdi, x + s(76), sideRow(296), pw - s(84), rowHeight);
    place(controlId::confirm, x, sideRow(265), iw, rowHeight);
    // The gap is taken from the left half only; the right one starts exactly at the middle.
    place(controlId::include, x, sideRow(234), half - gap, rowHeight);
    place(controlId::remove, x + half, sideRow(234), half, rowHeight);
    place(controlId::preview, x, sideRow(203), half - gap, rowHeight);
    place(controlId::wholeTooth, x + half, sideRow(203), half, rowHeight);
    place(controlId::format, x, sideRow(172), half - gap, s(130));
    place(controlId::background, x + half, sideRow(172), half, s(130));
    // A label's one line of text ends above the field below it.
    place(controlId::marginLabel, x, sideRow(141), s(70), rowHeight);
    place(controlId::qualityLabel, x + s(83), sideRow(141), s(100), rowHeight);
    place(controlId::margin, x, sideRow(118), s(70), rowHeight);
    place(controlId::quality, x + s(83), sideRow(118), s(75), rowHeight);
    place(controlId::hardTooth, x, sideRow(87), iw, rowHeight);
    // Measured from H and W themselves, not from the floored values, so the status line follows
    // the real bottom edge even in a small window.
    place(controlId::statusLine, s(8), H - s(28), W - s(16), s(23));
}
