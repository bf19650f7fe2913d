/*
 * Decides whether a capture may go ahead under macOS's screen recording permission, and leads the
 * user towards granting it. The gate gets its system calls and its dialog as callbacks and its
 * progress as two flags passed by reference, so a later call skips the steps already taken.
 * Control runs from a silent check through one system request to one explanation, which may open
 * the settings. Only the silent check can yield true.
 */
#include "capture/screen_capture_permission.h"

#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"
#include "platform/screen_capture_access.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

bool isAppTranslocated()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.startsWith(QLatin1String("/Volumes/")) || path.contains(QLatin1String("/AppTranslocation/"));
}

bool confirmWarning(QWidget* parent, QString const& title, QString const& text, QString const& buttonText)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* accept = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(accept);
    styleMessageBox(box);
    box.exec();
    // Cancel, Escape and closing the box all leave another button or none here, so they count as a
    // refusal.
    return box.clickedButton() == accept;
}

bool runScreenCapturePermissionGate(bool& requested, bool& explained, ScreenCapturePermissionSteps const& steps)
{
    if (steps.preflight())
        return true;
    if (!requested) {
        requested = true;
        steps.request();
    }
    if (explained)
        return false;
    // Set before the box opens: its exec() runs a nested event loop, and a capture triggered
    // meanwhile must return false instead of stacking a second box.
    explained = true;
    const QString text = isAppTranslocated()
        ? KaveloI18n::tr("Main", "Kavelo 现在是从磁盘映像或临时路径里运行的，macOS 不会记住这种位置的授权，所以每次打开都会重新询问。\n\n请把 Kavelo 拖到「应用程序」文件夹，再从那里打开并授权。")
        : KaveloI18n::tr("Main", "Kavelo 需要「屏幕录制」权限才能截图和录屏。\n\n1. 在系统提示里点「允许」，或到「系统设置 → 隐私与安全性 → 屏幕录制」勾选 Kavelo；\n2. 授权后必须退出并重新打开 Kavelo 才会生效（macOS 只在启动时读取权限）。");
    if (steps.explain(QStringLiteral("Kavelo"), text, KaveloI18n::tr("Main", "打开系统设置")))
        steps.openSettings();
    // A grant made now only counts after a restart, as the text says.
    return false;
}

bool KaveloApplication::ensureScreenCapturePermission()
{
    const ScreenCapturePermissionSteps steps {
        kvMacPreflightScreenCaptureAccess,
        kvMacRequestScreenCaptureAccess,
        [this](QString const& title, QString const& text, QString const& button) { return confirmWarning(&toolbar, title, text, button); },
        kvMacOpenScreenCaptureSettings,
    };
    return runScreenCapturePermissionGate(permissionRequested, permissionExplained, steps);
}
