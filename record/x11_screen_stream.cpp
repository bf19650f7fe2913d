#include "record/x11_screen_stream.h"

#include "platform/screen_grabber.h"

#include <algorithm>

namespace {

constexpr int kHeldRetryMs = 2;

}

X11ScreenStream::X11ScreenStream(QObject* parent)
    : ScreenStream(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &X11ScreenStream::grabOnce);
}

X11ScreenStream::~X11ScreenStream() = default;

void X11ScreenStream::setActive(bool active)
{
    if (!active) {
        this->active = false;
        timer.stop();
        return;
    }
    if (this->active)
        return;
    if (!screen()) {
        fail(CaptureFailed, QStringLiteral("no screen to record"));
        return;
    }
    if (!grabber)
        grabber = std::make_unique<RegionGrabber>();
    if (!grabber->unavailableReason().isEmpty()) {
        fail(NotSupported, grabber->unavailableReason());
        return;
    }
    this->active = true;
    clock.start();
    framesDue = 0;
    timer.start(0);
}

void X11ScreenStream::scheduleNext()
{
    const qint64 periodNs = 1'000'000'000 / frameRate();
    const qint64 now = clock.nsecsElapsed();
    // A grab that came late skips the frames it missed instead of bunching them up.
    framesDue = std::max(framesDue + 1, now / periodNs);
    timer.start(int(std::max<qint64>(0, (framesDue * periodNs - now) / 1'000'000)));
}

void X11ScreenStream::grabOnce()
{
    QScreen* target = screen();
    if (!target) {
        fail(CaptureFailed, QStringLiteral("the screen went away"));
        return;
    }
    const QRect geometry = target->geometry();
    const QRect area = region().isNull() ? geometry : region().intersected(geometry);
    if (area.isEmpty()) {
        fail(CaptureFailed, QStringLiteral("the region lies outside the screen"));
        return;
    }
    const QImage image = grabber->grab(nativeAreaOnScreen(geometry, target->devicePixelRatio(), area));
    if (image.isNull() && grabber->everyBufferHeld()) {
        // The frames read so far are still held downstream: the grab follows as soon as one is let
        // go, a few milliseconds late rather than a whole frame.
        timer.start(kHeldRetryMs);
        return;
    }
    if (image.isNull()) {
        const QString reason = grabber->unavailableReason();
        fail(CaptureFailed, reason.isEmpty() ? QStringLiteral("reading the screen failed") : reason);
        return;
    }
    scheduleNext();
    Q_EMIT frameAvailable(image, area);
}

void X11ScreenStream::fail(Error error, QString const& text)
{
    active = false;
    timer.stop();
    QMetaObject::invokeMethod(this, [this, error, text] { Q_EMIT errorOccurred(error, text); }, Qt::QueuedConnection);
}
