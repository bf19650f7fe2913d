#include "app/kavelo_application.h"

#include "annotate/capture_editor.h"
#include "annotate/pin_window.h"
#include "annotate/png_file.h"
#include "app/history_dialog.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "app/recording_module.h"
#include "app/usage.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"
#include "capture/window_targets.h"
#include "platform/screen_grabber.h"
#include "scroll/long_result_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>

namespace {

QString historyFolder(QString const& dataDirectory)
{
    return dataDirectory.isEmpty() ? QString() : QDir(dataDirectory).filePath(QStringLiteral("history"));
}

QString diagnosticsPath(QString const& dataDirectory)
{
    const QString base = dataDirectory.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
        : dataDirectory;
    return QDir(base).filePath(QStringLiteral("diagnostics/window-capture.json"));
}

// Qt's X11 tray icon is a top-level widget; hidden and shown again it comes back broken.
bool isTrayIconWindow(QWidget const* widget)
{
    return qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0;
}

}

int captureSettleMs(bool hidOwnWindows, qint64 sinceTrayMenuClosedMs)
{
    // What we hid (or the tray menu that just closed) needs time to leave the screen before the
    // snapshot; with nothing of ours on screen the capture goes on at once.
    constexpr int settleMs = 200;
    if (hidOwnWindows)
        return settleMs;
    if (sinceTrayMenuClosedMs >= 0)
        return int(std::clamp<qint64>(settleMs - sinceTrayMenuClosedMs, 0, settleMs));
    return 0;
}

KaveloApplication::KaveloApplication(QString const& dataDirectory)
    : history(historyFolder(dataDirectory), settings.historyLimit())
    , updateService(&settings.store)
    , windowCaptureDiagnosticsPath(diagnosticsPath(dataDirectory))
    , toolbar(settings)
    , trayIcon(&toolbar)
{
    toolbar.setObjectName(QStringLiteral("mainToolbar"));
    const ToolbarActions actions = makeToolbarActions();
    toolbar.setActions(actions);

    importer.allowImport = [this] { return !captureBusy && !modalDialog; };
    importer.onImported = [this](ImportedImage const& imported) { openImageEditor(imported.image, imported.name); };
    importer.onFailed = [this](QString const& error) { showWarningToast(error); };
    importer.onOpenRequested = [this](QWidget* owner) { openImageForAnnotation(owner); };
    importer.onStillLoading = [this](QString const& text) { KvToast::show(text, false, toastAnchor()); };
    importer.attachTo(&toolbar);

    setUpTray(actions);
    history.onWriteFailed = [this](QString const& error) { showWarningToast(error); };
    // The latest capture outlives its history file: read it before the file goes.
    history.onRemoving = [this](QString const& path) {
        if (path == latestCaptureFile)
            loadedLatestCapture();
    };

    QCoreApplication::instance()->installNativeEventFilter(&hotkey);
    connect(&hotkey, &GlobalHotkey::activated, this, [this] { take(true); });
    const bool registered = hotkey.registerHotkey(settings.shortcut());
    updateShortcutTexts();
    if (!registered)
        QTimer::singleShot(300, this, [this] { showHotkeyError(); });

    adoptNewestHistoryFile();
}

void KaveloApplication::adoptNewestHistoryFile()
{
    setLatestCapture(QPixmap());
    if (history.entries().isEmpty())
        return;
    // The store read the size from the header; the pixels wait until the capture is used.
    HistoryEntry const& newest = history.entries().first();
    // The pixel limit of imported images also bounds the history file taken as the latest capture.
    if (!isImportableSize(newest.size))
        return;
    latestCaptureFile = newest.path;
    setAvailableLatestCapture(newest.size);
}

QPixmap const& KaveloApplication::loadedLatestCapture()
{
    if (!latestCaptureFile.isEmpty()) {
        const QString path = std::exchange(latestCaptureFile, {});
        const QPixmap decoded(path);
        if (decoded.isNull())
            showWarningToast(KaveloI18n::tr("Main", "无法读取最近截图：%1").arg(QDir::toNativeSeparators(path)));
        setLatestCapture(decoded);
    }
    return latestCapture;
}

KaveloApplication::~KaveloApplication()
{
    // Windows we follow may be destroyed while our members go (the recording preview is a child
    // of the toolbar): their handlers must not run into a half-destroyed object.
    for (QWidget* widget : QApplication::allWidgets())
        QObject::disconnect(widget, nullptr, this, nullptr);
    QCoreApplication::instance()->removeNativeEventFilter(&hotkey);
}

void KaveloApplication::start(bool show)
{
    UpdateService::scheduleAutoChecks(&updateService,
                                      [this](UpdateService::Info const& info) { handleAutoUpdateResult(info); });
    if (show || !settings.startToTray() || !QSystemTrayIcon::isSystemTrayAvailable())
        bringActiveWindowToFront();
    // The first grab after start should be as quick as every later one; the toolbar comes first, so
    // the shared memory is set up once it is on screen rather than in the first turn of the event loop.
    QTimer::singleShot(250, this, [] { prepareScreenGrabs(QGuiApplication::screens()); });
}

QRect KaveloApplication::toastAnchor() const
{
    return toolbar.isVisible() ? toolbar.cardRect() : QRect();
}

void KaveloApplication::showWarningToast(QString const& text)
{
    KvToast::show(text, true, toastAnchor());
}

void KaveloApplication::take(bool region)
{
    if (captureBusy || modalDialog || !ensureScreenCapturePermission())
        return;
    startSessionOnCursorScreen([this, region](QPointer<QScreen> screen) { continueTake(screen, region); });
}

int KaveloApplication::ownWindowsSettleMs() const
{
    return captureSettleMs(!hiddenWindows.isEmpty(), trayMenuClosed.isValid() ? trayMenuClosed.elapsed() : -1);
}

void KaveloApplication::startSessionOnCursorScreen(std::function<void(QPointer<QScreen>)> next)
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    captureBusy = true;
    hideOwnWindows();
    QTimer::singleShot(ownWindowsSettleMs(), this, [next = std::move(next), target = QPointer<QScreen>(screen)] { next(target); });
}

bool KaveloApplication::snapshotSessionScreen(QPointer<QScreen> const& screen, DesktopSnapshot& snapshot)
{
    if (!screen) {
        restoreOwnWindows();
        showWarningToast(KaveloI18n::tr("Main", "显示器已断开，请重试。"));
        return false;
    }
    snapshot = captureDesktop({screen.data()});
    if (snapshot.pixmap.isNull()) {
        restoreOwnWindows();
        showWarningToast(snapshot.error);
        return false;
    }
    return true;
}

void KaveloApplication::continueTake(QPointer<QScreen> screen, bool region)
{
    DesktopSnapshot snapshot;
    if (!snapshotSessionScreen(screen, snapshot))
        return;
    if (!region) {
        Usage::instance().track(QStringLiteral("shot"), QStringLiteral("full"), 1);
        launchEditor(snapshot, QRect(0, 0, snapshot.geometry.width(), snapshot.geometry.height()));
        return;
    }
    SelectionOptions options;
    options.smartSelection = true;
    options.windows = windowTargetsIn(snapshot.geometry);
    auto onSelected = [this, frozen = snapshot](QRect selection) {
        Usage::instance().track(QStringLiteral("shot"), QStringLiteral("region"), 1);
        launchEditor(frozen, selection);
    };
    auto* overlay = new SelectionOverlay(std::move(snapshot), std::move(onSelected), std::move(options));
    currentCaptureWindow = overlay;
    connect(overlay, &QObject::destroyed, this, [this](QObject* gone) { onSelectionOverlayDestroyed(gone); });
}

void KaveloApplication::onSelectionOverlayDestroyed(QObject* overlay)
{
    // A QPointer still reads non-null inside the destroyed handler: compare addresses.
    if (currentCaptureWindow && static_cast<QObject*>(currentCaptureWindow.data()) != overlay)
        return;
    restoreOwnWindows();
}

void KaveloApplication::launchEditor(DesktopSnapshot const& snapshot, QRect const& selection)
{
    if (snapshot.pixmap.isNull() || selection.width() <= 1 || selection.height() <= 1) {
        restoreOwnWindows();
        showWarningToast(KaveloI18n::tr("Main", "截图范围为空，请重新选择。"));
        return;
    }
    settings.store.sync();
    auto* editor = new CaptureEditor(
        snapshot.screen, snapshot.pixmap, selection, [](QPixmap const&) {},
        [this](QPixmap const& image) { onCaptureFinished(image); },
        settings.saveDirectory(), settings.annotationColor(), settings.brushSize(), settings.textFont(),
        settings.textSize(), settings.textBold(), snapshot.geometry);
    editor->setWindowTitle(KaveloI18n::tr("Main", "Kavelo · 标注截图"));
    currentCaptureWindow = editor;
    connect(editor, &QObject::destroyed, this, [this] { restoreOwnWindows(); });
}

void KaveloApplication::onCaptureFinished(QPixmap const& image)
{
    // Beyond the import limit (a long scrolling capture exported from the large-image window) the
    // pixels are not held for the rest of the run, as for the newest history file at start: the
    // history keeps the capture.
    setLatestCapture(isImportableSize(image.size()) ? image : QPixmap());
    if (history.add(image).isEmpty() && !history.lastError().isEmpty())
        showWarningToast(history.lastError());
}

void KaveloApplication::openImageEditor(QImage const& image, QString const& name)
{
    if (image.isNull() || captureBusy || modalDialog)
        return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Another settings object may have written the save folder since.
    settings.store.sync();
    auto* window = new LongResultWindow(image, screen, settings.saveDirectory(),
                                        [this](QPixmap const& exported) { onCaptureFinished(exported); }, name);
    importer.attachTo(window);
}

void KaveloApplication::setLatestCapture(QPixmap const& image)
{
    latestCapture = image;
    latestCaptureFile.clear();
    setAvailableLatestCapture(image.isNull() ? QSize() : image.size());
}

void KaveloApplication::setAvailableLatestCapture(QSize const& size)
{
    const bool available = size.isValid() && !size.isEmpty();
    if (toolbar.copyLatestButton)
        toolbar.copyLatestButton->setEnabled(available);
    if (toolbar.saveLatestButton)
        toolbar.saveLatestButton->setEnabled(available);
    if (copyLatestAction)
        copyLatestAction->setEnabled(available);
    if (saveLatestAction)
        saveLatestAction->setEnabled(available);
    toolbar.setLastCaptureSize(available ? size : QSize());
}

void KaveloApplication::hideOwnWindows()
{
    hiddenWindows.clear();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        if (!widget->isVisible() || type == Qt::Popup || type == Qt::ToolTip || isTrayIconWindow(widget))
            continue;
        hiddenWindows.append(widget);
        widget->hide();
    }
}

void KaveloApplication::restoreOwnWindows()
{
    currentCaptureWindow = nullptr;
    captureBusy = false;
    const QList<QPointer<QWidget>> windows = std::exchange(hiddenWindows, {});
    for (QPointer<QWidget> const& window : windows) {
        if (window)
            window->show();
    }
}

void KaveloApplication::bringActiveWindowToFront()
{
    if (captureBusy && !currentCaptureWindow && !modalDialog)
        return;
    QWidget* target = modalDialog ? modalDialog.data() : currentCaptureWindow.data();
    if (!target) {
        toolbar.showAndActivate();
        return;
    }
    target->showNormal();
    target->raise();
    target->activateWindow();
}

void KaveloApplication::hideToTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QCoreApplication::exit(0);
        return;
    }
    // A tray that appeared after start has no icon of ours yet: never leave the user without a way back.
    if (!trayIcon.isVisible())
        trayIcon.show();
    toolbar.hide();
}

void KaveloApplication::requestQuit()
{
    // A recording is stopped first (discarded before its first frame); its finish handler quits.
    RecordingModuleInterface const* recording = RecordingModule::loaded();
    if (recording && recording->isRecordingWindow(currentCaptureWindow.data())) {
        quitAfterRecording = true;
        recording->stopForQuit(currentCaptureWindow.data());
        return;
    }
    // Not quit(): it first asks every visible window to close, and the toolbar answers a close
    // request by hiding to the tray, which cancels the quit. Leaving the event loop cannot be refused.
    QCoreApplication::exit(0);
}

void KaveloApplication::showHotkeyError()
{
    showWarningToast(hotkey.lastError());
}

void KaveloApplication::openHistory()
{
    if (captureBusy || modalDialog) {
        bringActiveWindowToFront();
        return;
    }
    QPixmap toAnnotate;
    {
        HistoryDialog dialog(
            &history, &settings,
            [this](QPixmap const& image) {
                QGuiApplication::clipboard()->setPixmap(image);
                // Beyond the import limit (a long scrolling capture) it stays on the clipboard only,
                // rather than being held as the latest capture for the rest of the run.
                if (isImportableSize(image.size()))
                    setLatestCapture(image);
            },
            [](QPixmap const& image) { new PinWindow(image); }, &toolbar,
            [&toAnnotate](QPixmap const& image) { toAnnotate = image; });
        modalDialog = &dialog;
        dialog.exec();
    }
    // Only now is the dialog gone: while it lives the gate would refuse the editor.
    if (!toAnnotate.isNull())
        openImageEditor(toAnnotate.toImage(), KaveloI18n::tr("Main", "历史截图"));
}

void KaveloApplication::openImageForAnnotation(QWidget* parent)
{
    if (captureBusy || modalDialog)
        return;
    const QString startFolder = settings.store.value(QStringLiteral("imageImportDirectory"), settings.saveDirectory()).toString();
    QString chosen;
    {
        QFileDialog dialog(parent, KaveloI18n::tr("Main", "打开图片并标注"), startFolder, imageFileDialogFilter());
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        keepDialogReadable(&dialog);
        modalDialog = &dialog;
        if (dialog.exec() != QDialog::Accepted)
            return;
        chosen = dialog.selectedFiles().value(0);
    }
    // The dialog is gone, so the gate lets the import through.
    if (chosen.isEmpty())
        return;
    importer.importFile(chosen, [this, folder = QFileInfo(chosen).absolutePath()](bool loaded) {
        if (!loaded)
            return;
        settings.store.setValue(QStringLiteral("imageImportDirectory"), folder);
        settings.store.sync();
    });
}

void KaveloApplication::pasteImageFromClipboard()
{
    importer.importClipboard();
}
