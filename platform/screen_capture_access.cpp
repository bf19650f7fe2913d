/*
 * Reports screen capture as permitted unconditionally; the other two calls do nothing.
 */
#include "platform/screen_capture_access.h"

bool kvMacPreflightScreenCaptureAccess()
{
    return true;
}

void kvMacRequestScreenCaptureAccess() { }

void kvMacOpenScreenCaptureSettings() { }
