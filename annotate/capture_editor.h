#pragma once

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QScreen;

// Frames, annotates and finishes one capture.
class CaptureEditor : public QWidget {
public:
    CaptureEditor(QScreen* screen, QPixmap snapshot, QRect selection,
                  std::function<void(QPixmap const&)> onImageChanged,
                  std::function<void(QPixmap const&)> onFinished,
                  QString saveDirectory, QColor color, int brushSize, QString fontFamily, int textSize, bool bold,
                  QRect desktopGeometry);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap cropped() const;

    QPixmap snapshot;
    QRect selection;
    double scale = 1.0;
    std::function<void(QPixmap const&)> finished;
};
