/*
 * Sends small usage reports and decides when the daily one is due. startSession() reports at once
 * and starts a timer whose ticks go through trackOncePerDay() to track(), which checks the names
 * and posts the JSON from reportBody().
 */
#include "app/usage.h"

#include "app/api_client.h"
#include "app/app_settings.h"
#include "app/network_module.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <algorithm>

namespace {

constexpr qsizetype kMinimumDeviceIdLength = 8;
constexpr qsizetype kMaximumOsLength = 16;

}

Usage& Usage::instance()
{
    // Never deleted, so its timer is not destroyed during static teardown, after the application
    // object has gone.
    static Usage* usage = new Usage;
    return *usage;
}

Usage::Usage()
{
    QObject::connect(&timer, &QTimer::timeout, [this] { trackOncePerDay(QStringLiteral("launch")); });
}

bool Usage::valid(QString const& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,23}$"));
    return pattern.match(name).hasMatch();
}

QByteArray Usage::reportBody(QString const& deviceId, QString const& event, QString const& kind, int hits)
{
    const QJsonObject body {
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("platform"), QStringLiteral("desktop")},
        {QStringLiteral("event"), event},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("version"), QStringLiteral(KAVELO_VERSION)},
        {QStringLiteral("os"), QSysInfo::productType().left(kMaximumOsLength)},
        {QStringLiteral("hits"), std::clamp(hits, 1, 100)},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QObject* Usage::track(QString const& event, QString const& kind, int hits)
{
    // An empty kind is allowed, an empty event is not. A bad name ends here, before a device id is
    // created.
    if (!valid(event) || (!kind.isEmpty() && !valid(kind)))
        return nullptr;
    NetworkModuleInterface const* network = NetworkModule::load(nullptr);
    if (!network)
        return nullptr;
    return network->postJson(QUrl(ApiClient::baseUrl() + QStringLiteral("/track")),
                             reportBody(deviceId(), event, kind, hits), abortAfterMs, ApiClient::kMaxReplyBytes);
}

QString Usage::storedDeviceId(QSettings& store)
{
    QString id = store.value(QStringLiteral("usage/deviceId")).toString();
    // A missing entry reads as an empty string, so this covers the first run too. The new id has
    // 36 characters and passes from then on.
    if (id.size() < kMinimumDeviceIdLength) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        store.setValue(QStringLiteral("usage/deviceId"), id);
        store.sync();
    }
    return id;
}

QString Usage::deviceId()
{
    if (deviceIdCache.isEmpty())
        deviceIdCache = storedDeviceId(*openKaveloSettings());
    return deviceIdCache;
}

void Usage::trackOncePerDay(QString const& event)
{
    const QString day = today().toString(Qt::ISODate);
    if (day == lastDailyDay)
        return;
    // Set whatever track() returns, so a report that could not be sent is not tried again that
    // day. The event name is not part of the test.
    lastDailyDay = day;
    track(event, QString(), 1);
}

void Usage::startSession()
{
    trackOncePerDay(QStringLiteral("launch"));
    // The timer first fires after 30 minutes, hence the direct call above. A program left running
    // past midnight reports the new day within about half an hour.
    timer.start(kDayCheckIntervalMs);
}
