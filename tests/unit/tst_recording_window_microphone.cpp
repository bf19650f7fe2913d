#include "app/app_settings.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"
#include "support/pulse_server.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

// The recording window with the microphone on a real sound server (and fakes for the screen and
// the encoder).
class RecordingWindowMicrophoneTest : public QObject {
    Q_OBJECT

    ScreenRecordingWindow* startRecording(FakeRecordingEngine& engine, int* finishes)
    {
        auto* window = new ScreenRecordingWindow(QGuiApplication::primaryScreen(), QRect(100, 100, 320, 200),
                                                 dir.filePath(QStringLiteral("microphone.mp4")),
                                                 [finishes](bool, QString const&, QString const&, QRect const&) { ++*finishes; });
        window->startRecording();
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        Q_EMIT engine.stream->frameAvailable(image, screen->geometry());
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(pulse.waitUntilAudioFlows());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("en_US"));
        const auto settings = openKaveloSettings();
        settings->setValue(QStringLiteral("recording/microphone"), true);
        settings->sync();
    }

    // The pump runs a little behind the recorded time; a pause writes what the microphone
    // delivers up to the pause (a moment later when it comes late), so the audio after the resume
    // keeps its place.
    void pauseFlushesToThePause()
    {
        FakeRecordingEngine engine;
        int finishes = 0;
        QPointer<ScreenRecordingWindow> window = startRecording(engine, &finishes);
        QVERIFY(window->isRecording());
        QTRY_VERIFY(engine.recorder->audioBytes >= 48000 * 4 / 2);
        window->togglePause();
        QVERIFY(window->phase() == ScreenRecordingWindow::Phase::Paused);
        const qint64 pausedAt = window->recordedMicros() * 48000 / 1000000;
        QTRY_VERIFY2(std::abs(engine.recorder->audioBytes / 4 - pausedAt) <= 480,
                     qPrintable(QStringLiteral("%1 frames sent at %2").arg(engine.recorder->audioBytes / 4).arg(pausedAt)));
        const qint64 bytesAtResume = engine.recorder->audioBytes;
        window->togglePause();
        QVERIFY(window->phase() != ScreenRecordingWindow::Phase::Paused);
        // The microphone opens again: its sound goes on after the resume.
        QTRY_VERIFY(engine.recorder->audioBytes >= bytesAtResume + 48000 * 4 / 4);
        window->stopRecording(false);
        QTRY_COMPARE(finishes, 1);
        deleteTopLevelWidgets();
    }

    // A resume reopens the input, which waits for the sound server; a starved server keeps it
    // waiting. The recorded time goes on once the input is open, not before: the wait is no
    // frozen picture in the recording.
    void resumeCountsFromTheOpenedInput()
    {
        FakeRecordingEngine engine;
        int finishes = 0;
        QPointer<ScreenRecordingWindow> window = startRecording(engine, &finishes);
        QVERIFY(window->isRecording());
        QTRY_VERIFY(engine.recorder->audioBytes >= 48000 * 4 / 4);
        window->togglePause();
        QVERIFY(window->phase() == ScreenRecordingWindow::Phase::Paused);
        const qint64 pausedAt = window->recordedMicros();
        std::thread starved([this] { pulse.stall(1500); });
        QThread::msleep(100);
        QElapsedTimer opening;
        opening.start();
        window->togglePause();
        const qint64 openedAfter = opening.elapsed();
        const qint64 resumedAt = window->recordedMicros();
        starved.join();
        QVERIFY(window->phase() == ScreenRecordingWindow::Phase::Recording);
        QVERIFY2(resumedAt - pausedAt < 200'000,
                 qPrintable(QStringLiteral("%1 ms counted at a resume that took %2 ms").arg((resumedAt - pausedAt) / 1000).arg(openedAfter)));
        window->stopRecording(false);
        QTRY_COMPARE(finishes, 1);
        deleteTopLevelWidgets();
    }

    // Runs last: the server is gone afterwards. The recording goes on (silence from then on) and
    // the user is told once.
    void serverGoingAwayKeepsRecording()
    {
        FakeRecordingEngine engine;
        int finishes = 0;
        QPointer<ScreenRecordingWindow> window = startRecording(engine, &finishes);
        QVERIFY(window->isRecording());
        QTRY_VERIFY(engine.recorder->audioBytes >= 48000 * 4 / 2);

        pulse.kill();
        QTRY_COMPARE(visibleToastText(), QStringLiteral("The microphone stopped working. Recording continues without sound."));
        // The pump goes on with silence.
        const qint64 before = engine.recorder->audioBytes;
        QTRY_VERIFY(engine.recorder->audioBytes >= before + 48000 * 4 / 2);
        QVERIFY(window->isRecording() && window->phase() != ScreenRecordingWindow::Phase::Stopping);
        QCOMPARE(finishes, 0);

        window->stopRecording(false);
        QTRY_COMPARE(finishes, 1);
        deleteTopLevelWidgets();
    }

private:
    QTemporaryDir dir;
    PrivatePulseServer pulse;
};

QTEST_MAIN(RecordingWindowMicrophoneTest)
#include "tst_recording_window_microphone.moc"

using Phase = RecordingWindowGeometry::Phase;
