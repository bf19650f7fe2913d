#include "record/x11_screen_stream.h"

#include "platform/screen_grabber.h"

#include <cmath>

X11ScreenStream::X11ScreenStream(QObject* parent)
    : ScreenStream(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &X11ScreenStream::grabOnce);
}

X11ScreenStream::~X11ScreenStream() = default;

void X11ScreenStream::setActive(bool active)
{
    if (!active) {
        timer.stop();
        return;
    }
    if (timer.isActive())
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
    timer.start(std::max(1, int(std::lround(1000.0 / frameRate()))));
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
    if (image.isNull()) {
        const QString reason = grabber->unavailableReason();
        fail(CaptureFailed, reason.isEmpty() ? QStringLiteral("reading the screen failed") : reason);
        return;
    }
    Q_EMIT frameAvailable(image, area);
}

void X11ScreenStream::fail(Error error, QString const& text)
{
    timer.stop();
    QMetaObject::invokeMethod(this, [this, error, text] { Q_EMIT errorOccurred(error, text); }, Qt::QueuedConnection);
}
