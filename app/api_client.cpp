/*
 * Turns a path into a full URL, sends a GET through the network module and unpacks the answer.
 * get() joins the pieces: url() builds on baseUrl(), and replyFrom() converts the answer just
 * before the callback runs. A module that fails to load is reported through the same callback,
 * before get() returns.
 */
#include "app/api_client.h"

#include "app/network_module.h"

#include <QJsonDocument>

ApiClient& ApiClient::instance()
{
    static ApiClient client;
    return client;
}

QString ApiClient::baseUrl()
{
    const QString configured = qEnvironmentVariable("KAVELO_API_BASE").trimmed();
    return configured.isEmpty() ? QStringLiteral(KAVELO_DEFAULT_API_BASE) : configured;
}

QUrl ApiClient::url(QString const& path)
{
    // Adds a slash only where the path lacks one, so "v1/x" and "/v1/x" give the same URL.
    const QString separator = path.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    return QUrl(baseUrl() + separator + path, QUrl::TolerantMode);
}

void ApiClient::get(QString const& path, Callback callback)
{
    QString error;
    NetworkModuleInterface const* network = NetworkModule::load(&error);
    if (!network) {
        Reply failed;
        failed.message = error;
        if (callback)
            callback(failed);
        return;
    }
    network->get(url(path), timeoutMs, kMaxReplyBytes, [callback = std::move(callback)](ServiceAnswer const& answer) {
        if (callback)
            callback(replyFrom(answer));
    });
}

ApiClient::Reply ApiClient::replyFrom(ServiceAnswer const& answer)
{
    Reply result;
    result.status = answer.status;
    result.ok = result.status > 0;
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    if (!body.isEmpty() && body.contains(QLatin1String("ok"))) {
        if (body.value(QLatin1String("ok")).toBool(false)) {
            result.data = body.value(QLatin1String("data")).toObject();
        } else {
            const QJsonObject error = body.value(QLatin1String("error")).toObject();
            result.code = error.value(QLatin1String("code")).toString();
            result.message = error.value(QLatin1String("message")).toString();
        }
    }
    // An HTTP answer without its own message gets the transport's text, else one like "HTTP 404".
    // Successes are filled in too, so a non-empty message doesn't mean failure.
    if (result.message.isEmpty() && result.ok)
        result.message = !answer.errorText.isEmpty() ? answer.errorText : QStringLiteral("HTTP %1").arg(result.status);
    return result;
}
