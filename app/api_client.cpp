#include "app/api_client.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

ApiClient& ApiClient::instance()
{
    static ApiClient client;
    return client;
}

ApiClient::~ApiClient() = default;

QNetworkAccessManager* ApiClient::network()
{
    if (!manager && QCoreApplication::instance()) {
        manager = std::make_unique<QNetworkAccessManager>();
        // The manager's network thread must stop while Qt still runs: a static destroyed after
        // the application object would tear it down in a half-gone Qt.
        qAddPostRoutine([] { instance().manager.reset(); });
    }
    return manager.get();
}

QString ApiClient::baseUrl()
{
    const QString configured = qEnvironmentVariable("KAVELO_API_BASE").trimmed();
    return configured.isEmpty() ? QStringLiteral(KAVELO_DEFAULT_API_BASE) : configured;
}

QUrl ApiClient::url(QString const& path)
{
    const QString separator = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return QUrl(baseUrl() + separator + path, QUrl::TolerantMode);
}

void ApiClient::get(QString const& path, Callback callback)
{
    QNetworkAccessManager* manager = network();
    if (!manager) {
        // Only after the application object is gone: nothing can be sent any more.
        if (callback)
            callback(Reply {});
        return;
    }
    QNetworkRequest request(url(path));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    watchReply(manager->get(request), std::move(callback));
}

void ApiClient::watchReply(QNetworkReply* reply, Callback callback)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(timeoutMs);
    capReplySize(reply);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, callback = std::move(callback)] { parseReply(reply, callback); });
}

void ApiClient::capReplySize(QNetworkReply* reply)
{
    // Buffered whole until the time-out, an endless body took gigabytes. (Progress signals are
    // throttled and may come only after the end: each arriving piece is checked instead.)
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxReplyBytes)
            reply->abort();
    });
}

void ApiClient::parseReply(QNetworkReply* reply, Callback const& callback)
{
    Reply result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : 0;
    result.ok = result.status > 0;

    // An aborted reply is closed: there is no body to read.
    const bool readable = reply->isOpen() && reply->bytesAvailable() <= kMaxReplyBytes;
    const QJsonObject body = readable ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
    if (!body.isEmpty() && body.contains(QLatin1String("ok"))) {
        if (body.value(QLatin1String("ok")).toBool(false)) {
            result.data = body.value(QLatin1String("data")).toObject();
        } else {
            const QJsonObject error = body.value(QLatin1String("error")).toObject();
            result.code = error.value(QLatin1String("code")).toString();
            result.message = error.value(QLatin1String("message")).toString();
        }
    }
    if (result.message.isEmpty() && result.ok) {
        result.message = reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                   : QStringLiteral("HTTP %1").arg(result.status);
    }
    reply->deleteLater();
    if (callback)
        callback(result);
}
