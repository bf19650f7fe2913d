#pragma once

// Screen-capture permission. X11 has no such permission: any client may read the screen.
bool kvMacPreflightScreenCaptureAccess();
void kvMacRequestScreenCaptureAccess();
