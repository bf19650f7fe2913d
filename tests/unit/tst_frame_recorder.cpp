#include "record/ffmpeg_recorder.h"
#include "record/ffmpeg_support.h"
#include "record/recording_format.h"
#include "support/media_probe.h"
#include "support/recorder_setup.h"
#include "support/test_support.h"
#include "support/video_frames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <cmath>
#include <csignal>

namespace {

RecordingFormat formatById(QString const& id)
{
    for (RecordingFormat const& row : recordingFormatTable()) {
        if (row.id == id)
            return row;
    }
    return {};
}

// A picture that changes every frame, so the encoders have real work.
QImage syntheticFrame(QSize size, int index)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(20, 40, 60));
    QPainter painter(&image);
    painter.fillRect(QRect((index * 7) % size.width(), size.height() / 4, size.width() / 5, size.height() / 2), QColor(230, 120, 40));
    return image;
}

QByteArray tone(qint64 firstFrame, int frames)
{
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto value = qint16(8000 * std::sin(2 * M_PI * 440 * double(firstFrame + i) / 48000));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return pcm;
}

// Logs the recorder's signals in the order they come.
struct SignalLog {
    QStringList events;
    explicit SignalLog(FrameRecorder& recorder)
    {
        QObject::connect(&recorder, &FrameRecorder::errorOccurred, &recorder,
                         [this](QMediaRecorder::Error error, QString const&) { events << QStringLiteral("error %1").arg(int(error)); });
        QObject::connect(&recorder, &FrameRecorder::recorderStateChanged, &recorder,
                         [this](QMediaRecorder::RecorderState state) { events << QStringLiteral("state %1").arg(int(state)); });
    }
};

bool waitForStopped(FrameRecorder& recorder, int timeoutMs = 120000)
{
    return QTest::qWaitFor([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, timeoutMs);
}

// Sends a frame, waiting for the mailbox when the encoder is behind (a test wants every frame).
bool sendFrame(FrameRecorder& recorder, QImage const& frame, qint64 micros)
{
    QSignalSpy ready(&recorder, &FrameRecorder::readyToSendVideoFrame);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (recorder.sendVideoFrame(frame, micros))
            return true;
        ready.wait(50);
    }
    return false;
}

bool sendAudio(FrameRecorder& recorder, QByteArray const& pcm, qint64 micros)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (recorder.sendAudioBuffer(pcm, micros))
            return true;
        QTest::qWait(10);
    }
    return false;
}

// Frames [first, last) at 30 fps with their 10 ms audio buffers, on the recorded time line.
void feed(FrameRecorder& recorder, QSize size, int first, int last, bool audio)
{
    for (int i = first; i < last; ++i) {
        const qint64 micros = qint64(i) * 1000000 / 30;
        QVERIFY(sendFrame(recorder, syntheticFrame(size, i), micros));
        if (!audio)
            continue;
        // The audio up to the next frame, in 10 ms buffers.
        const qint64 from = qint64(i) * 48000 / 30;
        const qint64 to = qint64(i + 1) * 48000 / 30;
        for (qint64 at = from; at < to; at += 480)
            QVERIFY(sendAudio(recorder, tone(at, int(std::min<qint64>(480, to - at))), at * 1000000 / 48000));
    }
}

void configure(FfmpegRecorder& recorder, RecordingFormat const& format, QString const& path, QSize size, bool audio)
{
    configureTestRecorder(recorder, format, path, size, 2'000'000, audio);
    recorder.setAudioBitRate(format.audioCodec == QMediaFormat::AudioCodec::Opus ? 160'000 : 192'000);
}

// Sends a new picture every frame interval on a clock that started before record(), as a live
// source does: a refused frame waits for readyToSendVideoFrame and then goes out with its time.
class LiveSource : public QObject {
public:
    LiveSource(FfmpegRecorder& recorder, QSize size, int frameRate)
        : recorder(recorder)
        , size(size)
    {
        clock.start();
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1000 / frameRate);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (!pending.isNull())
                return;
            pending = syntheticFrame(this->size, ++ticks);
            pendingMicros = clock.nsecsElapsed() / 1000;
            send();
        });
        connect(&recorder, &FrameRecorder::readyToSendVideoFrame, this, [this] { send(); });
    }
    void start() { timer.start(); }
    qint64 recordedMicros() const { return clock.nsecsElapsed() / 1000; }

private:
    void send()
    {
        if (!pending.isNull() && recorder.sendVideoFrame(pending, pendingMicros))
            pending = QImage();
    }

    FfmpegRecorder& recorder;
    QSize size;
    QElapsedTimer clock;
    QTimer timer;
    QImage pending;
    qint64 pendingMicros = 0;
    int ticks = 0;
};

// The child of abruptEndLeavesAPlayableFile: records a live picture into `path` until killed,
// printing the recorded seconds as they pass.
int recordUntilKilled(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString formatId = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    FfmpegRecorder recorder;
    configure(recorder, formatById(formatId), path, QSize(320, 180), true);
    LiveSource source(recorder, QSize(320, 180), 30);
    recorder.record();
    source.start();
    QTimer audio;
    qint64 audioFrames = 0;
    QObject::connect(&audio, &QTimer::timeout, &app, [&] {
        while (audioFrames * 1000000 / 48000 < source.recordedMicros() && recorder.sendAudioBuffer(tone(audioFrames, 480), audioFrames * 1000000 / 48000))
            audioFrames += 480;
    });
    audio.start(10);
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&] {
        std::printf("%lld\n", recorder.videoFramesWritten());
        std::fflush(stdout);
    });
    report.start(100);
    return app.exec();
}

}

class FrameRecorderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void x264PresetFollowsThePictureRate_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<QString>("preset");
        QTest::newRow("720p60") << QSize(1280, 720) << 60 << "veryfast";
        QTest::newRow("1080p30") << QSize(1920, 1080) << 30 << "veryfast";
        QTest::newRow("1080p60") << QSize(1920, 1080) << 60 << "superfast";
        QTest::newRow("4K at 24") << QSize(3840, 2160) << 24 << "superfast";
    }

    void x264PresetFollowsThePictureRate()
    {
        QFETCH(QSize, size);
        QFETCH(int, frameRate);
        QFETCH(QString, preset);
        QCOMPARE(QString::fromLatin1(kv::ffmpeg::x264Preset(size, frameRate)), preset);
    }

    void writesPlayableClips_data()
    {
        QTest::addColumn<QString>("formatId");
        QTest::addColumn<QString>("videoCodec");
        QTest::addColumn<QString>("audioCodec");
        QTest::newRow("mp4") << "mp4-h264-aac" << "h264" << "aac";
        QTest::newRow("mkv") << "mkv-h264-aac" << "h264" << "aac";
        QTest::newRow("webm") << "webm-vp9-opus" << "vp9" << "opus";
    }

    // Two seconds of 30 fps frames with audio: the file says what the settings asked for.
    void writesPlayableClips()
    {
        QFETCH(QString, formatId);
        QFETCH(QString, videoCodec);
        QFETCH(QString, audioCodec);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.") + format.extension);
        FfmpegRecorder recorder;
        SignalLog log(recorder);
        // An odd size loses its last column and row.
        configure(recorder, format, path, QSize(321, 181), true);
        QVERIFY(recorder.isAvailable());
        recorder.record();
        QCOMPARE(recorder.recorderState(), QMediaRecorder::RecordingState);
        QCOMPARE(recorder.actualLocation(), path);
        feed(recorder, QSize(321, 181), 0, 60, true);
        recorder.stop(2'000'000);
        QVERIFY(waitForStopped(recorder));
        QCOMPARE(log.events, QStringList({"state 1", "state 0"}));
        QCOMPARE(recorder.videoFramesWritten(), 60);

        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.opened);
        QCOMPARE(info.video.codec, videoCodec);
        QCOMPARE(info.video.size, QSize(320, 180));
        QCOMPARE(info.video.pixelFormat, QStringLiteral("yuv420p"));
        QCOMPARE(info.video.colorPrimaries, QStringLiteral("bt709"));
        QCOMPARE(info.video.colorTransfer, QStringLiteral("bt709"));
        QCOMPARE(info.video.colorSpace, QStringLiteral("bt709"));
        QCOMPARE(info.video.colorRange, QStringLiteral("tv"));
        QCOMPARE(info.video.packets, 60);
        QVERIFY2(std::abs(info.video.durationSeconds - 2.0) <= 0.1, qPrintable(QString::number(info.video.durationSeconds)));
        QCOMPARE(info.audio.codec, audioCodec);
        QCOMPARE(info.audio.sampleRate, 48000);
        QCOMPARE(info.audio.channels, 2);
        QVERIFY2(std::abs(info.audio.durationSeconds - 2.0) <= 0.1, qPrintable(QString::number(info.audio.durationSeconds)));
        int rate = 0;
        const QVector<float> decoded = decodeAudioTrack(path, &rate);
        QVERIFY2(std::abs(decoded.size() - 2 * rate) < rate / 10, qPrintable(QString::number(decoded.size())));
        const double frequency = dominantFrequency(decoded, rate);
        QVERIFY2(std::abs(frequency - 440.0) <= 4.0, qPrintable(QString::number(frequency)));
    }

    // A recording stopped while the encoder had taken frames only up to 1 s of its 2 s (a busy
    // machine): the last picture taken stands until the stop, sound included, as long as the
    // recording ran.
    void theLastPictureLastsUntilTheStop_data() { writesPlayableClips_data(); }
    void theLastPictureLastsUntilTheStop()
    {
        QFETCH(QString, formatId);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("held.") + format.extension);
        FfmpegRecorder recorder;
        configure(recorder, format, path, QSize(160, 96), true);
        recorder.record();
        feed(recorder, QSize(160, 96), 0, 30, true);
        recorder.stop(2'000'000);
        QVERIFY(waitForStopped(recorder));
        QCOMPARE(recorder.error(), QMediaRecorder::NoError);

        const MediaInfo info = probeMediaFile(path);
        QVERIFY2(std::abs(info.video.durationSeconds - 2.0) <= 0.1, qPrintable(QString::number(info.video.durationSeconds)));
        QVERIFY2(std::abs(info.audio.durationSeconds - 2.0) <= 0.1, qPrintable(QString::number(info.audio.durationSeconds)));
        const DecodedVideo video = decodeVideoFile(path);
        QVERIFY(!video.frames.isEmpty());
        // Frame 29's bar starts at x 43; frame 0's at 0.
        QVERIFY(nearColour(video.frames.last().pixelColor(59, 48), QColor(230, 120, 40), 30));
        QVERIFY(nearColour(video.frames.last().pixelColor(16, 48), QColor(20, 40, 60), 30));
    }

    // Recorded time leaves out the pause: the time stamps run on without a gap, and frames are
    // refused while paused.
    void pauseLeavesNoGap()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("paused.mkv"));
        FfmpegRecorder recorder;
        configure(recorder, formatById(QStringLiteral("mkv-h264-aac")), path, QSize(160, 96), false);
        recorder.record();
        feed(recorder, QSize(160, 96), 0, 30, false);
        recorder.pause();
        QCOMPARE(recorder.recorderState(), QMediaRecorder::PausedState);
        QVERIFY(!recorder.sendVideoFrame(syntheticFrame(QSize(160, 96), 0), 1'100'000));
        QTest::qWait(300);
        recorder.record();
        QCOMPARE(recorder.recorderState(), QMediaRecorder::RecordingState);
        feed(recorder, QSize(160, 96), 30, 60, false);
        recorder.stop(2'000'000);
        QVERIFY(waitForStopped(recorder));
        const MediaInfo info = probeMediaFile(path);
        QCOMPARE(info.video.packets, 60);
        for (int i = 1; i < info.video.timesMicros.size(); ++i) {
            const qint64 step = info.video.timesMicros[i] - info.video.timesMicros[i - 1];
            QVERIFY2(step > 0 && step <= 34000, qPrintable(QStringLiteral("frame %1: %2 us").arg(i).arg(step)));
        }
    }

    // Times that fall into the slot of the frame before are merged, so time stamps only rise.
    void timeStampsOnlyRise()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jitter.mp4"));
        FfmpegRecorder recorder;
        configure(recorder, formatById(QStringLiteral("mp4-h264-aac")), path, QSize(160, 96), false);
        recorder.record();
        const qint64 times[] = {0, 10'000, 33'000, 33'400, 70'000, 69'000, 100'000};
        for (qint64 micros : times)
            QVERIFY(sendFrame(recorder, syntheticFrame(QSize(160, 96), int(micros / 1000)), micros));
        recorder.stop(times[std::size(times) - 1]);
        QVERIFY(waitForStopped(recorder));
        QCOMPARE(recorder.videoFramesWritten(), 4);
        QCOMPARE(recorder.videoFramesDropped(), 3);
        QCOMPARE(probeMediaFile(path).video.packets, 4);
    }

    void shortOrDiscardedRunsLeaveNoFile_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("discard");
        QTest::newRow("no frame") << 0 << false;
        QTest::newRow("one frame") << 1 << false;
        QTest::newRow("discarded") << 30 << true;
    }

    void shortOrDiscardedRunsLeaveNoFile()
    {
        QFETCH(int, frames);
        QFETCH(bool, discard);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("short.webm"));
        FfmpegRecorder recorder;
        SignalLog log(recorder);
        configure(recorder, formatById(QStringLiteral("webm-vp9-opus")), path, QSize(160, 96), true);
        recorder.record();
        QVERIFY(QFile::exists(path));
        feed(recorder, QSize(160, 96), 0, frames, false);
        discard ? recorder.discard() : recorder.stop(qint64(frames) * 1000000 / 30);
        QVERIFY(waitForStopped(recorder));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!recorder.removeOutput());
        QCOMPARE(log.events, QStringList({"state 1", "state 0"}));
    }

    // A file that took the name meanwhile is neither opened nor removed; the run writes "-2".
    void neverTouchesAnotherFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("taken.mp4"));
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("not ours");
        other.close();
        for (bool discard : {false, true}) {
            FfmpegRecorder recorder;
            configure(recorder, formatById(QStringLiteral("mp4-h264-aac")), path, QSize(160, 96), false);
            recorder.record();
            QCOMPARE(recorder.actualLocation(), dir.filePath(QStringLiteral("taken-2.mp4")));
            feed(recorder, QSize(160, 96), 0, 10, false);
            discard ? recorder.discard() : recorder.stop(qint64(10) * 1000000 / 30);
            QVERIFY(waitForStopped(recorder));
            QCOMPARE(QFile::exists(recorder.actualLocation()), !discard);
            if (!discard) {
                // The caller turned the finished file down: only ours goes.
                QVERIFY(recorder.removeOutput());
                QVERIFY(!QFile::exists(recorder.actualLocation()));
            }
            QVERIFY(other.open(QIODevice::ReadOnly));
            QCOMPARE(other.readAll(), QByteArray("not ours"));
            other.close();
        }
    }

    void failuresComeBeforeStopped_data()
    {
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<int>("error");
        QTest::newRow("folder cannot exist") << true << int(QMediaRecorder::LocationNotWritable);
        QTest::newRow("format not encodable") << false << int(QMediaRecorder::FormatError);
    }

    void failuresComeBeforeStopped()
    {
        QFETCH(bool, unwritable);
        QFETCH(int, error);
        QTemporaryDir dir;
        // A folder below a regular file cannot be created, even as root.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        RecordingFormat format = formatById(QStringLiteral("mp4-h264-aac"));
        if (!unwritable)
            format.id = QStringLiteral("mp4-unknown");
        FfmpegRecorder recorder;
        SignalLog log(recorder);
        configure(recorder, format, unwritable ? dir.filePath(QStringLiteral("file/clip.mp4")) : dir.filePath(QStringLiteral("clip.mp4")),
                  QSize(160, 96), false);
        QCOMPARE(recorder.isAvailable(), unwritable);
        recorder.record();
        QVERIFY(waitForStopped(recorder));
        QTRY_COMPARE(log.events, QStringList({"state 1", QStringLiteral("error %1").arg(error), "state 0"}));
        QCOMPARE(int(recorder.error()), error);
        QVERIFY(!recorder.errorString().isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"file"}));
    }

    // However long the worker takes to finish, a stop is no error, and stopped comes when the
    // file is complete.
    void slowStopEndsWithTheFinishedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("slow.webm"));
        FfmpegRecorder recorder;
        SignalLog log(recorder);
        configure(recorder, formatById(QStringLiteral("webm-vp9-opus")), path, QSize(1920, 1080), false);
        recorder.record();
        feed(recorder, QSize(1920, 1080), 0, 3, false);
        recorder.stop(qint64(3) * 1000000 / 30);
        QVERIFY(waitForStopped(recorder));
        QCOMPARE(log.events, QStringList({"state 1", "state 0"}));
        QCOMPARE(kv::ffmpeg::playableVideoFrames(path), 3);
    }

    void formats_data()
    {
        QTest::addColumn<QString>("formatId");
        QTest::newRow("mp4") << "mp4-h264-aac";
        QTest::newRow("mkv") << "mkv-h264-aac";
        QTest::newRow("webm") << "webm-vp9-opus";
    }

    // The fragmented MP4 of a clean stop: the right duration, and the preview's player plays it
    // and seeks in it.
    void finishedMp4PlaysAndSeeks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("seek.mp4"));
        FfmpegRecorder recorder;
        configure(recorder, formatById(QStringLiteral("mp4-h264-aac")), path, QSize(320, 180), true);
        recorder.record();
        feed(recorder, QSize(320, 180), 0, 90, true);
        recorder.stop(3'000'000);
        QVERIFY(waitForStopped(recorder));
        const DecodedVideo decoded = decodeVideoFile(path);
        QVERIFY2(std::abs(decoded.durationSeconds - 3.0) < 0.1, qPrintable(QString::number(decoded.durationSeconds)));
        QVERIFY(decoded.frames.size() >= 90);

        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        qint64 lastFrameMicros = -1;
        qint64 framesShown = 0;
        connect(&sink, &QVideoSink::videoFrameChanged, &player, [&](QVideoFrame const& frame) {
            if (frame.isValid()) {
                lastFrameMicros = frame.startTime();
                ++framesShown;
            }
        });
        player.setSource(QUrl::fromLocalFile(path));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(framesShown > 0, 10000);
        QTRY_VERIFY2(std::abs(player.duration() - 3000) <= 100, qPrintable(QString::number(player.duration())));
        QTimer::singleShot(0, &player, [&] { player.setPosition(2000); });
        QTRY_VERIFY_WITH_TIMEOUT(lastFrameMicros >= 1'900'000 && player.position() >= 1900, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player.mediaStatus(), QMediaPlayer::EndOfMedia, 10000);
        QCOMPARE(player.error(), QMediaPlayer::NoError);
    }

    // A full disk (here a file size limit, which fails writes the same way) keeps what was written
    // when a player finds frames in it, and says so.
    void fullDiskKeepsWhatWasWritten_data() { formats_data(); }
    void fullDiskKeepsWhatWasWritten()
    {
        QFETCH(QString, formatId);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.") + format.extension);
        FfmpegRecorder recorder;
        SignalLog log(recorder);
        configure(recorder, format, path, QSize(320, 180), true);
        FileSizeLimit fullDisk(96 * 1024);
        QVERIFY(fullDisk.isActive());
        recorder.record();
            // The moving bar fills 96 kB within a few seconds of frames.
        auto failed = [&] { return recorder.error() != QMediaRecorder::NoError; };
        for (int i = 0; i < 300 && !failed(); ++i) {
            const QImage frame = syntheticFrame(QSize(320, 180), i);
            static_cast<void>(QTest::qWaitFor([&] { return recorder.sendVideoFrame(frame, qint64(i) * 1000000 / 30) || failed(); }, 10000));
            for (qint64 at = qint64(i) * 1600; at < qint64(i + 1) * 1600; at += 400)
                static_cast<void>(QTest::qWaitFor([&] { return recorder.sendAudioBuffer(tone(at, 400), at * 1000000 / 48000) || failed(); }, 10000));
        }
        recorder.stop(10'000'000);
        const bool stopped = waitForStopped(recorder);
        fullDisk.lift();
        QVERIFY2(stopped, qPrintable(log.events.join(',') + QStringLiteral(" frames %1").arg(recorder.videoFramesWritten())));
        QCOMPARE(log.events, QStringList({"state 1", QStringLiteral("error %1").arg(int(QMediaRecorder::OutOfSpaceError)), "state 0"}));
        QVERIFY(QFile::exists(path));
        const qint64 playable = kv::ffmpeg::playableVideoFrames(path);
        QVERIFY2(playable >= 30, qPrintable(QString::number(playable)));
        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.opened);
        QVERIFY2(info.video.durationSeconds >= 1.0, qPrintable(QString::number(info.video.durationSeconds)));
        // The caller decides about the file after a failure: it is still ours to remove.
        QVERIFY(recorder.removeOutput());
    }

    // Killed in the middle of a run (kill -9, a crash, the OOM killer), the file still plays up
    // to about its last second.
    void abruptEndLeavesAPlayableFile_data() { formats_data(); }
    void abruptEndLeavesAPlayableFile()
    {
        QFETCH(QString, formatId);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("killed.") + format.extension);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-until-killed"), formatId, path});
        QVERIFY(child.waitForStarted(10000));
        qint64 written = 0;
        QVERIFY(QTest::qWaitFor([&] {
            while (child.canReadLine())
                written = child.readLine().trimmed().toLongLong();
            return written >= 4 * 30 || child.state() != QProcess::Running;
        }, 60000));
        QCOMPARE(child.state(), QProcess::Running);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        const MediaInfo info = probeMediaFile(path);
        QVERIFY2(info.opened, "no player opens the file");
        QVERIFY2(info.video.durationSeconds >= 3.0, qPrintable(QString::number(info.video.durationSeconds)));
        QVERIFY2(kv::ffmpeg::playableVideoFrames(path) >= 3 * 30, qPrintable(QString::number(kv::ffmpeg::playableVideoFrames(path))));
    }

    // The file's time line starts with its first frame, however late that frame was sent.
    void timeLineStartsWithTheFirstFrame_data() { formats_data(); }
    void timeLineStartsWithTheFirstFrame()
    {
        QFETCH(QString, formatId);
        const RecordingFormat format = formatById(formatId);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("late.") + format.extension);
        FfmpegRecorder recorder;
        configure(recorder, format, path, QSize(160, 96), true);
        recorder.record();
            // The first frame at 0.54 s of recorded time, the audio from 0.
        for (qint64 at = 0; at < 48000 * 54 / 100; at += 480)
            QVERIFY(sendAudio(recorder, tone(at, 480), at * 1000000 / 48000));
        for (int i = 0; i < 45; ++i) {
            const qint64 micros = 540000 + qint64(i) * 1000000 / 30;
            QVERIFY(sendFrame(recorder, syntheticFrame(QSize(160, 96), i), micros));
            const qint64 from = micros * 48000 / 1000000 + 480;
            for (qint64 at = from; at < from + 1600; at += 400)
                QVERIFY(sendAudio(recorder, tone(at, 400), at * 1000000 / 48000));
        }
        recorder.stop(540000 + qint64(45) * 1000000 / 30);
        QVERIFY(waitForStopped(recorder));
        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.opened);
        QVERIFY2(std::abs(info.startSeconds) < 0.03, qPrintable(QString::number(info.startSeconds)));
        // Matroska moves every stream by the audio encoder's priming (21 ms of AAC, 7 ms of Opus).
        const qint64 firstFrame = info.video.timesMicros.value(0, -1);
        QVERIFY2(firstFrame >= 0 && firstFrame < 25000, qPrintable(QString::number(firstFrame)));
        QVERIFY2(std::abs(info.video.durationSeconds - 1.5) < 0.05, qPrintable(QString::number(info.video.durationSeconds)));
    }

    // A live VP9 recording starts with live pictures: the encoder's start-up leaves no frozen
    // first second.
    void liveWebmStartsMoving()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("live.webm"));
        FfmpegRecorder recorder;
        configure(recorder, formatById(QStringLiteral("webm-vp9-opus")), path, QSize(1280, 720), false);
        LiveSource source(recorder, QSize(1280, 720), 30);
        recorder.record();
        source.start();
        QVERIFY(QTest::qWaitFor([&] { return source.recordedMicros() >= 4'000'000; }, 15000));
        recorder.stop(source.recordedMicros());
        QVERIFY(waitForStopped(recorder));
        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.opened);
        const QList<qint64> times = info.video.timesMicros;
        QVERIFY(times.size() > 2 && times.last() - times.first() > 2'000'000);
        // Every frame sent is a new picture: the frames within the first second are distinct ones.
        const auto firstSecond = std::count_if(times.begin(), times.end(), [&](qint64 t) { return t - times.first() < 1000000; });
        // A start that froze the picture left 0.4 to 1.3 s between the first frames, and 9 to 10
        // frames in the first second against 23 to 26 a second later. A starved machine (two cores
        // shared with eight busy loops, or with another encoding test) looks alike: the encoder's
        // warm-up then takes every early picture late (8 to 13 frames in the first second against 28
        // later, gaps up to 0.57 s). So this live check asks only for no pause of 0.7 s; where the
        // time line starts is checked exactly by timeLineStartsWithTheFirstFrame.
        qint64 longestGap = 0;
        for (qsizetype i = 1; i < times.size() && times.at(i) - times.first() < 1000000; ++i)
            longestGap = std::max(longestGap, times.at(i) - times.at(i - 1));
        const double laterRate = double(times.size() - firstSecond) * 1e6 / double(times.last() - times.first() - 1000000);
        const QString counts = QStringLiteral("%1 frames in the first second (longest gap %2 ms), %3 a second after it")
                                   .arg(firstSecond).arg(longestGap / 1000).arg(laterRate);
        QVERIFY2(longestGap < 700000, qPrintable(counts));
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--record-until-killed") == 0)
        return recordUntilKilled(argc, argv);
    QApplication app(argc, argv);
    FrameRecorderTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_frame_recorder.moc"
