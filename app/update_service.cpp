/*
 * Asks the service for the latest release, compares it with the running version and hands the
 * outcome to a callback. check() applies the throttle and sends the request; handleReply() turns
 * the JSON into an Info, stores the time of a usable answer and calls back. The next unforced
 * check() reads that stored time, so the throttle outlasts a restart. scheduleAutoChecks() drives
 * check() from timers. The free functions parse versions, choose the language of the notes and let
 * only http and https links with a host through to the browser.
 */
#include "app/update_service.h"

#include "app/kavelo_i18n.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QSettings>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

const QString kLastCheckKey = QStringLiteral("update/lastCheckAt");
const QString kRunningVersion = QStringLiteral(KAVELO_VERSION);

// A service answer is shown in toasts, menus and message boxes: a version of thousands of
// characters made a toast taller than the screen, and a megabyte of notes froze the dialog.
constexpr qsizetype kMaxVersionChars = 32;
constexpr qsizetype kMaxNotesChars = 4000;

// The limit includes the ellipsis: with maxChars 32, a text of 40 characters keeps its first 31
// and gains U+2026.
QString elided(QString const& text, qsizetype maxChars)
{
    return text.size() <= maxChars ? text : text.left(maxChars - 1) + QChar(0x2026);
}

int leadingNumber(QStringView part)
{
    qint64 value = 0;
    qsizetype digits = 0;
    for (QChar c : part) {
        if (!c.isDigit())
            break;
        value = value * 10 + c.digitValue();
        // Tested after each digit, so the qint64 cannot overflow however long the run of digits
        // is. A number too large for int counts as 0: "99999999999" gives 0, not the largest int.
        if (value > std::numeric_limits<int>::max())
            return 0;
        ++digits;
    }
    return digits == 0 ? 0 : int(value);
}

}

UpdateService::UpdateService(QSettings* settings)
    : currentSeconds([] { return QDateTime::currentSecsSinceEpoch(); })
    , settings(settings)
{
}

QString UpdateService::requestPath()
{
    return QStringLiteral("/app/latest?platform=%1&current=%2")
        .arg(QStringLiteral("linux-") + QSysInfo::currentCpuArchitecture(), kRunningVersion);
}

qint64 UpdateService::lastCheckAt() const
{
    return settings->value(kLastCheckKey, 0).toLongLong();
}

void UpdateService::check(bool force, Callback callback)
{
    const qint64 now = currentSeconds();
    if (!force) {
        // A missing key reads as 0, which counts as never checked. With an answer stored an hour
        // ago, 3600 < 21600 ends the check here; after seven hours, 25200 lets it go on.
        const qint64 last = lastCheckAt();
        // A stored time in the future (a clock set back) does not hold checks off.
        if (last > 0 && last < now && now - last < kThrottleSeconds)
            return;
    }
    checking = true;
    // The token is captured weakly, since a shared copy would keep it alive and it would never
    // expire. It is tested before the captured this is used, which may point to a destroyed
    // service by then.
    ApiClient::instance().get(requestPath(),
                              [this, alive = std::weak_ptr<int>(lifetime), callback = std::move(callback)](
                                  ApiClient::Reply const& reply) {
                                  if (!alive.expired())
                                      handleReply(reply, callback);
                              });
}

void UpdateService::handleReply(ApiClient::Reply const& reply, Callback const& callback)
{
    // Cleared for failed replies too, and before the callback runs, so isChecking() is already
    // false there.
    checking = false;
    Info info;
    // If any of these conditions fails, info keeps its defaults with ok false, and the callback
    // still gets it.
    const bool usable = reply.ok && reply.status >= 200 && reply.status <= 299 && !reply.data.isEmpty();
    if (usable) {
        QJsonObject const& data = reply.data;
        info.ok = true;
        info.version = elided(data.value(QLatin1String("version")).toString(), kMaxVersionChars);
        info.minSupported = data.value(QLatin1String("minSupported")).toString();
        info.url = data.value(QLatin1String("url")).toString();
        info.sha256 = data.value(QLatin1String("sha256")).toString();
        info.downloadPage = data.value(QLatin1String("downloadPage")).toString();
        info.publishedAt = qint64(data.value(QLatin1String("publishedAt")).toDouble());
        info.notes = elided(pickLocalizedNotes(data.value(QLatin1String("notes")).toObject()), kMaxNotesChars);
        if (!info.version.isEmpty()) {
            info.updateAvailable = isNewerVersion(info.version, kRunningVersion);
            // A minimum above the running version counts only when there is also a newer version
            // to move to.
            info.belowMinimum = info.updateAvailable && !info.minSupported.isEmpty()
                && isNewerVersion(info.minSupported, kRunningVersion);
        }
        // Only a usable answer moves the stored time, so after a failure the next hourly tick may
        // ask again.
        settings->setValue(kLastCheckKey, currentSeconds());
        settings->sync();
    }
    if (callback)
        callback(info);
}

void UpdateService::scheduleAutoChecks(UpdateService* service, Callback callback)
{
    // The timers live as long as Qt; a service destroyed before them is no longer called.
    auto run = [service, alive = std::weak_ptr<int>(service->lifetime), callback] {
        if (!alive.expired())
            service->check(false, callback);
    };
    // The application is both parent and context of the timers, so it must exist before this is
    // called.
    QCoreApplication* app = QCoreApplication::instance();
    auto* first = new QTimer(app);
    first->setSingleShot(true);
    QObject::connect(first, &QTimer::timeout, app, [first, run] {
        first->deleteLater();
        run();
    });
    first->start(kFirstCheckDelayMs);
    // Ticks within the throttle send nothing. If the first check is answered just after 10 s, the
    // tick at 6 h finds slightly less than 21600 s elapsed and is dropped, and the one at 7 h asks
    // again.
    auto* hourly = new QTimer(app);
    QObject::connect(hourly, &QTimer::timeout, app, run);
    hourly->start(kCheckIntervalMs);
}

QList<int> parseVersion(QString const& version)
{
    QList<int> numbers;
    // Empty parts are kept, so positions do not shift: "1..2" gives 1, 0, 2.
    for (QStringView part : QStringView(version).trimmed().split(QLatin1Char('.')))
        numbers.append(leadingNumber(part));
    return numbers;
}

bool isNewerVersion(QString const& a, QString const& b)
{
    const QList<int> left = parseVersion(a);
    const QList<int> right = parseVersion(b);
    // The first differing part decides: 1.10 is newer than 1.9 because 10 > 9, though plain text
    // order says otherwise. 1.2 and 1.2.0 are equal, so neither is newer.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = left.value(i, 0);
        const int y = right.value(i, 0);
        if (x != y)
            return x > y;
    }
    return false;
}

QString pickLocalizedNotes(QJsonObject const& notes, QString const& localeName)
{
    if (notes.isEmpty())
        return {};
    QString name = localeName;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    // Keys in order of preference: "de_DE" becomes "de-DE", followed by "en" and "zh-CN". An entry
    // that is missing or not a string reads as empty and passes the turn to the next key.
    QStringList keys;
    if (name.startsWith(QLatin1String("zh")))
        keys << QStringLiteral("zh-CN") << QStringLiteral("zh-TW");
    else if (name.startsWith(QLatin1String("en")))
        keys << QStringLiteral("en");
    else
        keys << name;
    keys << QStringLiteral("en") << QStringLiteral("zh-CN");
    for (QString const& key : keys) {
        const QString text = notes.value(key).toString();
        if (!text.isEmpty())
            return text;
    }
    // The early return for empty notes is what makes begin() valid here.
    return notes.begin().value().toString();
}

bool isWebLink(QString const& link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString updateDownloadLink(UpdateService::Info const& info)
{
    for (QString const& link : {info.url, info.downloadPage}) {
        if (isWebLink(link))
            return link;
        // The server's text is not echoed into the log.
        if (!link.isEmpty())
            qWarning("Update: ignored a download link that is not an http or https address");
    }
    return {};
}

bool hasOnlyRefusedLinks(UpdateService::Info const& info)
{
    // An update that came with no link at all is not a refusal, hence the test for at least one
    // that is not empty.
    return info.updateAvailable && (!info.url.isEmpty() || !info.downloadPage.isEmpty()) && !isWebLink(info.url)
        && !isWebLink(info.downloadPage);
}

QString refusedLinkText(QString const& version)
{
    return KaveloI18n::tr("Update", "Kavelo %1 已发布，但下载地址不是 http 或 https 网址，已拒绝打开。").arg(version);
}

void openWebLink(QString const& link)
{
    // Tested here again, so the rule holds whatever the caller checked before.
    if (!isWebLink(link)) {
        qWarning("Update: refused to open a link that is not an http or https address");
        return;
    }
    QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
}
