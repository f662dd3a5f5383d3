// The shell's own widgets: the main window, the canvas, the owner-drawn demo
// picker with its item delegate, the preview window, the application-wide key
// filter and the event that carries a recognition result to the main window.
#pragma once

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/app.h"

class QKeyEvent;

namespace qln::qt {

class QtShell;

// The posted result: owns its Result until the main window hands it on. A
// result still queued when the event is destroyed goes to the collector of
// removeQueuedResults when one is open, else it is freed.
class ResultEvent : public QEvent {
public:
    static QEvent::Type type();
    explicit ResultEvent(std::unique_ptr<Result> result);
    ~ResultEvent() override;
    std::unique_ptr<Result> take() { return std::move(result); }

    // While a collector is set (user-interface thread only), destroyed events
    // hand their results to it.
    static void setCollector(std::vector<std::unique_ptr<Result>>* collector);

private:
    std::unique_ptr<Result> result;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QtShell& shell);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    bool takesDrops() const;

    QtShell& shell;
};

class CanvasWidget : public QWidget {
    Q_OBJECT
public:
    CanvasWidget(QtShell& shell, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    Modifiers modifiers(const QMouseEvent& event) const;

    QtShell& shell;
};

// A drop-down list of the panel: the wheel changes its choice only while it
// has the keyboard focus, so that scrolling past it chooses nothing.
class PanelList : public QComboBox {
    Q_OBJECT
public:
    explicit PanelList(QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A drop-down list whose closed field and list items App::drawDemo draws.
class DemoPicker : public PanelList {
    Q_OBJECT
public:
    DemoPicker(QtShell& shell, int32_t id, QWidget* parent);
    int32_t id() const { return controlId; }
    // Height of the closed field (field) or of each list item; 0 leaves Qt's.
    void setItemHeight(bool field, int32_t height);
    int32_t fieldHeight() const { return closedHeight; }
    int32_t rowHeight() const;
    // Where the closed field's item is drawn, in the picker's own pixels.
    QRect fieldArea() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QtShell& shell;
    int32_t controlId;
    int32_t closedHeight = 0;
    int32_t listRowHeight = 0;
};

class DemoItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    DemoItemDelegate(QtShell& shell, DemoPicker& picker);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QtShell& shell;
    DemoPicker& picker;
};

// The preview: a picture at (4, 4); tells when the user closed it.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow(const QString& title, const QImage& picture);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* picture;
};

// Every key-down of every widget of the program, before the widget sees it.
class KeyFilter : public QObject {
    Q_OBJECT
public:
    explicit KeyFilter(QtShell& shell);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pointerOverCanvas() const;

    QtShell& shell;
    bool spaceSwallowed = false;  // this Space press went down over the canvas: no widget gets it
};

// The application's key for a Qt key event, also on a non-Latin keyboard layout
// (the physical key of Ctrl+O, Ctrl+E, Ctrl+Z and Ctrl+Y).
Key applicationKey(const QKeyEvent& event);

}  // namespace qln::qt
