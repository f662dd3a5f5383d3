// quillon-guide-shots FOLDER: the pictures of the user guide, taken from the
// real main window. It creates the App with the Qt shell exactly as the program
// does, then goes through the guide's steps as a user would - the demo photo,
// "Найти зубы", choosing a tooth, its FDI number, confirming, excluding, a
// rectangle, the export - pressing the real buttons and sending the canvas the
// mouse events of a real pointer, and saves the window (or a part of it) as PNG
// at each step. The pictures are thus made from the program itself, so they
// never drift from it. Dialogs are answered by the driver (the export folder is
// a temporary one); nothing outside FOLDER and that folder is written.
//
// Every picture is written as NAME.png.partial and then renamed, so that FOLDER
// never holds a picture cut short. Exits 0 when every picture was written, 1
// with the step that failed otherwise, 2 for a wrong command line.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qt_shell.h"

namespace {

// The demo photo the guide shows.
constexpr int demoNumber = 1;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Answers the dialogs as the guide's user does: Yes to every question, the
// export into a temporary folder. Every text asked is kept for the report.
class GuideDialogs : public qln::qt::Dialogs {
public:
    explicit GuideDialogs(std::filesystem::path exportFolder) : exportFolder(std::move(exportFolder)) {}

    qln::Answer messageBox(QWidget*, const std::string& text, const std::string&, qln::Icon,
                           qln::Buttons buttons) override
    {
        texts.push_back(text);
        return buttons == qln::Buttons::YesNo ? qln::Answer::Yes : qln::Answer::Ok;
    }
    std::optional<std::filesystem::path> openFile(QWidget*, const std::vector<qln::FileFilter>&) override
    {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> pickFolder(QWidget*, const std::string&) override { return exportFolder; }

    std::filesystem::path exportFolder;
    std::vector<std::string> texts;
};

class Driver {
public:
    Driver(int& argc, char** argv, std::filesystem::path out, std::filesystem::path exportFolder)
        : out(std::move(out))
    {
        auto owned = std::make_unique<GuideDialogs>(std::move(exportFolder));
        dialogs = owned.get();
        shell = std::make_unique<qln::qt::QtShell>(argc, argv, std::move(owned));
        if (!shell->initialise()) throw Failure("the Qt platform did not start");
    }

    ~Driver()
    {
        if (app && app->worker.joinable()) app->worker.join();
        shell->uninitialise();
        app.reset();
        shell.reset();
    }

    void run()
    {
        start();
        shoot("window-start.png");

        // The demo photo, through the ">" button (from no demo photo it opens demo 1).
        for (int step = 0; step < demoNumber; ++step) click(controlId::nextDemo);
        if (app->demoIndex != demoNumber - 1) throw Failure("the demo photo did not open");
        shoot("demo-open.png");
        shoot("toolbar.png", unite({controlId::open, controlId::help, controlId::select, controlId::brighten}));

        // "Найти зубы": the worker runs, the window stays responsive; wait for its result.
        click(controlId::findTeeth);
        QElapsedTimer waited;
        waited.start();
        while (app->busy) {
            if (waited.elapsed() > 120000) throw Failure("the recognition did not end within two minutes");
            QTest::qWait(20);
        }
        settle();
        if (app->teeth.size() < 4) throw Failure("the recognition found fewer than four teeth");
        shoot("proposals.png");

        // The two upper central incisors: the two largest teeth nearest the photo's
        // upper middle. The one on the picture's left is the patient's right (11).
        const std::vector<int> incisors = upperCentralIncisors();
        selectOnCanvas(incisors[0]);
        giveFdi("11");
        click(controlId::confirm);
        selectOnCanvas(incisors[1]);
        giveFdi("21");
        settle();
        shoot("tooth-selected.png", canvasAround(incisors));
        shoot("side-panel.png", unite({controlId::objectList, controlId::hardTooth}));

        // A tooth left out of the export: the last of the list, shown grey.
        const int excluded = static_cast<int>(app->teeth.size()) - 1;
        selectOnCanvas(excluded);
        click(controlId::include);
        if (app->teeth[excluded].included) throw Failure("\"Вкл./искл.\" did not exclude the tooth");

        // A tooth drawn again with "Рамка": delete 21, then drag a rectangle around where it was.
        selectOnCanvas(incisors[1]);
        const qln::Rect box = app->teeth[incisors[1]].box;
        click(controlId::remove);
        click(controlId::rectangle);
        const int margin = std::max(4, box.width / 20);
        const QPoint from = canvasPoint(box.x - margin, box.y - margin);
        const QPoint to = canvasPoint(box.x + box.width + margin, box.y + box.height + margin);
        const std::vector<int> shown{incisors[0]};
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, from, Qt::LeftButton);
        for (int step = 1; step <= 8; ++step)
            mouse(QEvent::MouseMove, Qt::NoButton, from + (to - from) * step / 8, Qt::LeftButton);
        settle();
        shoot("rectangle-drag.png", canvasAround(shown, box));
        const size_t before = app->teeth.size();
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, to, Qt::NoButton);
        settle();
        if (app->teeth.size() != before + 1) throw Failure("the rectangle added no tooth");
        // The new tooth takes the number again and is confirmed.
        giveFdi("21");
        click(controlId::confirm);
        shoot("rectangle-result.png", canvasAround(shown, box));
        shoot("window-edited.png");

        // The export, into the temporary folder: its summary must report no error.
        click(controlId::exportAll);
        if (dialogs->texts.empty() || dialogs->texts.back().find("Ошибок: 0") == std::string::npos)
            throw Failure("the export did not end without errors: " +
                          (dialogs->texts.empty() ? std::string("no summary") : dialogs->texts.back()));
        // The manifest the export wrote, for the guide's example lines.
        for (const auto& folder : std::filesystem::directory_iterator(dialogs->exportFolder)) {
            std::ifstream manifest(folder.path() / "manifest.csv", std::ios::binary);
            for (std::string line; std::getline(manifest, line);) std::printf("manifest.csv: %s\n", line.c_str());
        }
    }

private:
    void start()
    {
        app = std::make_unique<App>(*shell);
        app->instance = shell->instance();
        app->baseDir = shell->programFolder();
        app->setDpi(shell->displayDpi());
        if (!std::filesystem::exists(app->baseDir / "demo" / "manifest.json"))
            throw Failure("no demo set beside the program in " + app->baseDir.string());
        const qln::Handle window = shell->createMainWindow(*app, App::windowTitle, app->scaled(App::windowSize));
        if (window == qln::Handle::none) throw Failure("the main window was not created");
        shell->show(window);
        QWidget* main = shell->mainWindow();
        if (!QTest::qWaitForWindowExposed(main)) throw Failure("the main window was not shown");
        main->activateWindow();
        if (!QTest::qWaitForWindowActive(main)) throw Failure("the main window did not become active");
        settle();
    }

    static void settle()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    QWidget* control(int32_t id) const
    {
        QWidget* found = shell->control(id);
        if (!found) throw Failure("the window has no control " + std::to_string(id));
        return found;
    }

    // A click on a button of the panel, where a user clicks it.
    void click(int32_t id)
    {
        QWidget* button = control(id);
        if (!button->isEnabled()) throw Failure("the control " + std::to_string(id) + " is disabled");
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
        settle();
    }

    // The FDI number typed into its field and given with "FDI (пусто = T)".
    void giveFdi(const char* number)
    {
        auto* field = qobject_cast<QLineEdit*>(control(controlId::fdiField));
        if (!field) throw Failure("the FDI field is no edit field");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, number);
        click(controlId::assignFdi);
        if (app->selected < 0 || app->teeth[app->selected].fdi != std::stoi(number))
            throw Failure(std::string("FDI ") + number + " was not given");
        // The caret leaves the field, so that no picture depends on its blinking.
        shell->canvasWidget()->setFocus();
        settle();
    }

    QPoint canvasPoint(int x, int y) const
    {
        return QPoint(static_cast<int>(std::floor(app->offsetX + app->zoom * (x + 0.5))),
                      static_cast<int>(std::floor(app->offsetY + app->zoom * (y + 0.5))));
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held)
    {
        QWidget* canvas = shell->canvasWidget();
        const QPointF local(at);
        QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(canvas, &event);
    }

    // A click with "Выбор" on a pixel of the tooth's mask that no later tooth covers.
    void selectOnCanvas(int index)
    {
        click(controlId::select);
        const qln::Tooth& tooth = app->teeth.at(index);
        const auto inside = [](const qln::Tooth& t, int x, int y) {
            return x >= t.box.x && y >= t.box.y && x < t.box.x + t.box.width && y < t.box.y + t.box.height &&
                   t.mask[static_cast<size_t>(y - t.box.y) * t.box.width + (x - t.box.x)] != 0;
        };
        const int cx = tooth.box.x + tooth.box.width / 2;
        const int cy = tooth.box.y + tooth.box.height / 2;
        // Rings of growing radius around the box centre, in steps of a canvas pixel or more.
        const int step = std::max(1, static_cast<int>(std::ceil(1.0 / app->zoom)));
        for (int radius = 0; radius < std::max(tooth.box.width, tooth.box.height); radius += step) {
            for (int dy = -radius; dy <= radius; dy += step) {
                for (int dx = -radius; dx <= radius; dx += step) {
                    const int x = cx + dx, y = cy + dy;
                    if (!inside(tooth, x, y)) continue;
                    bool covered = false;
                    for (size_t later = index + 1; later < app->teeth.size(); ++later)
                        covered = covered || inside(app->teeth[later], x, y);
                    if (covered) continue;
                    const QPoint at = canvasPoint(x, y);
                    mouse(QEvent::MouseButtonPress, Qt::LeftButton, at, Qt::LeftButton);
                    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at, Qt::NoButton);
                    settle();
                    if (app->selected != index) throw Failure("a click on a tooth did not select it");
                    return;
                }
            }
        }
        throw Failure("a tooth has no pixel to click");
    }

    std::vector<int> upperCentralIncisors() const
    {
        const qln::Image& photo = app->image;
        std::vector<int> upper;
        for (size_t i = 0; i < app->teeth.size(); ++i) {
            const qln::Rect& b = app->teeth[i].box;
            if (b.y + b.height / 2 < photo.height / 2) upper.push_back(static_cast<int>(i));
        }
        if (upper.size() < 2) throw Failure("fewer than two upper teeth were found");
        // Nearest the vertical middle of the photo first.
        const auto offMiddle = [&](int i) {
            const qln::Rect& b = app->teeth[i].box;
            return std::abs(b.x + b.width / 2 - photo.width / 2);
        };
        std::sort(upper.begin(), upper.end(), [&](int a, int b) { return offMiddle(a) < offMiddle(b); });
        std::vector<int> pair{upper[0], upper[1]};
        std::sort(pair.begin(), pair.end(),
                  [&](int a, int b) { return app->teeth[a].box.x < app->teeth[b].box.x; });
        return pair;
    }

    // The window's rectangle holding the controls named (their bounding rectangle), with a rim.
    QRect unite(std::initializer_list<int32_t> ids) const
    {
        QRect area;
        for (int32_t id : ids) {
            QWidget* widget = control(id);
            area = area.united(QRect(widget->mapTo(shell->mainWindow(), QPoint(0, 0)), widget->size()));
        }
        return area.adjusted(-6, -6, 6, 6).intersected(shell->mainWindow()->rect());
    }

    // The part of the canvas around the teeth named (and an extra box), in window pixels.
    QRect canvasAround(const std::vector<int>& indices, std::optional<qln::Rect> extra = std::nullopt) const
    {
        QRect area;
        const auto add = [&](const qln::Rect& b) {
            area = area.united(QRect(canvasPoint(b.x, b.y), canvasPoint(b.x + b.width, b.y + b.height)));
        };
        for (int i : indices) add(app->teeth.at(i).box);
        if (extra) add(*extra);
        QWidget* canvas = shell->canvasWidget();
        area = area.adjusted(-70, -50, 70, 50).intersected(canvas->rect());
        return QRect(canvas->mapTo(shell->mainWindow(), area.topLeft()), area.size());
    }

    void shoot(const std::string& name, std::optional<QRect> area = std::nullopt)
    {
        settle();
        QWidget* main = shell->mainWindow();
        const QPixmap picture = area ? main->grab(*area) : main->grab();
        if (picture.isNull()) throw Failure("the window could not be grabbed for " + name);
        const std::filesystem::path target = out / name;
        std::filesystem::path partial = target;
        partial += ".partial";
        if (!picture.save(qln::qt::fromPath(partial), "PNG")) {
            std::filesystem::remove(partial);
            throw Failure("could not write " + partial.string());
        }
        std::filesystem::rename(partial, target);
        std::printf("%s %dx%d\n", target.string().c_str(), picture.width(), picture.height());
    }

    std::filesystem::path out;
    GuideDialogs* dialogs = nullptr;  // owned by the shell
    std::unique_ptr<qln::qt::QtShell> shell;
    std::unique_ptr<App> app;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: quillon-guide-shots FOLDER\n"
                             "  takes the user guide's pictures from the program's window into FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code error;
    if (!std::filesystem::is_directory(out, error)) {
        std::fprintf(stderr, "quillon-guide-shots: %s is not a folder\n", argv[1]);
        return 2;
    }
    std::filesystem::path exportFolder;
    try {
        char pattern[] = "/tmp/qln-guide-export.XXXXXX";
        if (!mkdtemp(pattern)) throw Failure("no temporary export folder");
        exportFolder = pattern;
        int qtArgc = 1;
        char name[] = "quillon";
        char* qtArgv[] = {name, nullptr};
        {
            Driver driver(qtArgc, qtArgv, out, exportFolder);
            driver.run();
        }
        std::filesystem::remove_all(exportFolder);
        return 0;
    } catch (const std::exception& failure) {
        if (!exportFolder.empty()) std::filesystem::remove_all(exportFolder, error);
        std::fprintf(stderr, "quillon-guide-shots: %s\n", failure.what());
        return 1;
    }
}
