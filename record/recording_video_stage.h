#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// The preview's video area: the latest frame fitted and centred on a dark rounded panel, with a
// play symbol over it while playback is not running. A left press calls onClicked.
class RecordingVideoStage : public QWidget {
public:
    explicit RecordingVideoStage(QWidget* parent = nullptr);
    ~RecordingVideoStage() override;

    std::function<void()> onClicked;
    QImage frame;
    bool playing = true;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The largest rectangle of `frame`'s aspect ratio that fits `area`, centred (offsets rounded toward zero).
QRect fittedFrameRect(QSize frame, QSize area);
