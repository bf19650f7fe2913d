#pragma once

#include "platform/window_list.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

enum class WindowActivationState {
    Pending = 0,         // on screen, not the active window yet
    Activated = 1,       // on screen and active
    WindowClosed = 2,    // can no longer be looked up
    WindowHidden = 3,    // exists but is not on screen (hidden or on another desktop)
    WindowMinimized = 4, // never produced by the check; it has its own message
    TimedOut = 5,
};

// The window is in front when it is the active window, or when the active window belongs to the same,
// known process. Process ids are often unknown on X11: 0 never matches 0.
bool isWindowFrontmost(MacWindowInfo const& window, quint64 activeWindow, int frontmostPid);

// The state for a lookup (found or not) and the active window.
WindowActivationState windowActivationState(bool found, MacWindowInfo const& window, quint64 activeWindow,
                                            int frontmostPid);

// The message shown when a capture ends in this state (context "Capture").
QString windowActivationMessage(WindowActivationState state);

// Polls a check every 25 ms until the window has stayed active for the stable time, or until the
// check reports a final state or the time limit passes; then calls the done function exactly once.
class WindowActivationWaiter : public QObject {
public:
    using Check = std::function<WindowActivationState()>;
    using Done = std::function<void(WindowActivationState)>;

    explicit WindowActivationWaiter(QObject* parent);

    void start(Check check, Done done, int timeoutMs, int stableMs);
    void poll();

    // Replaces the waiter's clock (elapsed milliseconds since start), so a test can drive it.
    void setClock(std::function<qint64()> now);

private:
    void finish(WindowActivationState state);
    qint64 elapsed() const;

    QTimer pollTimer;
    QElapsedTimer clock;
    Check check;
    Done done;
    qint64 stableSince = -1;
    int timeoutMs = 2000;
    int stableMs = 200;
    std::function<qint64()> testClock;
};
