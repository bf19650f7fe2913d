#pragma once

#include <QList>
#include <QRect>
#include <QString>

// One top-level window of another program, as the X server and the window manager describe it.
struct MacWindowInfo {
    quint64 windowId = 0;
    int ownerPid = 0;     // _NET_WM_PID; 0 when the window does not say
    QString title;        // trimmed; null when none
    QString ownerName;    // WM_CLASS or the process name, trimmed; null when none
    QRect bounds;         // frame included, X root coordinates (device pixels)
    bool onScreen = false; // viewable, not hidden, on the current desktop
};

// Windows a user could pick (on screen, normal, not ours, not transparent, at least 20 x 20, named),
// front to back.
QList<MacWindowInfo> kvMacListWindows();

// Looks one client window up without any filter; false (out untouched) when it is gone.
bool kvMacWindowInfo(quint64 windowId, MacWindowInfo* out);

// The active client window (_NET_ACTIVE_WINDOW with a window manager, else the focused top-level); 0 for none.
quint64 kvMacActiveWindow();

// The process id of the active window, 0 when unknown.
int kvMacFrontmostPid();

// Brings the front-most listed window of that process forward; false for pid 0 or no such window.
bool kvMacActivatePid(unsigned int pid);

// Activates and raises a window that is on screen; false when it is gone or not on screen.
bool kvMacRaiseWindow(unsigned long long windowId);
