/*
 * Drives the program's commands through a fake shell and checks both sides of the outcome: the
 * fields of the App object and what the shell recorded, such as message boxes, control texts and
 * canvas repaints. Several tests write objects straight into the App and call update() to carry
 * that state to the controls, then press, type or choose as a user would. Undo entries and message
 * boxes pile up during a test, so counts are taken after clearing them or relative to the earlier
 * total. The test of the network names builds a folder, shell and App of its own for each case, so
 * that each program starts with its own model files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "teeth_fixtures.h"

namespace {

using qln::CheckState;
using qln::Tooth;
using qln::test::AppTest;

// Gives each test an open 64 x 48 photo and no objects; tests that need objects add them with
// objects().
class CommandsTest : public AppTest {
protected:
    void SetUp() override { show(fixtures::photo(64, 48)); }

    // count objects with ids 1..count, each a 4 x 4 block of its own.
    void objects(int count, int selected)
    {
        // Replaces the objects without going through a command. The blocks start at x = 0, 5, 10
        // and so on, each 4 wide, so one free column separates neighbours and five of them end at
        // x = 23, inside the photo.
        app->teeth.clear();
        for (int i = 0; i < count; ++i) app->teeth.push_back(fixtures::block({i * 5, 0, 4, 4}, i + 1));
        app->selected = selected;
        // Stays above the ids handed out here, so an object added later cannot share one.
        app->nextId = count + 1;
        // Fills the list and the number field from the new state. It rewrites the field, so a test
        // has to type its number after calling objects().
        app->update();
    }
    const std::string& statusLine() { return shell.control(controlId::statusLine).text; }
};

// In FDI notation the first digit is the quadrant: 1 to 4 for permanent teeth with positions 1 to
// 8, 5 to 8 for milk teeth with positions 1 to 5. The cases sit on both sides of these limits: 48
// passes and 49 does not, 55 passes and 56 does not. Clearing the field removes the number, while
// a typed 0 is refused.
TEST_F(CommandsTest, FdiNumberValidation)
{
    struct Case {
        const char* typed;
        bool accepted;
        int fdi;  // stored when accepted
    };
    const Case cases[] = {
        {"18", true, 18},  {"19", false, 0}, {"20", false, 0}, {"11", true, 11}, {"48", true, 48},
        {"49", false, 0},  {"51", true, 51}, {"55", true, 55}, {"56", false, 0}, {"60", false, 0},
        {"85", true, 85},  {"86", false, 0}, {"91", false, 0}, {"9", false, 0},  {"10", false, 0},
        {"0", false, 0},   {"00", false, 0}, {"08", false, 0}, {"", true, 0},
    };
    for (const Case& c : cases) {
        objects(2, 1);
        // 37 is valid but is not among the typed values, so a number that was kept cannot be
        // mistaken for one that was stored.
        app->teeth[1].fdi = 37;
        // Emptied in each pass, so the single entry expected below can only come from this press.
        app->undo.clear();
        shell.messageBoxes.clear();
        shell.type(controlId::fdiField, c.typed);
        shell.press(controlId::assignFdi);
        if (c.accepted) {
            EXPECT_TRUE(shell.messageBoxes.empty()) << c.typed;
            EXPECT_EQ(app->teeth[1].fdi, c.fdi) << c.typed;
            EXPECT_EQ(app->undo.size(), 1u) << c.typed;
            EXPECT_TRUE(app->dirty) << c.typed;
            // The field is written back from the stored number, and 0, meaning no number, shows as
            // an empty field.
            EXPECT_EQ(shell.control(controlId::fdiField).text, c.fdi ? std::to_string(c.fdi) : "") << c.typed;
        } else {
            // An assertion that stops the test, because the next lines index the first box.
            ASSERT_EQ(shell.messageBoxes.size(), 1u) << c.typed;
            EXPECT_EQ(shell.messageBoxes[0].text, "Недопустимый номер FDI.");
            EXPECT_EQ(shell.messageBoxes[0].caption, "Quillon");
            EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
            EXPECT_EQ(app->teeth[1].fdi, 37) << c.typed;
            EXPECT_TRUE(app->undo.empty()) << c.typed;
        }
    }
}

TEST_F(CommandsTest, FdiNumberOfAnotherObjectIsRefused)
{
    // The selected object is the one at index 2, with 22 as its own number; 21 belongs to the
    // object at index 0.
    objects(3, 2);
    app->teeth[0].fdi = 21;
    app->teeth[2].fdi = 22;
    app->undo.clear();
    shell.type(controlId::fdiField, "21");
    shell.press(controlId::assignFdi);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(shell.messageBoxes[0].text, "Этот FDI уже назначен.");
    EXPECT_EQ(shell.messageBoxes[0].icon, qln::Icon::Warning);
    EXPECT_EQ(app->teeth[2].fdi, 22);
    EXPECT_TRUE(app->undo.empty());

    // Its own number again is accepted and still recorded.
    shell.type(controlId::fdiField, "22");
    shell.press(controlId::assignFdi);
    // The boxes were not cleared after the refusal, so a count that is still 1 means no new
    // warning appeared.
    EXPECT_EQ(shell.messageBoxes.size(), 1u);
    EXPECT_EQ(app->teeth[2].fdi, 22);
    EXPECT_EQ(app->undo.size(), 1u);

    // An object may lose its number while another has none either.
    app->teeth[1].fdi = 0;
    shell.type(controlId::fdiField, "");
    shell.press(controlId::assignFdi);
    // Zero is exempt from the check for duplicates; otherwise only one object at a time could be
    // without a number.
    EXPECT_EQ(app->teeth[2].fdi, 0);
}

TEST_F(CommandsTest, PerObjectCommandsWithoutSelectionDoNothing)
{
    objects(2, -1);
    // A valid number that nobody holds, so the missing selection is the only thing that can stop
    // the assignment.
    shell.type(controlId::fdiField, "11");
    for (const int32_t id : {controlId::assignFdi, controlId::confirm, controlId::include, controlId::remove}) {
        shell.press(id);
        EXPECT_EQ(app->teeth.size(), 2u) << id;
    }
    EXPECT_TRUE(app->undo.empty());
    EXPECT_TRUE(shell.messageBoxes.empty());
    // This also relies on objects() and update() leaving the flag alone: showing state is not an
    // edit.
    EXPECT_FALSE(app->dirty);
    for (const Tooth& t : app->teeth) {
        EXPECT_EQ(t.fdi, 0);
        EXPECT_FALSE(t.reviewed);
        EXPECT_TRUE(t.included);
    }
}

// The selection keeps its index, so it moves to the object that followed the deleted one, and is
// limited to the new last index. With ids 1 to 5, deleting index 2 leaves 1, 2, 4, 5, and index 2
// now holds id 4. Deleting index 4 falls back to index 3, and deleting a sole object gives -1.
TEST_F(CommandsTest, DeletionPassesTheSelectionOn)
{
    struct Case {
        int count;
        int selected;
        int selectedAfter;
        int idAtSelection;  // -1: none
    };
    const Case cases[] = {{5, 4, 3, 4}, {5, 0, 0, 2}, {5, 2, 2, 4}, {1, 0, -1, -1}};
    for (const Case& c : cases) {
        objects(c.count, c.selected);
        app->undo.clear();
        shell.press(controlId::remove);
        EXPECT_EQ(static_cast<int>(app->teeth.size()), c.count - 1);
        EXPECT_EQ(app->selected, c.selectedAfter) << c.count << "/" << c.selected;
        // Skips the case that leaves no objects, where the selection is -1 and must not be used as
        // an index.
        if (c.idAtSelection > 0) {
            EXPECT_EQ(app->teeth[app->selected].id, c.idAtSelection);
        }
        EXPECT_EQ(app->undo.size(), 1u);
        EXPECT_EQ(shell.control(controlId::objectList).items.size(), app->teeth.size());
        EXPECT_EQ(shell.control(controlId::objectList).selection, c.selectedAfter);
    }
}

TEST_F(CommandsTest, ConfirmAndIncludeAreUndoableSteps)
{
    objects(2, 0);
    app->undo.clear();
    shell.press(controlId::confirm);
    EXPECT_TRUE(app->teeth[0].reviewed);
    shell.press(controlId::include);
    EXPECT_FALSE(app->teeth[0].included);
    // One entry for each of the two commands so far; the third press comes after this count.
    EXPECT_EQ(app->undo.size(), 2u);
    // The list has already been refreshed by the commands: [-] marks the excluded object, and T001
    // is built from its id because it has no FDI number.
    EXPECT_EQ(shell.control(controlId::objectList).items[0], "[-] T001 вручную / проверен");
    shell.press(controlId::include);
    EXPECT_TRUE(app->teeth[0].included);
    EXPECT_FALSE(app->teeth[1].reviewed);
}

TEST_F(CommandsTest, ObjectListSelection)
{
    objects(3, 0);
    shell.choose(controlId::objectList, 2);
    EXPECT_EQ(app->selected, 2);
    // Changes the control behind the program's back, so the selections differ. The command with
    // code 0 must not make the program read the control; if it did, the selection would become 1.
    shell.control(controlId::objectList).selection = 1;
    app->onCommand(controlId::objectList, 0);  // not a selection change
    EXPECT_EQ(app->selected, 2);
    shell.choose(controlId::objectList, -1);
    EXPECT_EQ(app->selected, -1);
    EXPECT_EQ(shell.control(controlId::fdiField).text, "");
}

TEST_F(CommandsTest, DisplaySwitchesRepaint)
{
    for (const int32_t id : {controlId::masks, controlId::names, controlId::brighten}) {
        const int before = shell.canvasInvalidations();
        shell.press(id);
        // Exactly one repaint for each press, so a switch that repaints twice fails as well.
        EXPECT_EQ(shell.canvasInvalidations(), before + 1) << id;
    }
    shell.control(controlId::reference).enabled = true;
    shell.press(controlId::reference);
    EXPECT_TRUE(app->showReference);
    shell.press(controlId::reference);
    EXPECT_FALSE(app->showReference);
    // The program takes the state from the control instead of flipping its own flag: a flip would
    // turn the reference on here. The indeterminate state does not count as checked.
    shell.control(controlId::reference).check = CheckState::Indeterminate;
    app->onCommand(controlId::reference, 0);
    EXPECT_FALSE(app->showReference);
}

TEST_F(CommandsTest, CancelDropsTheRunAndThePolygon)
{
    // An unfinished polygon and a running job at once, so that one Escape has to deal with both.
    app->vertices = {{1, 1}, {5, 5}};
    app->busy = true;
    const int generation = app->generation;
    const int before = shell.canvasInvalidations();
    shell.pressKey(qln::Key::Escape);
    EXPECT_EQ(app->generation, generation + 1);
    EXPECT_TRUE(app->vertices.empty());
    // Cancelling does not end the job, so the program stays busy. The raised generation tells the
    // old request from the current state, and the status line says that its result will be
    // dropped.
    EXPECT_TRUE(app->busy);
    EXPECT_GT(shell.canvasInvalidations(), before);
    EXPECT_EQ(statusLine(), "Отменено; результат обработки будет отброшен.");
    EXPECT_TRUE(shell.paintCanvas().polylines.empty());
    app->busy = false;
    shell.press(controlId::cancel);
    // The button has the same effect as Escape, and the generation rises even when nothing is
    // running. The sum counts from the value read before the first cancel.
    EXPECT_EQ(app->generation, generation + 2);
}

TEST_F(CommandsTest, HelpText)
{
    shell.press(controlId::help);
    ASSERT_EQ(shell.messageBoxes.size(), 1u);
    const auto& box = shell.messageBoxes[0];
    EXPECT_EQ(box.caption, "Quillon");
    EXPECT_EQ(box.icon, qln::Icon::Information);
    EXPECT_EQ(box.buttons, qln::Buttons::Ok);
    EXPECT_EQ(box.owner, app->window);
    // The adjacent literals join into one string, so only the \n marks break lines: five lines of
    // help, then the one on networks. No usable network file is available to this program, so both
    // tools report theirs as missing or damaged.
    EXPECT_EQ(box.text,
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
              "Не является диагностическим изделием.\n"
              "Сети: «Найти зубы» — файл models/tooth-seg/model.bin отсутствует или поврежден; «Рамка» — файл "
              "models/tooth-roi/model.bin отсутствует или поврежден.");
}

// A described network of 1,083,397 weights: 3 x 3 to 1024 channels, 1 x 1 to 1024, 1 x 1 to 5.
std::string millionWeightNetwork()
{
    // The weights may all be zero because the help text depends on their number and the network is
    // never run.
    std::vector<qln::GraphOpRecord> ops(3);
    const int inputs[3] = {3, 1024, 1024};
    const int outputs[3] = {1024, 1024, 5};
    for (int n = 0; n < 3; ++n) {
        ops[n].first = n;
        ops[n].outChannels = outputs[n];
        ops[n].kernel = n == 0 ? 3 : 1;
        ops[n].stride = n == 0 ? 2 : 1;
        ops[n].relu = n < 2;
        // A layer has inputs x outputs x kernel x kernel weights plus one bias for each output: 3
        // x 1024 x 9 + 1024 = 28,672, then 1024 x 1024 + 1024 = 1,049,600, then 1024 x 5 + 5 =
        // 5,125, together 1,083,397.
        ops[n].weights.assign(static_cast<size_t>(inputs[n]) * outputs[n] * ops[n].kernel * ops[n].kernel, 0.0f);
        ops[n].bias.assign(static_cast<size_t>(outputs[n]), 0.0f);
    }
    return qln::graphFileBytes(ops, false, true);
}

// The help box's last line names the file each tool's network comes from and its
// size, or that the file is unusable; a larger network that is damaged is named as
// such, never as the fixed network beside it.
TEST(HelpBox, NamesTheNetworksInUse)
{
    // Counts are shown rounded to the nearest unit: 51,409 reads as 51 thousand, 51,625 as 52
    // thousand, and 1,083,397 as 1.1 million with a decimal comma.
    const std::string seg = fixtures::constantModelBytes(false, fixtures::everywhere);  // 51,409 weights
    const std::string roi = fixtures::constantModelBytes(true, fixtures::everywhere);   // 51,625 weights
    const std::string fixedLine = "models/tooth-seg/model.bin, 51 тыс. весов; «Рамка» — models/tooth-roi/model.bin, 52 тыс. весов.";
    struct Case {
        const char* name;
        // Runs before the program starts and changes the model folders, which already hold both
        // fixed networks.
        std::function<void(const std::filesystem::path& models)> prepare;
        std::function<void(App&)> before;  // what the user did before asking for help
        std::string line;
    };
    const auto none = [](App&) {};
    const Case cases[] = {
        {"fixed networks only", [](const auto&) {}, none, "Сети: «Найти зубы» — " + fixedLine},
        {"larger segmentation network",
         [](const auto& models) { fixtures::writeNetwork(models / "tooth-seg", millionWeightNetwork()); }, none,
         "Сети: «Найти зубы» — models/tooth-seg/network.bin, 1,1 млн весов; «Рамка» — models/tooth-roi/model.bin, "
         "52 тыс. весов."},
        {"larger rectangle network, already used by the tool",
         [](const auto& models) {
             fixtures::writeNetwork(models / "tooth-roi", fixtures::constantNetworkBytes(true, fixtures::everywhere, 64));
         },
         [](App& app) { app.rectangleModel(); },
         "Сети: «Найти зубы» — models/tooth-seg/model.bin, 51 тыс. весов; «Рамка» — models/tooth-roi/network.bin, "
         "3 тыс. весов."},
        {"larger segmentation network with a wrong digest",
         [&](const auto& models) {
             fixtures::writeNetwork(models / "tooth-seg", fixtures::constantNetworkBytes(false, fixtures::everywhere));
             // The digest of other bytes, so it cannot match network.bin. The intact model.bin
             // beside it must not be named in its place.
             fixtures::writeBytes(models / "tooth-seg" / "network.sha256", fixtures::sha256Hex(seg) + "\n");
         },
         none,
         "Сети: «Найти зубы» — файл models/tooth-seg/network.bin отсутствует или поврежден; «Рамка» — "
         "models/tooth-roi/model.bin, 52 тыс. весов."},
        {"rectangle network that failed to load and was repaired since",
         [](const auto& models) { std::filesystem::remove(models / "tooth-roi" / "model.sha256"); },
         [&](App& app) {
             // The first load fails for want of the digest file, and that outcome is kept.
             // Restoring the files afterwards does not change the answer, so the help describes
             // what the tool is really using.
             app.rectangleModel();
             fixtures::writeModel(app.baseDir / "models" / "tooth-roi", roi);
         },
         "Сети: «Найти зубы» — models/tooth-seg/model.bin, 51 тыс. весов; «Рамка» — файл "
         "models/tooth-roi/model.bin отсутствует или поврежден."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the shell and the program, so it is destroyed after them and the folder
        // outlives both.
        fixtures::TempDir base;
        fixtures::writeModel(base / "models" / "tooth-seg", seg);
        fixtures::writeModel(base / "models" / "tooth-roi", roi);
        c.prepare(base / "models");
        qln::test::FakeShell local;
        local.folder = base.path();
        auto app = local.start();
        c.before(*app);
        local.press(controlId::help);
        ASSERT_EQ(local.messageBoxes.size(), 1u);
        const std::string& text = local.messageBoxes[0].text;
        const size_t lastLine = text.rfind('\n');
        // Without this stop, npos + 1 would wrap to 0 and the whole text would be compared with
        // the last line.
        ASSERT_NE(lastLine, std::string::npos);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << "the five lines of help, then the networks";
        EXPECT_EQ(text.substr(lastLine + 1), c.line);
    }
}

TEST_F(CommandsTest, HardToothSwitchAnnouncesItsState)
{
    shell.press(controlId::hardTooth);
    // The message describes the state after the press: the first press turns the switch on, the
    // second off.
    EXPECT_EQ(statusLine(), "Сложный зуб: расширенная чувствительность для новой рамки. Проверьте десну.");
    shell.press(controlId::hardTooth);
    EXPECT_EQ(statusLine(), "Обычная чувствительность рамки.");
}

TEST_F(CommandsTest, CommandsThatReadNothingDoNothing)
{
    objects(2, 0);
    // A marker that has to be set after objects(), since update() puts the summary in the status
    // line. If it survives, none of the commands below refreshed the window.
    app->status("unchanged");
    const int before = shell.canvasInvalidations();
    for (const int32_t id : {99, 113, 123, 124, 125, 126, 127, 130, 136, 200, 201, 0, -1}) {
        // Both codes are tried because a command may depend on its code, as the object list
        // ignores 0.
        app->onCommand(id, 0);
        app->onCommand(id, 1);
    }
    EXPECT_EQ(statusLine(), "unchanged");
    EXPECT_EQ(shell.canvasInvalidations(), before);
    EXPECT_TRUE(shell.messageBoxes.empty());
    EXPECT_TRUE(shell.openFileCalls.empty());
    EXPECT_EQ(app->tool, Tool::Select);
    EXPECT_EQ(app->teeth.size(), 2u);
    EXPECT_EQ(app->selected, 0);
}

TEST_F(CommandsTest, StatusSummary)
{
    app->image.width = 1920;  // only the size is read
    app->image.height = 1080;
    app->image.pixels.clear();
    app->teeth.assign(12, fixtures::block({0, 0, 1, 1}));
    // The percentage is cut, not rounded: 0.456 gives 45%, where rounding would give 46%.
    app->zoom = 0.456;
    app->status("");
    EXPECT_EQ(statusLine(), "1920 × 1080 px | Объектов: 12 | Масштаб 45%");
    app->zoom = 12.0;
    app->status({});
    EXPECT_EQ(statusLine(), "1920 × 1080 px | Объектов: 12 | Масштаб 1200%");
    app->status("Готово");
    EXPECT_EQ(statusLine(), "Готово");
    // Without a photo the prompt to open one replaces the summary, although the twelve objects are
    // still there.
    app->image = {};
    app->status({});
    EXPECT_EQ(statusLine(), "Откройте JPG или PNG");
}

TEST_F(CommandsTest, ObjectListLines)
{
    Tooth automatic = fixtures::block({0, 0, 2, 2}, 3);
    automatic.fdi = 21;
    automatic.automatic = true;
    // Cut to whole percent as well, so 0.876 shows as 87%. The values 1 and 0 below cover the ends
    // of the range.
    automatic.confidence = 0.876f;
    Tooth manual = fixtures::block({4, 0, 2, 2}, 4);
    manual.reviewed = true;
    manual.included = false;
    Tooth certain = fixtures::block({8, 0, 2, 2}, 5);
    certain.automatic = true;
    certain.confidence = 1.0f;
    Tooth doubtful = fixtures::block({8, 0, 2, 2}, 6);
    doubtful.automatic = true;
    doubtful.confidence = 0.0f;
    app->teeth = {automatic, manual, certain, doubtful};
    app->selected = 0;
    app->update();
    EXPECT_EQ(shell.control(controlId::objectList).items,
              (std::vector<std::string>{"[+] 21 (T003) авто / проверить 87%", "[-] T004 вручную / проверен",
                                        "[+] T005 авто / проверить 100%", "[+] T006 авто / проверить 0%"}));
    EXPECT_EQ(shell.control(controlId::fdiField).text, "21");
    EXPECT_EQ(shell.control(controlId::objectList).selection, 0);

    // Index 9 of four objects is brought down to 3. That object has no number, so the field loses
    // the 21 it showed before.
    app->selected = 9;  // past the end: the last object
    app->update();
    EXPECT_EQ(app->selected, 3);
    EXPECT_EQ(shell.control(controlId::objectList).selection, 3);
    EXPECT_EQ(shell.control(controlId::fdiField).text, "");
    app->teeth.clear();
    app->update();
    // The same limit of size minus one gives -1 for an empty list, which is the value for no
    // selection.
    EXPECT_EQ(app->selected, -1);
    EXPECT_TRUE(shell.control(controlId::objectList).items.empty());
}

TEST_F(CommandsTest, EnabledStates)
{
    struct Case {
        bool busy, photo, selection, demo, undo, redo;
    };
    // The second and third cases separate the two conditions of control 101: busy with a photo,
    // then idle without one. The fourth has a selection, a demo and an undo step while busy
    // without a photo, which shows that those controls do not depend on either.
    const Case cases[] = {
        {false, true, true, true, true, true},   {true, true, false, false, false, false},
        {false, false, false, false, false, true}, {true, false, true, true, true, false},
        {false, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        app->busy = c.busy;
        if (c.photo)
            app->image = fixtures::photo(8, 8);
        else
            app->image = {};
        // One object in every case, so that update() does not reset a selection of 0 to -1.
        app->teeth = {fixtures::block({0, 0, 2, 2}, 1)};
        app->selected = c.selection ? 0 : -1;
        app->demoIndex = c.demo ? 4 : -1;
        // A default entry is enough, because the buttons depend only on whether the history is
        // empty.
        app->undo.assign(c.undo ? 1 : 0, {});
        app->redo.assign(c.redo ? 1 : 0, {});
        app->update();
        EXPECT_EQ(shell.control(101).enabled, !c.busy && c.photo);
        EXPECT_EQ(shell.control(129).enabled, c.busy);
        EXPECT_EQ(shell.control(133).enabled, c.selection);
        EXPECT_EQ(shell.control(120).enabled, c.demo);
        EXPECT_EQ(shell.control(108).enabled, c.undo);
        EXPECT_EQ(shell.control(109).enabled, c.redo);
        EXPECT_TRUE(shell.control(110).enabled);
    }
}

TEST_F(CommandsTest, UpdateRepaintsAndShowsTheSummary)
{
    app->status("old text");
    const int before = shell.canvasInvalidations();
    // update() overwrites the status line with the summary, so a command that wants its own
    // message to stay has to set it after this call.
    app->update();
    EXPECT_EQ(shell.canvasInvalidations(), before + 1);
    EXPECT_EQ(statusLine(), "64 × 48 px | Объектов: 0 | Масштаб 100%");
}

}  // namespace
