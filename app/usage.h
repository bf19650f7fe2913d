#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QTimer>

#include <functional>

class QObject;
class QSettings;

// Fire-and-forget usage reports to the service's "/track": "launch" once per start and calendar
// day, one per finished capture. The answer is never read; one longer than the API client's reply
// cap ends the report.
class Usage {
public:
    static constexpr int kAbortAfterMs = 4000;
    static constexpr int kDayCheckIntervalMs = 30 * 60 * 1000;

    static Usage& instance();
    // "^[a-z][a-z0-9_]{0,23}$"
    static bool valid(QString const& name);
    // The compact JSON of one report; hits clamped to 1..100, "os" cut to 16 characters.
    static QByteArray reportBody(QString const& deviceId, QString const& event, QString const& kind, int hits);

    // The id stored under "usage/deviceId"; one shorter than 8 characters is replaced by a new UUID.
    static QString storedDeviceId(QSettings& store);

    // The report on its way, or null when none was sent; it ends (and is deleted) by itself within
    // abortAfterMs.
    QObject* track(QString const& event, QString const& kind, int hits);
    QString deviceId();
    void trackOncePerDay(QString const& event);
    void startSession();

    // ISO date of the last once-per-day report; kept in memory only.
    QString lastDailyDay;
    // The calendar; tests move it across midnight.
    std::function<QDate()> today = [] { return QDate::currentDate(); };
    // Reports still running after this are aborted.
    int abortAfterMs = kAbortAfterMs;

private:
    Usage();

    QTimer timer;
    QString deviceIdCache;
};
