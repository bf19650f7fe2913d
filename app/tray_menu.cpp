/*
 * Builds the tray menu and the set of actions behind it, and carries out the two entries that work
 * on the latest capture. makeToolbarActions() packs the application's operations into callbacks,
 * and setUpTray() hangs the ones it is given on menu items. updateShortcutTexts() writes the
 * current shortcut into the menu, the toolbar and the tooltip, through the pointer to the region
 * entry that setUpTray() stored. copyLatestCapture() and saveLastCapture() both ask
 * loadedLatestCapture() first and do nothing when it yields a null image.
 */
#include "app/kavelo_application.h"

#include "annotate/pin_window.h"
#include "annotate/png_file.h"
#include "app/glyph_icons.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

void KaveloApplication::setUpTray(ToolbarActions const& actions)
{
    trayIcon.setIcon(makeAppIcon());
    // Items share the toolbar's callbacks; one whose action is not available is shown disabled.
    auto add = [this](char const* text, std::function<void()> const& handler) {
        QAction* action = trayMenu.addAction(KaveloI18n::tr("TrayMenu", text));
        // Calling an empty std::function throws, so only a filled one is connected. The lambda
        // holds its own copy because the actions passed in may be gone by the time the item is
        // clicked.
        if (handler)
            connect(action, &QAction::triggered, this, [handler] { handler(); });
        else
            action->setEnabled(false);
        return action;
    };
    add("显示工具条", [this] { bringActiveWindowToFront(); });
    trayMenu.addSeparator();
    // Kept because updateShortcutTexts() rewrites this entry's text whenever it runs.
    regionCaptureAction = add("区域截图", actions.onRegionCapture);
    add("全屏截图", actions.onFullScreenCapture);
    add("窗口截图…", actions.onWindowCapture);
    trayMenu.addSeparator();
    add("长截图…", actions.onScrollingCapture);
    trayMenu.addSeparator();
    add("屏幕录制…", actions.onScreenRecording);
    trayMenu.addSeparator();
    add("打开图片并标注…", actions.onOpenImage);
    add("粘贴图片并标注", actions.onPasteImage);
    add("恢复贴图操作（关闭穿透和锁定）", actions.onRestorePins);
    add("截图历史…", actions.onOpenHistory);
    add("设置…", actions.onOpenSettings);
    startToTrayAction = trayMenu.addAction(KaveloI18n::tr("TrayMenu", "启动时隐藏到托盘"));
    startToTrayAction->setCheckable(true);
    // Set before toggled is connected, so showing the stored value does not write it back to the
    // settings.
    startToTrayAction->setChecked(settings.startToTray());
    connect(startToTrayAction, &QAction::toggled, this, [this](bool on) {
        settings.store.setValue(QStringLiteral("startToTray"), on);
        settings.store.sync();
    });
    trayMenu.addSeparator();
    copyLatestAction = add("复制最近截图", actions.onCopyLatest);
    saveLatestAction = add("保存最近截图", actions.onSaveLatest);
    trayMenu.addSeparator();
    add("退出 Kavelo", actions.onQuit);

    connect(&trayMenu, &QMenu::aboutToHide, this, [this] { trayMenuClosed.start(); });
    trayIcon.setContextMenu(&trayMenu);
    // Without a system tray the icon is not shown, but the menu and the signals are wired up all
    // the same.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon.show();
    connect(&trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as Context for the menu request, leave the windows alone.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringActiveWindowToFront();
    });
}

ToolbarActions KaveloApplication::makeToolbarActions()
{
    // Actions whose windows are not part of this build stay empty: their controls show disabled.
    ToolbarActions actions;
    actions.onRegionCapture = [this] { take(true); };
    actions.onFullScreenCapture = [this] { take(false); };
    actions.onWindowCapture = [this] { takeWindow(); };
    actions.onScrollingCapture = [this] { takeLong(); };
    actions.onScreenRecording = [this] { takeRecording(); };
    actions.onCopyLatest = [this] { copyLatestCapture(); };
    actions.onSaveLatest = [this] { saveLastCapture(); };
    actions.onHideToTray = [this] { hideToTray(); };
    actions.onQuit = [this] { requestQuit(); };
    actions.onRestorePins = [] { PinWindow::restoreAll(); };
    actions.onOpenHistory = [this] { openHistory(); };
    actions.onOpenImage = [this] { openImageForAnnotation(&toolbar); };
    actions.onPasteImage = [this] { pasteImageFromClipboard(); };
    actions.onOpenSettings = [this] { openSettings(); };
    actions.onCheckUpdates = [this] { onCheckUpdate(); };
    return actions;
}

void KaveloApplication::updateShortcutTexts()
{
    const QString text = settings.shortcut().toString(QKeySequence::NativeText);
    const bool registered = hotkey.isRegistered();
    // Null until setUpTray() has run; the toolbar and the tooltip are updated even then.
    if (regionCaptureAction) {
        // Both values go into one arg() call, which fills %1 and %2 in a single pass, so a percent
        // sign in the shortcut text is not taken for a placeholder.
        regionCaptureAction->setText(KaveloI18n::tr("TrayMenu", "区域截图  %1%2")
                                         .arg(text, registered ? QString() : KaveloI18n::tr("TrayMenu", "（未启用）")));
    }
    toolbar.setShortcutText(text);
    trayIcon.setToolTip(registered ? KaveloI18n::tr("TrayMenu", "Kavelo · 截图 %1").arg(text)
                                   : KaveloI18n::tr("TrayMenu", "Kavelo · 快捷键未启用，请打开设置"));
}

void KaveloApplication::copyLatestCapture()
{
    if (!loadedLatestCapture().isNull())
        QGuiApplication::clipboard()->setPixmap(latestCapture);
}

void KaveloApplication::saveLastCapture()
{
    // A running capture, an open modal dialog or a missing image ends the call before a dialog
    // appears.
    if (captureBusy || modalDialog || loadedLatestCapture().isNull())
        return;
    // Gives names like Kavelo-20250131-142530.png, which sort by time.
    const QString name = QStringLiteral("Kavelo-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    SaveFileDialog dialog(&toolbar, pngSaveRequest(KaveloI18n::tr("Main", "保存截图"), QDir(settings.saveDirectory()).filePath(name)));
    // Set before ask(), so the test at the top turns away a second save while this dialog is up.
    modalDialog = &dialog;
    const QString path = dialog.ask();
    if (path.isEmpty())
        return;
    // An empty string means the file was written; other text is the reason shown in the toast.
    const QString error = writePngFile(latestCapture.toImage(), path);
    if (!error.isEmpty()) {
        showWarningToast(KaveloI18n::tr("Main", "保存失败：%1").arg(error));
        return;
    }
    // Reached only after a successful write, so a cancelled or failed save keeps the previous
    // folder.
    setSaveDirectory(settings.store, QFileInfo(path).absolutePath());
    settings.store.sync();
}
