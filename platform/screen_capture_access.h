#pragma once

// Screen-capture permission. X11 has no such permission: every client may read the screen.
bool kvMacPreflightScreenCaptureAccess();
void kvMacRequestScreenCaptureAccess();
// Opens the system's page for the permission; X11 has none.
void kvMacOpenScreenCaptureSettings();
