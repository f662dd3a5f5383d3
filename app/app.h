// The application object: the whole state of the user interface and every
// operation on it. It talks to the window system only through qln::Shell
// (app/shell.h) and includes no toolkit header. One source file per concern:
// main_window.cpp (start-up, events, close), panel.cpp, canvas_paint.cpp,
// canvas_tools.cpp, commands.cpp, collection.cpp, rectangle_selection.cpp,
// recognition.cpp, network_help.cpp, open_photo.cpp, export.cpp, preview.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "core/types.h"
#include "model/network.h"

// The canvas tools; stored and compared as numbers.
enum class Tool : int32_t {
    Select = 0,
    Rectangle = 1,
    Polygon = 2,
    BrushAdd = 3,
    BrushErase = 4,
};

// The recognition worker's hand-over record; whoever holds it last frees it.
struct Result {
    int32_t generation = 0;          // run token of the run that made it
    std::vector<qln::Tooth> teeth;   // proposals, empty when none or failed
    bool failed = false;             // model missing, damaged or the run threw
};

// The recognition worker's computation over its captured values: opens and
// checks the network file of the model folder (the larger network when its file
// is there, the fixed one otherwise), loads it, runs it on the photo and decodes
// the proposals. Never throws: any failure gives failed and no objects.
Result recogniseTeeth(int32_t token, const qln::Image& photo, const std::filesystem::path& modelFolder);

// One line of the help box naming the networks "Найти зубы" (segmentation, folder
// models/tooth-seg) and "Рамка" (rectangle, folder models/tooth-roi) use: each
// network's file and its number of weights, or that its file is missing or damaged.
// rectangle is the rectangle tool's network once loaded (rectangleFailed: its load
// failed and is not retried); otherwise each network is loaded from its folder
// the way its tool loads it.
std::string networksHelpLine(const std::filesystem::path& baseDir, const qln::Network* rectangle,
                             bool rectangleFailed);

// Control ids; each is also the command id its control sends.
namespace controlId {
inline constexpr int32_t open = 100;
inline constexpr int32_t findTeeth = 101;
inline constexpr int32_t rectangle = 102;
inline constexpr int32_t polygon = 103;
inline constexpr int32_t closePolygon = 104;
inline constexpr int32_t brushAdd = 105;
inline constexpr int32_t brushErase = 106;
inline constexpr int32_t select = 107;
inline constexpr int32_t undo = 108;
inline constexpr int32_t redo = 109;
inline constexpr int32_t remove = 110;
inline constexpr int32_t exportAll = 111;
inline constexpr int32_t objectList = 112;
inline constexpr int32_t fdiField = 113;
inline constexpr int32_t assignFdi = 114;
inline constexpr int32_t confirm = 115;
inline constexpr int32_t include = 116;
inline constexpr int32_t masks = 117;
inline constexpr int32_t names = 118;
inline constexpr int32_t demoPicker = 119;
inline constexpr int32_t reference = 120;
inline constexpr int32_t previousDemo = 121;
inline constexpr int32_t nextDemo = 122;
inline constexpr int32_t format = 123;
inline constexpr int32_t background = 124;
inline constexpr int32_t margin = 125;
inline constexpr int32_t quality = 126;
inline constexpr int32_t radius = 127;
inline constexpr int32_t fit = 128;
inline constexpr int32_t cancel = 129;
inline constexpr int32_t statusLine = 130;
inline constexpr int32_t help = 131;
inline constexpr int32_t preview = 132;
inline constexpr int32_t wholeTooth = 133;
inline constexpr int32_t brighten = 134;
inline constexpr int32_t hardTooth = 135;
inline constexpr int32_t marginLabel = 200;
inline constexpr int32_t qualityLabel = 201;
}  // namespace controlId

class App {
public:
    // Caption of every message box of the program.
    static constexpr const char* caption = "Quillon";
    static constexpr const char* windowTitle = "Quillon 0.4.2-preview - экспериментальная сборка";
    // Sizes at 96 dots per inch; every size and place of the window, the panel,
    // the canvas lines and the preview is scaled by the window's DPI (scaled()).
    static constexpr qln::Size windowSize{1200, 820};
    static constexpr qln::Size minimumSize{1024, 680};
    static constexpr int32_t demoRowHeight = 66;
    static constexpr int32_t demoFieldHeight = 22;
    // The opened demo list: a thumbnail, then its line of text beside it.
    static constexpr int32_t demoListWidth = 240;
    // Collection limits.
    static constexpr size_t maxObjects = 96;
    static constexpr size_t maxSnapshots = 20;
    static constexpr size_t maxSnapshotMaskBytes = 67108864;

    // The shell serves this object for its whole life; it must outlive it.
    explicit App(qln::Shell& shell);
    // Requires that the recognition worker has been joined (the close sequence does it).
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ----- events: the shell calls these; false asks for the toolkit's default -----
    // Main window created: canvas, panel, dropped files accepted.
    bool onCreate(qln::Handle window);
    // Main window resized.
    bool onSize();
    // The main window's minimum tracking size.
    qln::Size onMinimumSize() const;
    // Height of the owner-drawn items of control id; empty for the default.
    std::optional<int32_t> onMeasureItem(int32_t id) const;
    // Draws one item of owner-drawn control id.
    bool onDrawItem(int32_t id, const qln::DemoItem& item);
    // A control's command (id, notification code) or a shortcut (code 0).
    bool onCommand(int32_t id, int32_t code);
    // Files dropped on the main window; only the first is opened.
    bool onDropFiles(const std::vector<std::filesystem::path>& files);
    // A result queued by postResult arrives; ownership passes here.
    bool onResult(std::unique_ptr<Result> result);
    // The user asks to close the main window: close sequence.
    bool onClose();
    // The main window is being destroyed: the event loop is asked to end with 0.
    bool onDestroy();
    // Hands over the results and commands that arrived while a handler's dialog
    // was open, in their order, once no handler runs any more.
    void deliverHeldResults();
    // Every key-down of every window, before it is delivered: true when the
    // key became a command and must not reach its window.
    bool onKeyDown(qln::Key key, qln::Modifiers modifiers);
    // The canvas needs painting; a failed paint fills it black.
    void onPaint(qln::CanvasSurface& surface);
    // A move with the buttons held; a gesture whose button is no longer held ends here.
    bool onMouseMove(int32_t x, int32_t y, qln::HeldButtons held);
    bool onLeftDown(int32_t x, int32_t y, qln::Modifiers modifiers);
    bool onLeftUp(int32_t x, int32_t y);
    bool onLeftDoubleClick(int32_t x, int32_t y);
    bool onMiddleDown(int32_t x, int32_t y);
    bool onMiddleUp(int32_t x, int32_t y);
    // Wheel turned by delta (120 per notch) with the cursor at canvas (x, y).
    bool onWheel(int32_t delta, int32_t x, int32_t y);
    // The canvas lost the mouse capture to another window: a drag or a pan under
    // way ends where it stands, as before a dialog.
    bool onCaptureLost();
    // The main window is drawn at newDpi from now on (moved to another display,
    // the display's scale changed): it takes the suggested outer rectangle, the
    // GUI font for that DPI and the panel laid out anew.
    bool onDpiChanged(int32_t newDpi, qln::Rect suggested);

    // ----- start-up, main window -----
    // Begins a pan at canvas point (x, y), held by the middle button or else by
    // the left one (Space held): the canvas captures the mouse.
    void startPan(int32_t x, int32_t y, bool middle);
    // Ends a pan at canvas point (x, y); a drag under it goes on from there.
    void endPan(int32_t x, int32_t y);
    // Zooms by 1.15 per notch within [0.01, 12], keeping the image point under (x, y).
    void wheelZoom(int32_t delta, int32_t x, int32_t y);
    // The shortcut table: true when the key was sent as a command.
    bool translateKey(qln::Key key, qln::Modifiers modifiers);
    // Asks about unsaved changes, stops and joins the worker, frees undelivered
    // results, destroys the window.
    void closeSequence();

    // ----- display scale -----
    // A length of 96-DPI pixels in the window's pixels, rounded to the nearest.
    int32_t scaled(int32_t pixels) const;
    qln::Size scaled(qln::Size size) const;
    // Takes dpi (anything below 1 counts as 96) as the window's DPI.
    void setDpi(int32_t newDpi);
    // The GUI font for the window's DPI on every control and the canvas labels,
    // the demo picker's heights, the panel laid out anew.
    void applyDpi();

    // ----- control panel -----
    // Creates every control of the panel (once, after window and canvas exist).
    void make();
    // Places the canvas and every control for the main window's client size.
    void layout();

    // ----- canvas painting and view -----
    // Composes the whole canvas and draws it on surface; changes nothing.
    void paint(qln::CanvasSurface& surface) const;
    // "T007", or "21 (T003)" for an object with an FDI number.
    static std::string toothName(const qln::Tooth& tooth);
    // Fits the photo into the canvas, centred; zoom at least 0.01, no upper limit.
    void fitPhoto();

    // ----- canvas interaction and tools -----
    // Left press on the canvas (Space not held); shift: Shift was down.
    void click(int32_t x, int32_t y, bool shift = false);
    void mouseMove(int32_t x, int32_t y, qln::HeldButtons held);
    // Left or middle release.
    void mouseUp(int32_t x, int32_t y);
    // Closes the polygon being drawn into a new object (three vertices at least).
    void finish();
    // One brush dab on the selected object at image point p.
    void brushAt(qln::Point p);
    // Ends a left-button drag before its release: a brush stroke is trimmed and
    // stays the one undo step its press took; a rubber band is dropped unapplied,
    // except one for a new object when keepNewObjectBand is set.
    void endDrag(bool keepNewObjectBand);
    // Ends whatever drag or pan is under way, as endDrag(false) does before a
    // command, the pan included; releaseCapture is false when the capture is
    // already gone to another window.
    void endGestures(bool releaseCapture = true);
    // Switches tools, drops an unfinished polygon and shows the hint.
    void setTool(Tool tool, const std::string& hint);
    // The full current text of a control.
    std::string text(qln::Handle control) const;
    // Canvas point to image pixel: truncated, clamped into the photo.
    qln::Point imagePoint(int32_t x, int32_t y) const;
    // The rectangle between two drag corners, both included.
    static qln::Rect dragRectangle(qln::Point start, qln::Point end);

    // ----- dialogs -----
    // Every dialog and message box of the program opens through these, owned
    // by the main window: the dialog takes the mouse, so a drag or a pan under
    // way ends first.
    qln::Answer messageBox(const std::string& text, const std::string& title, qln::Icon icon,
                           qln::Buttons buttons);
    std::optional<std::filesystem::path> openFileDialog(const std::vector<qln::FileFilter>& filters);
    std::optional<std::filesystem::path> folderDialog(const std::string& title);
    void previewWindow(const std::string& title, const qln::Image& picture, qln::Size size);

    // ----- commands, status line and side panel -----
    void command(int32_t id, int32_t code);
    // Shows text in the status line; an empty text shows the photo summary.
    void status(const std::string& text);
    // After a change of the view: the photo summary is shown afresh unless an
    // operation's message stands in the status line.
    void refreshSummary();
    // Rebuilds the object list, fixes the selection, refreshes the FDI field,
    // sets the enabled states, repaints the canvas and shows the summary.
    void update();
    // Removes the selected object; the selection passes to its successor.
    void deleteSelected();
    // Gives the selected object the number in the FDI field (empty clears).
    void assignFdi();
    // Drops the result of a running recognition and an unfinished polygon.
    void cancelRun();
    // The control with this id, Handle::none when there is none.
    qln::Handle control(int32_t id) const;
    // The check box with this id is fully ticked.
    bool isChecked(int32_t id) const;
    // The leading integer of a control's text; 0 for empty or non-numeric text.
    int32_t number(int32_t id) const;
    // True while a photo is open.
    bool hasPhoto() const { return image.width > 0 && image.height > 0; }

    // ----- tooth collection and undo history -----
    // Appends a non-empty object with the next id and selects it, or reports why not.
    void addTooth(qln::Tooth tooth);
    // Snapshot of teeth onto the undo stack before a change.
    void history();
    // Undo (false) or redo (true).
    void restore(bool forward);
    // "Целый зуб": fills holes of the selected object and drops its fragments.
    void wholeSelected();

    // ----- rectangle selection -----
    void selectRectangle(qln::Rect rect);
    // The rectangle network, loaded on first use; null when unavailable.
    const qln::Network* rectangleModel();

    // ----- background recognition -----
    void autoRun();
    // Receives a worker's result on the user-interface thread.
    void done(std::unique_ptr<Result> result);
    // Body of the recognition worker; reads only its arguments, shell and cancel.
    void recognise(int32_t token, std::shared_ptr<const qln::Image> photo,
                   std::filesystem::path modelFolder);

    // ----- opening photos and the demo set -----
    // Opens a photo; index is the demo index 0..9 or -1.
    void load(const std::filesystem::path& path, int32_t index);
    void open();
    void demo(int32_t index);
    void drawDemo(const qln::DemoItem& item);
    // Thumbnails, picker item heights and enabled states of the demo controls.
    void buildThumbnails();
    // The ten demo thumbnails afresh at the window's scale (none without the
    // demo set); true when the demo set is there.
    bool makeThumbnails();

    // ----- export and preview -----
    void exportAll();
    void preview();

    // ----- state, in declaration order -----
    qln::Shell& shell;                       // the window system serving this object
    qln::Handle instance{};                  // the module windows are created with
    qln::Handle window{};                    // main window; owner of every message box
    qln::Handle canvas{};                    // the canvas child window
    qln::Handle font{};                      // the GUI font of the controls and canvas labels
    int32_t dpi = 96;                        // dots per inch of the main window (96 is 100 %)
    std::vector<std::pair<int32_t, qln::Handle>> controls;  // panel controls in creation order
    qln::Image image;                        // the open photo
    std::vector<qln::Tooth> teeth;           // objects in display order
    std::vector<std::vector<qln::Point>> reference;  // demo reference outlines
    std::vector<qln::Image> thumbnails;      // the ten demo thumbnails
    std::vector<std::vector<qln::Tooth>> undo;  // undo snapshots, newest last
    std::vector<std::vector<qln::Tooth>> redo;  // redo snapshots, newest last
    int32_t selected = -1;                   // index into teeth, -1 none
    int32_t nextId = 1;                      // id of the next new object
    int32_t demoIndex = -1;                  // 0..9 for demo photo 1..10, else -1
    int32_t generation = 0;                  // recognition run token
    bool dirty = false;                      // unsaved changes
    bool busy = false;                       // the recognition worker is running
    bool dragging = false;                   // rectangle or brush drag holds the capture
    bool panning = false;                    // pan drag holds the capture
    bool panWithMiddle = false;              // the pan's button: middle, else left with Space
    bool showReference = false;              // draw the reference outlines
    Tool tool = Tool::Select;                // current canvas tool
    qln::Point dragStart{};                  // image point where the drag began
    qln::Point dragLast{};                   // last image point; canvas point while panning
    std::vector<qln::Point> vertices;        // polygon being drawn, image pixels
    std::thread worker;                      // the recognition thread
    std::unique_ptr<qln::Network> roiModel;  // the rectangle network once loaded
    bool roiTried = false;                   // its loading was attempted
    bool replaceSelected = false;            // this rectangle drag replaces the selection
    std::atomic<bool> cancel{false};         // stop request for the worker
    double zoom = 1.0;                       // canvas pixels per image pixel
    double offsetX = 0.0;                    // canvas x of image column 0's left edge
    double offsetY = 0.0;                    // canvas y of image row 0's top edge
    std::filesystem::path baseDir;           // folder holding models/ and demo/
    // A result (when set) or a command (id, code) that arrived inside a handler.
    struct HeldEvent {
        std::unique_ptr<Result> result;
        int32_t command = 0;
        int32_t code = 0;
    };
    int32_t handling = 0;                    // event handlers running; above 0 results and commands wait in held
    std::vector<HeldEvent> held;             // what arrived inside a handler, oldest first
    bool summaryShown = false;               // the status line shows the photo summary
};

// The program: prepares the shell, creates the App, opens the main window and
// the photo named on the command line, runs the event loop. Exit code 0, 1 (shell could not be prepared) or
// 2 (main window not created).
int runApplication(qln::Shell& shell);
