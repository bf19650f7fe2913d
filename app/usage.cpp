#include "app/usage.h"

#include "app/api_client.h"
#include "app/app_settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

QNetworkAccessManager* Usage::network()
{
    if (!manager && QCoreApplication::instance()) {
        manager = std::make_unique<QNetworkAccessManager>();
        // Stopped with Qt, not left running into the process's exit.
        qAddPostRoutine([] { instance().manager.reset(); });
    }
    return manager.get();
}

QNetworkReply* Usage::track(QString const& event, QString const& kind, int hits)
{
    if (!valid(event) || (!kind.isEmpty() && !valid(kind)))
        return nullptr;
    QNetworkAccessManager* sender = network();
    if (!sender)
        return nullptr;
    QNetworkRequest request(QUrl(ApiClient::baseUrl() + QStringLiteral("/track")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = sender->post(request, reportBody(deviceId(), event, kind, hits));
    auto* abortTimer = new QTimer(reply);
    abortTimer->setSingleShot(true);
    QObject::connect(abortTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    abortTimer->start(abortAfterMs);
    ApiClient::capReplySize(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}

QString Usage::storedDeviceId(QSettings& store)
{
    QString id = store.value(QStringLiteral("usage/deviceId")).toString();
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
    lastDailyDay = day;
    track(event, QString(), 1);
}

void Usage::startSession()
{
    trackOncePerDay(QStringLiteral("launch"));
    timer.start(kDayCheckIntervalMs);
}
