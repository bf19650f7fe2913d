#include "app/update_service.h"

UpdateService::UpdateService(AppSettings* appSettings)
    : settings(appSettings)
{
}
