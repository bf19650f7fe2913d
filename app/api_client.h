#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>

struct ServiceAnswer;

// The one client of the service: the base URL rule and GET requests whose JSON envelope
// ({"ok": true, "data": {...}} or {"ok": false, "error": {"code", "message"}}) is unpacked for the caller.
class ApiClient {
public:
    // One answer. ok only says that an HTTP status came back; success is ok with a 2xx status.
    struct Reply {
        bool ok = false;
        int status = 0;
        QJsonObject data;
        QString code;
        QString message;
    };
    using Callback = std::function<void(Reply const&)>;

    static constexpr int kDefaultTimeoutMs = 15000;
    // Far more than any answer of the service; a longer body is aborted as it arrives.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;

    static ApiClient& instance();

    // "KAVELO_API_BASE" trimmed, else the build's default; used as it stands (no slash removed).
    static QString baseUrl();
    static QUrl url(QString const& path);

    // Calls the callback exactly once (unless it is empty), also on failure and time-out.
    void get(QString const& path, Callback callback);
    static Reply replyFrom(ServiceAnswer const& answer);

    // Requests still running after this are aborted.
    void setTimeout(int milliseconds) { timeoutMs = milliseconds; }

private:
    ApiClient() = default;

    int timeoutMs = kDefaultTimeoutMs;
};
