/*
 * Carries out the application's window, control, dialog and result requests with Qt widgets, and
 * passes user actions back to the App through deliver. initialise prepares the QApplication,
 * createMainWindow sets the target and builds the window, and runLoop then runs until quit.
 * Widgets are known to the application by handles that index entries, and requests naming an
 * unknown handle do nothing or return an empty value. Worker threads enter through postResult,
 * where postLock guards resultReceiver. Teardown closes that entrance before the window is
 * deleted.
 */
#include "platform/qt/qt_shell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTranslator>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/qt/surfaces.h"
#include "platform/qt/widgets.h"

// The icon's resources live in this library: they are linked in through this reference.
static void initialiseIconResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, which is why this function stands outside
    // qln::qt.
    Q_INIT_RESOURCE(qln_icon);
}

namespace qln::qt {

namespace {

// A platform that cannot start ends Qt with a fatal message; the program
// reports that with its own exit code instead of an abort.
void startupMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) std::_Exit(1);
}

QString toQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Marks the time a modal dialog is open. The mouse grab is dropped first, so a drag in progress
// has ended before the dialog appears. modalDepth is a count rather than a flag, so a dialog
// opened during another does not end the outer one's mark, and the destructor lowers it even when
// the dialog throws.
class QtShell::ModalScope {
public:
    explicit ModalScope(QtShell& shell) : shell(shell)
    {
        shell.dropMouseGrab();
        ++shell.modalDepth;
    }
    ~ModalScope() { --shell.modalDepth; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    QtShell& shell;
};

// Inside the initialiser the name dialogs means the parameter, not the member. A null one selects
// the real system dialogs.
QtShell::QtShell(int& argc, char** argv, std::unique_ptr<Dialogs> dialogs)
    : argc(argc), argv(argv), dialogs(dialogs ? std::move(dialogs) : std::make_unique<SystemDialogs>())
{
}

QtShell::~QtShell() { uninitialise(); }

// ----- lookup -----

Handle QtShell::add(QWidget* widget, int32_t id)
{
    // A handle is the one-based position in entries: the first widget gets 1, the second 2, and 0
    // names no widget. Erasing a single entry would make later handles name other widgets, so
    // entries are dropped together in discardWindows. The handle is also kept as a property on the
    // widget, which lets handleOf go from widget to handle.
    entries.push_back({widget, id});
    const auto handle = static_cast<Handle>(entries.size());
    widget->setProperty("qlnHandle", QVariant::fromValue<qulonglong>(static_cast<qulonglong>(handle)));
    return handle;
}

QWidget* QtShell::widget(Handle handle) const
{
    const auto index = static_cast<std::uintptr_t>(handle);
    // Index 0 and positions past the end give null, which the callers take as nothing to do. After
    // discardWindows has emptied entries, old handles end here until new widgets take their
    // positions.
    if (index == 0 || index > entries.size()) return nullptr;
    return entries[index - 1].widget.data();
}

QWidget* QtShell::control(int32_t id) const
{
    // The main window and the canvas are registered with id 0, so 0 is excluded from the search.
    // With duplicate ids the earliest created control still alive is found.
    for (const Entry& entry : entries)
        if (id != 0 && entry.id == id && entry.widget) return entry.widget.data();
    return nullptr;
}

QWidget* QtShell::mainWindow() const { return main.data(); }

QWidget* QtShell::canvasWidget() const { return widget(canvasHandle); }

Handle QtShell::handleOf(const QWidget* searched) const
{
    // Qt may report an inner part of a composite control, which has no handle of its own, so the
    // search climbs the parents to the nearest registered widget. The property alone is not
    // enough: the handle must still lead back to the same widget, which rejects one left over from
    // cleared entries. The climb stops at the window, so a dialog's widgets are not taken for its
    // owner's.
    for (const QWidget* w = searched; w; w = w->parentWidget()) {
        const QVariant value = w->property("qlnHandle");
        if (value.isValid()) {
            const auto handle = static_cast<Handle>(value.toULongLong());
            if (widget(handle) == w) return handle;
        }
        if (w->isWindow()) break;
    }
    return Handle::none;
}

QFont QtShell::fontOf(Handle font) const
{
    // Font handles start at fontBase, so fontBase + 0 is fonts[0]. Other values, including those
    // of widget handles below fontBase, fall back to the application font.
    const auto value = static_cast<std::uintptr_t>(font);
    if (value >= fontBase && value - fontBase < fonts.size()) return fonts[value - fontBase];
    return QApplication::font();
}

QWidget* QtShell::dialogOwner(Handle owner) const
{
    // A missing or disabled owner gives null, and the dialog then opens without an owner.
    QWidget* w = widget(owner);
    return w && w->isEnabled() ? w : nullptr;
}

// ----- process -----

namespace {

// The program's icon in every size the build made from its drawing.
QIcon programIcon()
{
    initialiseIconResources();
    QIcon icon;
    // Both %1 places take the same number, so 16 gives the folder 16x16. Sizes absent from the
    // resources are skipped.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/%1x%1/apps/quillon.png").arg(size);
        if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
    return icon;
}

}  // namespace

bool QtShell::initialise()
{
    // An application object that already exists is used but not owned, so uninitialise leaves it
    // alone. The fatal-message handler is in place only while QApplication is constructed; the
    // previous handler is put back right after.
    if (!QCoreApplication::instance()) {
        const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
        ownApplication = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(previous);
    }
    // Widgets need a QApplication; an existing plain QCoreApplication is refused here.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    // Plugins come only from absolute folders (Qt's own and the program's),
    // never from the current folder.
    QStringList absolute;
    for (const QString& folder : QCoreApplication::libraryPaths())
        if (QDir::isAbsolutePath(folder)) absolute << folder;
    QCoreApplication::setLibraryPaths(absolute);
    // Only the close sequence ends the program, never the last window closing.
    QApplication::setQuitOnLastWindowClosed(false);
    // The null checks on the filter and the translator let initialise run again without installing
    // either twice.
    if (!keyFilter) {
        keyFilter = new KeyFilter(*this);
        qApp->installEventFilter(keyFilter);
    }
    if (!translator) {
        // The program speaks Russian: so do the buttons and dialogs Qt supplies
        // (where the translation is installed; Qt's English otherwise).
        auto russian = std::make_unique<QTranslator>();
        if (russian->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(russian.get());
            // Installing a translator does not pass ownership to Qt, so it is kept here for as
            // long as it is installed. When loading fails it is discarded, and the next initialise
            // tries again.
            translator = std::move(russian);
        }
    }
    QApplication::setWindowIcon(programIcon());
    // Clears the mark of an earlier quit, which would make runLoop return at once.
    quitRequested = false;
    return true;
}

void QtShell::removeKeyFilter()
{
    if (!keyFilter) return;
    if (qApp) qApp->removeEventFilter(keyFilter);
    delete keyFilter;
    keyFilter = nullptr;
}

void QtShell::discardWindows()
{
    // The target is cleared before dropMouseGrab, so that losing the grab is not reported to an
    // application that is being detached.
    target = nullptr;
    dropMouseGrab();
    {
        // The receiver is cleared under the lock before the window is deleted. A concurrent
        // postResult has therefore either posted already, and its event goes with the window, or
        // finds no receiver and returns false.
        std::lock_guard<std::mutex> guard(postLock);
        resultReceiver = nullptr;
    }
    delete main.data();  // its children and every result still posted to it go with it
    main = nullptr;
    entries.clear();
    mainHandle = canvasHandle = Handle::none;
    dropsAccepted = false;
}

void QtShell::uninitialise()
{
    // The order matters: widgets have to be gone before the QApplication, and the filter and
    // translator are removed while it still exists. Each step accepts having nothing to do, so the
    // destructor can run this again after an explicit call.
    discardWindows();
    removeKeyFilter();
    if (translator) {
        QCoreApplication::removeTranslator(translator.get());
        translator.reset();
    }
    ownApplication.reset();
}

std::filesystem::path QtShell::programFolder()
{
    // The override comes first, then Qt's answer. Before an application object exists Qt cannot
    // tell the folder, so the link to the running executable is read instead, with the current
    // folder as the last resort.
    if (programFolderOverride) return *programFolderOverride;
    if (QCoreApplication::instance()) return toPath(QCoreApplication::applicationDirPath());
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path(error) : executable.parent_path();
}

std::vector<std::filesystem::path> QtShell::commandLineFiles()
{
    // QApplication has taken its own options out of argc and argv by now.
    std::vector<std::filesystem::path> files;
    // Index 0 is the program's own name. Empty arguments are skipped, as they name no file.
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        if (*argv[i]) files.emplace_back(argv[i]);
    return files;
}

Handle QtShell::instance() { return Handle::none; }

Handle QtShell::createMainWindow(App& app, const std::string& title, Size size)
{
    // One main window exists at a time; a second request gets Handle::none and leaves the first
    // untouched.
    if (main || !qobject_cast<QApplication*>(QCoreApplication::instance())) return Handle::none;
    try {
        // The target is set before the window exists, so events raised during its construction
        // already have a receiver. The window's handle and resultReceiver are likewise ready
        // before onCreate, which can therefore create controls in the window and start work that
        // posts results.
        target = &app;
        auto* window = new MainWindow(*this);
        main = window;
        window->setWindowTitle(toQString(title));
        // The sizes are those of the window's own area; the window manager's
        // frame comes around it.
        const Size minimum = app.onMinimumSize();
        window->setMinimumSize(minimum.width, minimum.height);
        window->resize(size.width, size.height);
        mainHandle = add(window, 0);
        {
            std::lock_guard<std::mutex> guard(postLock);
            resultReceiver = window;
        }
        app.onCreate(mainHandle);
        // The size is known now; a window system would report it before showing.
        app.onSize();
        return mainHandle;
    } catch (...) {
        // An exception from the construction or from the application's callbacks ends here: the
        // half-built window, its entries and the target are dropped, and the caller sees
        // Handle::none.
        discardWindows();
        return Handle::none;
    }
}

void QtShell::show(Handle window)
{
    if (QWidget* w = widget(window)) w->show();
}

void QtShell::runLoop()
{
    // QCoreApplication::exit has no effect on a loop that has not started, so a quit requested
    // beforehand, for instance during onCreate, is remembered in quitRequested and honoured here.
    if (quitRequested || !QCoreApplication::instance()) return;
    QCoreApplication::exec();
}

void QtShell::quit(int32_t code)
{
    quitRequested = true;
    QCoreApplication::exit(code);
}

void QtShell::destroyWindow(Handle window)
{
    // Only the live main window can be destroyed this way; handles of controls are ignored.
    if (window == Handle::none || window != mainHandle || !main) return;
    dropMouseGrab();
    {
        // From now on a worker's post fails and the worker frees its result.
        std::lock_guard<std::mutex> guard(postLock);
        resultReceiver = nullptr;
    }
    // onDestroy runs while the window and its controls still exist, so the application can still
    // read them. By then the receiver is closed, and no new result can arrive behind it.
    deliver([](App& app) { return app.onDestroy(); });
    main->hide();
    // The close request may still be on the stack: delete once it has returned.
    main->deleteLater();
}

void QtShell::closeRequested()
{
    // A close request is dropped while the window is disabled, as it is during modalPreview.
    if (!main || !inMainLoop() || !main->isEnabled()) return;
    const bool handled = deliver([](App& app) { return app.onClose(); });
    // A false from onClose means the application left the request to the shell, which then
    // destroys the window. The target is tested again because the callback may have changed it.
    if (!handled && target) destroyWindow(mainHandle);
}

void QtShell::acceptFiles(Handle window)
{
    if (QWidget* w = widget(window)) {
        dropsAccepted = true;
        w->setAcceptDrops(true);
    }
}

// ----- controls -----

Handle QtShell::createCanvas(Handle window)
{
    QWidget* parent = widget(window);
    if (!parent) return Handle::none;
    auto* canvas = new CanvasWidget(*this, parent);
    canvas->setGeometry(0, 0, 10, 10);
    canvas->show();
    canvasHandle = add(canvas, 0);
    return canvasHandle;
}

Handle QtShell::createControl(Handle parentHandle, const ControlSpec& request)
{
    QWidget* parent = widget(parentHandle);
    if (!parent) return Handle::none;
    const int32_t id = request.id;
    const QString text = toQString(request.text);
    QWidget* created = nullptr;
    switch (request.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        // The id is captured by value because request does not outlive this call. The button is
        // also the context object, so the connection ends with it. The second argument of
        // onCommand is 0 for buttons and check boxes and 1 for a choice in a list.
        QObject::connect(button, &QPushButton::clicked, button,
                         [this, id] { deliver([id](App& app) { return app.onCommand(id, 0); }); });
        created = button;
        break;
    }
    case ControlKind::CheckBox: {
        // An automatic check box: Qt has toggled the tick when clicked arrives.
        auto* box = new QCheckBox(text, parent);
        QObject::connect(box, &QCheckBox::clicked, box,
                         [this, id] { deliver([id](App& app) { return app.onCommand(id, 0); }); });
        created = box;
        break;
    }
    case ControlKind::DropDownList: {
        // Both kinds are QComboBox, so the wiring below is shared; move and setItemHeight later
        // tell a DemoPicker apart by its type.
        QComboBox* list = request.style.ownerDrawnItems ? new DemoPicker(*this, id, parent) : new PanelList(parent);
        list->setEditable(false);
        // The command follows once the list has finished its own handling of the choice.
        QObject::connect(list, &QComboBox::activated, list, [this, id, list] {
            // The queued call has the list as its context, so it is dropped if the list is
            // destroyed before the call runs.
            QMetaObject::invokeMethod(
                list, [this, id] { deliver([id](App& app) { return app.onCommand(id, 1); }); },
                Qt::QueuedConnection);
        });
        created = list;
        break;
    }
    case ControlKind::ListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setFrameShape(request.style.border ? QFrame::StyledPanel : QFrame::NoFrame);
        list->setVerticalScrollBarPolicy(request.style.verticalScroll ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        if (request.style.notifySelection) {
            // Only the user's changes are reported (the shell's own are made
            // with signals blocked), after the list has finished handling them.
            QObject::connect(list, &QListWidget::itemSelectionChanged, list, [this, id, list] {
                QMetaObject::invokeMethod(
                    list, [this, id] { deliver([id](App& app) { return app.onCommand(id, 1); }); },
                    Qt::QueuedConnection);
            });
        }
        created = list;
        break;
    }
    case ControlKind::Edit: {
        auto* field = new QLineEdit(text, parent);
        field->setFrame(request.style.border);
        field->setAcceptDrops(false);  // dropped files go to the main window
        // The pattern also matches empty text, so the user can clear the field. The field is the
        // validator's parent and deletes it.
        if (request.style.digitsOnly)
            field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
        created = field;
        break;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(text, parent);
        // Without this Qt guesses the format, and text that looks like markup would be shown as
        // rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        created = label;
        break;
    }
    }
    // A kind outside the switch creates nothing and takes no place in entries.
    if (!created) return Handle::none;
    created->setObjectName(QStringLiteral("control%1").arg(id));
    // Labels take no focus. Other controls without a tab stop can still be focused by a click, but
    // the Tab key passes them by.
    switch (request.kind) {
    case ControlKind::Static: created->setFocusPolicy(Qt::NoFocus); break;
    default: created->setFocusPolicy(request.style.tabStop ? Qt::StrongFocus : Qt::ClickFocus); break;
    }
    // A provisional rectangle until move gives the real place. The explicit show is needed because
    // a child added to a window that is already visible stays hidden otherwise.
    created->setGeometry(0, 0, 20, 20);
    created->show();
    return add(created, id);
}

// Qt lays out and draws in device-independent pixels and scales them to the
// display by itself: the seam's pixels are always those of 96 DPI.
int32_t QtShell::windowDpi(Handle) { return 96; }

int32_t QtShell::displayDpi() { return 96; }

Handle QtShell::guiFont(int32_t)
{
    // One font serves every request, whatever resolution is asked for. It is fetched on first use,
    // and fontOf turns the returned fontBase back into fonts[0].
    if (fonts.empty()) fonts.push_back(QApplication::font());
    return static_cast<Handle>(fontBase);
}

void QtShell::setFont(Handle control, Handle font)
{
    if (QWidget* w = widget(control)) w->setFont(fontOf(font));
}

void QtShell::move(Handle control, Rect place)
{
    QWidget* w = widget(control);
    if (!w) return;
    QRect geometry = toQRect(place);
    if (auto* list = qobject_cast<QComboBox*>(w)) {
        // The height given is that of the opened list; the closed field has
        // its own height and the list shows as many rows as fit.
        const auto* picker = qobject_cast<DemoPicker*>(list);
        // For a picker with a field height of 20 the closed field is 26 high. Given a place 200
        // high and rows of 20, the opened list shows (200 - 26) / 20 = 8 rows. A place only 10
        // high caps the field at 10 and leaves no room for rows, so the minimum of one applies.
        const int field = picker && picker->fieldHeight() > 0 ? picker->fieldHeight() + 6 : list->sizeHint().height();
        const int closed = std::min(place.height, field);
        geometry.setHeight(closed);
        int row = picker ? picker->rowHeight() : 0;
        // sizeHintForRow gives -1 for an empty list; the lower bound of 1 keeps the division below
        // valid.
        if (row <= 0) row = std::max(1, list->view()->sizeHintForRow(0));
        list->setMaxVisibleItems(std::max(1, (place.height - closed) / row));
    }
    w->setGeometry(geometry);
}

Size QtShell::clientSize(Handle window)
{
    QWidget* w = widget(window);
    if (!w) return {};
    return {w->width(), w->height()};
}

void QtShell::setText(Handle control, const std::string& text)
{
    QWidget* w = widget(control);
    if (!w) return;
    const QString shown = toQString(text);
    // QAbstractButton covers push buttons and check boxes alike. The window test comes last and
    // sets the title; other widgets are left unchanged.
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(shown);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(shown);
    else if (auto* field = qobject_cast<QLineEdit*>(w))
        field->setText(shown);
    else if (w->isWindow())
        w->setWindowTitle(shown);
}

std::string QtShell::text(Handle control)
{
    QWidget* w = widget(control);
    if (!w) return {};
    QString shown;
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        shown = button->text();
    else if (auto* label = qobject_cast<QLabel*>(w))
        shown = label->text();
    else if (auto* field = qobject_cast<QLineEdit*>(w))
        shown = field->text();
    else if (auto* list = qobject_cast<QComboBox*>(w))
        shown = list->currentText();
    else if (w->isWindow())
        shown = w->windowTitle();
    return shown.toStdString();
}

void QtShell::limitText(Handle control, int32_t characters)
{
    // No positive limit means the field's largest, as with the platform's edit fields.
    if (auto* field = qobject_cast<QLineEdit*>(widget(control))) field->setMaxLength(characters > 0 ? characters : 32767);
}

void QtShell::setCheck(Handle control, CheckState state)
{
    auto* box = qobject_cast<QCheckBox*>(widget(control));
    if (!box) return;
    switch (state) {
    case CheckState::Unchecked: box->setCheckState(Qt::Unchecked); break;
    case CheckState::Checked: box->setCheckState(Qt::Checked); break;
    case CheckState::Indeterminate:
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
        break;
    }
}

CheckState QtShell::check(Handle control)
{
    auto* box = qobject_cast<QCheckBox*>(widget(control));
    // A handle that is not a check box reads as unchecked.
    if (!box) return CheckState::Unchecked;
    switch (box->checkState()) {
    case Qt::Checked: return CheckState::Checked;
    case Qt::PartiallyChecked: return CheckState::Indeterminate;
    default: return CheckState::Unchecked;
    }
}

void QtShell::enable(Handle control, bool enabled)
{
    if (QWidget* w = widget(control)) w->setEnabled(enabled);
}

bool QtShell::isEnabled(Handle control)
{
    // The control's own state: a disabled main window does not change it.
    QWidget* w = widget(control);
    // Qt sets WA_ForceDisabled when a widget itself is disabled, whereas isEnabled would also be
    // false for a control whose window is disabled. An unknown handle counts as disabled.
    return w && !w->testAttribute(Qt::WA_ForceDisabled);
}

void QtShell::addItem(Handle list, const std::string& text)
{
    QWidget* w = widget(list);
    // QSignalBlocker accepts null, so an unknown handle needs no separate test. Signals return to
    // their former state when the method ends.
    const QSignalBlocker quiet(w);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Adding items selects nothing (Qt would select the first item added).
        const int current = combo->currentIndex();
        combo->addItem(toQString(text));
        // In an empty list the saved index is -1, so the list stays without a selection after its
        // first item.
        combo->setCurrentIndex(current);
    } else if (auto* box = qobject_cast<QListWidget*>(w)) {
        box->addItem(toQString(text));
    }
}

void QtShell::clearItems(Handle list)
{
    QWidget* w = widget(list);
    const QSignalBlocker quiet(w);
    if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->clear();
    else if (auto* box = qobject_cast<QListWidget*>(w))
        box->clear();
}

void QtShell::setSelection(Handle list, int32_t index)
{
    QWidget* w = widget(list);
    const QSignalBlocker quiet(w);
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // An index outside the list clears the selection: with 3 items, both 3 and -1 select
        // nothing.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        combo->update();
    } else if (auto* box = qobject_cast<QListWidget*>(w)) {
        if (index >= 0 && index < box->count()) {
            box->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
            box->scrollToItem(box->item(index));
        } else {
            // The current row and the selection are separate in Qt, so both are cleared.
            box->clearSelection();
            box->setCurrentRow(-1, QItemSelectionModel::Clear);
        }
    }
}

int32_t QtShell::selection(Handle list)
{
    QWidget* w = widget(list);
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentIndex();
    if (auto* box = qobject_cast<QListWidget*>(w)) {
        // The selected items are asked rather than the current row, because a row can be current
        // without being selected.
        const QList<QListWidgetItem*> chosen = box->selectedItems();
        return chosen.isEmpty() ? -1 : box->row(chosen.front());
    }
    return -1;
}

void QtShell::setItemHeight(Handle list, bool field, int32_t height)
{
    // Other lists have no adjustable row height here, and the request is ignored for them.
    if (auto* picker = qobject_cast<DemoPicker*>(widget(list))) picker->setItemHeight(field, height);
}

void QtShell::setListWidth(Handle list, int32_t width)
{
    if (auto* box = qobject_cast<QComboBox*>(widget(list))) box->view()->setMinimumWidth(std::max(width, 0));
}

// ----- canvas services -----

void QtShell::invalidate(Handle window)
{
    if (QWidget* w = widget(window)) w->update();
}

void QtShell::captureMouse(Handle window)
{
    QWidget* w = widget(window);
    // Qt lets only visible widgets grab the mouse, so a hidden one is refused.
    if (!w || !w->isVisible()) return;
    // Moves and the release keep coming to this widget while a drag lasts,
    // wherever the pointer goes.
    if (grabbed && grabbed != w) grabbed->releaseMouse();
    w->grabMouse();
    grabbed = w;
}

void QtShell::releaseMouse()
{
    // Ends the grab without telling the application; dropMouseGrab is the variant that reports the
    // loss.
    if (grabbed) grabbed->releaseMouse();
    grabbed = nullptr;
}

void QtShell::dropMouseGrab()
{
    // The state is noted before releaseMouse clears it. By the time onCaptureLost runs, grabbed is
    // already null, so a call to releaseMouse from that callback does nothing. Without a grab
    // there is no report.
    const bool lost = grabbed != nullptr;
    releaseMouse();
    // The gesture that held the grab ends with it: its release will not come here.
    if (lost) deliver([](App& app) { return app.onCaptureLost(); });
}

void QtShell::setFocus(Handle window)
{
    if (QWidget* w = widget(window)) w->setFocus(Qt::OtherFocusReason);
}

Handle QtShell::focus()
{
    QWidget* focused = QApplication::focusWidget();
    // The focus may sit on an inner part of a control or in a foreign window; handleOf maps the
    // former to its control and gives none for the latter.
    return focused ? handleOf(focused) : Handle::none;
}

// ----- dialogs -----

Answer QtShell::messageBox(Handle owner, const std::string& text, const std::string& caption, Icon icon,
                           Buttons buttons)
{
    // The scope comes before dialogOwner, since ending a drag calls into the application; the
    // owner is looked up in the state that this leaves behind.
    const ModalScope modal(*this);
    return dialogs->messageBox(dialogOwner(owner), text, caption, icon, buttons);
}

std::optional<std::filesystem::path> QtShell::openFile(Handle owner, const std::vector<FileFilter>& filters)
{
    const ModalScope modal(*this);
    return dialogs->openFile(dialogOwner(owner), filters);
}

std::optional<std::filesystem::path> QtShell::pickFolder(Handle owner, const std::string& title)
{
    const ModalScope modal(*this);
    return dialogs->pickFolder(dialogOwner(owner), title);
}

void QtShell::modalPreview(Handle owner, const std::string& title, const Image& picture, Size size)
{
    // An empty picture or target size shows nothing, and neither the mouse grab nor the owner is
    // touched.
    if (picture.width <= 0 || picture.height <= 0 || size.width <= 0 || size.height <= 0) return;
    // The picture is stretched to exactly the given size. FastTransformation does no smoothing, so
    // enlarged pixels keep hard edges.
    const QImage shown = opaqueImage(picture).scaled(size.width, size.height, Qt::IgnoreAspectRatio,
                                                    Qt::FastTransformation);
    if (shown.isNull()) return;
    const ModalScope modal(*this);
    QWidget* ownerWidget = widget(owner);
    // Not a child of the owner, which is disabled below and would take its
    // children with it; owned through the window system instead.
    PreviewWindow preview(toQString(title), shown);
    preview.setGeometry(100, 100, 500, 500);
    if (ownerWidget) {
        // winId forces the native window into existence; before that windowHandle would be null.
        // The transient parent is set before show so that the window system knows the relation
        // when the window appears.
        preview.winId();
        if (QWindow* handle = preview.windowHandle()) handle->setTransientParent(ownerWidget->windowHandle());
    }
    QEventLoop loop;
    QObject::connect(&preview, &PreviewWindow::closed, &loop, &QEventLoop::quit);
    preview.show();
    if (ownerWidget) ownerWidget->setEnabled(false);
    // If the preview has already closed, its signal came before the loop started and could not end
    // it, so exec would wait for a signal that is already past.
    if (preview.isVisible()) loop.exec();
    if (ownerWidget) {
        ownerWidget->setEnabled(true);
        ownerWidget->raise();
        ownerWidget->activateWindow();
    }
}

// ----- result hand-over -----

bool QtShell::postResult(std::unique_ptr<Result> result)
{
    // The lock is held across postEvent, so the receiver cannot be cleared and its window deleted
    // between the check and the post. On false the result is freed with the parameter.
    std::lock_guard<std::mutex> guard(postLock);
    if (!resultReceiver || !result) return false;
    // Qt takes ownership of the event and deletes it after delivery or when the receiver goes.
    QCoreApplication::postEvent(resultReceiver, new ResultEvent(std::move(result)));
    return true;
}

std::vector<std::unique_ptr<Result>> QtShell::removeQueuedResults()
{
    std::vector<std::unique_ptr<Result>> taken;
    QObject* receiver = nullptr;
    {
        std::lock_guard<std::mutex> guard(postLock);
        receiver = resultReceiver;
    }
    if (!receiver) return taken;
    // removePostedEvents deletes the events instead of returning them, so the collector is set
    // around the call to receive their results. It points at a local vector and has to be reset
    // before the return.
    ResultEvent::setCollector(&taken);
    QCoreApplication::removePostedEvents(receiver, ResultEvent::type());
    ResultEvent::setCollector(nullptr);
    return taken;
}

}  // namespace qln::qt
