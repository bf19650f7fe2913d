#pragma once

#include <QImage>
#include <QRectF>
#include <QWidget>

// The scrolling-capture panel's live thumbnail of the stitch, with the latest frame highlighted.
class LongCapturePreview : public QWidget {
public:
    explicit LongCapturePreview(QWidget* parent = nullptr);
    ~LongCapturePreview() override;

    QImage thumbnail;
    QRectF highlight;

protected:
    void paintEvent(QPaintEvent* event) override;
};
