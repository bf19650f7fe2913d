#include "record/x11_screen_stream.h"

#include "platform/screen_beneath.h"
#include "platform/screen_grabber.h"

#include <algorithm>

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
        pace = Pace::Stopped;
        timer.stop();
        return;
    }
    if (pace != Pace::Stopped)
        return;
    if (!screen()) {
        fail(CaptureFailed, QStringLiteral("no screen to record"));
        return;
    }
    if (!grabber) {
        grabber = std::make_unique<RegionGrabber>();
        // Frames are let go on the encoder's thread; the grab runs on ours.
        grabber->setOnFrameReleased(
            [this] { QMetaObject::invokeMethod(this, [this] { onFrameReleased(); }, Qt::QueuedConnection); });
    }
    if (!grabber->unavailableReason().isEmpty()) {
        fail(NotSupported, grabber->unavailableReason());
        return;
    }
    pace = Pace::Timed;
    clock.start();
    framesDue = 0;
    timer.start(0);
}

bool X11ScreenStream::setHiddenWindow(quintptr window)
{
    if (window != 0 && !beneath)
        beneath = std::make_unique<ScreenBeneathReader>();
    const bool readable = window == 0 || beneath->unavailableReason().isEmpty();
    hidden = readable ? window : 0;
    return readable;
}

void X11ScreenStream::scheduleNext()
{
    const qint64 periodNs = 1'000'000'000 / frameRate();
    const qint64 now = clock.nsecsElapsed();
    // A grab that came late neither bunches the frames it missed nor has the next one follow at
    // once: that one waits at least three quarters of a period, the closest the recording takes
    // two frames, and the schedule goes on from there.
    const qint64 next = std::max((framesDue + 1) * periodNs, now + periodNs * 3 / 4);
    framesDue = next / periodNs;
    timer.start(int((next - now + 999'999) / 1'000'000));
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
    const QRect native = nativeAreaOnScreen(geometry, target->devicePixelRatio(), area);
    const QImage image = hidden != 0 ? beneath->read(native, hidden) : grabber->grab(native);
    if (image.isNull() && hidden == 0 && grabber->waitsForFrame()) {
        // The frames read so far are still held downstream: the grab follows as soon as one is
        // let go, late by that much rather than by a whole frame.
        pace = Pace::AwaitingRelease;
        return;
    }
    if (image.isNull()) {
        const QString reason = hidden != 0 ? beneath->unavailableReason() : grabber->unavailableReason();
        fail(CaptureFailed, reason.isEmpty() ? QStringLiteral("reading the screen failed") : reason);
        return;
    }
    pace = Pace::Timed;
    scheduleNext();
    Q_EMIT frameAvailable(image, area);
}

void X11ScreenStream::onFrameReleased()
{
    if (pace == Pace::AwaitingRelease)
        grabOnce();
}

void X11ScreenStream::fail(Error error, QString const& text)
{
    pace = Pace::Stopped;
    timer.stop();
    QMetaObject::invokeMethod(this, [this, error, text] { Q_EMIT errorOccurred(error, text); }, Qt::QueuedConnection);
}
