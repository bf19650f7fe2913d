#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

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
    // Answers with a body that never ends (no length, written as fast as it is read); `sent`
    // counts its bytes.
    void setEndless(bool on) { endless = on; }
    qint64 sent = 0;

    // Waits until `count` requests have arrived (true) or the time is up.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000) const;

    QList<Request> requests;

private:
    void accept();

    QTcpServer server;
    int status = 200;
    QByteArray body;
    bool silent = false;
    bool endless = false;
};
