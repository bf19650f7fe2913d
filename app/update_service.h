#pragma once

#include "app/api_client.h"

#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

class QSettings;

// One update check against the service, throttled for six hours after a usable answer.
class UpdateService {
public:
    struct Info {
        bool ok = false;
        QString version;
        QString minSupported;
        QString url;
        QString sha256;
        QString downloadPage;
        QString notes;
        qint64 publishedAt = 0;
        bool updateAvailable = false;
        bool belowMinimum = false;
    };
    using Callback = std::function<void(Info const&)>;

    static constexpr qint64 kThrottleSeconds = 6 * 60 * 60;
    static constexpr int kFirstCheckDelayMs = 10 * 1000;
    static constexpr int kCheckIntervalMs = 60 * 60 * 1000;

    explicit UpdateService(QSettings* settings);

    // Sends at most one request; a check skipped by the throttle calls nothing.
    void check(bool force, Callback callback);
    bool isChecking() const { return checking; }
    qint64 lastCheckAt() const;
    void handleReply(ApiClient::Reply const& reply, Callback const& callback);
    // The first check 10 s after start, then hourly; both unforced.
    static void scheduleAutoChecks(UpdateService* service, Callback callback);
    // "/app/latest?platform=linux-<cpu>&current=<running version>"
    static QString requestPath();

    // Seconds since the epoch; tests move it.
    std::function<qint64()> currentSeconds;

private:
    QSettings* settings;
    bool checking = false;
    // Answers may arrive after this service is gone; they then find the token expired.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

// Leading digits of each "."-separated part: "1.10.2-beta" gives 1, 10, 2; a part without digits gives 0.
QList<int> parseVersion(QString const& version);
// a is newer than b, comparing over the longer list with missing parts as 0.
bool isNewerVersion(QString const& a, QString const& b);
// The notes in the locale's language, else "en", else "zh-CN", else the first entry.
QString pickLocalizedNotes(QJsonObject const& notes, QString const& localeName = QLocale::system().name());

// The link to open for an update: "url", else "downloadPage", whichever is an http or https address.
QString updateDownloadLink(UpdateService::Info const& info);
bool isWebLink(QString const& link);
// An update whose service gave links, none of which may be opened.
bool hasOnlyRefusedLinks(UpdateService::Info const& info);
// Says that the update's links were refused, and why.
QString refusedLinkText(QString const& version);
// Opens a web link in the browser; anything else is refused and logged without its content.
void openWebLink(QString const& link);
