// The recording panel's clock against the file, on a real X server with the real screen stream and
// FFmpeg recorder, driven by keys as a user drives it: no clock is shown before the first frame is
// taken (however long the start takes: a compositor starved at Start, as on a busy machine), and
// the file lasts as long as the clock counted at the stop, never longer than Return to Escape.
#include "record/recording_control_panel.h"
#include "record/screen_recording_window.h"
#include "support/test_support.h"
#include "support/video_frames.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using Phase = RecordingWindowGeometry::Phase;

namespace {

const QRect kRegion(300, 250, 320, 200);
const QColor kFixtureColour(0x20, 0x70, 0xc0);

// Seconds of a clock text "hh:mm:ss".
int clockSeconds(QString const& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    return parts.size() == 3 ? parts[0].toInt() * 3600 + parts[1].toInt() * 60 + parts[2].toInt() : -1;
}

}

class RecordingClockX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    Openbox openbox;
    Compositor compositor;
    std::unique_ptr<FixtureWindow> fixture;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        QVERIFY(openbox.start());
        QVERIFY(compositor.start());
        fixture = std::make_unique<FixtureWindow>(QStringList {QStringLiteral("--geometry"), QStringLiteral("600x400+200+150"),
                                                               QStringLiteral("--color"), kFixtureColour.name().mid(1)});
        QVERIFY(fixture->id() != 0);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        compositor.stop();
        openbox.stop();
    }

    void theFileLastsAsLongAsTheClockCounted_data()
    {
        QTest::addColumn<int>("compositorLateMs");
        QTest::newRow("prompt start") << 0;
        QTest::newRow("compositor late at Start") << 1500;
    }

    void theFileLastsAsLongAsTheClockCounted()
    {
        QFETCH(int, compositorLateMs);
        const QString path = dir.filePath(QStringLiteral("clock-%1.mp4").arg(compositorLateMs));
        bool done = false;
        bool ok = false;
        QString message;
        // The clock stands still from the stop on: what it counted is what the file should hold.
        double counted = 0;
        QPointer<ScreenRecordingWindow> window;
        window = new ScreenRecordingWindow(
            QGuiApplication::primaryScreen(), kRegion, path, [&](bool success, QString const&, QString const& text, QRect const&) {
                done = true;
                ok = success;
                message = text;
                counted = window->recordedMicros() / 1e6;
            });
        QVERIFY(QTest::qWaitForWindowActive(window));
        QLabel* clock = window->controlPanel()->timeLabel;

        if (compositorLateMs > 0)
            QVERIFY(compositor.hold());
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        // Until the first frame is taken the panel shows no clock.
        bool clockWhileStarting = false;
        bool released = compositorLateMs == 0;
        QVERIFY(waitUntil([&] {
            if (!released && sinceReturn.elapsed() >= compositorLateMs)
                released = compositor.release();
            clockWhileStarting = clockWhileStarting || (window->phase() == Phase::Starting && clock->isVisible());
            return window->isRecording();
        }, 20000));
        QVERIFY(released || compositor.release());
        QVERIFY(!clockWhileStarting);

        QVERIFY(waitUntil([&] { return clock->isVisible() && clockSeconds(clock->text()) >= 2; }, 20000));
        const int shownSeconds = clockSeconds(clock->text());
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        const double returnToEscape = sinceReturn.nsecsElapsed() / 1e9;
        QVERIFY(waitUntil([&] { return done; }, 20000));
        QVERIFY2(ok, qPrintable(message));

        const DecodedVideo video = decodeVideoFile(path);
        const QString figures = QStringLiteral("file %1 s, clock %2 s (showing %3 s when Escape was sent), Return to Escape %4 s")
                                    .arg(video.durationSeconds)
                                    .arg(counted)
                                    .arg(shownSeconds)
                                    .arg(returnToEscape);
        qInfo().noquote() << figures;
        // One frame interval of rounding at either end.
        QVERIFY2(std::abs(video.durationSeconds - counted) <= 0.1, qPrintable(figures));
        QVERIFY2(video.durationSeconds >= shownSeconds, qPrintable(figures));
        // The window takes the key a moment after it was sent.
        QVERIFY2(video.durationSeconds <= returnToEscape + 0.2, qPrintable(figures));
        QVERIFY(!video.frames.isEmpty());
        QVERIFY(nearColour(video.frames.first().pixelColor(160, 100), kFixtureColour));
    }
};

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    RecordingClockX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording_clock_x11.moc"
