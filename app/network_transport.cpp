// The network module's side: every use of Qt Network in the program.
#include "app/network_module.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

std::unique_ptr<QNetworkAccessManager> manager;

QNetworkAccessManager* network()
{
    if (!manager && QCoreApplication::instance()) {
        manager = std::make_unique<QNetworkAccessManager>();
        // The manager's network thread must stop while Qt still runs: a static destroyed after the
        // application object would tear it down in a half-gone Qt.
        qAddPostRoutine([] { manager.reset(); });
    }
    return manager.get();
}

// Ends the request after `milliseconds`, or as soon as more than `maxBytes` of its answer wait
// unread: buffered whole until the time-out, an endless answer took gigabytes. (Progress signals
// are throttled and may come only after the end: each arriving piece is checked instead.)
void bound(QNetworkReply* reply, int milliseconds, qint64 maxBytes)
{
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(milliseconds);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes)
            reply->abort();
    });
}

ServiceAnswer answerOf(QNetworkReply* reply, qint64 maxBytes)
{
    ServiceAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    // An aborted reply is closed: there is no body to read.
    if (reply->isOpen() && reply->bytesAvailable() <= maxBytes)
        answer.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        answer.errorText = reply->errorString();
    return answer;
}

void get(QUrl const& url, int timeoutMs, qint64 maxBytes, ServiceAnswerCallback done)
{
    QNetworkAccessManager* sender = network();
    if (!sender) {
        // Only after the application object is gone: nothing can be sent any more.
        if (done)
            done(ServiceAnswer {});
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = sender->get(request);
    bound(reply, timeoutMs, maxBytes);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, maxBytes, done = std::move(done)] {
        const ServiceAnswer answer = answerOf(reply, maxBytes);
        reply->deleteLater();
        if (done)
            done(answer);
    });
}

QObject* postJson(QUrl const& url, QByteArray const& body, int abortAfterMs, qint64 maxBytes)
{
    QNetworkAccessManager* sender = network();
    if (!sender)
        return nullptr;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = sender->post(request, body);
    bound(reply, abortAfterMs, maxBytes);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}

}

extern "C" Q_DECL_EXPORT NetworkModuleInterface const* kavelo_network_module()
{
    static const NetworkModuleInterface functions {get, postJson};
    return &functions;
}

extern "C" Q_DECL_EXPORT const char* kavelo_network_module_identity()
{
    static const QByteArray identity = KAVELO_NETWORK_MODULE_IDENTITY + QByteArray::number(qulonglong(sizeof(NetworkModuleInterface)));
    return identity.constData();
}
