/*
 * Turns Qt events into calls of the App event functions and lends the App a surface to paint on.
 * Calls go through QtShell::deliver, whose false also covers a missing App or a thrown exception,
 * so the paint code falls back to Qt's own drawing or to black. Results from the worker come in as
 * posted events that own their result until the main window takes it out. The key filter sees key
 * events before the widgets do and keeps the space-held flag in the shell, where the canvas reads
 * it for its mouse events.
 */
#include "platform/qt/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

#include "platform/qt/dialogs.h"
#include "platform/qt/qt_shell.h"
#include "platform/qt/surfaces.h"

namespace qln::qt {

// ----- ResultEvent -----

namespace {

// One pointer per thread: a collector receives only results whose events are destroyed on the
// thread that set it. While it is null, an undelivered result is freed together with its event.
thread_local std::vector<std::unique_ptr<Result>>* resultCollector = nullptr;

// The local files of a drag, in the order given.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data)
{
    std::vector<std::filesystem::path> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        // Links that are not local files are skipped; a drag with nothing else gives an empty
        // list, which the window's drag handlers treat as not acceptable.
        if (!url.isLocalFile()) continue;
        const QString name = url.toLocalFile();
        if (!name.isEmpty()) files.push_back(toPath(name));
    }
    return files;
}

}  // namespace

QEvent::Type ResultEvent::type()
{
    // Registered once, on the first call. Initialising a function's static is thread-safe, so
    // either the worker or the window's thread may ask first.
    static const QEvent::Type registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

ResultEvent::ResultEvent(std::unique_ptr<Result> result) : QEvent(type()), result(std::move(result)) {}

ResultEvent::~ResultEvent()
{
    // A delivered event has already given its result away. Only one that is destroyed undelivered,
    // such as when it is removed from the queue, still has a result to hand over.
    if (result && resultCollector) resultCollector->push_back(std::move(result));
}

// The vector stays the caller's. Set the pointer back to null before the vector goes away, or the
// next undelivered event would write into freed memory.
void ResultEvent::setCollector(std::vector<std::unique_ptr<Result>>* collector) { resultCollector = collector; }

// ----- MainWindow -----

MainWindow::MainWindow(QtShell& shell) : QWidget(nullptr), shell(shell)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    shell.deliver([](App& app) { return app.onSize(); });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window goes only through the close sequence, which destroys it itself.
    event->ignore();
    // Keep this last: the sequence can destroy this window, so no member may be used after it.
    shell.closeRequested();
}

bool MainWindow::takesDrops() const
{
    // Not while a dialog or the preview has the user's attention.
    return shell.acceptsFiles() && shell.inMainLoop() && isEnabled();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (takesDrops() && !droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    // Asked again on each move, because the window's state can change while the drag is under way.
    if (takesDrops() && !droppedFiles(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!takesDrops()) return;
    const std::vector<std::filesystem::path> files = droppedFiles(event->mimeData());
    if (files.empty()) return;
    event->acceptProposedAction();
    shell.deliver([&](App& app) { return app.onDropFiles(files); });
}

void MainWindow::customEvent(QEvent* event)
{
    if (event->type() != ResultEvent::type()) {
        QWidget::customEvent(event);
        return;
    }
    // Taking the result out leaves the event's destructor nothing to collect. If there is no App,
    // the result is freed at the end of this function.
    std::unique_ptr<Result> result = static_cast<ResultEvent*>(event)->take();
    shell.deliver([&](App& app) { return app.onResult(std::move(result)); });
}

// ----- CanvasWidget -----

CanvasWidget::CanvasWidget(QtShell& shell, QWidget* parent) : QWidget(parent), shell(shell)
{
    // Every pixel is painted by the application: nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setCursor(Qt::CrossCursor);
    // Without tracking, Qt sends moves only while a button is down; the App also gets moves with
    // neither button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt offers a drag over the canvas to the nearest parent that accepts drops instead.
    setAcceptDrops(false);
}

void CanvasWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    PainterCanvasSurface surface(painter, event->rect(), [this](Handle font) { return shell.fontOf(font); });
    // The lambda returns true itself, so false means no App or an exception. The black fill then
    // covers whatever was left half painted, since nothing has erased the area.
    const bool painted = shell.deliver([&](App& app) {
        app.onPaint(surface);
        return true;
    });
    if (!painted) painter.fillRect(event->rect(), Qt::black);
}

Modifiers CanvasWidget::modifiers(const QMouseEvent& event) const
{
    // Space is no modifier to Qt, so its state comes from the flag that KeyFilter maintains.
    return {(event.modifiers() & Qt::ControlModifier) != 0, (event.modifiers() & Qt::ShiftModifier) != 0,
            shell.spaceHeld()};
}

void CanvasWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const Modifiers held = modifiers(*event);
        shell.deliver([&](App& app) { return app.onLeftDown(at.x(), at.y(), held); });
    } else if (event->button() == Qt::MiddleButton) {
        shell.deliver([&](App& app) { return app.onMiddleDown(at.x(), at.y()); });
    }
}

void CanvasWidget::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        shell.deliver([&](App& app) { return app.onLeftUp(at.x(), at.y()); });
    else if (event->button() == Qt::MiddleButton)
        shell.deliver([&](App& app) { return app.onMiddleUp(at.x(), at.y()); });
}

void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a double click as this event only.
    const QPoint at = event->position().toPoint();
    // A left double click reaches the App as down, up, double click, up: the last up has no down
    // of its own. The middle button has no double click there, so its second press counts as a
    // normal down and its downs and ups stay paired.
    if (event->button() == Qt::LeftButton)
        shell.deliver([&](App& app) { return app.onLeftDoubleClick(at.x(), at.y()); });
    else if (event->button() == Qt::MiddleButton)
        shell.deliver([&](App& app) { return app.onMiddleDown(at.x(), at.y()); });
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // buttons() gives the buttons held during the move; button() is always none for a move event.
    const HeldButtons held{(event->buttons() & Qt::LeftButton) != 0, (event->buttons() & Qt::MiddleButton) != 0};
    shell.deliver([&](App& app) { return app.onMouseMove(at.x(), at.y(), held); });
}

void CanvasWidget::wheelEvent(QWheelEvent* event)
{
    // Qt counts in eighths of a degree, so a usual wheel notch gives 120 or -120; finer devices
    // send smaller steps, which are passed on unscaled. A purely horizontal scroll gives 0 and is
    // left to the parent.
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    shell.deliver([&](App& app) { return app.onWheel(delta, at.x(), at.y()); });
    event->accept();
}

// ----- PanelList, DemoPicker -----

PanelList::PanelList(QWidget* parent) : QComboBox(parent)
{
    // Some styles open the list over the field, as tall as all its items; the
    // panel's lists open below it, at most as tall as they are placed. Set
    // before any delegate: the style change replaces only Qt's own delegates.
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
}

void PanelList::wheelEvent(QWheelEvent* event)
{
    // Scrolling the panel with the pointer over a list must not change its selection; the ignored
    // event goes on to the parent.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

DemoPicker::DemoPicker(QtShell& shell, int32_t id, QWidget* parent)
    : PanelList(parent), shell(shell), controlId(id)
{
    setItemDelegate(new DemoItemDelegate(shell, *this));
    // The view may then measure one row and use its height for the rest, which holds because
    // rowHeight() does not depend on the row.
    if (auto* list = qobject_cast<QListView*>(view())) list->setUniformItemSizes(true);
}

void DemoPicker::setItemHeight(bool field, int32_t height)
{
    if (field) {
        closedHeight = height;
        updateGeometry();
    } else {
        listRowHeight = height;
        // Lays the rows out again, which makes the view ask the delegate's sizeHint() and through
        // it rowHeight().
        view()->doItemsLayout();
    }
}

int32_t DemoPicker::rowHeight() const
{
    // A height that was set wins; otherwise the App is asked on each call. The result is 0 when it
    // gives no answer, and the delegate then keeps Qt's own height.
    if (listRowHeight > 0) return listRowHeight;
    std::optional<int32_t> measured;
    shell.deliver([&](App& app) {
        measured = app.onMeasureItem(controlId);
        return true;
    });
    return measured.value_or(0);
}

QRect DemoPicker::fieldArea() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

void DemoPicker::showPopup()
{
    // The items draw a picture left of their text: the open list is wider
    // than the field by the widest text, so that no text is cut.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // With a field 200 wide, a widest text of 120 and a scroll bar of 16, the list is at least 336
    // wide. It must be set before the base class opens the list.
    view()->setMinimumWidth(width() + widest + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    QComboBox::showPopup();
}

void DemoPicker::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Copied before the text and icon are cleared: the style draws just the frame and arrow, the
    // App fills the field, and this copy supplies the label if the App does not draw.
    const QStyleOptionComboBox plain = option;
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = fieldArea();

    // The surface keeps a reference to the palette, so option must outlive it. The App may use the
    // item's surface only during the call.
    PainterItemSurface surface(painter, option.palette, font());
    DemoItem item;
    // This is -1 when nothing is selected, and the App is still asked to draw.
    item.index = currentIndex();
    // While the list is open it shows the highlight itself, so the field does not.
    item.selected = hasFocus() && !view()->isVisible();
    item.inField = true;
    item.area = fromQRect(field);
    item.surface = &surface;
    painter.save();
    painter.setClipRect(field);
    const bool drawn = shell.deliver([&](App& app) { return app.onDrawItem(controlId, item); });
    painter.restore();
    if (!drawn) painter.drawControl(QStyle::CE_ComboBoxLabel, plain);
}

DemoItemDelegate::DemoItemDelegate(QtShell& shell, DemoPicker& picker)
    : QStyledItemDelegate(&picker), shell(shell), picker(picker)
{
}

void DemoItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    PainterItemSurface surface(*painter, option.palette, picker.font());
    DemoItem item;
    item.index = index.row();
    item.selected = (option.state & QStyle::State_Selected) != 0;
    item.inField = false;
    item.area = fromQRect(option.rect);
    item.surface = &surface;
    // The view uses the same painter for its other rows; without the restore, this row's clip
    // would cut them off.
    painter->save();
    painter->setClipRect(option.rect);
    const bool drawn = shell.deliver([&](App& app) { return app.onDrawItem(picker.id(), item); });
    painter->restore();
    if (!drawn) QStyledItemDelegate::paint(painter, option, index);
}

QSize DemoItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int32_t height = picker.rowHeight();
    // Only the height is replaced. The width stays Qt's, without room for the picture; showPopup()
    // makes up for that by widening the view.
    if (height > 0) size.setHeight(height);
    return size;
}

// ----- PreviewWindow -----

PreviewWindow::PreviewWindow(const QString& title, const QImage& shown)
    : QWidget(nullptr, Qt::Tool), picture(new QLabel(this))
{
    setWindowTitle(title);
    picture->setPixmap(QPixmap::fromImage(shown));
    // The label starts 4 pixels in from the left and top: a 300 by 200 image covers x 4 to 303 and
    // y 4 to 203.
    picture->setGeometry(4, 4, shown.width(), shown.height());
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // Sent only for a close that went through, so a listener does not take a refused one for the
    // end of the preview.
    if (event->isAccepted()) emit closed();
}

// ----- keys -----

Key applicationKey(const QKeyEvent& event)
{
    // The letter the layout produces comes first, so on a Latin layout with moved letters the
    // shortcuts follow the letters.
    switch (event.key()) {
    case Qt::Key_Delete: return Key::Delete;
    case Qt::Key_Escape: return Key::Escape;
    case Qt::Key_O: return Key::O;
    case Qt::Key_E: return Key::E;
    case Qt::Key_Z: return Key::Z;
    case Qt::Key_Y: return Key::Y;
    default: break;
    }
    // With a Cyrillic layout active the letter keys report Cyrillic letters;
    // the shortcuts stay on their physical keys (evdev key codes under X11
    // and Wayland), as they do on the platform the program comes from.
    const bool latinLetter = event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z;
    const QString platform = QGuiApplication::platformName();
    // Other Latin letters stop here. On a French layout the key in the US Z position types W, and
    // must not become Z through its scan code below.
    if (latinLetter || !(platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))))
        return Key::Other;
    // These codes are the evdev numbers plus 8, as X11 counts them: O is 24 + 8 = 32. A Russian
    // layout's letter on code 52 thus still gives Z.
    switch (event.nativeScanCode()) {
    case 32: return Key::O;
    case 26: return Key::E;
    case 52: return Key::Z;
    case 29: return Key::Y;
    default: return Key::Other;
    }
}

KeyFilter::KeyFilter(QtShell& shell) : QObject(nullptr), shell(shell) {}

bool KeyFilter::pointerOverCanvas() const
{
    const QWidget* canvas = shell.canvasWidget();
    if (!canvas || !canvas->isVisible() || !canvas->window()->isActiveWindow()) return false;
    return canvas->rect().contains(canvas->mapFromGlobal(QCursor::pos()));
}

bool KeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        // Qt sends a key to the native window object first and then to the widget; counting both
        // would run a command twice.
        if (!watched->isWidgetType()) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        // Recorded before the early returns, so the flag is also right while a dialog or popup is
        // open.
        if (key->key() == Qt::Key_Space) shell.setSpaceHeld(true);
        // Dialogs and the preview run their own loops, and an open popup list
        // or menu keeps its keys (Esc closes it).
        if (!shell.inMainLoop() || QApplication::activePopupWidget()) return false;
        // Space held over the canvas is for panning: a focused button would
        // take it as a press and fire on its release.
        if (key->key() == Qt::Key_Space && (spaceSwallowed || pointerOverCanvas())) {
            // Once set, this holds until the real release, so repeats stay swallowed even if the
            // pointer leaves the canvas. The canvas itself still gets the key, but onKeyDown does
            // not see it.
            spaceSwallowed = true;
            return watched != shell.canvasWidget();
        }
        const Qt::KeyboardModifiers held = key->modifiers();
        if (held & Qt::AltModifier) return false;  // system keys pass unchanged
        const Modifiers modifiers{(held & Qt::ControlModifier) != 0, (held & Qt::ShiftModifier) != 0,
                                  shell.spaceHeld()};
        const Key translated = applicationKey(*key);
        // True from the App ends the key here; false, also after an exception, lets the focused
        // widget have it.
        return shell.deliver([&](App& app) { return app.onKeyDown(translated, modifiers); });
    }
    case QEvent::KeyRelease: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != Qt::Key_Space || !watched->isWidgetType()) return false;
        // Worked out before the flags are cleared below, so that the release matching a swallowed
        // press is swallowed too.
        const bool swallowed = spaceSwallowed && watched != shell.canvasWidget();
        // A held key can repeat as release and press pairs; only the real release ends the hold.
        if (!key->isAutoRepeat()) {
            shell.setSpaceHeld(false);
            spaceSwallowed = false;
        }
        return swallowed;
    }
    case QEvent::ApplicationDeactivate:
        // The release of a space held now would go to another application, and the flag would stay
        // set.
        shell.setSpaceHeld(false);
        spaceSwallowed = false;
        shell.dropMouseGrab();
        return false;
    default:
        return false;
    }
}

}  // namespace qln::qt
