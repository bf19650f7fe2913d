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

// How far Qt's network thread may read ahead of this thread into one answer. Unbounded, it read as
// fast as the server wrote: while this thread was held up elsewhere (a paste waiting on a hung
// clipboard owner) an endless answer queued gigabytes before the size check below could run.
constexpr qint64 kReadAheadBytes = 64 * 1024;

// What has arrived of one answer. It is taken out of the reply as it comes: only what is taken out
// makes room for the network thread to read more.
using Received = std::shared_ptr<QByteArray>;

// Ends the request after `milliseconds`, or as soon as more than `maxBytes` of its answer have come:
// kept whole until the time-out, an endless answer took gigabytes. (Progress signals are throttled
// and may come only after the end: each arriving piece is checked instead.)
Received bound(QNetworkReply* reply, int milliseconds, qint64 maxBytes)
{
    reply->setReadBufferSize(kReadAheadBytes);
    // A request with a body (the usage report's POST) starts only on the next turn of the event loop,
    // and Qt passes a limit set before that start to no one: the answer was read ahead without
    // bound, and an endless one filled the memory. Set again once the request has started (posted
    // after the start, so it runs after it).
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReadAheadBytes); }, Qt::QueuedConnection);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(milliseconds);
    auto received = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, received] {
        received->append(reply->read(maxBytes + 1 - received->size()));
        if (received->size() > maxBytes) {
            received->clear();
            reply->abort();
        }
    });
    return received;
}

ServiceAnswer answerOf(QNetworkReply* reply, QByteArray received, qint64 maxBytes)
{
    ServiceAnswer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    answer.status = status.isValid() ? status.toInt() : 0;
    // An aborted reply is closed: what came before the abort is not an answer.
    if (reply->isOpen()) {
        received.append(reply->read(maxBytes + 1 - received.size()));
        if (received.size() <= maxBytes)
            answer.body = received;
    }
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
    const Received received = bound(reply, timeoutMs, maxBytes);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, received, maxBytes, done = std::move(done)] {
        const ServiceAnswer answer = answerOf(reply, *received, maxBytes);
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
