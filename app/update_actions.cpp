/*
 * Turns the answers of update checks into toasts, the toolbar's update state and opened links. A
 * check by hand reports a failure, while an automatic one stays silent about it. Both handlers
 * call applyUpdateInfo() first, because it sets the pendingUpdateLink that is read afterwards.
 */
#include "app/kavelo_application.h"

#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"

namespace {

const QString kInstalledVersion = QStringLiteral(KAVELO_VERSION);
const QString kNotifiedVersionKey = QStringLiteral("update/notifiedVersion");

}

void KaveloApplication::onCheckUpdate()
{
    // A link left by an earlier answer is opened at once, without a new request.
    if (!pendingUpdateLink.isEmpty()) {
        openWebLink(pendingUpdateLink);
        return;
    }
    if (updateService.isChecking()) {
        KvToast::show(KaveloI18n::tr("Update", "正在检查更新，请稍候…"), false, toastAnchor());
        return;
    }
    // Forced, because a check stopped by the throttle never calls back and the user's click would
    // go unanswered.
    updateService.check(true, [this](UpdateService::Info const& info) { showManualUpdateResult(info); });
}

void KaveloApplication::showManualUpdateResult(UpdateService::Info const& info)
{
    if (!info.ok) {
        showWarningToast(KaveloI18n::tr("Update", "检查更新失败，请检查网络后重试。"));
        return;
    }
    applyUpdateInfo(info);
    if (info.updateAvailable) {
        if (!pendingUpdateLink.isEmpty())
            openWebLink(pendingUpdateLink);
        else if (hasOnlyRefusedLinks(info))
            showWarningToast(refusedLinkText(info.version));
        return;
    }
    KvToast::show(KaveloI18n::tr("Update", "当前已是最新版本（%1）。").arg(kInstalledVersion), false, toastAnchor());
}

void KaveloApplication::handleAutoUpdateResult(UpdateService::Info const& info)
{
    if (!info.ok)
        return;
    applyUpdateInfo(info);
    // The version last announced gets no second toast, even after a restart. The toolbar has
    // already been updated above.
    if (!info.updateAvailable || settings.store.value(kNotifiedVersionKey).toString() == info.version)
        return;
    settings.store.setValue(kNotifiedVersionKey, info.version);
    settings.store.sync();
    if (hasOnlyRefusedLinks(info)) {
        showWarningToast(refusedLinkText(info.version));
        return;
    }
    const QString text = info.belowMinimum ? KaveloI18n::tr("Update", "Kavelo %1 已发布，建议尽快更新。")
                                           : KaveloI18n::tr("Update", "Kavelo %1 已发布，可在菜单里检查更新。");
    KvToast::show(text.arg(info.version), false, toastAnchor());
}

void KaveloApplication::applyUpdateInfo(UpdateService::Info const& info)
{
    if (info.updateAvailable && !info.version.isEmpty()) {
        pendingUpdateVersion = info.version;
        pendingUpdateLink = updateDownloadLink(info);
    } else {
        // An answer without an update also removes what an earlier one left behind.
        pendingUpdateVersion.clear();
        pendingUpdateLink.clear();
    }
    toolbar.setAvailableUpdate(pendingUpdateVersion, !pendingUpdateLink.isEmpty());
}
