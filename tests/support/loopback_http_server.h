#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// A tiny HTTP/1.1 server on 127.0.0.1 that records every request and answers each with one fixed
// response, or not at all. Service tests point KAVELO_API_BASE at it.
class LoopbackHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();

    // "http://127.0.0.1:<port>/api/v1", also set as KAVELO_API_BASE.
    QString apiBase() const;
    void useAsApiBase() const;

    // The answer to every later request; a silent server reads requests and never answers.
    void respond(int status, QByteArray const& body);
    void setSilent(bool on) { silent = on; }
    // How an endless body is framed: no length, read until the connection closes; or chunks of
    // 1 MiB under "Transfer-Encoding: chunked", which Qt reads by another road.
    enum class Framing { Unframed, Chunked };
    // Answers with a body that never ends, written as fast as it is read; `sent` counts its bytes
    // (read from any thread: the server may run on a thread of its own).
    void setEndless(bool on, Framing how = Framing::Unframed)
    {
        endless = on;
        framing = how;
    }
    std::atomic<qint64> sent = 0;
    // Endless answers whose reader has hung up.
    std::atomic<int> endlessClosed = 0;

    // Waits until `count` requests have arrived (true) or the time is up.
    bool waitForRequests(qsizetype count, int timeoutMs = 30000) const;

    QList<Request> requests;

private:
    void accept();
    void answerEndlessly(QTcpSocket* socket);

    QTcpServer server;
    int status = 200;
    QByteArray body;
    bool silent = false;
    bool endless = false;
    Framing framing = Framing::Unframed;
};

// A server on a thread of its own: it goes on answering while the test's thread is held up (as a
// paste waiting on a hung clipboard owner holds up the program's).
class LoopbackHttpServerThread {
public:
    // Started and set as KAVELO_API_BASE.
    LoopbackHttpServerThread();
    ~LoopbackHttpServerThread();

    void setEndless(LoopbackHttpServer::Framing how = LoopbackHttpServer::Framing::Unframed);
    qint64 sent() const { return server->sent; }
    int endlessClosed() const { return server->endlessClosed; }

private:
    void inServerThread(std::function<void()> const& work);

    QThread thread;
    QObject anchor;
    std::unique_ptr<LoopbackHttpServer> server;
};
