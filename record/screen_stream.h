#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>

#include <functional>

// A live picture of part of a screen, delivered on the thread that owns the stream at about the
// frame rate. The recording window owns one; tests give it a fake through setScreenStreamFactory.
class ScreenStream : public QObject {
    Q_OBJECT
public:
    enum Error {
        NoError,
        // The screen cannot be read this way (no X server, no shared memory, an unusual pixel
        // layout): the whole-screen grab is the way left.
        NotSupported,
        // Reading failed while running (an X error, the connection went away).
        CaptureFailed,
    };
    Q_ENUM(Error)

    using QObject::QObject;

    // What to read, set before activation; changes while active apply from the next frame.
    // `logicalArea` is in global logical coordinates; a null rectangle reads the whole screen.
    void setScreen(QScreen* screen) { target = screen; }
    QScreen* screen() const { return target; }
    void setRegion(QRect const& logicalArea) { area = logicalArea; }
    QRect region() const { return area; }
    void setFrameRate(int framesPerSecond) { rate = qBound(1, framesPerSecond, 240); }
    int frameRate() const { return rate; }

    // Starts or stops delivery. A stream that cannot run reports errorOccurred after this call
    // returns (never from inside it) and stays inactive.
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;

    // From the next frame on, reads the area as it lies beneath `window` (one of ours, laid over
    // it); 0 reads the screen as it shows. False, reading on as before, when the stream cannot leave
    // a window out.
    virtual bool setHiddenWindow(quintptr window) { return window == 0; }

Q_SIGNALS:
    // `image` holds the device pixels of `logicalArea` (global logical coordinates), which is
    // the requested area clipped to the screen. Format RGB32 unless noted; may be any format.
    void frameAvailable(QImage const& image, QRect const& logicalArea);
    void errorOccurred(ScreenStream::Error error, QString const& errorString);

private:
    QPointer<QScreen> target;
    QRect area;
    int rate = 24;
};

// The stream a recording uses: the X11 shared-memory stream, or what the factory makes.
ScreenStream* createScreenStream(QObject* parent);
// Tests replace the stream; an empty function restores the real one.
void setScreenStreamFactory(std::function<ScreenStream*(QObject* parent)> factory);
