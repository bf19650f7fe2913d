#pragma once

#include <QString>

#include <functional>

class AppSettings;

// Update check against the service.
class UpdateService {
public:
    struct Info {
        bool ok = false;
        bool available = false;
        QString version;
        QString url;
        QString message;
    };

    explicit UpdateService(AppSettings* settings);

    void check(bool force, std::function<void(Info const&)> done);
    static void scheduleAutoChecks(UpdateService* service, std::function<void(Info const&)> done);

private:
    AppSettings* settings;
    bool checking = false;
};
