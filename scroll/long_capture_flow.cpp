// The application's road into a scrolling capture: checks, the plain region selection, the
// scrolling-capture window and the hand-over of its result.
#include "app/kavelo_application.h"

#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/usage.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"
#include "platform/scroll_forwarding.h"
#include "scroll/long_capture_session.h"
#include "scroll/long_result_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

void KaveloApplication::takeLong()
{
    if (captureBusy || modalDialog || !ensureScreenCapturePermission())
        return;
    if (!kvMacAccessibilityTrusted()) {
        KvToast::show(KaveloI18n::tr("Main", "长截图需要「辅助功能」权限才能把滚动转发给目标窗口。请在「系统设置 → 隐私与安全性 → 辅助功能」中勾选 Kavelo，然后重新打开应用。"),
                      false, toastAnchor());
        return;
    }
    startSessionOnCursorScreen([this](QPointer<QScreen> screen) { continueTakeLong(screen); });
}

void KaveloApplication::continueTakeLong(QPointer<QScreen> screen)
{
    DesktopSnapshot snapshot;
    if (!snapshotSessionScreen(screen, snapshot))
        return;
    auto onSelected = [this, frozen = snapshot, screen](QRect selection) {
        beginLongCapture(frozen, screen.data(), selection);
    };
    auto* overlay = new SelectionOverlay(std::move(snapshot), std::move(onSelected), SelectionOptions());
    currentCaptureWindow = overlay;
    connect(overlay, &QObject::destroyed, this, [this](QObject* gone) { onLongOverlayDestroyed(gone); });
}

void KaveloApplication::beginLongCapture(DesktopSnapshot const& snapshot, QScreen* screen, QRect const& selection)
{
    // The tray icon stays reachable over the dimmed screen: its click brings the capture back to
    // the front with the keyboard, and its menu can still quit.
    LongCapturePlatform platform;
    platform.keepUncovered = [this] {
        return trayIcon.isVisible() && trayIcon.geometry().isValid() ? QList<QRect> {trayIcon.geometry()} : QList<QRect>();
    };
    auto* session = new LongCaptureSession(
        DesktopSnapshot(snapshot), screen, selection,
        [this, captured = QPointer<QScreen>(screen)](QImage const& image) { finishLongCapture(image, captured.data()); },
        [this] { restoreOwnWindows(); }, std::move(platform));
    session->setWindowTitle(KaveloI18n::tr("Main", "Kavelo · 长截图"));
    currentCaptureWindow = session;
    connect(session, &QObject::destroyed, this, [this](QObject* gone) { onLongSessionDestroyed(gone); });
}

void KaveloApplication::finishLongCapture(QImage const& image, QScreen* screen)
{
    restoreOwnWindows();
    if (image.isNull())
        return;
    Usage::instance().track(QStringLiteral("long"), QString(), 1);
    // Another settings object may have written the save folder since.
    settings.store.sync();
    // The empty title makes it a scrolling-capture result ("长截图"); its exports enter the history.
    auto* window = new LongResultWindow(image, screen ? screen : QGuiApplication::primaryScreen(),
                                        settings.saveDirectory(),
                                        [this](QPixmap const& exported) { onCaptureFinished(exported); }, QString());
    importer.attachTo(window);
}

void KaveloApplication::onLongSessionDestroyed(QObject* session)
{
    // A QPointer still reads non-null inside the destroyed handler: compare addresses.
    if (static_cast<QObject*>(currentCaptureWindow.data()) == session)
        currentCaptureWindow = nullptr;
}

void KaveloApplication::onLongOverlayDestroyed(QObject* overlay)
{
    if (currentCaptureWindow && static_cast<QObject*>(currentCaptureWindow.data()) != overlay)
        return;
    restoreOwnWindows();
}
