#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;
class QUrl;

// The boundary to the network module (libkavelo_network.so, next to the program), which holds every
// use of Qt Network. Qt Network and the TLS, proxy and Kerberos libraries it brings load with the
// first request to the service (the launch report, after the toolbar is up), not with the program.

// What one request gave.
struct ServiceAnswer {
    // The HTTP status; 0 when none came.
    int status = 0;
    // Empty when the request was aborted (time-out, or an answer over the size cap).
    QByteArray body;
    // The transport's error text; empty when it reported none.
    QString errorText;
};
using ServiceAnswerCallback = std::function<void(ServiceAnswer const&)>;

struct NetworkModuleInterface {
    // A GET whose callback runs exactly once: with the answer, or once the request was aborted after
    // `timeoutMs` or for an answer longer than `maxBytes`.
    void (*get)(QUrl const& url, int timeoutMs, qint64 maxBytes, ServiceAnswerCallback done);
    // A POST of a JSON body whose answer is not read, aborted after `abortAfterMs` or for an answer
    // longer than `maxBytes`. Returns the request, which deletes itself when it ends; null when
    // nothing can be sent (the application object is gone).
    QObject* (*postJson)(QUrl const& url, QByteArray const& body, int abortAfterMs, qint64 maxBytes);
};

inline constexpr char kNetworkModuleFile[] = "libkavelo_network.so";
inline constexpr char kNetworkModuleSymbol[] = "kavelo_network_module";
inline constexpr char kNetworkModuleIdentitySymbol[] = "kavelo_network_module_identity";

// Raise the layout whenever NetworkModuleInterface, or what its functions take, changes.
#define KAVELO_NETWORK_MODULE_LAYOUT "1"
#define KAVELO_NETWORK_MODULE_IDENTITY KAVELO_VERSION "/" KAVELO_NETWORK_MODULE_LAYOUT "/"

namespace NetworkModule {

QString identity();

// The module's functions, loading it on the first call; null, with `error` set to the reason, when
// it cannot be loaded.
NetworkModuleInterface const* load(QString* error);

}
