#pragma once

#include "capture/desktop_snapshot.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

struct WindowCandidate {
    quint64 windowId = 0;
    QString label;
    QRect bounds;
};

struct SelectionOptions {
    bool smart = false;
    QList<WindowCandidate> windows;
};

// Full-screen selection over a frozen snapshot; reports one rectangle (overlay coordinates) at most once.
class SelectionOverlay : public QWidget {
public:
    SelectionOverlay(DesktopSnapshot&& snapshot, std::function<void(QRect)> callback, SelectionOptions&& options);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DesktopSnapshot snapshot;
    std::function<void(QRect)> callback;
    SelectionOptions options;
    QPoint origin;
    QRect selection;
    bool dragging = false;
};
