#pragma once

class AppSettings;

// Update check against the service. There is no service yet, so it holds only its settings.
class UpdateService {
public:
    explicit UpdateService(AppSettings* settings);

private:
    AppSettings* settings;
};
