// The main window and its panel as the user first sees them, and their
// placement for the window's size.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "qt_fixture.h"

namespace {

using qtfixture::QtShellTest;

// The control families the table can name. hasKind maps each one to a Qt class, so a new value
// needs a case there, and shownText needs a branch if the new kind carries a text.
enum class Kind { Button, Check, DropDown, List, Edit, Label };

// One expected control in its starting state. The table serves two tests: the opening test
// compares every row with the real widget, and the tabbing test takes its expected order from the
// rows with tabStop set. Moving a row therefore changes what the tabbing test demands.
struct ControlRow {
    int32_t id;
    Kind kind;
    // Not compared for drop-downs and lists, whose contents are checked separately.
    const char* text;
    bool tabStop;
    bool enabledAtStart;  // without a photo and without the demo set
    // Only compared for Kind::Check; the other rows carry false as a filler.
    bool checkedAtStart;
};

// Creation order, which is also the tabbing order.
const ControlRow controls[] = {
    {100, Kind::Button, "Открыть", true, true, false},
    {101, Kind::Button, "Найти зубы", true, false, false},
    {129, Kind::Button, "Отмена", true, false, false},
    {128, Kind::Button, "По размеру", true, true, false},
    {108, Kind::Button, "Назад", true, false, false},
    {109, Kind::Button, "Повтор", true, false, false},
    {121, Kind::Button, "<", true, false, false},
    {122, Kind::Button, ">", true, false, false},
    {131, Kind::Button, "Помощь", true, true, false},
    {119, Kind::DropDown, "", true, false, false},
    {120, Kind::Check, "Эталон", false, false, false},
    {107, Kind::Button, "Выбор", true, true, false},
    {102, Kind::Button, "Рамка", true, true, false},
    {103, Kind::Button, "Полигон", true, true, false},
    {104, Kind::Button, "Замкнуть", true, true, false},
    {105, Kind::Button, "Кисть +", true, true, false},
    {106, Kind::Button, "Кисть -", true, true, false},
    {127, Kind::Edit, "18", false, true, false},
    {117, Kind::Check, "Маски", false, true, true},
    {118, Kind::Check, "Номера", false, true, true},
    {111, Kind::Button, "Экспорт", true, true, false},
    {134, Kind::Check, "Осветлить", false, true, false},
    {135, Kind::Check, "Сложный зуб (больше ткани)", false, true, false},
    {112, Kind::List, "", true, true, false},
    {113, Kind::Edit, "", true, true, false},
    {114, Kind::Button, "FDI (пусто = T)", true, true, false},
    {115, Kind::Button, "Подтвердить зуб", true, true, false},
    {116, Kind::Button, "Вкл./искл.", true, true, false},
    {110, Kind::Button, "Удалить", true, true, false},
    {132, Kind::Button, "Просмотр", true, true, false},
    {133, Kind::Button, "Целый зуб", true, false, false},
    {123, Kind::DropDown, "", false, true, false},
    {124, Kind::DropDown, "", false, true, false},
    {125, Kind::Edit, "5", false, true, false},
    {126, Kind::Edit, "95", false, true, false},
    {200, Kind::Label, "Отступ, %", false, true, false},
    {201, Kind::Label, "JPEG, качество", false, true, false},
    {130, Kind::Label, "Откройте JPG или PNG", false, true, false},
};

// Tries each Qt base class in turn, because QWidget itself has no text. The button branch serves
// push buttons and check boxes alike, as both derive from QAbstractButton.
QString shownText(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    // Drop-downs and lists end here with an empty string, so callers must not take that as proof
    // that they are empty.
    return {};
}

// qobject_cast gives null for an unrelated class but accepts subclasses, so a control may be a
// specialised push button or line edit and still match its kind.
bool hasKind(QWidget* w, Kind kind)
{
    switch (kind) {
    case Kind::Button: return qobject_cast<QPushButton*>(w) != nullptr;
    case Kind::Check: return qobject_cast<QCheckBox*>(w) != nullptr;
    case Kind::DropDown: return qobject_cast<QComboBox*>(w) != nullptr;
    case Kind::List: return qobject_cast<QListWidget*>(w) != nullptr;
    case Kind::Edit: return qobject_cast<QLineEdit*>(w) != nullptr;
    case Kind::Label: return qobject_cast<QLabel*>(w) != nullptr;
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a kind is left without a case.
    return false;
}

// Walks the table once against the real widgets, then counts the window's children the other way
// round, so that both a missing and an unlisted control fail the test.
TEST_F(QtShellTest, MainWindowOpensWithTitleSizeAndEveryControl)
{
    start();
    QWidget* main = shell->mainWindow();
    EXPECT_EQ(main->windowTitle().toStdString(), "Quillon 0.4.2-preview - экспериментальная сборка");
    EXPECT_EQ(main->size(), QSize(1200, 820));  // the offscreen platform draws no frame
    EXPECT_EQ(main->minimumSize(), QSize(1024, 680));

    for (const ControlRow& row : controls) {
        QWidget* w = control(row.id);
        // Must stop the test here, since the lines below dereference the widget.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(hasKind(w, row.kind)) << row.id;
        EXPECT_EQ(w->parentWidget(), main) << row.id;
        EXPECT_TRUE(w->isVisible()) << row.id;
        if (row.kind != Kind::DropDown && row.kind != Kind::List) {
            EXPECT_EQ(shownText(w).toStdString(), row.text) << row.id;
        }
        EXPECT_EQ(w->isEnabled(), row.enabledAtStart) << row.id;
        if (row.kind == Kind::Check) {
            EXPECT_EQ(qobject_cast<QCheckBox*>(w)->isChecked(), row.checkedAtStart) << row.id;
        }
        // Focus policies are bit sets: Qt::StrongFocus contains the Qt::TabFocus bit, so the bit
        // is masked out and not compared with the whole policy.
        const bool tabs = (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
        EXPECT_EQ(tabs, row.tabStop) << row.id;
    }
    // Direct children only, as lists and drop-downs own inner widgets that would spoil the count.
    // An extra control missing from the table shows up here.
    EXPECT_EQ(main->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
              static_cast<qsizetype>(std::size(controls)) + 1);  // and the canvas

    // List contents and choices.
    auto* picker = control<QComboBox>(119);
    ASSERT_EQ(picker->count(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(picker->itemText(i).toStdString(), "Демо " + std::to_string(i + 1) + "/10");
    // An index of -1 means no selection. Qt normally selects the first item put into an empty
    // drop-down, so the ten entries alone would not give this result.
    EXPECT_EQ(picker->currentIndex(), -1);
    auto* format = control<QComboBox>(123);
    ASSERT_EQ(format->count(), 2);
    EXPECT_EQ(format->itemText(0).toStdString(), "PNG RGBA");
    EXPECT_EQ(format->itemText(1).toStdString(), "JPEG");
    EXPECT_EQ(format->currentIndex(), 0);
    auto* background = control<QComboBox>(124);
    ASSERT_EQ(background->count(), 3);
    EXPECT_EQ(background->itemText(0).toStdString(), "Белый");
    EXPECT_EQ(background->itemText(1).toStdString(), "Черный");
    EXPECT_EQ(background->itemText(2).toStdString(), "Серый");
    EXPECT_EQ(background->currentIndex(), 0);
    EXPECT_EQ(control<QListWidget>(112)->count(), 0);

    // The canvas: cross-hair, tab stop, painted without erasing.
    EXPECT_EQ(canvas()->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(canvas()->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(canvas()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
}

// The icon drawn for the program, in the sizes a window list and a task bar ask for:
// a program built without its icon would show the platform's blank one.
TEST_F(QtShellTest, MainWindowCarriesTheProgramIconInEverySize)
{
    start();
    const QIcon icon = shell->mainWindow()->windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const int size : {16, 24, 32, 48, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    // The tooth is drawn in the middle, opaque and light; the corners stay transparent.
    const QImage large = icon.pixmap(QSize(256, 256)).toImage().convertToFormat(QImage::Format_ARGB32);
    // QIcon::pixmap may return a smaller picture than requested, and the fixed pixel positions
    // below would then miss the tooth or fall outside the image.
    ASSERT_EQ(large.size(), QSize(256, 256));
    const QColor middle = large.pixelColor(128, 100);
    EXPECT_EQ(middle.alpha(), 255);
    // Lightness runs from 0 to 255, so anything above 200 is near white, whatever the exact shade.
    EXPECT_GT(middle.lightness(), 200);
    EXPECT_EQ(large.pixelColor(1, 1).alpha(), 0);
}

// Builds the expected order from the table and the real one by following Qt's focus chain, a ring
// through all widgets of the window, once round from the canvas. Disabled controls count too,
// because only the focus policy is looked at.
TEST_F(QtShellTest, TabbingFollowsCreationOrderFromTheCanvas)
{
    start();
    std::vector<QWidget*> expected{canvas()};
    // The expected order starts canvas, 100, 101, 129; rows such as 120 and 127 are left out
    // because they are no tab stops.
    for (const ControlRow& row : controls)
        if (row.tabStop) expected.push_back(control(row.id));
    std::vector<QWidget*> chain;
    QWidget* w = canvas();
    do {
        // The chain also passes through the inner widgets of lists and drop-downs. Requiring the
        // main window as parent keeps those out of the comparison.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->parentWidget() == shell->mainWindow())
            chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w != canvas() && chain.size() < 100);
    EXPECT_EQ(chain, expected);
}

// Looks letters up in the font itself, since a missing glyph would still leave every text
// comparison passing while the user sees empty boxes.
TEST_F(QtShellTest, CyrillicTextsHaveGlyphsInTheGuiFont)
{
    start();
    const QFontMetrics metrics(control(115)->font());
    // A UTF-32 string gives one element per letter, which is what inFontUcs4 takes; in UTF-8 each
    // Cyrillic letter would be two bytes.
    for (const char32_t letter : std::u32string(U"ОткрытьНайдизбЭлонСжэщЖЁъ"))
        EXPECT_TRUE(metrics.inFontUcs4(letter)) << static_cast<uint32_t>(letter);
}

// An expected rectangle in the main window's client coordinates, which is how Qt reports the
// geometry of a child widget.
struct Placement {
    int32_t id;  // 0: the canvas
    QRect place;
};

// A free function outside the fixture, so the canvas and the lookup by id are passed in. A missing
// control ends only this call, because ASSERT_NE returns from the function it stands in; the
// calling test goes on.
void expectPlaced(const std::vector<Placement>& expected, QWidget* canvas,
                  const std::function<QWidget*(int32_t)>& find)
{
    for (const Placement& p : expected) {
        QWidget* w = p.id == 0 ? canvas : find(p.id);
        ASSERT_NE(w, nullptr) << p.id;
        if (qobject_cast<QComboBox*>(w)) {
            // A drop-down list is given the height of its opened list; its field is shorter.
            EXPECT_EQ(w->pos(), p.place.topLeft()) << p.id;
            EXPECT_EQ(w->width(), p.place.width()) << p.id;
            // Control 119, for example, is listed as 430 high although its closed field is 28, so
            // only an upper bound can hold.
            EXPECT_LE(w->height(), p.place.height()) << p.id;
        } else {
            EXPECT_EQ(w->geometry(), p.place) << p.id;
        }
    }
}

// Compares the layout at three sizes. The two toolbar rows keep their places, the canvas and the
// list take up the spare room, and the rest of the side panel and the status line move with the
// right and bottom edges.
TEST_F(QtShellTest, ControlsArePlacedForEveryClientSize)
{
    start();
    // Neighbours in a row are 5 pixels apart: control 100 starts at 8 and is 100 wide, so 101
    // starts at 113. Widening one control shifts all those after it in its row.
    const std::vector<Placement> fixedRows = {
        {100, {8, 8, 100, 27}},   {101, {113, 8, 105, 27}}, {129, {223, 8, 75, 27}},  {128, {303, 8, 75, 27}},
        {108, {383, 8, 75, 27}},  {109, {463, 8, 75, 27}},  {119, {543, 8, 155, 430}}, {121, {703, 8, 30, 27}},
        {122, {738, 8, 30, 27}},  {120, {773, 8, 130, 27}}, {131, {908, 8, 65, 27}},  {107, {8, 41, 77, 27}},
        {102, {90, 41, 85, 27}},  {103, {180, 41, 85, 27}}, {104, {270, 41, 92, 27}}, {105, {367, 41, 90, 27}},
        {106, {462, 41, 86, 27}}, {127, {553, 41, 50, 27}}, {117, {608, 41, 70, 27}}, {118, {683, 41, 84, 27}},
        {111, {772, 41, 104, 27}}, {134, {881, 41, 88, 27}},
    };
    const auto find = [this](int32_t id) { return shell->control(id); };

    // 1184 x 761: the client area of a 1200 x 820 window on the system the layout was made for.
    resizeClient(1184, 761);
    expectPlaced(fixedRows, canvas(), find);
    expectPlaced(
                 {
                     {0, {8, 77, 874, 651}},      {112, {894, 77, 282, 381}}, {113, {894, 465, 70, 26}},
                     {114, {970, 465, 206, 26}},  {115, {894, 496, 282, 26}}, {116, {894, 527, 138, 26}},
                     {110, {1035, 527, 141, 26}}, {132, {894, 558, 138, 26}}, {133, {1035, 558, 141, 26}},
                     {123, {894, 589, 138, 130}}, {124, {1035, 589, 141, 130}}, {200, {894, 620, 70, 26}},
                     {201, {977, 620, 100, 26}},  {125, {894, 643, 70, 26}},  {126, {977, 643, 75, 26}},
                     {135, {894, 674, 282, 26}},  {130, {8, 733, 1168, 23}},
                 },
                 canvas(), find);

    // Larger: the canvas and the list grow, the lower side panel hangs from the bottom.
    resizeClient(1400, 900);
    expectPlaced(fixedRows, canvas(), find);
    // The client area grew by 216 x 139. The canvas gains both, the list gains the 139 in height
    // (381 to 520), and the controls under it move down by the same 139, such as 113 from 465 to
    // 604.
    expectPlaced(
                 {
                     {0, {8, 77, 1090, 790}},     {112, {1110, 77, 282, 520}}, {113, {1110, 604, 70, 26}},
                     {114, {1186, 604, 206, 26}}, {110, {1251, 666, 141, 26}}, {135, {1110, 813, 282, 26}},
                     {130, {8, 872, 1384, 23}},
                 },
                 canvas(), find);

    // Never smaller than the minimum.
    resizeClient(700, 400);
    EXPECT_EQ(shell->mainWindow()->size(), QSize(1024, 680));
    // The same margins applied to the minimum size: 1024 - 310 = 714 and 680 - 110 = 570.
    expectPlaced({{0, {8, 77, 714, 570}}, {130, {8, 652, 1008, 23}}}, canvas(), find);
}

TEST_F(QtShellTest, DemoPickerFieldIsShortAndItsListShowsRowsOf66)
{
    start();
    resizeClient(1184, 761);
    auto* picker = control<QComboBox>(119);
    EXPECT_EQ(picker->height(), 28);  // the 22-pixel field in its frame
    EXPECT_EQ(picker->view()->sizeHintForRow(0), 66);
    // 430 is the opened height given to control 119 in the layout. Taking off the field leaves
    // 402, and whole-number division by 66 gives 6 full rows.
    EXPECT_EQ(picker->maxVisibleItems(), (430 - 28) / 66);
}

// Types mixed characters key by key and checks that the unwanted ones are dropped while the digits
// around them are kept. All four fields are enabled without a photo, so none has to be opened.
TEST_F(QtShellTest, NumberFieldsTakeDigitsOnlyAndTheFdiFieldTwo)
{
    start();
    struct Case {
        int32_t id;
        const char* typed;
        const char* kept;
    };
    // The third digit for 113 is refused by its length limit, while 126 accepts 999: typing is
    // filtered by character, not by the value's range. The minus sign and the point are dropped
    // too, which turns -1.5 into 15.
    const Case cases[] = {
        {113, "a1b2c3", "12"},
        {127, "x4y0", "40"},
        {125, "-1.5", "15"},
        {126, "9 9 9", "999"},
    };
    for (const Case& c : cases) {
        auto* field = control<QLineEdit>(c.id);
        // Three of these fields start with a default such as 18, which would otherwise mix with
        // the typed digits.
        field->clear();
        field->setFocus();
        QTest::keyClicks(field, c.typed);
        EXPECT_EQ(field->text().toStdString(), c.kept) << c.id;
    }
}

}  // namespace
