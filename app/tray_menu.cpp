#include "app/kavelo_application.h"

#include "app/kavelo_i18n.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>

QIcon makeAppIcon()
{
    QIcon icon;
    const QPixmap logo(QStringLiteral(":/icons/kavelo.png"));
    for (int size : {16, 24, 32, 48, 64}) {
        for (qreal ratio : {1.0, 2.0}) {
            QPixmap scaled = logo.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(ratio);
            icon.addPixmap(scaled);
        }
    }
    return icon;
}

void KaveloApplication::setUpTray()
{
    trayIcon.setIcon(makeAppIcon());
    auto add = [this](char const* text, auto handler) {
        QAction* action = trayMenu.addAction(KaveloI18n::tr("TrayMenu", text));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    add("显示工具条", [this] { bringActiveWindowToFront(); });
    trayMenu.addSeparator();
    regionCaptureAction = add("区域截图", [this] { take(true); });
    add("全屏截图", [this] { take(false); });
    trayMenu.addSeparator();
    copyLatestAction = add("复制最近截图", [this] { copyLatestCapture(); });
    saveLatestAction = add("保存最近截图", [this] { saveLastCapture(); });
    trayMenu.addSeparator();
    add("退出 Kavelo", [this] { requestQuit(); });
    trayIcon.setContextMenu(&trayMenu);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon.show();
    connect(&trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            bringActiveWindowToFront();
    });
}

ToolbarActions KaveloApplication::makeToolbarActions()
{
    ToolbarActions actions;
    actions.onRegionCapture = [this] { take(true); };
    actions.onFullScreenCapture = [this] { take(false); };
    actions.onWindowCapture = [this] { takeWindow(); };
    actions.onCopyLatest = [this] { copyLatestCapture(); };
    actions.onSaveLatest = [this] { saveLastCapture(); };
    actions.onHideToTray = [this] { hideToTray(); };
    actions.onQuit = [this] { requestQuit(); };
    return actions;
}

void KaveloApplication::updateShortcutTexts()
{
    const QString text = settings.shortcut().toString(QKeySequence::NativeText);
    const bool registered = hotkey.isRegistered();
    if (regionCaptureAction) {
        regionCaptureAction->setText(KaveloI18n::tr("TrayMenu", "区域截图  %1%2")
                                         .arg(text, registered ? QString() : KaveloI18n::tr("TrayMenu", "（未启用）")));
    }
    toolbar.setShortcutText(text);
    trayIcon.setToolTip(registered ? KaveloI18n::tr("TrayMenu", "Kavelo · 截图 %1").arg(text)
                                   : KaveloI18n::tr("TrayMenu", "Kavelo · 快捷键未启用，请打开设置"));
}

void KaveloApplication::copyLatestCapture()
{
    if (!latestCapture.isNull())
        QGuiApplication::clipboard()->setPixmap(latestCapture);
}

void KaveloApplication::saveLastCapture() { }

void KaveloApplication::pasteImageFromClipboard() { }

void KaveloApplication::openImageForAnnotation(QWidget*) { }

void KaveloApplication::openHistory() { }

void KaveloApplication::openSettings() { }
