/*
 * Decides whether a window has come to the front and waits until it has stayed there. The free
 * functions turn a window lookup and the active window into a state, and a state into a message.
 * The waiter runs a caller's check from a timer, tracks since when it has reported Activated, and
 * passes one final state to the done callback.
 */
#include "capture/window_activation.h"

#include "app/kavelo_i18n.h"

bool isWindowFrontmost(MacWindowInfo const& window, quint64 activeWindow, int frontmostPid)
{
    if (activeWindow != 0 && activeWindow == window.windowId)
        return true;
    return window.ownerPid != 0 && frontmostPid == window.ownerPid;
}

WindowActivationState windowActivationState(bool found, MacWindowInfo const& window, quint64 activeWindow,
                                            int frontmostPid)
{
    if (!found)
        return WindowActivationState::WindowClosed;
    if (!window.onScreen)
        return WindowActivationState::WindowHidden;
    return isWindowFrontmost(window, activeWindow, frontmostPid) ? WindowActivationState::Activated
                                                                 : WindowActivationState::Pending;
}

QString windowActivationMessage(WindowActivationState state)
{
    switch (state) {
    case WindowActivationState::WindowClosed:
        return KaveloI18n::tr("Capture", "目标窗口已关闭，请刷新窗口列表后重新选择。");
    case WindowActivationState::WindowHidden:
        return KaveloI18n::tr("Capture", "目标窗口已隐藏或不在当前桌面，请切换到该窗口后重试。");
    case WindowActivationState::WindowMinimized:
        return KaveloI18n::tr("Capture", "目标窗口已最小化，请恢复窗口后重试。");
    case WindowActivationState::Pending:
    case WindowActivationState::TimedOut:
    case WindowActivationState::Activated:
        break;
    }
    return KaveloI18n::tr("Capture", "未能将目标窗口切到前台：窗口管理器没有激活它。请切换到该窗口后重试。");
}

WindowActivationWaiter::WindowActivationWaiter(QObject* parent)
    : QObject(parent)
{
    pollTimer.setInterval(25);
    connect(&pollTimer, &QTimer::timeout, this, [this] { poll(); });
}

void WindowActivationWaiter::setClock(std::function<qint64()> now)
{
    testClock = std::move(now);
}

qint64 WindowActivationWaiter::elapsed() const
{
    return testClock ? testClock() : clock.elapsed();
}

void WindowActivationWaiter::start(Check newCheck, Done newDone, int newTimeoutMs, int newStableMs)
{
    pollTimer.stop();
    check = std::move(newCheck);
    done = std::move(newDone);
    timeoutMs = newTimeoutMs;
    stableMs = newStableMs;
    stableSince = -1;
    clock.start();
    // The timer starts before the immediate poll, so that a finish inside that poll can stop it.
    // The done callback may therefore run before start() returns.
    pollTimer.start();
    if (done)
        poll();
}

void WindowActivationWaiter::poll()
{
    if (!done)
        return;
    const WindowActivationState state = check ? check() : WindowActivationState::Pending;
    const qint64 t = elapsed();
    // Relies on the enum's order: every value from WindowClosed upwards ends the wait, so a new
    // non-final state needs a lower number.
    if (int(state) >= int(WindowActivationState::WindowClosed)) {
        finish(state);
        return;
    }
    if (state == WindowActivationState::Activated) {
        if (stableSince < 0)
            stableSince = t;
        // With a stable time of 250, a window first seen active at 100 ms finishes at the first
        // poll at or after 350 ms; one inactive poll between starts the count again. This test
        // precedes the timeout, so success wins when both are due.
        if (t - stableSince >= stableMs) {
            finish(state);
            return;
        }
    } else {
        stableSince = -1;
    }
    if (t >= timeoutMs)
        finish(WindowActivationState::TimedOut);
}

void WindowActivationWaiter::finish(WindowActivationState state)
{
    pollTimer.stop();
    // Emptying done before the call makes later polls return at once and lets the callback start a
    // new wait without it being overwritten here.
    const Done finished = std::exchange(done, {});
    finished(state);
}
