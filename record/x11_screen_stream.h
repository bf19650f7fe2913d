#pragma once

#include "record/screen_stream.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class RegionGrabber;
class ScreenBeneathReader;

// Reads the recorded rectangle through the X server's shared memory on a connection of its own,
// paced by a precise timer against a fixed schedule. While both frames it lent are still held,
// the grab waits until one is let go (the encoder's pace when it is behind). Without an X server,
// shared memory or a 24/32-bit true-colour root it reports NotSupported; a failed read reports
// CaptureFailed and stops. With a hidden window it puts each frame together from the windows
// beneath that one instead (the screen under the recording window's canvas stays live).
class X11ScreenStream : public ScreenStream {
    Q_OBJECT
public:
    explicit X11ScreenStream(QObject* parent = nullptr);
    ~X11ScreenStream() override;

    void setActive(bool active) override;
    bool isActive() const override { return pace != Pace::Stopped; }
    bool setHiddenWindow(quintptr window) override;

private:
    enum class Pace {
        Stopped,
        // The next grab is due on the timer.
        Timed,
        // Every lent frame is held: the next grab follows the first one let go.
        AwaitingRelease,
    };

    void grabOnce();
    void scheduleNext();
    void onFrameReleased();
    void fail(Error error, QString const& text);

    QTimer timer;
    std::unique_ptr<RegionGrabber> grabber;
    // Made at the first hidden window and kept for the stream's life: the X server keeps the
    // windows' contents from then on, so a later switch finds them complete at once.
    std::unique_ptr<ScreenBeneathReader> beneath;
    quintptr hidden = 0;
    Pace pace = Pace::Stopped;
    // Frames are due at fixed points from the start, so the rate does not drift with the rounding
    // of the interval (17 ms ticks would give 58.8 frames a second at 60).
    QElapsedTimer clock;
    qint64 framesDue = 0;
};
