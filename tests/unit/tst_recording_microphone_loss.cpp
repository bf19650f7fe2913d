/*
 * Drives a recording window with a fake stream and recorder but real audio from a private sound
 * server. The server must be running and the microphone setting stored before the window is made.
 * One emitted frame starts the recording; the recorder's audio byte count then shows whether sound
 * data keeps arriving before and after the server is killed.
 */
#include "app/app_settings.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"
#include "support/pulse_server.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

// The recording window with the microphone on a real sound server that dies mid-recording: the
// recording goes on (silence from then on) and the user is told once.
class RecordingMicrophoneLossTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A skip in initTestCase skips the whole class, so machines without the server do not
        // fail.
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(pulse.waitUntilAudioFlows());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("en_US"));
        const auto settings = openKaveloSettings();
        settings->setValue(QStringLiteral("recording/microphone"), true);
        settings->sync();
    }

    void serverGoingAwayKeepsRecording()
    {
        FakeRecordingEngine engine;
        int finishes = 0;
        // The callback refers to a local counter, so the window has to finish before this function
        // returns.
        QPointer<ScreenRecordingWindow> window = new ScreenRecordingWindow(
            QGuiApplication::primaryScreen(), QRect(100, 100, 320, 200), dir.filePath(QStringLiteral("loss.mp4")),
            [&](bool, QString const&, QString const&, QRect const&) { ++finishes; });
        window->startRecording();
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        Q_EMIT engine.stream->frameAvailable(image, screen->geometry());
        QVERIFY(window->recording);
        QVERIFY(window->microphone.source);
        // Sound must really be flowing before the kill, so this waits for 48000 * 4 / 2 = 96000
        // bytes.
        QTRY_VERIFY(engine.recorder->audioBytes >= 48000 * 4 / 2);

        pulse.kill();
        QTRY_COMPARE(visibleToastText(), QStringLiteral("The microphone stopped working. Recording continues without sound."));
        QVERIFY(!window->microphone.source);
        // The pump goes on with silence.
        const qint64 before = engine.recorder->audioBytes;
        // Counted from the value read after the loss, so bytes from the live microphone cannot
        // satisfy it.
        QTRY_VERIFY(engine.recorder->audioBytes >= before + 48000 * 4 / 2);
        QVERIFY(window->recording && !window->stopping);
        QCOMPARE(finishes, 0);

        window->stopRecording(false);
        // The count was 0 before the stop, so the loss itself did not end the recording.
        QTRY_COMPARE(finishes, 1);
        deleteTopLevelWidgets();
    }

private:
    QTemporaryDir dir;
    PrivatePulseServer pulse;
};

QTEST_MAIN(RecordingMicrophoneLossTest)
#include "tst_recording_microphone_loss.moc"
