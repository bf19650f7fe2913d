// A recording of the whole screen, with and without a compositing manager, holds nothing of ours:
// every decoded frame, edges included, is the desktop as it was before the recording window
// opened. The window's frame and handles lie on the screen's edges before Start, and the tray
// menu opened to stop the run lies over the desktop; neither may be in the video.
#include "platform/compositor_watch.h"
#include "platform/screen_grabber.h"
#include "record/screen_recording_window.h"
#include "support/media_probe.h"
#include "support/test_support.h"
#include "support/video_frames.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor kDesktopColour(0xd0, 0x90, 0x40);
// Encoding moves a plain colour by a few steps; anything of ours is far from it.
constexpr int kTolerance = 40;

struct Outcome {
    bool done = false;
    bool ok = false;
    QString message;
};

struct FrameCheck {
    int frames = 0;
    int badFrames = 0;
    int worstPixels = 0;
    QPoint firstBadPixel;
};

// Decodes the file frame by frame (a whole 1080p recording decoded at once would take gigabytes),
// each encoded frame once, and counts, in each frame, the pixels that are not the desktop's.
FrameCheck compareFrames(QString const& path, QImage const& desktop)
{
    FrameCheck check;
    QProcess decode;
    decode.setStandardErrorFile(QProcess::nullDevice());
    decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                            QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                            QStringLiteral("rgb24"), QStringLiteral("-")});
    if (!decode.waitForStarted(10000))
        return check;
    const qsizetype frameBytes = qsizetype(desktop.width()) * desktop.height() * 3;
    QByteArray pending;
    auto take = [&] {
        while (pending.size() >= frameBytes) {
            const auto* pixel = reinterpret_cast<uchar const*>(pending.constData());
            int off = 0;
            for (int y = 0; y < desktop.height(); ++y) {
                const uchar* expected = desktop.constScanLine(y);
                for (int x = 0; x < desktop.width() * 3; x += 3, pixel += 3) {
                    if (std::abs(pixel[0] - expected[x]) > kTolerance || std::abs(pixel[1] - expected[x + 1]) > kTolerance
                        || std::abs(pixel[2] - expected[x + 2]) > kTolerance) {
                        if (off++ == 0 && check.badFrames == 0)
                            check.firstBadPixel = QPoint(x / 3, y);
                    }
                }
            }
            ++check.frames;
            if (off > 0)
                ++check.badFrames;
            check.worstPixels = std::max(check.worstPixels, off);
            pending.remove(0, frameBytes);
        }
    };
    while (decode.state() != QProcess::NotRunning) {
        decode.waitForReadyRead(1000);
        pending += decode.readAllStandardOutput();
        take();
    }
    pending += decode.readAllStandardOutput();
    take();
    return check;
}

bool sameImage(QImage const& a, QImage const& b)
{
    return a.size() == b.size() && a == b;
}

// The pixels of an RGB888 image that are not the desktop's colour, and the first of them.
int pixelsOffDesktop(QImage const& image, QPoint* first = nullptr)
{
    int off = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* pixel = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 3) {
            if (std::abs(pixel[0] - kDesktopColour.red()) > 2 || std::abs(pixel[1] - kDesktopColour.green()) > 2
                || std::abs(pixel[2] - kDesktopColour.blue()) > 2) {
                if (off++ == 0 && first)
                    *first = QPoint(x, y);
            }
        }
    }
    return off;
}

}

class WholeScreenRecordingX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<FixtureWindow> backdrop;

    // The screen once it shows only the desktop, edge to edge, and two grabs a moment apart agree.
    // A compositor just started (grey until it has drawn the backdrop), or one still showing the
    // last run's frame along the edges, can hold another picture still for a while on a loaded
    // machine; a picture with any of it would hide that very frame in the recording.
    static QImage settledDesktop(QScreen* screen)
    {
        QImage previous;
        QImage now;
        waitUntil([&] {
            previous = std::exchange(now, grabScreenImage(screen).convertToFormat(QImage::Format_RGB888));
            return !now.isNull() && sameImage(previous, now) && pixelsOffDesktop(now) == 0;
        }, 30000);
        return now;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        // The desktop: one colour from edge to edge, so any pixel of ours stands out.
        backdrop = std::make_unique<FixtureWindow>(QStringList {QStringLiteral("--geometry"), QStringLiteral("1920x1080+0+0"),
                                                                QStringLiteral("--color"), kDesktopColour.name().mid(1)});
        QVERIFY(backdrop->id() != 0);
    }

    void cleanupTestCase() { backdrop.reset(); }

    void recordsNothingOfOurs_data()
    {
        QTest::addColumn<bool>("withCompositor");
        QTest::addColumn<bool>("lateCompositor");
        QTest::addColumn<bool>("stopFromMenu");
        for (bool compositor : {false, true}) {
            for (int run = 1; run <= 5; ++run) {
                QTest::addRow("%s, run %d, stopped %s", compositor ? "xcompmgr" : "no compositor", run,
                              run % 2 ? "with Escape" : "from the tray menu")
                    << compositor << false << (run % 2 == 0);
            }
        }
        // A compositor starved at Start shows our frame and cards a while after they left.
        for (int run = 1; run <= 3; ++run)
            QTest::addRow("xcompmgr late at Start, run %d", run) << true << true << (run % 2 == 0);
    }

    void recordsNothingOfOurs()
    {
        QFETCH(bool, withCompositor);
        QFETCH(bool, lateCompositor);
        QFETCH(bool, stopFromMenu);
        Compositor compositor;
        if (withCompositor)
            QVERIFY(compositor.start());
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry(), QRect(0, 0, 1920, 1080));
        const QImage desktop = settledDesktop(screen);
        QPoint firstOff;
        const int off = pixelsOffDesktop(desktop, &firstOff);
        QVERIFY2(off == 0, qPrintable(QStringLiteral("%1 pixels of the screen are not the desktop, the first at %2,%3: %4")
                                          .arg(off).arg(firstOff.x()).arg(firstOff.y()).arg(desktop.pixelColor(firstOff).name())));

        const QString path = dir.filePath(QStringLiteral("whole-%1.mp4").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        Outcome outcome;
        // As the session opens it for a region dragged over the whole screen.
        QPointer<ScreenRecordingWindow> window = new ScreenRecordingWindow(
            screen, screen->geometry(), path, [&outcome](bool ok, QString const&, QString const& message, QRect const&) {
                outcome = {true, ok, message};
            });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The frame and its handles are on the screen's edges now.
        QTRY_VERIFY_WITH_TIMEOUT(!sameImage(grabScreenImage(screen).convertToFormat(QImage::Format_RGB888), desktop), 5000);
        if (lateCompositor)
            QVERIFY(compositor.hold());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        if (lateCompositor) {
            QTRY_VERIFY(window && window->phase() != RecordingWindowGeometry::Phase::Adjusting);
            // As long as a loaded machine kept it from repainting.
            QTest::qWait(400);
            QVERIFY(compositor.release());
        }
        QTRY_VERIFY_WITH_TIMEOUT(window && window->isRecording(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window && window->recordedMicros() >= 3'000'000, 20000);

        if (stopFromMenu) {
            // The application's tray menu carries the window's pause and stop items at its head.
            QMenu menu;
            menu.addActions(window->actions());
            menu.addAction(QStringLiteral("退出 Kavelo"));
            menu.popup(QPoint(700, 400));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            QAction* stop = window->actions().value(1);
            QVERIFY(stop && stop->text() == QStringLiteral("停止录制"));
            // The menu is on the screen that is being recorded.
            const QPoint item = menu.mapToGlobal(menu.actionGeometry(stop).center());
            QTRY_VERIFY_WITH_TIMEOUT(!nearColour(grabScreenImage(screen).pixelColor(item), kDesktopColour, kTolerance), 5000);
            QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(item.x()), QString::number(item.y()),
                                QStringLiteral("click"), QStringLiteral("1")}));
            QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);
        } else {
            QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000);
        }
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QTRY_VERIFY(window.isNull());

        const FrameCheck check = compareFrames(path, desktop);
        // Every frame the file holds was compared. A loaded machine encodes fewer than the frame rate
        // asks: the encoder drops what it cannot take in time.
        const MediaInfo info = probeMediaFile(path);
        QVERIFY2(check.frames >= 2 && check.frames == info.video.packets,
                 qPrintable(QStringLiteral("%1 frames decoded of %2").arg(check.frames).arg(info.video.packets)));
        QVERIFY2(check.badFrames == 0, qPrintable(QStringLiteral("%1 of %2 frames hold up to %3 pixels not of the desktop, first at %4,%5")
                                                      .arg(check.badFrames).arg(check.frames).arg(check.worstPixels)
                                                      .arg(check.firstBadPixel.x()).arg(check.firstBadPixel.y())));
        QFile::remove(path);
    }
};

QTEST_MAIN(WholeScreenRecordingX11Test)
#include "tst_whole_screen_recording_x11.moc"
