#include "record/audio_mix.h"
#include "record/ffmpeg_recorder.h"
#include "record/microphone_capture.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"

#include <QElapsedTimer>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cmath>

// The microphone through a real sound server into a real file, with the audio pump following the
// recorded time while the GUI thread stalls.
class MicrophoneRecordingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(pulse.waitUntilAudioFlows());
    }

    void listsTheSineSource()
    {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        QVERIFY(!inputs.isEmpty());
        MicrophoneCapture capture;
        QString error;
        // An id that is not listed falls back to the default input.
        QVERIFY2(capture.start(false, true, "gone", &error), qPrintable(error));
        QVERIFY(capture.source);
        // Qt hands pulse's fragments over whole: they must be small enough for the 10 ms pump.
        qint64 largest = 0;
        for (int tick = 0; tick < 50; ++tick) {
            QTest::qWait(10);
            largest = std::max<qint64>(largest, capture.device->bytesAvailable());
            capture.drain();
        }
        QVERIFY2(largest <= 4 * 960, qPrintable(QString::number(largest)));
        QVERIFY(!capture.pcm.isEmpty());
        capture.stop();
        QVERIFY(!capture.source && !capture.device);
    }

    void recordsTheToneInStep_data()
    {
        QTest::addColumn<QString>("formatId");
        QTest::newRow("mp4") << "mp4-h264-aac";
        QTest::newRow("webm") << "webm-vp9-opus";
    }

    void recordsTheToneInStep()
    {
        QFETCH(QString, formatId);
        RecordingFormat format;
        for (RecordingFormat const& row : recordingFormatTable()) {
            if (row.id == formatId)
                format = row;
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tone.") + format.extension);
        FfmpegRecorder recorder;
        recorder.setMediaFormat(format);
        recorder.setOutputLocation(path);
        recorder.setVideoFrameRate(30);
        recorder.setVideoBitRate(1'000'000);
        recorder.setVideoResolution(QSize(160, 96));
        recorder.setAudioEnabled(true);
        MicrophoneCapture microphone;
        QString error;
        QVERIFY2(microphone.start(false, true, {}, &error), qPrintable(error));

        recorder.record();
        QElapsedTimer clock;
        clock.start();
        QImage frame(160, 96, QImage::Format_RGBA8888);
        frame.fill(Qt::darkCyan);
        qint64 audioFramesSent = 0;
        QByteArray pendingAudio;
        QTimer videoTimer;
        videoTimer.setTimerType(Qt::PreciseTimer);
        connect(&videoTimer, &QTimer::timeout, this, [&] { recorder.sendVideoFrame(frame, clock.nsecsElapsed() / 1000); });
        QTimer audioTimer;
        audioTimer.setTimerType(Qt::PreciseTimer);
        connect(&audioTimer, &QTimer::timeout, this, [&] {
            if (pendingAudio.isEmpty())
                pendingAudio = nextAudioChunk(microphone, clock.nsecsElapsed() / 1000, audioFramesSent, 0.0, 1.0);
            if (!pendingAudio.isEmpty() && recorder.sendAudioBuffer(pendingAudio, audioFramesSent * 1000000 / 48000)) {
                audioFramesSent += pendingAudio.size() / 4;
                pendingAudio.clear();
            }
        });
        // The GUI thread stalls for 30 ms five times a second.
        QTimer stallTimer;
        connect(&stallTimer, &QTimer::timeout, this, [] { QThread::msleep(30); });
        videoTimer.start(33);
        audioTimer.start(10);
        stallTimer.start(200);
        QTest::qWait(2000);
        videoTimer.stop();
        audioTimer.stop();
        stallTimer.stop();
        microphone.stop();
        recorder.stop();
        QVERIFY(QTest::qWaitFor([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, 20000));
        QCOMPARE(recorder.error(), QMediaRecorder::NoError);

        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.video.present && info.audio.present);
        QVERIFY2(std::abs(info.video.durationSeconds - 2.0) < 0.15, qPrintable(QString::number(info.video.durationSeconds)));
        QVERIFY2(std::abs(info.audio.durationSeconds - info.video.durationSeconds) < 0.1,
                 qPrintable(QStringLiteral("audio %1 s, video %2 s").arg(info.audio.durationSeconds).arg(info.video.durationSeconds)));
        int rate = 0;
        const QVector<float> decoded = decodeAudioTrack(path, &rate);
        // The tone runs without holes: every 20 ms window between the start-up and the end is loud.
        const int window = rate / 50;
        int quiet = 0;
        int windows = 0;
        for (qsizetype at = rate / 10; at + window < decoded.size() - rate / 10; at += window, ++windows) {
            double energy = 0;
            for (int i = 0; i < window; ++i)
                energy += double(decoded[at + i]) * decoded[at + i];
            quiet += std::sqrt(energy / window) < 0.05;
        }
        QVERIFY2(windows > 70 && quiet == 0, qPrintable(QStringLiteral("%1 of %2 windows quiet").arg(quiet).arg(windows)));
        const double frequency = dominantFrequency(decoded, rate);
        QVERIFY2(std::abs(frequency - 440.0) <= 4.0, qPrintable(QString::number(frequency)));
    }

private:
    PrivatePulseServer pulse;
};

QTEST_MAIN(MicrophoneRecordingTest)
#include "tst_microphone_recording.moc"
