#pragma once

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;

// Asks for the clip (start and length in seconds), the frame rate and the width of a GIF export.
class GifExportDialog : public QDialog {
public:
    GifExportDialog(qint64 durationMs, qint64 positionMs, QWidget* parent);

    double startSeconds() const;
    double lengthSeconds() const;
    int framesPerSecond() const;
    int frameWidth() const;

    QDoubleSpinBox* startBox = nullptr;
    QDoubleSpinBox* lengthBox = nullptr;
    QComboBox* fpsBox = nullptr;
    QComboBox* widthBox = nullptr;
};
