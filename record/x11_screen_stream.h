#pragma once

#include "record/screen_stream.h"

#include <QTimer>

#include <memory>

class RegionGrabber;

// Reads the recorded rectangle through the X server's shared memory on a connection of its own,
// paced by a precise timer. Without an X server, shared memory or a 24/32-bit true-colour root
// it reports NotSupported; a failed read reports CaptureFailed and stops.
class X11ScreenStream : public ScreenStream {
    Q_OBJECT
public:
    explicit X11ScreenStream(QObject* parent = nullptr);
    ~X11ScreenStream() override;

    void setActive(bool active) override;
    bool isActive() const override { return timer.isActive(); }

private:
    void grabOnce();
    void fail(Error error, QString const& text);

    QTimer timer;
    std::unique_ptr<RegionGrabber> grabber;
};
