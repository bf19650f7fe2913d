// The recording window on a real X server with the real screen stream and FFmpeg recorder: the
// file it writes decodes to the region, shows the window below and none of our own frame or
// cards, carries a pen stroke drawn in annotate mode, stays live while annotating (on screen too,
// in the right colours; over a real terminal too), and is still written without MIT-SHM and at a
// scale factor of 2.
#include "annotate/annotation_canvas.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "platform/screen_grabber.h"
#include "record/screen_recording_window.h"
#include "support/test_support.h"
#include "support/video_frames.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

using Phase = RecordingWindowGeometry::Phase;

namespace {

const QColor kFixtureColour(0x20, 0xa0, 0x50);
const QRect kFixture(200, 150, 600, 400);
// Odd on purpose: the video is one column and one row smaller.
const QRect kRegion(300, 250, 301, 201);

// The ticker fixture's moving band (tests/support/fixture_window.cpp).
const QColor kTickerBand(0xf0, 0x80, 0x20);

// Where the ticker's band shows on a row of a picture of the region: its first column, -1 when
// the band is elsewhere.
int tickerBandAt(QImage const& picture, int row)
{
    for (int x = 0; x < picture.width(); x += 2) {
        if (nearColour(picture.pixelColor(x, row), kTickerBand, 30))
            return x / 8;
    }
    return -1;
}

// A highlighter stroke is drawn at 30 % of its colour's alpha over the picture below it.
QColor highlighted(QColor stroke, QColor below)
{
    const double a = std::round(255 * 0.3) / 255.0;
    auto mix = [a](int s, int b) { return int(std::lround(s * a + b * (1 - a))); };
    return QColor(mix(stroke.red(), below.red()), mix(stroke.green(), below.green()), mix(stroke.blue(), below.blue()));
}

// A horizontal drag with the left button from x1 to x2 at y (screen coordinates), by one xdotool
// run while this program goes on (the recording window under test lives in it).
bool dragAcross(int x1, int x2, int y)
{
    QStringList steps {QStringLiteral("mousemove"), QString::number(x1), QString::number(y), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int x = x1 + 20; x <= x2; x += 20)
        steps << QStringLiteral("sleep") << QStringLiteral("0.015") << QStringLiteral("mousemove") << QString::number(x) << QString::number(y);
    steps << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), steps);
    return QTest::qWaitFor([&xdotool] { return xdotool.state() == QProcess::NotRunning; }, 20000)
        && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Pixels of `part` that differ clearly (beyond the encoder's noise) between two pictures.
int changedPixels(QImage const& a, QImage const& b, QRect part)
{
    int changed = 0;
    for (int y = part.top(); y <= part.bottom(); ++y) {
        for (int x = part.left(); x <= part.right(); ++x) {
            if (!nearColour(a.pixelColor(x, y), b.pixelColor(x, y), 60))
                ++changed;
        }
    }
    return changed;
}

struct Outcome {
    bool done = false;
    bool ok = false;
    QString path;
    QString message;
};

// A window of another client below ours; managed when a window manager runs, so it stays below.
QStringList fixtureOptions()
{
    return {QStringLiteral("--geometry"), QStringLiteral("%1x%2+%3+%4").arg(kFixture.width()).arg(kFixture.height()).arg(kFixture.x()).arg(kFixture.y()),
            QStringLiteral("--color"), kFixtureColour.name().mid(1)};
}

QPoint globalCentre(QWidget* widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

bool click(QPoint point)
{
    return runXdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
}

// One recording of `seconds` in a window made here, reported on stdout; for the child runs.
int recordInChild(int argc, char* argv[], QString const& output, QRect region, bool ownFixture)
{
    QApplication app(argc, argv);
    setTestLanguage(QStringLiteral("en_US"));
    std::unique_ptr<FixtureWindow> fixture;
    if (ownFixture) {
        fixture = std::make_unique<FixtureWindow>(fixtureOptions());
        if (fixture->id() == 0)
            return 4;
    }
    Outcome outcome;
    auto* window = new ScreenRecordingWindow(QGuiApplication::primaryScreen(), region, output,
                                             [&outcome](bool ok, QString const& path, QString const& message, QRect const&) {
                                                 outcome = {true, ok, path, message};
                                             });
    if (!QTest::qWaitForWindowExposed(window))
        return 2;
    window->startRecording();
    // Two seconds of video, however long a busy machine takes to start it.
    if (!QTest::qWaitFor([window] { return window->recordedMicros() >= 2'000'000; }, 20000))
        return 5;
    std::printf("compat=%d\n", window->usesScreenGrabs() ? 1 : 0);
    window->stopRecording(false);
    if (!QTest::qWaitFor([&outcome] { return outcome.done; }, 20000))
        return 3;
    std::printf("ok=%d\npath=%s\nmessage=%s\n", outcome.ok ? 1 : 0, qPrintable(outcome.path), qPrintable(outcome.message));
    std::fflush(stdout);
    return outcome.ok ? 0 : 1;
}

// Sampled pixels of `card` in `frame` that differ from the desktop before our window opened.
// Only pixels amid a plain colour count (the encoder blurs colour across sharp edges), and the
// rows of the backdrop's title bar are left out: it turns inactive when our window takes the focus.
int cardPixels(QImage const& frame, QImage const& desktop, QRect card)
{
    const QRect inner = desktop.rect().adjusted(4, 4, -4, -4);
    auto plain = [&desktop](int x, int y) {
        const QColor c = desktop.pixelColor(x, y);
        return nearColour(desktop.pixelColor(x - 4, y), c, 6) && nearColour(desktop.pixelColor(x + 4, y), c, 6)
            && nearColour(desktop.pixelColor(x, y - 4), c, 6) && nearColour(desktop.pixelColor(x, y + 4), c, 6);
    };
    int off = 0;
    for (int y = std::max(card.top(), 24); y <= card.bottom(); y += 3) {
        for (int x = card.left(); x <= card.right(); x += 3) {
            if (inner.contains(x, y) && plain(x, y) && !nearColour(frame.pixelColor(x, y), desktop.pixelColor(x, y), 40))
                ++off;
        }
    }
    return off;
}

// A private Xvfb, optionally without shared memory; stopped with the object.
class PrivateXvfb {
public:
    explicit PrivateXvfb(QStringList extra)
    {
        // Without GLX: Mesa's start-up moves the server onto each core in turn, which on a loaded
        // machine took 6 to over 30 s.
        QStringList arguments {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-extension"), QStringLiteral("GLX")};
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("Xvfb"), arguments + extra);
        if (QTest::qWaitFor([this] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 10000)
            && process.canReadLine())
            display = QStringLiteral(":") + QString::fromLatin1(process.readLine().trimmed());
    }
    ~PrivateXvfb()
    {
        process.terminate();
        process.waitForFinished(3000);
    }
    QString display;

private:
    QProcess process;
};

}

class RecordingWindowX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    Openbox openbox;
    Compositor compositor;
    // A test stopped it; cleanup() starts it again.
    bool compositorStopped = false;
    std::unique_ptr<FixtureWindow> fixture;
    Outcome outcome;
    QPointer<ScreenRecordingWindow> window;

    QString output(QString const& name) const { return dir.filePath(name); }

    ScreenRecordingWindow* open(QString const& path, QRect region = kRegion)
    {
        outcome = Outcome();
        window = new ScreenRecordingWindow(QGuiApplication::primaryScreen(), region, path,
                                           [this](bool ok, QString const& p, QString const& message, QRect const&) {
                                               outcome = {true, ok, p, message};
                                           });
        return QTest::qWaitForWindowExposed(window) ? window.data() : nullptr;
    }

    // Stops the compositor for the rest of a test that runs without one.
    bool setCompositing(bool on)
    {
        if (on)
            return true;
        compositorStopped = true;
        return compositor.stop();
    }

    // For the rest of a test the compositor draws a shadow under every window.
    bool useShadows()
    {
        compositorStopped = true;
        return compositor.stop() && compositor.start({QStringLiteral("-c")});
    }

    // Runs this program again as a child with `environment` and the child's arguments.
    // A second more once back in operate mode, then the stop and the decoded file, which holds every
    // frame up to the end of the annotate span.
    void finishAfterAnnotating(ScreenRecordingWindow* window, QString const& path, qint64 annotatingTo, int fps, DecodedVideo& video)
    {
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= annotatingTo + 1'000'000; }, 10000));
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        video = decodeVideoFile(path, fps);
        QVERIFY(video.frames.size() >= (annotatingTo / 1'000'000 + 1) * fps);
    }

    QString runChild(QProcessEnvironment environment, QStringList arguments, int* exitCode)
    {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(40000)) {
            child.kill();
            child.waitForFinished(2000);
        }
        *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        return QString::fromLocal8Bit(child.readAllStandardOutput());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        QVERIFY(openbox.start());
        QVERIFY(compositor.start());
        fixture = std::make_unique<FixtureWindow>(fixtureOptions());
        QVERIFY(fixture->id() != 0);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        compositor.stop();
        openbox.stop();
    }

    void cleanup()
    {
        if (std::exchange(compositorStopped, false)) {
            compositor.stop();
            compositor.start();
        }
        delete window.data();
    }

    void recordsTheRegionWithoutOurOwnPixels()
    {
        const QString path = output(QStringLiteral("region.mp4"));
        QVERIFY(open(path));
        QVERIFY(click(globalCentre(window->controlPanel()->startButton)));
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 5000);
        QVERIFY(!window->usesScreenGrabs());
        QVERIFY(window->annotationToolBar()->isVisible());
        // The panel and the bar sit outside the region.
        QVERIFY(!window->controlPanel()->geometry().intersects(window->regionInWindow()));
        QVERIFY(!window->annotationToolBar()->geometry().intersects(window->regionInWindow()));
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 2'000'000, 30000);
        // The file lasts as long as the recorded time at the stop, which the click reaches late on
        // a busy machine.
        const qint64 beforeStop = window->recordedMicros();
        QElapsedTimer sinceStop;
        sinceStop.start();
        QVERIFY(click(globalCentre(window->controlPanel()->stopButton)));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 30000);
        const double latestStop = (beforeStop + sinceStop.nsecsElapsed() / 1000) / 1e6;
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.path, path);
        QCOMPARE(outcome.message, QStringLiteral("录制完成"));

        const DecodedVideo video = decodeVideoFile(path);
        QCOMPARE(video.size, QSize(300, 200));
        QVERIFY2(video.durationSeconds > beforeStop / 1e6 - 0.1 && video.durationSeconds < latestStop + 0.1,
                 qPrintable(QStringLiteral("%1 s, stopped between %2 and %3 s").arg(video.durationSeconds).arg(beforeStop / 1e6).arg(latestStop)));
        // A busy encoder gets new pictures only, so the count of frames is no measure here.
        QVERIFY(video.frames.size() >= 3);
        for (QImage const& frame : {video.frames.first(), video.frames[video.frames.size() / 2], video.frames.last()}) {
            QVERIFY(nearColour(frame.pixelColor(150, 100), kFixtureColour));
            QVERIFY(bordersAre(frame, kFixtureColour));
        }
    }

    // A compositor that draws shadows (xcompmgr -c, as picom and compton setups often run) would
    // lay our full-screen window's shadow over the region: the region shows a white window below
    // as white on screen before Start and while recording, and in every frame of the file.
    void aCompositorsShadowDarkensNothing()
    {
        QVERIFY(useShadows());
        FixtureWindow white({QStringLiteral("--geometry"), QStringLiteral("500x340+250+200"), QStringLiteral("--color"), QStringLiteral("ffffff")});
        QVERIFY(white.id() != 0);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect inner = QRect(QPoint(0, 0), kRegion.size()).adjusted(12, 12, -12, -12);
        auto darkest = [&inner](QImage const& picture) {
            int level = 255;
            for (int y = inner.top(); y <= inner.bottom(); y += 9) {
                for (int x = inner.left(); x <= inner.right(); x += 9) {
                    const QColor pixel = picture.pixelColor(x, y);
                    level = std::min({level, pixel.red(), pixel.green(), pixel.blue()});
                }
            }
            return level;
        };
        QVERIFY(waitUntil([&] { return darkest(grabScreenImage(screen, kRegion)) >= 250; }, 5000));
        const QString path = output(QStringLiteral("shadowed.mp4"));
        QVERIFY(open(path));
        QVERIFY(QTest::qWaitForWindowActive(window));
        int shown = 0;
        QVERIFY2(waitUntil([&] { return (shown = darkest(grabScreenImage(screen, kRegion))) >= 250; }, 5000),
                 qPrintable(QStringLiteral("%1 before Start").arg(shown)));
        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'000'000, 10000);
        QVERIFY2(waitUntil([&] { return (shown = darkest(grabScreenImage(screen, kRegion))) >= 250; }, 5000),
                 qPrintable(QStringLiteral("%1 while recording").arg(shown)));
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= 2'000'000; }, 10000));
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        const DecodedVideo video = decodeVideoFile(path);
        QVERIFY(video.frames.size() >= 40);
        for (qsizetype i = 0; i < video.frames.size(); ++i) {
            const int level = darkest(video.frames[i]);
            QVERIFY2(level >= 245, qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(level)));
        }
    }

    // In annotate mode, one window under the region is closed and another shrunk to a corner of
    // itself: a second later neither the closed window nor the area the other gave up shows, on
    // screen or in the file; the desktop does.
    void aWindowClosedOrShrunkWhileAnnotatingLeavesNoTrace_data()
    {
        framesWhileTheWindowManagerIsLateShowTheWindowBelow_data();
    }
    void aWindowClosedOrShrunkWhileAnnotatingLeavesNoTrace()
    {
        QFETCH(bool, compositing);
        QVERIFY(setCompositing(compositing));
        // On the bare desktop, right of the suite's fixture.
        const QRect region(1000, 300, 401, 301);
        const QColor closedColour(0xc0, 0x30, 0x90);
        const QColor shrunkColour(0x30, 0x70, 0xd0);
        auto closing = std::make_unique<FixtureWindow>(QStringList {QStringLiteral("--geometry"), QStringLiteral("160x120+1040+340"),
                                                                    QStringLiteral("--color"), closedColour.name().mid(1)});
        FixtureWindow shrinking({QStringLiteral("--geometry"), QStringLiteral("240x180+1130+380"), QStringLiteral("--color"), shrunkColour.name().mid(1)});
        QVERIFY(closing->id() != 0 && shrinking.id() != 0);
        QScreen* screen = QGuiApplication::primaryScreen();
        auto pixelsOf = [](QImage const& picture, QColor colour) {
            int count = 0;
            for (int y = 0; y < picture.height(); y += 2) {
                for (int x = 0; x < picture.width(); x += 2)
                    count += nearColour(picture.pixelColor(x, y), colour, 30) ? 4 : 0;
            }
            return count;
        };
        QVERIFY(waitUntil([&] {
            const QImage now = grabScreenImage(screen, region);
            return pixelsOf(now, closedColour) > 9000 && pixelsOf(now, shrunkColour) > 30000;
        }, 10000));
        const QString path = output(QStringLiteral("closed-under-annotation-%1.mp4").arg(compositing ? 1 : 0));
        QVERIFY(open(path, region));
        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'000'000, 10000);
        QVERIFY(click(globalCentre(window->annotationToolBar()->annotateButton)));
        QTRY_VERIFY(window->isAnnotating());
        QTest::qWait(300);
        closing.reset();
        QVERIFY(runXdotool({QStringLiteral("windowsize"), QString::number(shrinking.id()), QStringLiteral("60"), QStringLiteral("40")}));
        const qint64 changedAt = window->recordedMicros();
        // What the shrunk window still covers, its frame included.
        const int shrunkMost = 70 * 70;
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= changedAt + 1'000'000; }, 10000));
        const QImage shown = grabScreenImage(screen, region);
        QCOMPARE(pixelsOf(shown, closedColour), 0);
        QVERIFY2(pixelsOf(shown, shrunkColour) <= shrunkMost, qPrintable(QString::number(pixelsOf(shown, shrunkColour))));
        // Half a second more, so that the file's last frames (its length is counted in whole
        // frames) lie past the second checked on screen.
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= changedAt + 1'500'000; }, 10000));
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        const int fps = 24;
        const DecodedVideo video = decodeVideoFile(path, fps);
        const qsizetype from = qsizetype((changedAt + 1'000'000) * fps / 1'000'000);
        QVERIFY2(video.frames.size() > from, qPrintable(QStringLiteral("%1 frames (%2 s), the change at %3 us")
                                                            .arg(video.frames.size()).arg(video.durationSeconds).arg(changedAt)));
        for (qsizetype i = from; i < video.frames.size(); ++i) {
            const int closedLeft = pixelsOf(video.frames[i], closedColour);
            const int shrunkLeft = pixelsOf(video.frames[i], shrunkColour);
            QVERIFY2(closedLeft == 0 && shrunkLeft <= shrunkMost,
                     qPrintable(QStringLiteral("frame %1: %2 px of the closed window, %3 of the shrunk one").arg(i).arg(closedLeft).arg(shrunkLeft)));
        }
    }

    // Start takes the region out of our window and moves the frame off its edges; a busy compositor
    // shows that only a while later, and until then the screen there holds the root's black or our
    // frame. The video begins with the window below, edges included.
    void firstFrameWaitsForALateCompositor()
    {
        const QString path = output(QStringLiteral("late-compositor.mp4"));
        QVERIFY(open(path));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The compositor shows the frame on the region's edges before it is held.
        const QPoint edge(kRegion.center().x(), kRegion.top());
        QTRY_VERIFY(!nearColour(grabScreenImage(QGuiApplication::primaryScreen()).pixelColor(edge), kFixtureColour, 40));
        QVERIFY(compositor.hold());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(window->phase() != Phase::Adjusting);
        // As long as a loaded machine kept it from repainting.
        QTest::qWait(400);
        QVERIFY(compositor.release());
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'500'000, 10000);
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));

        const DecodedVideo video = decodeVideoFile(path);
        QVERIFY(video.frames.size() >= 20);
        const QImage first = video.frames.first();
        QVERIFY2(nearColour(first.pixelColor(150, 100), kFixtureColour), qPrintable(first.pixelColor(150, 100).name()));
        QVERIFY(bordersAre(first, kFixtureColour));
    }

    // Start changes where the window takes the pointer and how its frame looks, while a busy window
    // manager answers nothing: its frame around our window must not show in the region meanwhile
    // (openbox's is black). Start is pressed at once, as a user's Return after the window opened.
    // Every frame is the window below, edges included.
    void framesWhileTheWindowManagerIsLateShowTheWindowBelow_data()
    {
        QTest::addColumn<bool>("compositing");
        QTest::newRow("xcompmgr") << true;
        QTest::newRow("no compositor") << false;
    }
    void framesWhileTheWindowManagerIsLateShowTheWindowBelow()
    {
        QFETCH(bool, compositing);
        QVERIFY(setCompositing(compositing));
        const QString path = output(QStringLiteral("late-window-manager.mp4"));
        QVERIFY(open(path));
        QVERIFY(openbox.hold());
        auto releaseAtEnd = qScopeGuard([this] { openbox.release(); });
        window->startRecording();
        // As long as a loaded machine kept it from answering.
        QTest::qWait(400);
        QVERIFY(openbox.release());
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'000'000, 10000);
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));

        const DecodedVideo video = decodeVideoFile(path);
        QVERIFY(video.frames.size() >= 20);
        for (qsizetype i = 0; i < video.frames.size(); ++i) {
            QImage const& frame = video.frames[i];
            QVERIFY2(nearColour(frame.pixelColor(150, 100), kFixtureColour) && bordersAre(frame, kFixtureColour),
                     qPrintable(QStringLiteral("frame %1: %2 in the middle").arg(i).arg(frame.pixelColor(150, 100).name())));
        }
    }

    void escapeBeforeStartWritesNothing()
    {
        const QString path = output(QStringLiteral("escaped.mp4"));
        QVERIFY(open(path));
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 5000);
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("录制已取消"));
        QTRY_VERIFY(window.isNull());
        QVERIFY(!QFile::exists(path));
    }

    // Space and Return do what the phase says whatever was clicked before: the Start button, a
    // tool of the annotation bar, its operate button.
    void keysFollowThePhaseAfterPointerClicks()
    {
        const QString path = output(QStringLiteral("keys.mp4"));
        QVERIFY(open(path));
        QVERIFY(click(globalCentre(window->controlPanel()->startButton)));
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 5000);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() == Phase::Paused);
        QVERIFY(window->phase() != Phase::Stopping);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() != Phase::Paused);

        // A tool of the bar (annotate mode), then back to operating the application: Space pauses.
        QVERIFY(click(globalCentre(window->annotationToolBar()->toolButtons.last().button)));
        QTRY_VERIFY(window->isAnnotating());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() == Phase::Paused);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() != Phase::Paused);
        QVERIFY(click(globalCentre(window->annotationToolBar()->operateButton)));
        QTRY_VERIFY(!window->isAnnotating());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() == Phase::Paused);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTest::qWait(200);
        QVERIFY(window && window->phase() == Phase::Paused);
        QVERIFY(window->phase() != Phase::Stopping);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window && window->phase() != Phase::Paused);
        QTest::qWait(500);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
    }

    // A region that fills the screen leaves no room for the panel and the bar. With a compositor the
    // region is read from beneath our window, so they stay on screen and still no frame shows them
    // (without one they hide while the picture is captured). Each frame is compared, where they
    // sit, with the desktop as it was before the window opened. Space and Escape still work.
    void fullScreenRegionRecordsNoneOfOurCards()
    {
        FixtureWindow backdrop({QStringLiteral("--geometry"), QStringLiteral("1900x1040+0+0"), QStringLiteral("--color"), QStringLiteral("d09040")});
        QVERIFY(backdrop.id() != 0);
        QScreen* screen = QGuiApplication::primaryScreen();
        // The desktop once the backdrop is drawn and two grabs a moment apart agree.
        QImage desktop;
        QImage previous;
        QVERIFY(waitUntil([&] {
            previous = std::exchange(desktop, grabScreenImage(screen).convertToFormat(QImage::Format_RGB888));
            return nearColour(desktop.pixelColor(1600, 30), QColor(0xd0, 0x90, 0x40), 2) && desktop == previous;
        }, 10000));
        const QString path = output(QStringLiteral("full.mp4"));
        outcome = Outcome();
        window = new ScreenRecordingWindow(screen, screen->geometry(), path,
                                           [this](bool ok, QString const& p, QString const& message, QRect const&) {
                                               outcome = {true, ok, p, message};
                                           });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->controlPanel()->isVisible());
        // The comparison sees the panel while it is on screen.
        QTRY_VERIFY(cardPixels(grabScreenImage(screen).convertToFormat(QImage::Format_RGB888), desktop, window->controlPanel()->geometry()) > 1000);
        QVERIFY(click(globalCentre(window->controlPanel()->startButton)));
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 5000);
        QVERIFY(window->controlPanel()->isVisible());
        QVERIFY(window->annotationToolBar()->isVisible());
        const QList<QRect> cards {window->controlPanel()->geometry(), window->annotationToolBar()->geometry()};
        QTest::qWait(1000);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window->phase() == Phase::Paused);
        QVERIFY(window->controlPanel()->isVisible());
        QTest::qWait(500);
        // The resume, with a busy compositor that shows nothing new meanwhile.
        QVERIFY(compositor.hold());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(window->phase() != Phase::Paused);
        QTest::qWait(400);
        QVERIFY(compositor.release());
        QTest::qWait(1000);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 15000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));

        const DecodedVideo video = decodeVideoFile(path);
        QCOMPARE(video.size, desktop.size());
        // A busy encoder of the whole screen gets new pictures only: the count of frames is no measure.
        QVERIFY(video.frames.size() >= 3);
        for (qsizetype i = 0; i < video.frames.size(); ++i) {
            for (QRect const& card : cards) {
                const int off = cardPixels(video.frames[i], desktop, card);
                QVERIFY2(off == 0, qPrintable(QStringLiteral("frame %1: %2 pixels of our card at %3,%4")
                                                  .arg(i).arg(off).arg(card.x()).arg(card.y())));
            }
        }
    }

    void penStrokeIsComposedIntoTheVideo()
    {
        const QString path = output(QStringLiteral("stroke.mp4"));
        QVERIFY(open(path));
        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 5000);
        QTest::qWait(500);
        QVERIFY(click(globalCentre(window->annotationToolBar()->annotateButton)));
        QTRY_VERIFY(window->isAnnotating());
        QVERIFY(window->annotationCanvas()->isVisible());
        // A horizontal stroke across the middle of the region.
        const int y = kRegion.top() + 100;
        window->annotationToolBar()->sizeSlider->setValue(12);
        // The window manager takes the grown shape over a moment later.
        QTest::qWait(300);
        QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(kRegion.left() + 40), QString::number(y),
                            QStringLiteral("mousedown"), QStringLiteral("1")}));
        for (int x = kRegion.left() + 60; x <= kRegion.left() + 260; x += 20) {
            QTest::qWait(15);
            QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)}));
        }
        QVERIFY(runXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 1);
        QTest::qWait(800);
        // In operate mode the window's shortcuts still undo and redo on the canvas.
        QVERIFY(click(globalCentre(window->annotationToolBar()->operateButton)));
        QTRY_VERIFY(!window->isAnnotating());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 0);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+z")}));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 1);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 0);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+y")}));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 1);
        QTest::qWait(500);
        window->stopRecording(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 10000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));

        const DecodedVideo video = decodeVideoFile(path);
        QVERIFY(video.frames.size() > 20);
        const QColor stroke(QStringLiteral("#ef4444"));
        const QImage first = video.frames.first();
        const QImage last = video.frames.last();
        for (int x = 80; x <= 240; x += 20) {
            QVERIFY2(nearColour(last.pixelColor(x, 100), stroke, 40), qPrintable(last.pixelColor(x, 100).name()));
            QVERIFY(nearColour(first.pixelColor(x, 100), kFixtureColour));
        }
        // Drawn once: away from the stroke the picture is the window below, not our canvas.
        QVERIFY(nearColour(last.pixelColor(150, 20), kFixtureColour));
        QVERIFY(bordersAre(last, kFixtureColour));
    }

    // A window below that changes all the time (a band stepping across it): three seconds of
    // annotate mode, a pen and a highlighter stroke drawn meanwhile, keep it moving in every second
    // of the video and on screen, where its colours stay true; the strokes are in the video once
    // and stay on screen back in operate mode.
    void annotatingKeepsTheRecordingLive_data()
    {
        framesWhileTheWindowManagerIsLateShowTheWindowBelow_data();
    }
    void annotatingKeepsTheRecordingLive()
    {
        QFETCH(bool, compositing);
        QVERIFY(setCompositing(compositing));
        FixtureWindow ticker(fixtureOptions() << QStringLiteral("--ticker") << QStringLiteral("60"));
        QVERIFY(ticker.id() != 0);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QString path = output(QStringLiteral("live-annotating-%1.mp4").arg(compositing ? 1 : 0));
        QVERIFY(open(path));
        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'000'000, 10000);
        RecordingAnnotationBar* bar = window->annotationToolBar();
        QVERIFY(click(globalCentre(bar->annotateButton)));
        QTRY_VERIFY(window->isAnnotating());
        const qint64 annotatingFrom = window->recordedMicros();

        // On screen the canvas shows the window below in its own colours (each sampled pixel of a
        // row is the window's green or the band's orange), and the band keeps moving there.
        QImage shown;
        QString offColour;
        const bool trueColours = waitUntil([&] {
            shown = grabScreenImage(screen, kRegion);
            for (int x = 0; x < shown.width(); x += 10) {
                const QColor pixel = shown.pixelColor(x, 20);
                if (!nearColour(pixel, kFixtureColour, 20) && !nearColour(pixel, kTickerBand, 20)) {
                    offColour = QStringLiteral("%1 at %2 on screen").arg(pixel.name()).arg(x);
                    return false;
                }
            }
            return true;
        }, 3000);
        QVERIFY2(trueColours, qPrintable(offColour));
        QVERIFY(waitUntil([&] { return tickerBandAt(grabScreenImage(screen, kRegion), 20) != tickerBandAt(shown, 20); }, 3000));

        const int penRow = 60;
        const int highlighterRow = 140;
        bar->toolButtons[0].button->click();
        bar->sizeSlider->setValue(12);
        // The window manager takes the grown shape over a moment later.
        QTest::qWait(300);
        QVERIFY(dragAcross(kRegion.left() + 40, kRegion.left() + 260, kRegion.top() + penRow));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 1);
        bar->toolButtons[1].button->click();
        bar->sizeSlider->setValue(16);
        QVERIFY(dragAcross(kRegion.left() + 40, kRegion.left() + 260, kRegion.top() + highlighterRow));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 2);
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= annotatingFrom + 3'000'000; }, 15000));
        QVERIFY(click(globalCentre(bar->operateButton)));
        QTRY_VERIFY(!window->isAnnotating());
        const qint64 annotatingTo = window->recordedMicros();

        // Back in operate mode the strokes stay on screen over the live window.
        QVERIFY(waitUntil([&] {
            const QImage now = grabScreenImage(screen, kRegion);
            return nearColour(now.pixelColor(150, penRow), QColor(QStringLiteral("#ef4444")), 30);
        }, 3000));
        const int fps = 24;
        DecodedVideo video;
        finishAfterAnnotating(window, path, annotatingTo, fps, video);
        if (QTest::currentTestFailed())
            return;
        // Every second of the annotate span shows the band in several places.
        for (qint64 second = annotatingFrom; second + 1'000'000 <= annotatingTo; second += 1'000'000) {
            QSet<int> places;
            for (qint64 i = second * fps / 1'000'000; i < (second + 1'000'000) * fps / 1'000'000; ++i)
                places.insert(tickerBandAt(video.frames[i], 20));
            QVERIFY2(places.size() >= 3, qPrintable(QStringLiteral("%1 place(s) of the band in the second from %2 us")
                                                        .arg(places.size()).arg(second)));
        }
        // The strokes once, over the live picture, to the end: the pen in its colour, the
        // highlighter blended once with what lies below it (just above the stroke).
        const QColor pen(QStringLiteral("#ef4444"));
        const qsizetype strokesDone = qsizetype((annotatingTo - 500'000) * fps / 1'000'000);
        for (qsizetype i : {strokesDone, video.frames.size() - 1}) {
            QImage const& frame = video.frames[i];
            for (int x = 80; x <= 240; x += 40) {
                QVERIFY2(nearColour(frame.pixelColor(x, penRow), pen, 40), qPrintable(frame.pixelColor(x, penRow).name()));
                const QColor below = frame.pixelColor(x, highlighterRow - 14);
                const QColor stroke = frame.pixelColor(x, highlighterRow);
                QVERIFY2(nearColour(stroke, highlighted(pen, below), 20),
                         qPrintable(QStringLiteral("frame %1: %2 over %3, once would be %4").arg(i).arg(stroke.name(), below.name(),
                                                                                                 highlighted(pen, below).name())));
            }
        }
    }

    // A real program beneath: xterm from Debian printing the time as fast as it can. While
    // annotating, every second of the video shows the terminal's text in several pictures, and
    // the pen stroke drawn meanwhile stays over it.
    void annotatingKeepsATerminalLive_data()
    {
        framesWhileTheWindowManagerIsLateShowTheWindowBelow_data();
    }
    void annotatingKeepsATerminalLive()
    {
        QFETCH(bool, compositing);
        QVERIFY(setCompositing(compositing));
        const QString title = QStringLiteral("kavelo clock terminal");
        QProcess terminal;
        terminal.start(QStringLiteral("xterm"), {QStringLiteral("-T"), title, QStringLiteral("-bg"), QStringLiteral("white"),
                                                 QStringLiteral("-fg"), QStringLiteral("black"), QStringLiteral("-geometry"),
                                                 QStringLiteral("80x30+250+190"), QStringLiteral("-e"), QStringLiteral("sh"),
                                                 QStringLiteral("-c"), QStringLiteral("while :; do date +%s.%N; sleep 0.02; done")});
        const auto closeTerminal = qScopeGuard([&terminal] {
            terminal.kill();
            terminal.waitForFinished(3000);
        });
        QVERIFY(QTest::qWaitFor([&] { return !visibleWindowsNamed(title).isEmpty(); }, 20000));
        QScreen* screen = QGuiApplication::primaryScreen();
        // The region holds the terminal (white right of its lines) and its text changes. The
        // stroke's rows are left out of the measure.
        const QRect text(0, 100, 300, 96);
        QImage shown;
        QVERIFY(waitUntil([&] {
            const QImage now = grabScreenImage(screen, kRegion);
            const bool changing = !shown.isNull() && changedPixels(now, shown, text) > 0 && nearColour(now.pixelColor(250, 150), Qt::white, 30);
            shown = now;
            return changing;
        }, 10000));

        const QString path = output(QStringLiteral("terminal-annotating-%1.mp4").arg(compositing ? 1 : 0));
        QVERIFY(open(path));
        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->recordedMicros() >= 1'000'000, 10000);
        RecordingAnnotationBar* bar = window->annotationToolBar();
        QVERIFY(click(globalCentre(bar->annotateButton)));
        QTRY_VERIFY(window->isAnnotating());
        const qint64 annotatingFrom = window->recordedMicros();
        const int penRow = 50;
        bar->toolButtons[0].button->click();
        bar->sizeSlider->setValue(12);
        // The window manager takes the grown shape over a moment later.
        QTest::qWait(300);
        QVERIFY(dragAcross(kRegion.left() + 40, kRegion.left() + 260, kRegion.top() + penRow));
        QTRY_COMPARE(window->annotationCanvas()->items.size(), 1);
        QVERIFY(waitUntil([&] { return window->recordedMicros() >= annotatingFrom + 3'000'000; }, 15000));
        QVERIFY(click(globalCentre(bar->operateButton)));
        QTRY_VERIFY(!window->isAnnotating());
        const qint64 annotatingTo = window->recordedMicros();
        const int fps = 24;
        DecodedVideo video;
        finishAfterAnnotating(window, path, annotatingTo, fps, video);
        if (QTest::currentTestFailed())
            return;
        for (qint64 second = annotatingFrom; second + 1'000'000 <= annotatingTo; second += 1'000'000) {
            int pictures = 1;
            for (qint64 i = second * fps / 1'000'000 + 1; i < (second + 1'000'000) * fps / 1'000'000; ++i) {
                if (changedPixels(video.frames[i], video.frames[i - 1], text) >= 20)
                    ++pictures;
            }
            QVERIFY2(pictures >= 3, qPrintable(QStringLiteral("%1 picture(s) of the terminal in the second from %2 us").arg(pictures).arg(second)));
        }
        const QColor pen(QStringLiteral("#ef4444"));
        const qsizetype strokeDone = qsizetype((annotatingTo - 500'000) * fps / 1'000'000);
        for (qsizetype i : {strokeDone, video.frames.size() - 1}) {
            for (int x = 80; x <= 240; x += 40) {
                const QColor stroke = video.frames[i].pixelColor(x, penRow);
                QVERIFY2(nearColour(stroke, pen, 40), qPrintable(QStringLiteral("frame %1 at %2: %3").arg(i).arg(x).arg(stroke.name())));
            }
        }
    }

    void withoutSharedMemoryTheScreenGrabsTakeOver()
    {
        PrivateXvfb server({QStringLiteral("-extension"), QStringLiteral("MIT-SHM")});
        QVERIFY(!server.display.isEmpty());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), server.display);
        const QString path = output(QStringLiteral("no-shm.mp4"));
        int code = -1;
        const QString report = runChild(environment, {QStringLiteral("--child"), path, QStringLiteral("1")}, &code);
        QVERIFY2(code == 0, qPrintable(report));
        QVERIFY2(report.contains(QLatin1String("compat=1")), qPrintable(report));
        const DecodedVideo video = decodeVideoFile(path);
        QCOMPARE(video.size, QSize(300, 200));
        QVERIFY2(video.durationSeconds > 1.0, qPrintable(QStringLiteral("%1 s, %2 frames").arg(video.durationSeconds).arg(video.frames.size())));
    }

    void scaleFactorTwoRecordsDevicePixels()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
        const QString path = output(QStringLiteral("scaled.mp4"));
        int code = -1;
        // Logical (150, 125) 151 x 101 is device (300, 250) 302 x 202.
        const QString report = runChild(environment, {QStringLiteral("--child"), path, QStringLiteral("2")}, &code);
        QVERIFY2(code == 0, qPrintable(report));
        const DecodedVideo video = decodeVideoFile(path);
        QCOMPARE(video.size, QSize(302, 202));
        QVERIFY(nearColour(video.frames.last().pixelColor(150, 100), kFixtureColour));
        QVERIFY(bordersAre(video.frames.last(), kFixtureColour));
    }
};

int main(int argc, char* argv[])
{
    if (argc >= 4 && qstrcmp(argv[1], "--child") == 0) {
        // "1": on a server of its own with its own fixture; "2": at scale factor 2 on ours.
        const bool scaled = qstrcmp(argv[3], "2") == 0;
        const QRect region = scaled ? QRect(150, 125, 151, 101) : kRegion;
        return recordInChild(1, argv, QString::fromLocal8Bit(argv[2]), region, !scaled);
    }
    QApplication app(argc, argv);
    RecordingWindowX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording_window_x11.moc"
