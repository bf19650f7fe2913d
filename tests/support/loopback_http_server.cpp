/*
 * Collects the bytes of each connection until they form a whole HTTP request, records it, then
 * answers with the stored response, with an endless body, or not at all. The server runs on
 * signals, so the thread that owns it has to be processing events for anything to be accepted or
 * answered. The threaded wrapper gives it an event loop of its own and creates, configures and
 * destroys it through blocking calls into that thread.
 */
#include "support/loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// A complete request in `buffer` (headers and Content-Length bytes of body), or false.
bool parseRequest(QByteArray const& buffer, LoopbackHttpServer::Request* request)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trims below
    // remove.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request->method = start.value(0);
    request->target = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request->headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric length counts as 0. With the blank line at offset 50 and a length
    // of 10, the request is complete at 50 + 4 + 10 = 64 bytes.
    const qsizetype length = request->headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    request->body = buffer.mid(headerEnd + 4, length);
    return true;
}

}

LoopbackHttpServer::LoopbackHttpServer()
{
    // Port 0 lets the system pick a free port, so the address is known only after this call.
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, [this] { accept(); });
}

QString LoopbackHttpServer::apiBase() const
{
    return QStringLiteral("http://127.0.0.1:%1/api/v1").arg(server.serverPort());
}

void LoopbackHttpServer::useAsApiBase() const
{
    qputenv("KAVELO_API_BASE", apiBase().toUtf8());
}

void LoopbackHttpServer::respond(int newStatus, QByteArray const& newBody)
{
    status = newStatus;
    body = newBody;
}

bool LoopbackHttpServer::waitForRequests(qsizetype count, int timeoutMs) const
{
    // The wait keeps processing events, so a server living on the calling thread can still receive
    // requests meanwhile.
    return QTest::qWaitFor([&] { return requests.size() >= count; }, timeoutMs);
}

void LoopbackHttpServer::accept()
{
    // One signal may stand for several waiting connections, hence the loop.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The buffer lives in the mutable closure: each connection has its own, kept from one read
        // to the next.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer = QByteArray()]() mutable {
            buffer += socket->readAll();
            Request request;
            if (!parseRequest(buffer, &request))
                return;
            buffer.clear();
            requests.append(request);
            // Tested after recording, so waitForRequests still counts unanswered requests, and
            // before the endless mode, so silence wins if both are set.
            if (silent)
                return;
            if (endless) {
                answerEndlessly(socket);
                return;
            }
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
            answer += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size());
            answer += "\r\nConnection: close\r\n\r\n" + body;
            socket->write(answer);
            // Closes only once the queued answer has been written.
            socket->disconnectFromHost();
        });
    }
}

void LoopbackHttpServer::answerEndlessly(QTcpSocket* socket)
{
    const bool chunked = framing == Framing::Chunked;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\n"
                  + (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "Connection: close\r\n\r\n");
    const QByteArray start = "{\"ok\":true,\"data\":{\"notes\":\"";
    const qsizetype chunkSize = chunked ? 1024 * 1024 : 64 * 1024;
    const QByteArray filler(chunkSize, 'x');
    auto frame = [chunked](QByteArray const& data) {
        // A chunk is its size in hex, then the data: 1 MiB goes out as "100000". The zero-size
        // chunk that would end the body is never sent.
        return chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n" : data;
    };
    socket->write(frame(start));
    const QByteArray piece = frame(filler);
    // Little is kept queued here: a test that measures the client's memory in this process counts it.
    auto more = [this, socket, piece, chunkSize] {
        // The limit is tested before each write, so the queue can exceed 256 KiB by up to one
        // piece. Each bytesWritten signal tops it up again.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024) {
            socket->write(piece);
            sent += chunkSize;
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    connect(socket, &QTcpSocket::disconnected, this, [this] { ++endlessClosed; });
    more();
}

LoopbackHttpServerThread::LoopbackHttpServerThread()
{
    anchor.moveToThread(&thread);
    thread.start();
    // Built inside the thread so that its sockets belong to that event loop.
    inServerThread([this] {
        server = std::make_unique<LoopbackHttpServer>();
        server->useAsApiBase();
    });
}

LoopbackHttpServerThread::~LoopbackHttpServerThread()
{
    // Must come before quit(): the call needs a running event loop, and the sockets must be
    // destroyed on their own thread.
    inServerThread([this] { server.reset(); });
    thread.quit();
    thread.wait();
}

void LoopbackHttpServerThread::setEndless(LoopbackHttpServer::Framing how)
{
    inServerThread([this, how] { server->setEndless(true, how); });
}

void LoopbackHttpServerThread::inServerThread(std::function<void()> const& work)
{
    // Blocks until the work is done, so calling this from the server thread itself would deadlock.
    QMetaObject::invokeMethod(&anchor, work, Qt::BlockingQueuedConnection);
}
