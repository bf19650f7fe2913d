#pragma once

#include <QString>

class QWidget;

// Asks where to save a PNG. The dialog adds ".png" to a name typed without a suffix before it
// checks for an existing file, so replacing any file is always confirmed. Empty when cancelled.
QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath);
