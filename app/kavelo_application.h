#pragma once

#include "app/app_settings.h"
#include "app/global_hotkey.h"
#include "app/history_store.h"
#include "app/image_importer.h"
#include "app/toolbar_window.h"
#include "app/update_service.h"
#include "capture/desktop_snapshot.h"
#include "capture/window_capture.h"
#include "platform/keyboard_hold.h"

#include <QElapsedTimer>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QImage;
class QScreen;
struct DesktopSnapshot;

// How long a capture waits before its snapshot: long enough for the windows it hid, or for the tray
// menu that closed sinceTrayMenuClosedMs ago (negative: not recently), to leave the screen.
int captureSettleMs(bool hidOwnWindows, qint64 sinceTrayMenuClosedMs);

// The program's central object: owns the long-lived components and the capture session.
class KaveloApplication : public QObject {
public:
    explicit KaveloApplication(QString const& dataDirectory);
    ~KaveloApplication() override;

    void start(bool show);

    // Capture entries.
    void take(bool region);
    void takeWindow();
    void launchEditor(DesktopSnapshot const& snapshot, QRect const& selection);
    void onCaptureFinished(QPixmap const& image);
    // Scrolling capture.
    void takeLong();
    void beginLongCapture(DesktopSnapshot const& snapshot, QScreen* screen, QRect const& selection);
    void finishLongCapture(QImage const& image, QScreen* screen);
    void setLatestCapture(QPixmap const& image);
    // Opens an imported, pasted or history image in a new large-image annotation window.
    void openImageEditor(QImage const& image, QString const& name);

    // Session operations used by every capture flow.
    void hideOwnWindows();
    void restoreOwnWindows();
    bool ensureScreenCapturePermission();

    void bringActiveWindowToFront();
    void hideToTray();
    void requestQuit();
    void showHotkeyError();

    // Tray and toolbar actions.
    void updateShortcutTexts();
    void copyLatestCapture();
    void saveLastCapture();

    // History and images from outside: files, the clipboard and drops.
    void openHistory();
    void openImageForAnnotation(QWidget* parent);
    void pasteImageFromClipboard();

    // Update check and settings.
    void onCheckUpdate();
    void showManualUpdateResult(UpdateService::Info const& info);
    void handleAutoUpdateResult(UpdateService::Info const& info);
    void applyUpdateInfo(UpdateService::Info const& info);
    void openSettings();

    // The anchor of the application's toasts: the toolbar card while the toolbar is visible.
    QRect toastAnchor() const;

    // Screen recording: one capture session from the region overlay through the recording window
    // to the preview, re-recordings included.
    void takeRecording();
    void beginRecording();
    void selectRecordingRegion(QPointer<QScreen> screen);
    void launchRecording(QScreen* screen, QRect const& region);
    QString recordingOutputPath();
    void onRecordingFinished(bool ok, QString const& path, QString const& message, QRect const& region,
                             QPointer<QScreen> screen);
    void relaunchRecording(QPointer<QScreen> screen, QRect const& region);
    void rememberSaveDirectory(QString const& path);
    void onRecordingOverlayDestroyed(QObject* overlay);
    void onRecordingWindowDestroyed(QObject* window);
    void onPreviewWindowDestroyed(QObject* window);

    AppSettings settings;
    HistoryStore history;
    UpdateService updateService;
    QString pendingUpdateVersion;
    QString pendingUpdateLink;
    ImageImporter importer;
    QString windowCaptureDiagnosticsPath;
    ToolbarWindow toolbar;
    QSystemTrayIcon trayIcon;
    QMenu trayMenu;
    GlobalHotkey hotkey;
    QAction* copyLatestAction = nullptr;
    QAction* saveLatestAction = nullptr;
    QAction* regionCaptureAction = nullptr;
    QAction* startToTrayAction = nullptr;
    QPixmap latestCapture;
    // The newest history file when it is the latest capture: decoded only once it is used, so a
    // huge file never holds up the start.
    QString latestCaptureFile;
    QPixmap const& loadedLatestCapture();
    // When the tray menu last closed: a capture started from it waits for the menu to leave the screen.
    QElapsedTimer trayMenuClosed;
    bool captureBusy = false;
    bool quitAfterRecording = false;
    bool permissionRequested = false;
    bool permissionExplained = false;
    QPointer<QWidget> currentCaptureWindow;
    // From the region's release until the recording window has the focus, keys are the recording
    // window's: Return pressed at once starts the run, however long the window takes to come.
    KeyboardHold recordingKeys;
    QPointer<QWidget> modalDialog;
    QList<QPointer<QWidget>> hiddenWindows;
    // The system calls of the window capture; tests replace them.
    WindowCapturePlatform windowCapture;

private:
    void continueTake(QPointer<QScreen> screen, bool region);
    void adoptNewestHistoryFile();
    int ownWindowsSettleMs() const;
    // The start every screen capture shares: marks the session busy, hides our windows and calls
    // NEXT with the screen under the cursor (else the primary one) once they have left the screen.
    void startSessionOnCursorScreen(std::function<void(QPointer<QScreen>)> next);
    // Freezes the session's screen; false (session ended, warning shown) when it is gone or fails.
    bool snapshotSessionScreen(QPointer<QScreen> const& screen, DesktopSnapshot& snapshot);
    void setAvailableLatestCapture(QSize const& size);
    void onSelectionOverlayDestroyed(QObject* overlay);
    void continueTakeLong(QPointer<QScreen> screen);
    void onLongSessionDestroyed(QObject* session);
    void onLongOverlayDestroyed(QObject* overlay);
    void setUpTray(ToolbarActions const& actions);
    ToolbarActions makeToolbarActions();
    void showWarningToast(QString const& text);
    WindowActivationState checkWindowActivation(WindowCandidate const& entry) const;
    void finishWindowActivation(WindowCandidate const& entry, WindowActivationWaiter* waiter, WindowActivationState state);
    void captureActivatedWindow(WindowCandidate const& entry, int attempt);
    void failWindowCapture(WindowCandidate const& entry, QString const& stage, QString const& message,
                           WindowCaptureResult const* result);
};
