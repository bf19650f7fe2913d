/*
 * Captures a chosen window as a selection within a snapshot of all screens. takeWindow runs the
 * picker, asks for the window to be raised and starts a waiter; once that reports Activated,
 * captureActivatedWindow takes the image and opens the editor, or tries again after a retryable
 * failure. captureWindowImage looks up the window, maps its bounds, captures the desktop and
 * clips, stopping at the first step that fails. Failures after the picker end in
 * failWindowCapture, and window queries go through the replaceable functions of
 * WindowCapturePlatform.
 */
#include "capture/window_capture.h"

#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/usage.h"
#include "capture/window_capture_diagnostics.h"
#include "capture/window_picker_dialog.h"
#include "capture/window_targets.h"

#include <QGuiApplication>
#include <QTimer>

namespace {

constexpr int kActivationTimeoutMs = 3500;
constexpr int kActivationStableMs = 250;
constexpr int kRetryDelayMs = 120;
constexpr int kLastRetriedAttempt = 2; // attempts 0 to 3: four in all
constexpr int kRaiseDelaysMs[] = {0, 60, 160, 320, 560};

// Works on a copy of the partial result, so the bounds and snapshot gathered before the failure
// still reach the diagnostics.
WindowCaptureResult failed(WindowCaptureResult result, char const* kind, QString const& message, bool retryable)
{
    result.failureKind = QString::fromLatin1(kind);
    result.message = message;
    result.retryable = retryable;
    return result;
}

}

WindowActivationState WindowCapturePlatform::activationState(quint64 windowId) const
{
    MacWindowInfo window;
    const bool found = windowInfo(windowId, &window);
    // The zeros are placeholders: windowActivationState returns for a closed or hidden window
    // before it looks at them, so the two active-window queries are skipped.
    if (!found || !window.onScreen)
        return windowActivationState(found, window, 0, 0);
    return windowActivationState(found, window, activeWindow(), frontmostPid());
}

QList<QScreen*> WindowCapturePlatform::allScreens() const
{
    return screens ? screens() : QGuiApplication::screens();
}

WindowCaptureResult captureWindowImage(quint64 windowId, std::function<QPixmap(QScreen*)> const& grabber)
{
    WindowCapturePlatform platform;
    platform.grabber = grabber;
    return captureWindowImage(windowId, platform);
}

WindowCaptureResult captureWindowImage(quint64 windowId, WindowCapturePlatform const& platform)
{
    WindowCaptureResult result;
    MacWindowInfo window;
    if (!platform.windowInfo(windowId, &window))
        return failed(result, "window_state", windowActivationMessage(WindowActivationState::WindowClosed), false);
    if (!window.onScreen)
        return failed(result, "window_state", windowActivationMessage(WindowActivationState::WindowHidden), false);

    result.nativeBounds = window.bounds;
    if (result.nativeBounds.isEmpty())
        return failed(result, "window_bounds",
                      KaveloI18n::tr("Capture", "无法读取目标窗口的边界，请等待窗口显示完成后重试。"), true);
    const QList<ScreenMapping> mappings = platform.mappings();
    if (mappings.isEmpty())
        return failed(result, "monitor_mapping",
                      KaveloI18n::tr("Capture", "无法匹配系统与 Qt 的显示器范围，请重新连接显示器后重试。"), true);
    result.logicalBounds = mapNativeRectToLogical(result.nativeBounds, mappings);
    if (result.logicalBounds.isEmpty())
        return failed(result, "window_offscreen",
                      KaveloI18n::tr("Capture", "目标窗口不在当前显示器范围内，请将其移回可见区域后重试。"), true);
    result.snapshot = captureDesktop(platform.allScreens(), platform.grabber);
    if (result.snapshot.pixmap.isNull())
        return failed(result, "screen_pixels", result.snapshot.error, true);
    const QRect desktop = result.snapshot.geometry;
    // Clips to the desktop, then makes the rectangle relative to the snapshot: a window at (100,
    // 100) of 800 x 600 on a desktop starting at (-1920, 0) gives a selection at (2020, 100) of
    // the same size.
    result.selection = result.logicalBounds.intersected(desktop).translated(-desktop.topLeft());
    if (result.selection.width() < 2 || result.selection.height() < 2)
        return failed(result, "selection", KaveloI18n::tr("Capture", "目标窗口与当前桌面没有可截图的重叠范围。"), true);
    return result;
}

void KaveloApplication::takeWindow()
{
    if (captureBusy || modalDialog || !ensureScreenCapturePermission())
        return;
    captureBusy = true;
    WindowCandidate entry;
    {
        WindowPickerDialog picker(&toolbar, windowCapture.listWindows);
        modalDialog = &picker;
        if (picker.exec() == QDialog::Accepted)
            entry = picker.selectedWindow();
    }
    // A window id of 0 means that the picker was cancelled or chose nothing; the busy flag must be
    // cleared here, or the next takeWindow would return at once.
    if (entry.windowId == 0) {
        captureBusy = false;
        return;
    }
    windowCapture.raiseWindow(entry.windowId);
    hideOwnWindows();
    // The waiter is also the context object of the raise timers below, so deleting it after the
    // wait cancels raise requests still pending.
    auto* waiter = new WindowActivationWaiter(this);
    waiter->start([this, entry] { return checkWindowActivation(entry); },
                  [this, entry, waiter](WindowActivationState state) { finishWindowActivation(entry, waiter, state); },
                  kActivationTimeoutMs, kActivationStableMs);
    // Managers may ignore one request while the picker's focus is still moving away: ask again.
    for (int delay : kRaiseDelaysMs)
        QTimer::singleShot(delay, waiter, [this, id = entry.windowId] { windowCapture.raiseWindow(id); });
}

WindowActivationState KaveloApplication::checkWindowActivation(WindowCandidate const& entry) const
{
    return windowCapture.activationState(entry.windowId);
}

void KaveloApplication::finishWindowActivation(WindowCandidate const& entry, WindowActivationWaiter* waiter,
                                               WindowActivationState state)
{
    // Deletion is deferred because this runs inside the waiter's own finish(). It may even run
    // inside start(), after which takeWindow still uses the pointer for its raise timers.
    waiter->deleteLater();
    if (state == WindowActivationState::Activated) {
        captureActivatedWindow(entry, 0);
        return;
    }
    failWindowCapture(entry, QStringLiteral("activation"), windowActivationMessage(state), nullptr);
}

void KaveloApplication::captureActivatedWindow(WindowCandidate const& entry, int attempt)
{
    // Checked again before each attempt, since the window can lose the foreground during the retry
    // delay and another window would then be captured in its place.
    const WindowActivationState state = checkWindowActivation(entry);
    if (state != WindowActivationState::Activated) {
        failWindowCapture(entry, QStringLiteral("foreground_lost"), windowActivationMessage(state), nullptr);
        return;
    }
    const WindowCaptureResult result = captureWindowImage(entry.windowId, windowCapture);
    if (!result.message.isEmpty()) {
        // Attempt 2 still passes the test and schedules attempt 3; a failure there is reported.
        // Failures that are not retryable, such as a closed window, are reported on the first
        // attempt.
        if (attempt <= kLastRetriedAttempt && result.retryable) {
            QTimer::singleShot(kRetryDelayMs, this, [this, entry, attempt] { captureActivatedWindow(entry, attempt + 1); });
            return;
        }
        failWindowCapture(entry, result.failureKind, result.message, &result);
        return;
    }
    writeWindowCaptureDiagnostics(windowCaptureDiagnosticsPath, entry.windowId, QStringLiteral("complete"), QString(),
                                  &result, windowCapture);
    Usage::instance().track(QStringLiteral("shot"), QStringLiteral("window"), 1);
    launchEditor(result.snapshot, result.selection);
}

void KaveloApplication::failWindowCapture(WindowCandidate const& entry, QString const& stage, QString const& message,
                                          WindowCaptureResult const* result)
{
    // Written before the application's own windows return, because the diagnostics query the live
    // foreground state, which restoring them could change.
    writeWindowCaptureDiagnostics(windowCaptureDiagnosticsPath, entry.windowId, stage, message, result, windowCapture);
    restoreOwnWindows();
    showWarningToast(message);
}
