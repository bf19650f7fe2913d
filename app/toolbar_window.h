#pragma once

#include "app/toolbar_actions.h"

#include <QColor>
#include <QList>
#include <QMenu>
#include <QPainterPath>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <utility>

class AppSettings;
class QFrame;
class QHBoxLayout;
class QLabel;

enum class ToolbarDock { None = 0, Left = 1, Right = 2, Top = 3 };

// Geometry rules of the toolbar, as plain functions of rectangles.
namespace ToolbarGeometry {

inline constexpr int kSnapDistance = 26;
// Every geometry falls back to this area when there is no screen at all.
inline constexpr QRect kFallbackArea {0, 0, 1920, 1080};
inline constexpr int kWindowMargin = 16;
inline constexpr QSize kTopTab {78, 9};
inline constexpr QSize kSideTab {9, 78};

ToolbarDock dockFromText(QString const& text);
QString dockText(ToolbarDock dock);
// The card moved into the area, then onto the dock edge.
QRect clampCard(QRect card, QRect area);
QRect placeCard(QRect card, QRect area, ToolbarDock dock);
// Stored positions are bounded far beyond any desktop, well inside int arithmetic.
inline constexpr int kPositionLimit = 1 << 24;
QPoint boundedPosition(QPoint saved);
// The card at start: the saved top-left when it meets the area, else centred; first start near the bottom.
QRect initialCard(QPoint saved, QSize size, QRect area);
// The edge a card dropped here docks to: None when it is more than kSnapDistance from each.
ToolbarDock snapEdge(QRect card, QRect area);
// The thin tab of a collapsed, docked toolbar.
QRect collapsedTab(QRect card, QRect area, ToolbarDock dock);
// The tab's painted shape in its own coordinates: flat along the screen edge, rounded inside.
QPainterPath tabOutline(QSize tab, ToolbarDock dock);
// What the window paints, in window coordinates: the rounded card (its shadow aside) or the tab.
QRegion paintedOutline(QSize window, bool collapsed, ToolbarDock dock);

}

// The floating toolbar: a frameless card with the capture buttons that docks to a screen edge
// and, with auto-hide, collapses into a tab there.
class ToolbarWindow : public QWidget {
public:
    explicit ToolbarWindow(AppSettings& settings);
    ~ToolbarWindow() override;

    // Assigned once by the application; controls whose action is empty are disabled.
    void setActions(ToolbarActions actions);
    void setShortcutText(QString const& text);
    void setLastCaptureSize(QSize size);
    // An empty version: none known. Without a link that may be opened the item only says so.
    void setAvailableUpdate(QString const& version, bool downloadable = true);
    void showAndActivate();
    void dockTo(ToolbarDock edge);
    void undock();
    void setAutoHide(bool on);

    // The card's rectangle in global coordinates (kept while collapsed): the toasts' anchor.
    QRect cardRect() const { return cardGeometry; }
    ToolbarDock dock() const { return dockEdge; }
    bool isCollapsed() const { return collapsed; }
    bool autoHideEnabled() const { return autoHide; }

    QFrame* card = nullptr;
    QToolButton* primaryButton = nullptr;
    QToolButton* copyLatestButton = nullptr;
    QToolButton* saveLatestButton = nullptr;
    QToolButton* pinButton = nullptr;
    QToolButton* moreButton = nullptr;
    QLabel* chip = nullptr;
    QMenu menu;
    QAction* autoHideAction = nullptr;
    QAction* updateAction = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    using Slot = std::function<void()> ToolbarActions::*;

    void buildUi();
    void buildMenu();
    QToolButton* makeButton(int glyph, QColor colour, QString const& tooltip, Slot slot, int width, bool primary = false);
    void makeSeparator();
    QAction* addMenuAction(QString const& text, Slot slot);
    void run(Slot slot) const;
    QRect screenArea() const;
    void applyGeometry();
    void relayout();
    void restoreState();
    void saveState();
    void syncChecks();
    void snapAfterDrag();
    void setCollapsed(bool collapse);
    void autoHideTick();
    void fadeIn();

    AppSettings& settings;
    ToolbarActions actions;
    QHBoxLayout* row = nullptr;
    QWidget* rowHost = nullptr;
    QTimer autoHideTimer;
    QList<std::pair<QObject*, Slot>> slotControls;
    QSize contentSize {520, 44};
    QRect cardGeometry;
    ToolbarDock dockEdge = ToolbarDock::None;
    QString shortcutText = QStringLiteral("Ctrl+Shift+A");
    QString availableUpdateVersion;
    bool hasCaptureSize = false;
    bool collapsed = false;
    bool autoHide = true;
    bool dragging = false;
    QPoint dragOffset;
};
