#pragma once

#include <QString>

class QImage;
class QWidget;

// Saving the PNG files the user keeps, shared by the windows that save.

// Asks where to save a PNG. The dialog adds ".png" to a name typed without a suffix before it
// checks for an existing file, so replacing any file is always confirmed. Empty when cancelled.
QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath);

// Writes the image as PNG through a save file, so a failed write leaves no partial file; the
// device's error text, empty on success. Safe on any thread.
QString writePngFile(QImage const& image, QString const& path);
