#pragma once

#include "capture/window_capture.h"

#include <QJsonObject>
#include <QRect>
#include <QString>

// "x", "y", "width" and "height" of a rectangle (0 sizes for a null one).
QJsonObject rectToJson(QRect const& rect);

// Replaces the diagnostics file with the outcome of a window capture: the target as it is now, the
// screens, the mappings and, for the attempt stages, the attempt's geometry. False (old file kept)
// when it cannot be written.
bool writeWindowCaptureDiagnostics(QString const& path, quint64 windowId, QString const& stage, QString const& error,
                                   WindowCaptureResult const* result,
                                   WindowCapturePlatform const& platform = WindowCapturePlatform());
