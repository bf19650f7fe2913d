#pragma once

#include "capture/desktop_snapshot.h"
#include "capture/selection_types.h"
#include "capture/window_activation.h"
#include "platform/window_list.h"

#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <functional>

class QScreen;

// The system calls of the window capture; tests replace them.
struct WindowCapturePlatform {
    std::function<QList<MacWindowInfo>()> listWindows = kvMacListWindows;
    std::function<bool(quint64, MacWindowInfo*)> windowInfo = kvMacWindowInfo;
    std::function<quint64()> activeWindow = kvMacActiveWindow;
    std::function<int()> frontmostPid = kvMacFrontmostPid;
    std::function<bool(quint64)> raiseWindow = [](quint64 windowId) { return kvMacRaiseWindow(windowId); };
    std::function<QList<ScreenMapping>()> mappings = screenMappings;
    std::function<QList<QScreen*>()> screens;   // empty: QGuiApplication::screens()
    std::function<QPixmap(QScreen*)> grabber;   // empty: the system grab

    // The activation check: one lookup and the active window.
    WindowActivationState activationState(quint64 windowId) const;
    QList<QScreen*> allScreens() const;
};

// One capture attempt's outcome; success is an empty message.
struct WindowCaptureResult {
    DesktopSnapshot snapshot;   // all screens; empty unless the attempt got that far
    QRect nativeBounds;         // as the window list gives them; null when the lookup failed
    QRect logicalBounds;        // nativeBounds in Qt's logical coordinates; null unless mapped
    QRect selection;            // the window inside the snapshot, relative to its top-left
    QString failureKind;        // "window_state", "window_bounds", "monitor_mapping", "window_offscreen",
                                // "screen_pixels" or "selection"; empty on success
    QString message;
    bool retryable = false;
};

// Snapshots all screens with the window's rectangle as the selection.
WindowCaptureResult captureWindowImage(quint64 windowId, std::function<QPixmap(QScreen*)> const& grabber);
WindowCaptureResult captureWindowImage(quint64 windowId, WindowCapturePlatform const& platform);
