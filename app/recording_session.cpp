// The application's side of screen recording: the region overlay, the recording window, the
// preview and re-recording as one capture session.
#include "app/kavelo_application.h"

#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/recording_module.h"
#include "app/usage.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"
#include "record/recording_output.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// Inside a `destroyed` handler a QPointer to the object still reads non-null: compare addresses.
bool isOtherLiveWindow(QPointer<QWidget> const& current, QObject* gone)
{
    return current && static_cast<QObject*>(current.data()) != gone;
}

QString moduleFailureText(QString const& error)
{
    return KaveloI18n::tr("Main", "无法加载录屏模块：%1").arg(error);
}

}

void KaveloApplication::takeRecording()
{
    if (captureBusy || modalDialog || !ensureScreenCapturePermission())
        return;
    // The recording's libraries load here, on the first recording; without them there is no session.
    QString error;
    if (!RecordingModule::load(&error)) {
        showWarningToast(moduleFailureText(error));
        return;
    }
    beginRecording();
}

void KaveloApplication::beginRecording()
{
    startSessionOnCursorScreen([this](QPointer<QScreen> screen) { selectRecordingRegion(screen); });
}

void KaveloApplication::selectRecordingRegion(QPointer<QScreen> screen)
{
    DesktopSnapshot snapshot;
    if (!snapshotSessionScreen(screen, snapshot))
        return;
    const QRect geometry = snapshot.geometry;
    auto onRegion = [this, screen, geometry](QRect const& local) {
        launchRecording(screen.data(), local.translated(geometry.topLeft()));
    };
    auto* overlay = new SelectionOverlay(std::move(snapshot), std::move(onRegion), SelectionOptions());
    currentCaptureWindow = overlay;
    connect(overlay, &QObject::destroyed, this, [this](QObject* gone) { onRecordingOverlayDestroyed(gone); });
}

void KaveloApplication::launchRecording(QScreen* screen, QRect const& region)
{
    // Called from the region's release (or from the preview): the overlay has just let the keyboard
    // go, and the recording window comes only after the formats are probed and the window is built.
    recordingKeys.hold();
    auto fail = [this](QString const& text) {
        recordingKeys.release();
        restoreOwnWindows();
        showWarningToast(text);
    };
    if (!screen || region.width() < 80 || region.height() < 48) {
        fail(KaveloI18n::tr("Main", "录制区域太小或显示器已断开，请重新选择。"));
        return;
    }
    QString error;
    RecordingModuleInterface const* recording = RecordingModule::load(&error);
    if (!recording) {
        fail(moduleFailureText(error));
        return;
    }
    const QString path = recordingOutputPath();
    if (path.isEmpty()) {
        fail(KaveloI18n::tr("Main", "无法创建录像保存目录，请检查默认保存位置。"));
        return;
    }
    auto onFinished = [this, target = QPointer<QScreen>(screen)](bool ok, QString const& file, QString const& message,
                                                                 QRect const& finalRegion) {
        onRecordingFinished(ok, file, message, finalRegion, target);
    };
    QWidget* window = recording->openRecordingWindow(screen, region, path, std::move(onFinished));
    recordingKeys.handTo(window->windowHandle());
    currentCaptureWindow = window;
    connect(window, &QObject::destroyed, this, [this](QObject* gone) { onRecordingWindowDestroyed(gone); });
    // Its pause and stop items head the tray menu while it lives (they go with it).
    trayMenu.insertActions(trayMenu.actions().value(0), window->actions());
}

QString KaveloApplication::recordingOutputPath()
{
    const QString folder = settings.saveDirectory();
    if (!QDir().mkpath(folder))
        return {};
    RecordingModuleInterface const* recording = RecordingModule::load(nullptr);
    QString extension = recording ? recording->currentFormatExtension() : QString();
    if (extension.isEmpty())
        extension = QStringLiteral("mp4");
    return freeRecordingPath(folder, recordingBaseName(QDateTime::currentDateTime()), extension);
}

void KaveloApplication::onRecordingFinished(bool ok, QString const& path, QString const& message, QRect const& region,
                                            QPointer<QScreen> screen)
{
    if (ok && !quitAfterRecording) {
        // Loaded already: the finished recording came from one of the module's windows.
        QWidget* preview = RecordingModule::load(nullptr)->openPreviewWindow(
            path, [this, screen, region] { relaunchRecording(screen, region); },
            [this](QString const& saved) { rememberSaveDirectory(saved); }, &toolbar);
        currentCaptureWindow = preview;
        connect(preview, &QObject::destroyed, this, [this](QObject* gone) { onPreviewWindowDestroyed(gone); });
        return;
    }
    QPointer<QObject> report;
    if (ok) {
        rememberSaveDirectory(path);
        report = Usage::instance().track(QStringLiteral("record"), QString(), 1);
        KvToast::show(KaveloI18n::tr("Main", "录像已保存：%1").arg(QFileInfo(path).fileName()), false, toastAnchor());
    } else if (message != KaveloI18n::tr("Recording", "录制已取消")) {
        showWarningToast(message);
    }
    restoreOwnWindows();
    if (!quitAfterRecording)
        return;
    // As requestQuit: leaving the event loop cannot be refused by a window's close handler. The
    // report goes out first; it ends by itself within Usage::kAbortAfterMs.
    if (report)
        connect(report, &QObject::destroyed, this, [] { QCoreApplication::exit(0); });
    else
        QCoreApplication::exit(0);
}

void KaveloApplication::relaunchRecording(QPointer<QScreen> screen, QRect const& region)
{
    launchRecording(screen.data(), region);
}

void KaveloApplication::rememberSaveDirectory(QString const& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!folder.isEmpty())
        setSaveDirectory(settings.store, folder);
    settings.store.sync();
}

void KaveloApplication::onRecordingOverlayDestroyed(QObject* overlay)
{
    if (isOtherLiveWindow(currentCaptureWindow, overlay))
        return;
    restoreOwnWindows();
}

void KaveloApplication::onRecordingWindowDestroyed(QObject* window)
{
    if (currentCaptureWindow && static_cast<QObject*>(currentCaptureWindow.data()) == window)
        restoreOwnWindows();
}

void KaveloApplication::onPreviewWindowDestroyed(QObject* window)
{
    onRecordingWindowDestroyed(window);
}
