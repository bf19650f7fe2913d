#include "app/update_service.h"

UpdateService::UpdateService(AppSettings* appSettings)
    : settings(appSettings)
{
}

// The update service has no endpoint yet: a check reports nothing rather than pretending success.
void UpdateService::check(bool, std::function<void(Info const&)>) { }

void UpdateService::scheduleAutoChecks(UpdateService*, std::function<void(Info const&)>) { }
