// The window-system seam: everything the application needs from a desktop
// toolkit, and nothing of any toolkit itself. A shell (the Qt desktop in
// platform/qt/, the scripted shell of the tests) implements qln::Shell and
// delivers its events to the App event functions (app/app.h, "events").
//
// Texts are UTF-8 in std::string everywhere in this seam and in App; the
// shell converts them to its toolkit's strings. Paths are std::filesystem::path.
//
// Windows and controls are named by opaque handles that the shell hands out.
// Handle::none stands for "no window": every operation given Handle::none does
// nothing and returns the empty value (empty text, false, -1, size 0 x 0), so a
// control missing from App::controls is harmless.
//
// Threads: every operation and every event belongs to the user-interface
// thread, except postResult, which the recognition worker calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

class App;
struct Result;

namespace qln {

// An opaque window or control; none is "no window".
enum class Handle : std::uintptr_t { none = 0 };

struct Size {
    int32_t width = 0;
    int32_t height = 0;
};

// A colour given as red, green, blue.
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The five control kinds of the panel; BUTTON comes as push button or
// automatic check box (which toggles its own tick before it sends its command).
enum class ControlKind { PushButton, CheckBox, DropDownList, ListBox, Edit, Static };

// Further styles of a control beyond child + visible.
struct ControlStyle {
    bool tabStop = false;
    bool border = false;
    bool verticalScroll = false;
    bool digitsOnly = false;       // an edit field that refuses typed non-digits
    bool ownerDrawnItems = false;  // a drop-down list whose fixed-height items App::drawDemo draws
    bool notifySelection = false;  // a list box that sends its command with code 1 on selection change
};

// One control, created as a child of the main window at (0, 0), 20 x 20.
struct ControlSpec {
    int32_t id = 0;
    ControlKind kind = ControlKind::PushButton;
    std::string text;
    ControlStyle style;
};

enum class CheckState { Unchecked, Checked, Indeterminate };

enum class Icon { None, Information, Warning, Error, Question };
enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No, Cancel };

// One filter of the open-file dialog: shown name and pattern list ("*.jpg;*.png").
struct FileFilter {
    std::string name;
    std::string pattern;
};

// Keys the application reacts to; every other key is Other.
enum class Key { Other, Delete, Escape, O, E, Z, Y };

// The mouse buttons held at the moment of a move.
struct HeldButtons {
    bool left = false;
    bool middle = false;
};

// Key state at the moment of an event: Ctrl, Shift and the Space bar held.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool space = false;
};

// Where the canvas is drawn. App::paint composes the canvas in a buffer and
// shows it first, then adds text and lines over it, in this order.
class CanvasSurface {
public:
    virtual ~CanvasSurface() = default;
    // Copies width x height pixels 0x00RRGGBB, rows top first, to canvas (0, 0).
    virtual void showBuffer(const uint32_t* pixels, int32_t width, int32_t height) = 0;
    // Selects the font of the following texts (App::font, the GUI font).
    virtual void setFont(Handle font) = 0;
    // One line with its top-left corner at (x, y); transparent when background is empty.
    virtual void text(int32_t x, int32_t y, std::string_view text, Rgb colour,
                      std::optional<Rgb> background) = 0;
    // One line centred horizontally and vertically in area, transparent background.
    virtual void centredText(Rect area, std::string_view text, Rgb colour) = 0;
    // Solid pen of the given width through points (canvas pixels); closed adds
    // the line back to the first point.
    virtual void polyline(const std::vector<Point>& points, bool closed, Rgb colour,
                          int32_t penWidth) = 0;
    // Fills the whole area being repainted with one colour (a paint that failed).
    virtual void fill(Rgb colour) = 0;
};

// Where one item of the owner-drawn demo picker is drawn, in the toolkit's
// system colours for a selected or an unselected item.
class ItemSurface {
public:
    virtual ~ItemSurface() = default;
    // Fills area with the highlight colour (selected) or the window colour.
    virtual void fillItem(Rect area, bool selected) = 0;
    // Copies a BGRA picture unscaled with its top-left corner at (x, y).
    virtual void picture(int32_t x, int32_t y, const Image& image) = 0;
    // Transparent text in the highlight-text or window-text colour and the GUI
    // font: one line centred in area, or wrapped from area's top-left corner.
    virtual void itemText(Rect area, std::string_view text, bool selected, bool centred) = 0;
};

// One item of the demo picker to draw: index -1 is the closed field with
// nothing selected; inField is true for the closed field's own drawing.
struct DemoItem {
    int32_t index = -1;
    bool selected = false;
    bool inField = false;
    Rect area;
    ItemSurface* surface = nullptr;
};

// Everything the application asks of the window system. Events go the other
// way: the shell calls the App event functions (see app/app.h), runs the
// toolkit's default behaviour when one returns false, and routes every plain
// key-down of every window of the program through App::onKeyDown first (keys
// pressed with Alt, the system keys, pass unchanged); a key for which it
// returns true is swallowed. Mouse positions are canvas client pixels, the
// wheel's included; left-button presses carry the Shift and Space state, moves
// the buttons held; the second press of a double click arrives as
// onLeftDoubleClick alone. When the canvas loses the mouse capture to another
// window the shell calls App::onCaptureLost. Space held with the pointer over
// the canvas never reaches a focused control (it would press a button).
class Shell {
public:
    virtual ~Shell() = default;

    // --- process ---
    // Prepares the toolkit, the image codecs and whatever must exist before the
    // first window (a library search path without the current folder, window
    // classes); false ends start-up with exit code 1.
    virtual bool initialise() = 0;
    // Releases what initialise prepared.
    virtual void uninitialise() = 0;
    // The folder of the executable; models/ and demo/ are looked up under it.
    virtual std::filesystem::path programFolder() = 0;
    // The files named on the command line ("Open with", a photo dropped on the
    // program's icon), in order, after the toolkit has taken its own options.
    virtual std::vector<std::filesystem::path> commandLineFiles() = 0;
    // The module windows are created with; Handle::none where the toolkit has none.
    virtual Handle instance() = 0;
    // Creates the main window (title, outer size, system-chosen position,
    // minimum size from App::onMinimumSize) and from then on delivers every
    // event of the program's windows to target; onCreate runs before this
    // returns. Handle::none when the window could not be created.
    virtual Handle createMainWindow(App& target, const std::string& title, Size size) = 0;
    // Shows the main window.
    virtual void show(Handle window) = 0;
    // Runs the event loop until quit is requested.
    virtual void runLoop() = 0;
    // Ends the event loop with the code once the current event is handled.
    virtual void quit(int32_t code) = 0;
    // Destroys the main window (and its children); onDestroy follows.
    virtual void destroyWindow(Handle window) = 0;
    // Files dropped on the window are delivered to onDropFiles from now on.
    virtual void acceptFiles(Handle window) = 0;

    // --- controls ---
    // The canvas child of the main window: cross-hair cursor, double clicks
    // delivered, never erased by the toolkit, tab stop, at (0, 0) 10 x 10.
    virtual Handle createCanvas(Handle window) = 0;
    virtual Handle createControl(Handle parent, const ControlSpec& request) = 0;
    // The toolkit's default GUI font drawn at dpi dots per inch (96 is 100 %);
    // the shell keeps every font it made until uninitialise.
    virtual Handle guiFont(int32_t dpi) = 0;
    virtual void setFont(Handle control, Handle font) = 0;
    // Places a control in its parent's client pixels and repaints it; the main
    // window's place is its outer rectangle in screen pixels.
    virtual void move(Handle control, Rect place) = 0;
    // Dots per inch a window is drawn at (96 is 100 %): pixels of the seam are
    // that window's device pixels. A toolkit that scales by itself says 96.
    virtual int32_t windowDpi(Handle window) = 0;
    // The dots per inch a new window gets on the primary display.
    virtual int32_t displayDpi() = 0;
    virtual Size clientSize(Handle window) = 0;
    virtual void setText(Handle control, const std::string& text) = 0;
    virtual std::string text(Handle control) = 0;
    // At most this many characters may be typed into an edit field.
    virtual void limitText(Handle control, int32_t characters) = 0;
    virtual void setCheck(Handle control, CheckState state) = 0;
    virtual CheckState check(Handle control) = 0;
    virtual void enable(Handle control, bool enabled) = 0;
    virtual bool isEnabled(Handle control) = 0;
    // List box and drop-down list items.
    virtual void addItem(Handle list, const std::string& text) = 0;
    virtual void clearItems(Handle list) = 0;
    // Selects item index; -1 selects none.
    virtual void setSelection(Handle list, int32_t index) = 0;
    // The selected item, -1 when none.
    virtual int32_t selection(Handle list) = 0;
    // Height of the closed selection field (field true) or of each list item.
    virtual void setItemHeight(Handle list, bool field, int32_t height) = 0;
    // The least width of a drop-down list's opened list, which may be wider
    // than its closed field.
    virtual void setListWidth(Handle list, int32_t width) = 0;

    // --- canvas services ---
    // Requests a repaint of the whole window without erasing it.
    virtual void invalidate(Handle window) = 0;
    virtual void captureMouse(Handle window) = 0;
    // Ends the capture; the shell may report this loss to App::onCaptureLost too.
    virtual void releaseMouse() = 0;
    virtual void setFocus(Handle window) = 0;
    // The window with the keyboard focus, Handle::none when it is not ours.
    virtual Handle focus() = 0;

    // --- dialogs ---
    // A modal message box owned by owner; the button the user chose.
    virtual Answer messageBox(Handle owner, const std::string& text, const std::string& caption,
                              Icon icon, Buttons buttons) = 0;
    // The open-file dialog (first filter active, file and path must exist,
    // the current folder left alone); empty when cancelled.
    virtual std::optional<std::filesystem::path> openFile(Handle owner,
                                                          const std::vector<FileFilter>& filters) = 0;
    // A folder picker for existing file-system folders; empty when cancelled or failed.
    virtual std::optional<std::filesystem::path> pickFolder(Handle owner, const std::string& title) = 0;
    // A window owned by owner showing picture scaled to size (the owner's
    // pixels) at (4, 4) of the owner's scale; the
    // owner is disabled until the user closes it, then enabled and brought to
    // the front; keys pressed meanwhile do not reach App::onKeyDown. Returns
    // when it was closed.
    virtual void modalPreview(Handle owner, const std::string& title, const Image& picture,
                              Size size) = 0;

    // --- result hand-over ---
    // Thread-safe: queues a result so that onResult receives it later on the
    // user-interface thread. False when it cannot be queued (the result is freed).
    virtual bool postResult(std::unique_ptr<Result> result) = 0;
    // Takes every result still queued, undelivered.
    virtual std::vector<std::unique_ptr<Result>> removeQueuedResults() = 0;
};

}  // namespace qln
