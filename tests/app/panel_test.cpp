/*
 * Checks the panel of controls that exists after start-up and where those controls go when the
 * window is resized. The tests run on the AppTest fixture: shell records what the application
 * asked of the window system, and app is the application under test. One test compares that record
 * row by row with a table, and the layout tests compare positions through a shared helper.
 * Controls are known by number, so a changed id has to be changed in the table, the start-up lists
 * and the placement lists together.
 */
#include <gtest/gtest.h>

#include "fake_shell.h"

namespace {

using qln::CheckState;
using qln::ControlKind;
using qln::Rect;
using qln::test::AppTest;

struct Expected {
    int32_t id;
    ControlKind kind;
    const char* text;
    bool tabStop;
    bool border;
    bool verticalScroll;
    bool digitsOnly;
};

constexpr ControlKind push = ControlKind::PushButton;
constexpr ControlKind check = ControlKind::CheckBox;

// Order matters: row i is compared with the i-th control created, so a control inserted in the
// middle shifts the rows after it. 135, for instance, comes before 112 in spite of its higher
// number.
const Expected expectedControls[] = {
    {100, push, "Открыть", true, false, false, false},
    {101, push, "Найти зубы", true, false, false, false},
    {129, push, "Отмена", true, false, false, false},
    {128, push, "По размеру", true, false, false, false},
    {108, push, "Назад", true, false, false, false},
    {109, push, "Повтор", true, false, false, false},
    {121, push, "<", true, false, false, false},
    {122, push, ">", true, false, false, false},
    {131, push, "Помощь", true, false, false, false},
    {119, ControlKind::DropDownList, "", true, false, true, false},
    {120, check, "Эталон", false, false, false, false},
    {107, push, "Выбор", true, false, false, false},
    {102, push, "Рамка", true, false, false, false},
    {103, push, "Полигон", true, false, false, false},
    {104, push, "Замкнуть", true, false, false, false},
    {105, push, "Кисть +", true, false, false, false},
    {106, push, "Кисть -", true, false, false, false},
    {127, ControlKind::Edit, "18", false, true, false, true},
    {117, check, "Маски", false, false, false, false},
    {118, check, "Номера", false, false, false, false},
    {111, push, "Экспорт", true, false, false, false},
    {134, check, "Осветлить", false, false, false, false},
    {135, check, "Сложный зуб (больше ткани)", false, false, false, false},
    {112, ControlKind::ListBox, "", true, true, true, false},
    {113, ControlKind::Edit, "", true, true, false, true},
    {114, push, "FDI (пусто = T)", true, false, false, false},
    {115, push, "Подтвердить зуб", true, false, false, false},
    {116, push, "Вкл./искл.", true, false, false, false},
    {110, push, "Удалить", true, false, false, false},
    {132, push, "Просмотр", true, false, false, false},
    {133, push, "Целый зуб", true, false, false, false},
    {123, ControlKind::DropDownList, "", false, false, false, false},
    {124, ControlKind::DropDownList, "", false, false, false, false},
    {125, ControlKind::Edit, "5", false, true, false, true},
    {126, ControlKind::Edit, "95", false, true, false, true},
    {200, ControlKind::Static, "Отступ, %", false, false, false, false},
    {201, ControlKind::Static, "JPEG, качество", false, false, false, false},
    {130, ControlKind::Static, "", false, false, false, false},
};

TEST_F(AppTest, PanelControlsInCreationOrder)
{
    // Both sizes are asserted before the loop, because it indexes the two lists up to the table's
    // length and would read past a shorter one.
    ASSERT_EQ(shell.controls.size(), std::size(expectedControls));
    ASSERT_EQ(app->controls.size(), std::size(expectedControls));
    for (size_t i = 0; i < std::size(expectedControls); ++i) {
        const Expected& e = expectedControls[i];
        const auto& c = shell.controls[i];
        EXPECT_EQ(c.id, e.id) << i;
        EXPECT_EQ(c.kind, e.kind) << e.id;
        EXPECT_EQ(c.parent, app->window) << e.id;
        EXPECT_EQ(c.font, shell.guiFontHandle) << e.id;
        EXPECT_EQ(c.style.tabStop, e.tabStop) << e.id;
        EXPECT_EQ(c.style.border, e.border) << e.id;
        EXPECT_EQ(c.style.verticalScroll, e.verticalScroll) << e.id;
        EXPECT_EQ(c.style.digitsOnly, e.digitsOnly) << e.id;
        // Owner drawing belongs to 119 alone and selection notices to 112 alone, so neither has a
        // column in the table.
        EXPECT_EQ(c.style.ownerDrawnItems, e.id == 119) << e.id;
        EXPECT_EQ(c.style.notifySelection, e.id == 112) << e.id;
        EXPECT_EQ(app->controls[i].first, e.id);
        EXPECT_EQ(app->controls[i].second, c.handle);
        // The texts of 130 and 113 are skipped, so their empty strings in the table are not
        // expectations. PanelInitialContent checks what 130 shows after start-up.
        if (e.id != 130 && e.id != 113) {
            EXPECT_EQ(c.text, e.text) << e.id;
        }
        const bool ticked = e.id == 117 || e.id == 118;
        EXPECT_EQ(c.check, ticked ? CheckState::Checked : CheckState::Unchecked) << e.id;
    }
    EXPECT_EQ(app->font, shell.guiFontHandle);
}

TEST_F(AppTest, PanelInitialContent)
{
    std::vector<std::string> demoItems;
    for (int n = 1; n <= 10; ++n) demoItems.push_back("Демо " + std::to_string(n) + "/10");
    EXPECT_EQ(shell.control(119).items, demoItems);
    // Filling this list must not select an entry: -1 means no selection, while 0 in lists 123 and
    // 124 is the first entry.
    EXPECT_EQ(shell.control(119).selection, -1);
    EXPECT_EQ(shell.control(123).items, (std::vector<std::string>{"PNG RGBA", "JPEG"}));
    EXPECT_EQ(shell.control(123).selection, 0);
    EXPECT_EQ(shell.control(124).items, (std::vector<std::string>{"Белый", "Черный", "Серый"}));
    EXPECT_EQ(shell.control(124).selection, 0);
    EXPECT_EQ(shell.control(113).textLimit, 2);
    EXPECT_TRUE(shell.control(112).items.empty());
    EXPECT_EQ(shell.control(119).fieldHeight, 22);
    EXPECT_EQ(shell.control(119).itemHeight, 66);

    // Start-up without a photo and without a demo set.
    for (const int32_t id : {101, 129, 120, 108, 109, 133, 119, 121, 122})
        EXPECT_FALSE(shell.control(id).enabled) << id;
    for (const int32_t id : {100, 128, 131, 107, 102, 103, 104, 105, 106, 111, 112, 114, 115, 116, 110, 132})
        EXPECT_TRUE(shell.control(id).enabled) << id;
    EXPECT_EQ(shell.control(130).text, "Откройте JPG или PNG");
}

TEST_F(AppTest, NumberFieldsRefuseLettersAndTheFdiFieldTakesTwoDigits)
{
    struct Case {
        int32_t id;
        const char* typed;
        const char* shown;
    };
    // Letters are dropped and the digits around them kept, so "2a5" shows 25. The rows for 113
    // share one field with a limit of two characters: "123" is cut to 12, and "4" after it must
    // show 4, so typing replaces the earlier text.
    const Case cases[] = {
        {127, "2a5", "25"}, {125, "x", ""}, {126, "9z0", "90"}, {113, "1a", "1"}, {113, "123", "12"},
        {113, "4", "4"},
    };
    for (const Case& c : cases) EXPECT_EQ(shell.type(c.id, c.typed), c.shown) << c.id << " " << c.typed;
}

// Placement of every control for one client size, as the user sees it.
struct Placement {
    int32_t id;  // 0: the canvas
    Rect place;
};

void expectPlacements(const qln::test::FakeShell& shell, const std::vector<Placement>& expected,
                      const char* label)
{
    for (const Placement& p : expected) {
        // The canvas has its own recorded place outside the list of controls, so id 0, which no
        // panel control uses, is redirected there.
        const Rect actual = p.id == 0 ? shell.canvasPlace : shell.control(p.id).place;
        EXPECT_EQ(actual.x, p.place.x) << label << " id " << p.id;
        EXPECT_EQ(actual.y, p.place.y) << label << " id " << p.id;
        EXPECT_EQ(actual.width, p.place.width) << label << " id " << p.id;
        EXPECT_EQ(actual.height, p.place.height) << label << " id " << p.id;
    }
}

// The numbers fit together from the right edge: 894 + 282 + 8 = 1184. The right-hand buttons start
// at 894 + 141 = 1035, and the left-hand ones are 141 - 3 = 138 wide. Vertically the canvas is 761
// - 110 = 651 high and the status line sits at 761 - 28 = 733.
TEST_F(AppTest, LayoutOfTheDefaultClientArea)
{
    // 1184 x 761: side panel at 894, inner width 282, half 141, FDI row at 465.
    shell.resize({1184, 761});
    expectPlacements(shell,
                     {
                         {100, {8, 8, 100, 27}},       {101, {113, 8, 105, 27}},   {129, {223, 8, 75, 27}},
                         {128, {303, 8, 75, 27}},      {108, {383, 8, 75, 27}},    {109, {463, 8, 75, 27}},
                         {119, {543, 8, 155, 430}},    {121, {703, 8, 30, 27}},    {122, {738, 8, 30, 27}},
                         {120, {773, 8, 130, 27}},     {131, {908, 8, 65, 27}},    {107, {8, 41, 77, 27}},
                         {102, {90, 41, 85, 27}},      {103, {180, 41, 85, 27}},   {104, {270, 41, 92, 27}},
                         {105, {367, 41, 90, 27}},     {106, {462, 41, 86, 27}},   {127, {553, 41, 50, 27}},
                         {117, {608, 41, 70, 27}},     {118, {683, 41, 84, 27}},   {111, {772, 41, 104, 27}},
                         {134, {881, 41, 88, 27}},     {0, {8, 77, 874, 651}},     {112, {894, 77, 282, 381}},
                         {113, {894, 465, 70, 26}},    {114, {970, 465, 206, 26}}, {115, {894, 496, 282, 26}},
                         {116, {894, 527, 138, 26}},   {110, {1035, 527, 141, 26}}, {132, {894, 558, 138, 26}},
                         {133, {1035, 558, 141, 26}},  {123, {894, 589, 138, 130}}, {124, {1035, 589, 141, 130}},
                         {200, {894, 620, 70, 26}},    {201, {977, 620, 100, 26}}, {125, {894, 643, 70, 26}},
                         {126, {977, 643, 75, 26}},    {135, {894, 674, 282, 26}}, {130, {8, 733, 1168, 23}},
                     },
                     "1184 x 761");
    // Catches a control that was created but left out of the layout, even one missing from the
    // list above.
    for (const auto& c : shell.controls) EXPECT_GT(c.moves, 0) << c.id;
}

TEST_F(AppTest, LayoutBelowTheMinimums)
{
    // Narrower than 698 and lower than 476: the canvas and the lower side
    // panel stop shrinking, the side panel narrows to at least 158.
    shell.resize({600, 400});
    // The side panel stays at 8 + 388 + 12 = 408, so its inner width is 600 - 408 - 8 = 184. The
    // FDI row would be at 400 - 296 = 104 but is held at 180, the value it has at height 476. 134
    // keeps x = 881: the toolbar does not wrap.
    expectPlacements(shell,
                     {
                         {0, {8, 77, 388, 290}},     {112, {408, 77, 184, 90}},  {113, {408, 180, 70, 26}},
                         {114, {484, 180, 108, 26}}, {116, {408, 242, 89, 26}},  {110, {500, 242, 92, 26}},
                         {135, {408, 389, 184, 26}}, {130, {8, 372, 584, 23}},   {100, {8, 8, 100, 27}},
                         {134, {881, 41, 88, 27}},
                     },
                     "600 x 400");
    shell.resize({500, 300});
    // 500 - 408 = 92 is below the minimum of 158, so the inner width is 158 - 8 = 150 and half of
    // it is 75.
    expectPlacements(shell,
                     {
                         {0, {8, 77, 388, 190}},     {112, {408, 77, 150, 90}},  {114, {484, 180, 74, 26}},
                         {116, {408, 242, 72, 26}},  {110, {483, 242, 75, 26}},  {130, {8, 272, 484, 23}},
                     },
                     "500 x 300");
    shell.resize({600, 150});
    // The canvas would be 150 - 110 = 40 high, so its own minimum of 100 takes over; the side
    // panel matches the case 400 high.
    expectPlacements(shell, {{0, {8, 77, 388, 100}}, {112, {408, 77, 184, 90}}, {113, {408, 180, 70, 26}},
                             {130, {8, 122, 584, 23}}},
                     "600 x 150");
    // Taller than the minimum but narrow: the panel hangs from the bottom.
    shell.resize({698, 900});
    // Above the minimums the FDI row is at 900 - 296 = 604 and the list is 900 - 380 = 520 high.
    expectPlacements(shell, {{0, {8, 77, 388, 790}}, {112, {408, 77, 282, 520}}, {113, {408, 604, 70, 26}}},
                     "698 x 900");
}

TEST_F(AppTest, LayoutWaitsForTheCanvas)
{
    const int32_t moves = shell.control(100).moves;
    // Clearing the handle recreates the state before the canvas exists; a resize in that state
    // must not move a control. The count is compared with its earlier value because start-up may
    // already have placed the button.
    app->canvas = qln::Handle::none;
    shell.resize({800, 700});
    EXPECT_EQ(shell.control(100).moves, moves);
}

}  // namespace
