#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class LongCapturePreview;
class QHBoxLayout;
class QLabel;
class QPushButton;

// Where the panel goes around the selection: right of it, left, below, above, else inside its
// top-right corner; always inside the window with a 10 px margin.
QPoint longCapturePanelPosition(QRect const& selection, QSize const& panel, QSize const& window);

// Where the panel's small form (stop, finish, cancel) goes while sampling when the whole panel has
// no room outside the region: beside, below or above the region, slid along it as far as needed,
// never over it; nothing when no side has room.
std::optional<QPoint> longCaptureHandlePosition(QRect const& selection, QSize const& handle, QSize const& window);

// Where the whole panel goes (global position) when the captured screen has no room for it
// outside the region: on the nearest other screen, as close to the captured screen as its
// available area allows. Nothing without another screen big enough.
std::optional<QPoint> longCapturePanelOnOtherScreen(QRect const& capturedScreen, QList<QRect> const& otherScreens,
                                                    QSize const& panel);

// While sampling the panel shows only outside the region: inside it would be in every frame.
bool longCapturePanelShownWhileSampling(QRect const& panel, QRect const& selection);

// What the panel shows: the session's state in plain values.
struct LongCapturePanelState {
    bool sampling = false;
    Qt::Orientation direction = Qt::Vertical;
    QSize region;
    int segments = 0;
    int length = 0;
    bool canUndo = false;
    bool canFinish = false;
    QString status;
    // 1 good news, 0 neutral, -1 a problem.
    int statusLevel = 1;
};

// The buttons' actions, given by the session.
struct LongCapturePanelActions {
    std::function<void()> toggleCapture;
    std::function<void()> toggleDirection;
    std::function<void()> undo;
    std::function<void()> finish;
    std::function<void()> cancel;
};

// The scrolling capture's control panel: title, information line, status, live preview and the
// buttons. It shows what it is given and reports clicks; the session decides where it goes.
class LongCapturePanel : public QWidget {
public:
    LongCapturePanel(QWidget* parent, LongCapturePanelActions actions);
    ~LongCapturePanel() override;

    // Shows the state; the panel follows its content's size.
    void showState(LongCapturePanelState const& state);
    void showPreview(QImage const& thumbnail, QRectF const& highlight);
    // The small form while sampling has no room for the whole panel: stop, finish and cancel on one row.
    void setCompact(bool compact);

    QLabel* statusLabel() const { return status; }
    QLabel* infoLabel() const { return info; }
    LongCapturePreview* preview() const { return thumbnail; }
    QPushButton* startStopButton() const { return startStop; }
    QPushButton* directionButton() const { return direction; }
    QPushButton* undoButton() const { return undo; }
    QPushButton* finishButton() const { return finish; }
    QPushButton* cancelButton() const { return cancel; }

private:
    QLabel* title = nullptr;
    QLabel* info = nullptr;
    QLabel* status = nullptr;
    LongCapturePreview* thumbnail = nullptr;
    QPushButton* startStop = nullptr;
    QPushButton* direction = nullptr;
    QPushButton* undo = nullptr;
    QPushButton* finish = nullptr;
    QPushButton* cancel = nullptr;
    QLabel* hint = nullptr;
    // In the small form stop joins finish and cancel on one row.
    QHBoxLayout* startRow = nullptr;
    QHBoxLayout* finishRow = nullptr;
    bool compact = false;
};
