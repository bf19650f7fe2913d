#include "record/audio_mix.h"
#include "record/ffmpeg_recorder.h"
#include "record/microphone_capture.h"
#include "record/recording_run.h"
#include "support/fake_recording_engine.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/recorder_setup.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace {

RecordingFormat formatById(QString const& id)
{
    for (RecordingFormat const& row : recordingFormatTable()) {
        if (row.id == id)
            return row;
    }
    return {};
}

// Loudness of the decoded track in 20 ms windows.
struct ToneWindows {
    int windows = 0;
    int quiet = 0;
    double firstQuietSeconds = -1;
};

ToneWindows toneWindows(QVector<float> const& decoded, int rate, double fromSeconds, double toSeconds)
{
    ToneWindows result;
    const int window = rate / 50;
    const qsizetype end = std::min<qsizetype>(decoded.size(), qsizetype(toSeconds * rate));
    for (qsizetype at = qsizetype(fromSeconds * rate); at + window <= end; at += window, ++result.windows) {
        double energy = 0;
        for (int i = 0; i < window; ++i)
            energy += double(decoded[at + i]) * decoded[at + i];
        if (std::sqrt(energy / window) < 0.05) {
            if (result.quiet++ == 0)
                result.firstQuietSeconds = double(at) / rate;
        }
    }
    return result;
}

struct Recorded {
    QString path;
    // Recorded time at the stop.
    double seconds = 0;
    // Where the audio the input had delivered by the stop ends, on the same time line.
    double capturedSeconds = 0;
};

// The file holds both tracks and the audio covers the recorded time. The picture may end a little
// early: on a busy machine the encoder drops frames, the last ones included.
void verifyTrackLengths(QString const& path, double recorded)
{
    const MediaInfo info = probeMediaFile(path);
    QVERIFY(info.video.present && info.audio.present);
    QVERIFY2(info.video.durationSeconds > recorded - 0.5 && info.video.durationSeconds < recorded + 0.15,
             qPrintable(QStringLiteral("video %1 s of %2 s").arg(info.video.durationSeconds).arg(recorded)));
    QVERIFY2(std::abs(info.audio.durationSeconds - recorded) < 0.1,
             qPrintable(QStringLiteral("audio %1 s of %2 s (video %3 s)").arg(info.audio.durationSeconds).arg(recorded)
                            .arg(info.video.durationSeconds)));
}

// A fake recorder that keeps the audio it is sent, as one track on the recorded time line.
class AudioKeepingRecorder : public FakeFrameRecorder {
public:
    using FakeFrameRecorder::FakeFrameRecorder;

    bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) override
    {
        if (state != QMediaRecorder::RecordingState)
            return false;
        const qsizetype at = startMicros * 48 / 1000 * 4;
        if (track.size() < at)
            track.append(at - track.size(), '\0');
        track.truncate(at);
        track += pcm;
        return true;
    }

    // Left channel, as floats.
    QVector<float> left() const
    {
        QVector<float> samples(track.size() / 4);
        const auto* pcm = reinterpret_cast<const qint16*>(track.constData());
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = pcm[2 * i] / 32768.0f;
        return samples;
    }

    QByteArray track;
};

}

// The microphone through a real sound server into a real file with the real encoder, driven by the
// recording's audio pump while the GUI thread stalls now and then.
class MicrophoneRecordingTest : public QObject {
    Q_OBJECT

    // Records `seconds` of a flat picture with the chosen input's audio; `during` runs once at
    // `duringAtSeconds` or a little later, given the recorded time it ran at. The file is in `dir`;
    // an empty path when the recording failed.
    Recorded record(QTemporaryDir const& dir, QString const& formatId, QByteArray const& deviceId, double seconds,
                   MicrophoneCapture& microphone, double duringAtSeconds = -1, std::function<void(double)> during = {})
    {
        const RecordingFormat format = formatById(formatId);
        const QString path = dir.filePath(QStringLiteral("tone.") + format.extension);
        FfmpegRecorder recorder;
        configureTestRecorder(recorder, format, path, QSize(160, 96), 1'000'000, true);
        // The recorded time starts once the microphone is open and the recorder started, and the
        // microphone's audio is placed from its opening on, both read at that moment: starting the
        // recorder can take half a second on a loaded machine.
        QElapsedTimer opening;
        opening.start();
        QString error;
        if (!microphone.start(false, true, deviceId, &error)) {
            qWarning() << "microphone:" << error;
            return {};
        }
        recorder.record();
        QElapsedTimer clock;
        clock.start();
        const qint64 originFrame = -opening.nsecsElapsed() * 48 / 1'000'000;
        auto recordedFrames = [&clock] { return clock.nsecsElapsed() * 48 / 1'000'000; };
        QImage frame(160, 96, QImage::Format_RGBA8888);
        frame.fill(Qt::darkCyan);
        qint64 audioFramesSent = 0;
        AudioChunk pendingAudio;
        auto sendAudio = [&] {
            if (!pendingAudio.pcm.isEmpty()
                && recorder.sendAudioBuffer(pendingAudio.pcm, pendingAudio.startFrame * 1000000 / 48000)) {
                audioFramesSent = pendingAudio.startFrame + pendingAudio.pcm.size() / 4;
                pendingAudio = {};
            }
        };
        // Like the recording window: a refused frame or buffer goes again at the recorder's ready signal.
        // The first frame is stamped at the start: the file's time line begins with it, and a first
        // tick that comes late on a busy machine would cut the audio before it.
        qint64 pendingVideoMicros = 0;
        auto sendVideo = [&] {
            if (pendingVideoMicros >= 0 && recorder.sendVideoFrame(frame, pendingVideoMicros))
                pendingVideoMicros = -1;
        };
        connect(&recorder, &FrameRecorder::readyToSendVideoFrame, this, sendVideo);
        connect(&recorder, &FrameRecorder::readyToSendAudioBuffer, this, sendAudio);
        QTimer videoTimer;
        videoTimer.setTimerType(Qt::PreciseTimer);
        connect(&videoTimer, &QTimer::timeout, this, [&] {
            if (pendingVideoMicros < 0)
                pendingVideoMicros = clock.nsecsElapsed() / 1000;
            sendVideo();
        });
        QTimer audioTimer;
        audioTimer.setTimerType(Qt::PreciseTimer);
        connect(&audioTimer, &QTimer::timeout, this, [&] {
            if (pendingAudio.pcm.isEmpty())
                pendingAudio = nextAudioChunk(microphone, originFrame, audioFramesSent, recordedFrames(), 0.0, 1.0);
            sendAudio();
        });
        // The GUI thread stalls for 30 ms five times a second.
        QTimer stallTimer;
        connect(&stallTimer, &QTimer::timeout, this, [] { QThread::msleep(30); });
        sendVideo();
        videoTimer.start(33);
        audioTimer.start(10);
        stallTimer.start(200);
        if (during) {
            // Once the input's audio up to then is in: a sound server on a loaded machine can deliver
            // its last tenth of a second late, and one that goes away takes that audio with it.
            if (!QTest::qWaitFor([&] { return clock.elapsed() >= duringAtSeconds * 1000 && audioFramesSent >= duringAtSeconds * 48000; },
                                 int(seconds * 1000) + 1000))
                return {};
            during(clock.nsecsElapsed() / 1e9);
        }
        if (!QTest::qWaitFor([&] { return clock.elapsed() >= seconds * 1000; }, int(seconds * 1000) + 1000))
            return {};
        videoTimer.stop();
        audioTimer.stop();
        stallTimer.stop();
        // As the recording window stops: the input's late audio up to the recorded time is waited for
        // (half a second at most), what the microphone has delivered goes in, then silence up to the
        // recorded time (a flush). At that bound the stop goes on without the rest, as the window's does.
        const qint64 stoppedAt = clock.nsecsElapsed() / 1000;
        (void)QTest::qWaitFor([&] {
            if (pendingAudio.pcm.isEmpty())
                pendingAudio = nextAudioChunk(microphone, originFrame, audioFramesSent, stoppedAt * 48 / 1000, 0.0, 1.0);
            sendAudio();
            return audioFramesSent >= stoppedAt * 48 / 1000;
        }, 500);
        qint64 capturedEnd = pendingAudio.pcm.isEmpty() ? audioFramesSent : pendingAudio.startFrame + pendingAudio.pcm.size() / 4;
        for (const bool flush : {false, true}) {
            for (;;) {
                if (pendingAudio.pcm.isEmpty()) {
                    pendingAudio = nextAudioChunk(microphone, originFrame, audioFramesSent, stoppedAt * 48 / 1000, 0.0, 1.0, flush);
                    if (!flush && !pendingAudio.pcm.isEmpty())
                        capturedEnd = pendingAudio.startFrame + pendingAudio.pcm.size() / 4;
                }
                if (pendingAudio.pcm.isEmpty())
                    break;
                sendAudio();
                if (!pendingAudio.pcm.isEmpty())
                    break;
            }
        }
        microphone.stop();
        recorder.stop(stoppedAt);
        if (!QTest::qWaitFor([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, 20000))
            return {};
        if (recorder.error() != QMediaRecorder::NoError) {
            qWarning() << "recorder:" << recorder.errorString();
            return {};
        }
        return {path, stoppedAt / 1e6, capturedEnd / 48000.0};
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(pulse.waitUntilAudioFlows());
    }

    // The server has a sink whose monitor carries desktop sound; Qt offers capture inputs only.
    void monitorsAreNotOffered()
    {
        QStringList ids;
        for (QAudioDevice const& input : QMediaDevices::audioInputs())
            ids.append(QString::fromUtf8(input.id()));
        QVERIFY2(ids.contains(QLatin1String(PrivatePulseServer::kMicrophone)), qPrintable(ids.join(u',')));
        QVERIFY2(!ids.contains(QLatin1String(PrivatePulseServer::kSinkMonitor)), qPrintable(ids.join(u',')));
    }

    // The input is read on a thread of its own: a GUI thread blocked for half a second finds the
    // audio of that time waiting, placed from about when the input opened on (or a little before:
    // the test input keeps up to half a second while nobody records). A loaded machine can take a
    // second to open it.
    void readsWhileTheGuiThreadIsBlocked()
    {
        MicrophoneCapture capture;
        QString error;
        QElapsedTimer opening;
        opening.start();
        QVERIFY2(capture.start(false, true, PrivatePulseServer::kMicrophone, &error), qPrintable(error));
        const qint64 openedFrame = opening.nsecsElapsed() * 48 / 1'000'000;
        QThread::msleep(500);
        const MicrophoneCapture::Audio audio = capture.take(1 << 30, 48000);
        QVERIFY2(audio.pcm.size() / 4 >= 48000 * 4 / 10, qPrintable(QString::number(audio.pcm.size() / 4)));
        QVERIFY2(audio.startFrame >= -48000 / 2 && audio.startFrame <= openedFrame + 48000 / 10,
                 qPrintable(QStringLiteral("placed at %1, opened at %2").arg(audio.startFrame).arg(openedFrame)));
        QVERIFY(!capture.isLost());
        capture.stop();
        QCOMPARE(capture.take(1 << 30, 48000).pcm, QByteArray());
    }

    void recordsTheToneWhole_data()
    {
        QTest::addColumn<QString>("formatId");
        QTest::addColumn<QByteArray>("deviceId");
        QTest::addColumn<double>("seconds");
        // A microphone hands over ~10 ms at a time. On a loaded machine the encoders take up to two
        // seconds to open and a second more to catch up, while the picture waits in a one-frame
        // mailbox: the recording outlasts that, so the stop finds the picture current.
        QTest::newRow("microphone mp4") << "mp4-h264-aac" << QByteArray(PrivatePulseServer::kMicrophone) << 5.0;
        QTest::newRow("microphone webm") << "webm-vp9-opus" << QByteArray(PrivatePulseServer::kMicrophone) << 5.0;
        // Sources that deliver two seconds at once, from the opening on: each block is placed from
        // half a second before it comes, and what a stop finds missing of the recorded time ends as
        // silence. The stop falls midway between a block's arrival and its end, 0.7 s from either.
        QTest::newRow("block source mp4") << "mp4-h264-aac" << QByteArray(PrivatePulseServer::kBlockSource) << 8.8;
        QTest::newRow("block source webm") << "webm-vp9-opus" << QByteArray(PrivatePulseServer::kBlockSource) << 8.8;
    }

    void recordsTheToneWhole()
    {
        QFETCH(QString, formatId);
        QFETCH(QByteArray, deviceId);
        QFETCH(double, seconds);
        QTemporaryDir dir;
        MicrophoneCapture microphone;
        const auto [path, recorded, captured] = record(dir, formatId, deviceId, seconds, microphone);
        QVERIFY(!path.isEmpty());
        // A block source's audio for the last moments may not have come by the stop (its next block
        // was due, and came late on a busy machine): the stop does not wait for it, so that end is
        // silence, not a hole. At most one block can be missing.
        double toneEnd = recorded;
        if (deviceId == PrivatePulseServer::kBlockSource) {
            QVERIFY2(captured > recorded - 2.5, qPrintable(QStringLiteral("audio up to %1 s of %2 s").arg(captured).arg(recorded)));
            toneEnd = std::min(recorded, captured);
        }

        verifyTrackLengths(path, recorded);
        if (QTest::currentTestFailed())
            return;
        int rate = 0;
        const QVector<float> decoded = decodeAudioTrack(path, &rate);
        // The tone runs without holes: every 20 ms window between the start-up and the end is loud.
        const ToneWindows tone = toneWindows(decoded, rate, 0.1, toneEnd - 0.1);
        QVERIFY2(tone.windows >= (toneEnd - 0.2) * 50 - 1 && tone.quiet == 0,
                 qPrintable(QStringLiteral("%1 of %2 windows quiet, the first at %3 s").arg(tone.quiet).arg(tone.windows).arg(tone.firstQuietSeconds)));
        const double frequency = dominantFrequency(decoded, rate);
        QVERIFY2(std::abs(frequency - 440.0) <= 4.0, qPrintable(QString::number(frequency)));
    }

    // Encoders can take seconds to open on a loaded machine. Audio sent meanwhile, up to the stop,
    // is taken and written where it belongs, not refused (a stop would turn it into silence).
    void keepsTheAudioSentWhileTheEncodersOpen_data()
    {
        QTest::addColumn<QString>("formatId");
        QTest::newRow("mp4") << "mp4-h264-aac";
        QTest::newRow("webm") << "webm-vp9-opus";
    }

    void keepsTheAudioSentWhileTheEncodersOpen()
    {
        QFETCH(QString, formatId);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("tone.") + format.extension);
        FfmpegRecorder recorder;
        configureTestRecorder(recorder, format, path, QSize(160, 96), 1'000'000, true);
        recorder.record();
        constexpr int kSeconds = 4;
        QImage frame(160, 96, QImage::Format_RGBA8888);
        frame.fill(Qt::darkCyan);
        // Frames queue while the encoders open; one refused once they are open is dropped.
        for (int slot = 0; slot < kSeconds * 30; ++slot)
            recorder.sendVideoFrame(frame, slot * 1'000'000LL / 30);
        constexpr int kPiece = 4800;
        for (int first = 0; first < kSeconds * 48000; first += kPiece) {
            QList<qint16> tone(2 * kPiece);
            for (int i = 0; i < kPiece; ++i)
                tone[2 * i] = tone[2 * i + 1] = qint16(12000 * std::sin(2 * M_PI * 440 * (first + i) / 48000.0));
            const QByteArray pcm(reinterpret_cast<const char*>(tone.constData()), tone.size() * 2);
            QVERIFY2(recorder.sendAudioBuffer(pcm, first * 1'000'000LL / 48000), qPrintable(QString::number(first)));
        }
        QTRY_VERIFY(recorder.sendVideoFrame(frame, (kSeconds * 30 - 1) * 1'000'000LL / 30));
        recorder.stop(kSeconds * 1'000'000LL);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.recorderState(), QMediaRecorder::StoppedState, 20000);
        QCOMPARE(recorder.error(), QMediaRecorder::NoError);
        int rate = 0;
        const QVector<float> decoded = decodeAudioTrack(path, &rate);
        const ToneWindows tone = toneWindows(decoded, rate, 0.1, kSeconds - 0.1);
        QVERIFY2(tone.windows >= (kSeconds - 0.2) * 50 - 1 && tone.quiet == 0,
                 qPrintable(QStringLiteral("%1 of %2 windows quiet, the first at %3 s").arg(tone.quiet).arg(tone.windows).arg(tone.firstQuietSeconds)));
    }

    // A pause while the sound server stands still: the input's audio of the moments before the
    // pause comes after it, and goes in where it was captured instead of silence, also when the
    // recording is stopped meanwhile. A resume meanwhile does not wait for it.
    void pauseKeepsTheAudioThatComesLate_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("waits") << QString();
        QTest::newRow("stopped meanwhile") << QStringLiteral("stop");
        QTest::newRow("resumed meanwhile") << QStringLiteral("resume");
    }

    void pauseKeepsTheAudioThatComesLate()
    {
        QFETCH(QString, meanwhile);
        QPointer<FakeScreenStream> stream;
        QPointer<AudioKeepingRecorder> recorder;
        setScreenStreamFactory([&stream](QObject* parent) { return stream = new FakeScreenStream(parent); });
        setFrameRecorderFactory([&recorder](QObject* parent) { return recorder = new AudioKeepingRecorder(parent); });
        auto restoreFactories = qScopeGuard([] {
            setScreenStreamFactory({});
            setFrameRecorderFactory({});
        });
        RecordingRun::Hooks hooks;
        hooks.audio = testMicrophoneChoice;
        bool finished = false;
        hooks.finished = [&finished](bool, QString const&, QString const&) { finished = true; };
        QTemporaryDir dir;
        RecordingRun run(nullptr, hooks);
        QScreen* screen = QGuiApplication::primaryScreen();
        run.start(screen, QRect(0, 0, 160, 96), dir.filePath(QStringLiteral("paused.mp4")),
                  {formatById(QStringLiteral("mp4-h264-aac")), 30, 1'000'000});
        QVERIFY(stream && recorder);
        QImage picture(screen->geometry().size(), QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        Q_EMIT stream->frameAvailable(picture, screen->geometry());
        QCOMPARE(run.phase(), RecordingRun::Phase::Recording);
        QVERIFY(QTest::qWaitFor([&] { return run.recordedMicros() >= 1'500'000; }, 20000));

        // The server stands still from 200 ms before the pause to 50 ms after it: on a busy machine
        // it takes a while longer to catch up, within the pause's bound.
        std::atomic<bool> stalling {false};
        std::thread staller([&] {
            stalling = true;
            pulse.stall(250);
        });
        auto joinStaller = qScopeGuard([&] { staller.join(); });
        QVERIFY(QTest::qWaitFor([&] { return stalling.load(); }, 10000));
        QElapsedTimer stalled;
        stalled.start();
        QVERIFY(QTest::qWaitFor([&] { return stalled.elapsed() >= 200; }, 10000));
        run.togglePause();
        QCOMPARE(run.phase(), RecordingRun::Phase::Paused);
        const double pausedAt = run.recordedMicros() / 1e6;
        if (meanwhile == QLatin1String("resume")) {
            run.togglePause();
            QCOMPARE(run.phase(), RecordingRun::Phase::Recording);
            // The recording goes on past the bound of the pause's wait, which left it alone.
            QTRY_VERIFY_WITH_TIMEOUT(recorder->track.size() / 4 >= qint64((pausedAt + 1.0) * 48000), 20000);
            QCOMPARE(recorder->recorderState(), QMediaRecorder::RecordingState);
            run.stop(false);
            QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
            return;
        }
        if (meanwhile == QLatin1String("stop")) {
            run.stop(false);
            QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(recorder->recorderState(), QMediaRecorder::PausedState, 5000);
        }

        // The tone runs without a quiet 20 ms from well before the stall up to the pause.
        const ToneWindows tone = toneWindows(recorder->left(), 48000, pausedAt - 0.6, pausedAt);
        QVERIFY2(tone.windows >= 0.6 * 50 - 2 && tone.quiet == 0,
                 qPrintable(QStringLiteral("%1 of %2 windows quiet up to the pause at %3 s, the first at %4 s")
                                .arg(tone.quiet).arg(tone.windows).arg(pausedAt).arg(tone.firstQuietSeconds)));
        run.stop(false);
    }

    // Runs last: the server is gone afterwards. A sound server that dies mid-recording (killed,
    // crashed, restarted) costs the microphone, not the recording.
    void serverGoingAwayLeavesSilence()
    {
        QTemporaryDir dir;
        MicrophoneCapture microphone;
        int lostNotices = 0;
        microphone.onSourceLost = [&] { ++lostNotices; };
        const double killAt = 1.5;
        double killedAt = killAt;
        const auto [path, recorded, captured] = record(dir, QStringLiteral("mp4-h264-aac"), PrivatePulseServer::kMicrophone, 4.0,
                                             microphone, killAt, [&](double at) {
                                                 killedAt = at;
                                                 pulse.kill();
                                             });
        QVERIFY(!path.isEmpty());
        QCOMPARE(lostNotices, 1);
        verifyTrackLengths(path, recorded);
        if (QTest::currentTestFailed())
            return;
        int rate = 0;
        const QVector<float> decoded = decodeAudioTrack(path, &rate);
        // The tone up to the kill, silence from shortly after it to the end.
        const ToneWindows before = toneWindows(decoded, rate, 0.1, killAt - 0.1);
        QVERIFY2(before.windows > 60 && before.quiet == 0, qPrintable(QStringLiteral("%1 of %2 windows quiet, the first at %3 s").arg(before.quiet).arg(before.windows).arg(before.firstQuietSeconds)));
        const ToneWindows after = toneWindows(decoded, rate, killedAt + 0.5, recorded);
        QVERIFY2(after.windows > 80 && after.quiet == after.windows, qPrintable(QStringLiteral("%1 of %2 windows quiet").arg(after.quiet).arg(after.windows)));

        // Reopening (a resume) without the server fails with a reason instead of crashing.
        QString error;
        QVERIFY(!microphone.start(false, true, {}, &error));
        // Qt may still list the input it lost.
        QVERIFY2(error == QStringLiteral("cannot start microphone") || error == QStringLiteral("no audio input device"),
                 qPrintable(error));
        QCOMPARE(microphone.take(1 << 30, 480).pcm, QByteArray());
    }

private:
    PrivatePulseServer pulse;
};

QTEST_MAIN(MicrophoneRecordingTest)
#include "tst_microphone_recording.moc"
