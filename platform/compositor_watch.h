#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

// Whether the program's translucent pixels blend with what lies below them. On X11 that holds only
// while a compositing manager runs: it owns the selection "_NET_WM_CM_S<n>" of the X screen Qt
// draws on (every QScreen of Qt's connection belongs to that one X screen). Without X (the
// offscreen platform) there is nothing to shape around, so it answers true.
bool kvMacCompositorRunning();

// True while a compositing manager paints the X screen (it may draw over what lies below our
// windows: shadows, dimming); false without X.
bool compositorPaintsScreen();

// The name of the selection a compositing manager of Qt's X screen owns: "_NET_WM_CM_S<n>".
QByteArray compositorSelectionName();

// Follows the compositing manager starting and stopping while the program runs: XFixes reports
// every change of the selection's owner on Qt's own connection, seen in a native event filter.
// One watcher serves the program; it lives until the application object goes.
class CompositorWatcher : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    static CompositorWatcher* instance();
    bool running() const { return compositing; }

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void compositorChanged(bool running);

private:
    CompositorWatcher();
    ~CompositorWatcher() override;

    bool askOwner() const;

    quint32 selection = 0;
    int selectionNotifyEvent = -1;
    bool compositing = true;
};
