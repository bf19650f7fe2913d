#include "record/ffmpeg_recorder.h"
#include "record/recording_format.h"
#include "record/recording_run.h"
#include "record/screen_stream.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/recorder_setup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QAudioDevice>
#include <QAudioSource>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// The picture carries the microphone tone's clock, in milliseconds, as a row of black and white
// stripes: the file then says which moment each frame shows.
constexpr int kClockBits = 24;
constexpr int kStripeWidth = 8;
constexpr QSize kFrameSize(kClockBits * kStripeWidth, 96);

qint64 toneMillisNow(PrivatePulseServer const& pulse)
{
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    return (now - pulse.toneStartNanos()) / 1'000'000;
}

QImage clockPicture(qint64 millis)
{
    QImage image(kFrameSize, QImage::Format_RGB32);
    for (int bit = 0; bit < kClockBits; ++bit) {
        const QRgb colour = (millis >> bit) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < image.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + bit * kStripeWidth, kStripeWidth, colour);
    }
    return image;
}

// A screen that shows the tone's clock, grabbed at the frame rate on the GUI thread.
class ClockStream : public ScreenStream {
public:
    ClockStream(QObject* parent, PrivatePulseServer const& pulse)
        : ScreenStream(parent)
    {
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this, &pulse] {
            Q_EMIT frameAvailable(clockPicture(toneMillisNow(pulse)), QRect(QPoint(0, 0), kFrameSize));
        });
    }
    void setActive(bool active) override
    {
        if (active)
            timer.start(1000 / frameRate());
        else
            timer.stop();
    }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};

struct ShownFrame {
    qint64 micros = 0;
    qint64 clockMillis = 0;
};

struct DecodedFile {
    QList<ShownFrame> frames;
    // The audio track as mono samples from its first decoded sample on.
    QVector<float> audio;
    int audioRate = 0;
    qint64 audioStartMicros = 0;
};

qint64 readClock(AVFrame const* frame)
{
    qint64 millis = 0;
    for (int bit = 0; bit < kClockBits; ++bit) {
        int sum = 0;
        const int x = bit * kStripeWidth + kStripeWidth / 2;
        for (int y = 24; y < 72; y += 8)
            sum += frame->data[0][y * frame->linesize[0] + x];
        if (sum / 6 > 128)
            millis |= qint64(1) << bit;
    }
    return millis;
}

// Decodes both tracks with their times on the file's time line.
DecodedFile decodeFile(QString const& path)
{
    DecodedFile file;
    file.audio = decodeAudioTrack(path, &file.audioRate, &file.audioStartMicros);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return file;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* decoder = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder) {
        avcodec_parameters_to_context(decoder, format->streams[index]->codecpar);
        decoder->pkt_timebase = format->streams[index]->time_base;
        avcodec_open2(decoder, codec, nullptr);
    }
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            const qint64 micros = av_rescale_q(frame->best_effort_timestamp, format->streams[index]->time_base,
                                               AVRational {1, 1000000});
            file.frames.append({micros, readClock(frame)});
        }
    };
    AVPacket* packet = av_packet_alloc();
    while (decoder && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    if (decoder) {
        avcodec_send_packet(decoder, nullptr);
        receive();
    }
    avcodec_free_context(&decoder);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avformat_close_input(&format);
    std::sort(file.frames.begin(), file.frames.end(), [](ShownFrame a, ShownFrame b) { return a.micros < b.micros; });
    return file;
}

// Runs of silence (every sample under 1 % of full scale) longer than 20 ms between `from` and `to`.
struct Holes {
    int count = 0;
    double totalSeconds = 0;
    double longestSeconds = 0;
    double firstAtSeconds = -1;
};

Holes findHoles(QVector<float> const& samples, int rate, double fromSeconds, double toSeconds)
{
    Holes holes;
    const qsizetype end = std::min<qsizetype>(samples.size(), qsizetype(toSeconds * rate));
    qsizetype runStart = -1;
    for (qsizetype i = qsizetype(fromSeconds * rate); i <= end; ++i) {
        const bool quiet = i < end && std::abs(samples[i]) < 0.01f;
        if (quiet && runStart < 0)
            runStart = i;
        if (!quiet && runStart >= 0) {
            const double length = double(i - runStart) / rate;
            if (length > 0.02) {
                if (holes.count++ == 0)
                    holes.firstAtSeconds = double(runStart) / rate;
                holes.totalSeconds += length;
                holes.longestSeconds = std::max(holes.longestSeconds, length);
            }
            runStart = -1;
        }
    }
    return holes;
}

// Where each second mark of the tone (its quiet first 20 ms) starts in the track, in seconds of
// the track.
QList<double> secondMarks(QVector<float> const& samples, int rate)
{
    // Loudness as the peak over one period of the tone, in 1 ms steps.
    const int step = rate / 1000;
    const int period = rate / 440 + 1;
    QList<float> peaks;
    for (qsizetype at = 0; at + period <= samples.size(); at += step) {
        float peak = 0;
        for (int i = 0; i < period; ++i)
            peak = std::max(peak, std::abs(samples[at + i]));
        peaks.append(peak);
    }
    QList<double> marks;
    for (qsizetype i = 1; i < peaks.size(); ++i) {
        // Loud to the mark's level (a third of the tone's, 0.12), which lasts about 20 ms.
        if (peaks[i - 1] < 0.25f || peaks[i] >= 0.25f || peaks[i] < 0.05f)
            continue;
        qsizetype end = i;
        while (end < peaks.size() && peaks[end] < 0.25f && peaks[end] >= 0.05f)
            ++end;
        if (end - i >= 12 && end - i <= 26)
            marks.append(double(i * step) / rate);
        i = end;
    }
    return marks;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

RecordingFormat mp4Format()
{
    for (RecordingFormat const& row : recordingFormatTable()) {
        if (row.id == QLatin1String("mp4-h264-aac"))
            return row;
    }
    return {};
}

RecordingRun::Settings mp4Settings()
{
    RecordingRun::Settings settings;
    settings.format = mp4Format();
    settings.frameRate = 30;
    settings.videoBitRate = 2'000'000;
    return settings;
}

// How a run ended, from its hooks.
struct Outcome {
    bool finished = false;
    bool ok = false;
    QString path;
    QString message;
    int lost = 0;
};

// A run recording the test server's microphone.
RecordingRun::Hooks microphoneHooks(Outcome& outcome)
{
    RecordingRun::Hooks hooks;
    hooks.audio = testMicrophoneChoice;
    hooks.finished = [&outcome](bool ok, QString const& path, QString const& message) {
        outcome.finished = true;
        outcome.ok = ok;
        outcome.path = path;
        outcome.message = message;
    };
    hooks.audioSourceLost = [&outcome] { ++outcome.lost; };
    return hooks;
}

// The real recorder with its encoder taken up from `busyFromMicros` of recorded time on: every later
// frame is refused, as by a mailbox that stays full on a loaded machine.
class BusyEncoder : public FrameRecorder {
public:
    BusyEncoder(QObject* parent, qint64 busyFromMicros)
        : FrameRecorder(parent)
        , busyFrom(busyFromMicros)
    {
        connect(&encoder, &FrameRecorder::recorderStateChanged, this, &FrameRecorder::recorderStateChanged);
        connect(&encoder, &FrameRecorder::errorOccurred, this, [this](QMediaRecorder::Error error, QString const& text) {
            lastError = error;
            lastErrorString = text;
            Q_EMIT errorOccurred(error, text);
        });
        connect(&encoder, &FrameRecorder::actualLocationChanged, this, [this](QString const& path) {
            actualPath = path;
            Q_EMIT actualLocationChanged(path);
        });
        connect(&encoder, &FrameRecorder::readyToSendVideoFrame, this, &FrameRecorder::readyToSendVideoFrame);
        connect(&encoder, &FrameRecorder::readyToSendAudioBuffer, this, &FrameRecorder::readyToSendAudioBuffer);
    }

    bool isAvailable() const override { return isRecordingFormatAvailable(mediaFormat()); }
    void record() override
    {
        encoder.setMediaFormat(mediaFormat());
        encoder.setOutputLocation(outputLocation());
        encoder.setEncodingMode(encodingMode());
        encoder.setQuality(quality());
        encoder.setVideoBitRate(videoBitRate());
        encoder.setAudioBitRate(audioBitRate());
        encoder.setVideoFrameRate(videoFrameRate());
        encoder.setVideoResolution(videoResolution());
        encoder.setAudioEnabled(audioEnabled());
        encoder.record();
    }
    void pause() override { encoder.pause(); }
    void stop(qint64 endMicros) override { encoder.stop(endMicros); }
    void discard() override { encoder.discard(); }
    bool removeOutput() override { return encoder.removeOutput(); }
    QMediaRecorder::RecorderState recorderState() const override { return encoder.recorderState(); }
    bool sendVideoFrame(QImage const& frame, qint64 startMicros) override
    {
        return startMicros < busyFrom && encoder.sendVideoFrame(frame, startMicros);
    }
    bool sendAudioBuffer(QByteArray const& pcm, qint64 startMicros) override
    {
        return encoder.sendAudioBuffer(pcm, startMicros);
    }
    qint64 videoFramesWritten() const override { return encoder.videoFramesWritten(); }
    qint64 videoFramesDropped() const override { return encoder.videoFramesDropped(); }

private:
    FfmpegRecorder encoder;
    const qint64 busyFrom;
};

// Notes when a block source hands over each block, from a stream of its own: every stream on the
// source gets its blocks at the same moments.
class BlockWatcher {
public:
    bool start(QByteArray const& deviceId)
    {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        const auto input = std::find_if(inputs.begin(), inputs.end(), [&](QAudioDevice const& d) { return d.id() == deviceId; });
        if (input == inputs.end())
            return false;
        source = std::make_unique<QAudioSource>(*input, input->preferredFormat());
        bytesPerSecond = input->preferredFormat().bytesForDuration(1'000'000);
        device = source->start();
        if (!device)
            return false;
        clock.start();
        poller.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poller, &QTimer::timeout, [this] { poll(); });
        poller.start(5);
        return true;
    }

    int blocks() const { return int(arrivals.size()); }
    // When block `index` (counted from 0) came, in ms of this watcher's clock.
    qint64 blockAt(int index) const { return arrivals.at(index); }
    qint64 nowMs() const { return clock.elapsed(); }

private:
    void poll()
    {
        const qint64 bytes = device->readAll().size();
        // A read of more than half a second of audio is a block (or most of one, read in two).
        if (bytes > bytesPerSecond / 2 && (arrivals.isEmpty() || clock.elapsed() - arrivals.last() > 1000))
            arrivals.append(clock.elapsed());
    }

    std::unique_ptr<QAudioSource> source;
    QIODevice* device = nullptr;
    qint64 bytesPerSecond = 0;
    QElapsedTimer clock;
    QTimer poller;
    QList<qint64> arrivals;
};

}

// Recordings with the microphone on a real sound server and the real encoder while the GUI thread
// and the sound server are late, as on a loaded machine: the track has no holes, stays with the
// picture and lasts as long as the recording. KAVELO_MICROPHONE_SECONDS sets the long one's length
// (20 s).
class MicrophoneUnderLoadTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(pulse.waitUntilAudioFlows());
        setScreenStreamFactory([this](QObject* parent) { return new ClockStream(parent, pulse); });
    }

    void cleanupTestCase() { setScreenStreamFactory({}); }

    void trackIsWholeAndInSync()
    {
        const double seconds = qEnvironmentVariableIsSet("KAVELO_MICROPHONE_SECONDS")
            ? qEnvironmentVariable("KAVELO_MICROPHONE_SECONDS").toDouble()
            : 20.0;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // ffmpeg records the same input meanwhile, for comparison. It also keeps the input read from
        // before the start, as a live microphone is: an unread test input would hand the recording a
        // burst of old audio first.
        QProcess peer;
        const QString peerPath = dir.filePath(QStringLiteral("peer.wav"));
        peer.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                              QStringLiteral("pulse"), QStringLiteral("-i"),
                                              QLatin1String(PrivatePulseServer::kMicrophone), QStringLiteral("-t"),
                                              QString::number(seconds + 1), peerPath});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(peerPath).size() > 48000, 20000);

        Outcome outcome;
        RecordingRun run(nullptr, microphoneHooks(outcome));

        // The GUI thread stops for 150–300 ms every 0.3–1.2 s.
        QRandomGenerator random(31);
        QTimer stalls;
        stalls.setSingleShot(true);
        int stallCount = 0;
        connect(&stalls, &QTimer::timeout, this, [&] {
            QThread::msleep(random.bounded(150, 301));
            ++stallCount;
            stalls.start(random.bounded(300, 1201));
        });

        // The sound server stands still for 100–350 ms every 0.3–1.2 s: its audio comes late, in
        // bursts. (Its input holds half a second, so nothing is lost.)
        std::atomic<bool> recording {true};
        std::atomic<int> serverStalls {0};
        std::thread serverStaller([&] {
            QRandomGenerator serverRandom(13);
            while (recording) {
                std::this_thread::sleep_for(std::chrono::milliseconds(serverRandom.bounded(300, 1201)));
                if (!recording)
                    break;
                pulse.stall(serverRandom.bounded(100, 351));
                ++serverStalls;
            }
        });
        auto stopStalling = qScopeGuard([&] {
            recording = false;
            serverStaller.join();
        });

        run.start(QGuiApplication::primaryScreen(), QRect(QPoint(0, 0), kFrameSize),
                  dir.filePath(QStringLiteral("microphone.mp4")), mp4Settings());
        QTRY_VERIFY_WITH_TIMEOUT(run.phase() == RecordingRun::Phase::Recording || outcome.finished, 20000);
        QVERIFY2(!outcome.finished, qPrintable(outcome.message));
        stalls.start(500);
        // The stalls end a second before the stop (the short recording below stops inside one).
        QVERIFY(QTest::qWaitFor([&] { return outcome.finished || run.recordedMicros() >= qint64((seconds - 1) * 1e6); },
                                int(seconds * 1000) + 60000));
        stalls.stop();
        stopStalling.dismiss();
        recording = false;
        serverStaller.join();
        QVERIFY(QTest::qWaitFor([&] { return outcome.finished || run.recordedMicros() >= qint64(seconds * 1e6); }, 60000));
        run.stop(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.lost, 0);

        const DecodedFile file = decodeFile(outcome.path);
        QVERIFY(file.frames.size() > seconds * 10);
        QVERIFY(file.audioRate > 0);
        const double audioSeconds = double(file.audio.size()) / file.audioRate;
        const Holes holes = findHoles(file.audio, file.audioRate, 0.1, audioSeconds - 0.1);

        // The picture's lag behind the tone's clock: the median over the frames within `window` s of
        // a time of the file (a late GUI thread holds a frame for a while; a busy encoder stamps
        // frames late until it catches up).
        auto pictureLag = [&](double atSeconds, double window) {
            QList<double> lags;
            for (ShownFrame const& frame : file.frames) {
                if (std::abs(frame.micros / 1e6 - atSeconds) <= window)
                    lags.append(frame.micros / 1e6 - frame.clockMillis / 1e3);
            }
            return median(lags);
        };
        // The sound's lag minus the picture's at each mark of the tone; positive: the sound comes
        // late. Against the recording's time line (the picture's lag over the whole file), which is
        // what the sound's placing decides, and against the picture of the two seconds around.
        const double timeLineLag = pictureLag(0, 1e9);
        QList<double> offsets;
        QList<double> pictureOffsets;
        for (double mark : secondMarks(file.audio, file.audioRate)) {
            const double atSeconds = file.audioStartMicros / 1e6 + mark;
            const double toneSeconds = atSeconds - timeLineLag;
            offsets.append(toneSeconds - std::round(toneSeconds));
            const double toneNearby = atSeconds - pictureLag(atSeconds, 1.0);
            pictureOffsets.append(toneNearby - std::round(toneNearby));
        }
        QVERIFY2(offsets.size() >= int(seconds) - 3, qPrintable(QString::number(offsets.size())));
        auto milliseconds = [](double value) { return QString::number(value * 1000, 'f', 0); };
        // At the start and at the end: the median of three marks, as the picture's frame grid
        // moves a single one by up to a frame.
        const double atStart = median(offsets.mid(0, 3));
        const double atEnd = median(offsets.mid(offsets.size() - 3));
        const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
        const auto [pictureLowest, pictureHighest] = std::minmax_element(pictureOffsets.begin(), pictureOffsets.end());
        const QString summary = QStringLiteral("%1 s recorded, %2 GUI and %3 server stalls: %4 holes over 20 ms (%5 ms in all, "
                                               "longest %6 ms, first at %7 s); A/V offset %8 ms at the start, %9 ms at "
                                               "the end, %10..%11 ms (against the nearby picture %12..%13 ms)")
                                    .arg(audioSeconds, 0, 'f', 1)
                                    .arg(stallCount)
                                    .arg(serverStalls.load())
                                    .arg(holes.count)
                                    .arg(milliseconds(holes.totalSeconds), milliseconds(holes.longestSeconds))
                                    .arg(holes.firstAtSeconds, 0, 'f', 2)
                                    .arg(milliseconds(atStart), milliseconds(atEnd), milliseconds(*lowest),
                                         milliseconds(*highest), milliseconds(*pictureLowest), milliseconds(*pictureHighest));
        qInfo().noquote() << summary;
        for (auto const& [name, values] : {std::pair {"time line", offsets}, std::pair {"nearby picture", pictureOffsets}}) {
            QStringList eachSecond;
            for (double offset : values)
                eachSecond << milliseconds(offset);
            qInfo().noquote() << "A/V offset against the" << name << "at each second (ms):" << eachSecond.join(u' ');
        }

        peer.waitForFinished(30000);
        int peerRate = 0;
        QVector<float> peerAudio;
        if (peer.exitStatus() == QProcess::NormalExit && peer.exitCode() == 0) {
            peerAudio = decodeAudioTrack(dir.filePath(QStringLiteral("peer.wav")), &peerRate);
        }
        if (peerRate > 0) {
            const Holes peerHoles = findHoles(peerAudio, peerRate, 0.1, double(peerAudio.size()) / peerRate - 0.1);
            qInfo().noquote() << QStringLiteral("ffmpeg -f pulse meanwhile: %1 s, %2 holes over 20 ms (%3 ms in all)")
                                     .arg(double(peerAudio.size()) / peerRate, 0, 'f', 1)
                                     .arg(peerHoles.count)
                                     .arg(milliseconds(peerHoles.totalSeconds));
        }

        QVERIFY2(holes.count == 0, qPrintable(summary));
        QVERIFY2(std::abs(atStart) <= 0.04 && std::abs(atEnd) <= 0.04, qPrintable(summary));
        // No wandering in between.
        QVERIFY2(std::abs(*lowest) <= 0.08 && std::abs(*highest) <= 0.08, qPrintable(summary));
    }

    // A two-second recording on a machine so busy that the encoder took no frame in its last second,
    // stopped while the sound server stands still: the file runs as long as the recording, its last
    // picture held. Sound the server hands over soon after the stop reaches the end of the file; a
    // server that stays still does not hold the stop up.
    void aShortRecordingKeepsItsLengthAndSoundToTheEnd_data()
    {
        QTest::addColumn<int>("stallAfterStopMs");
        QTest::addColumn<bool>("soundToTheEnd");
        QTest::newRow("server back soon after the stop") << 150 << true;
        QTest::newRow("server still for seconds") << 4000 << false;
    }
    void aShortRecordingKeepsItsLengthAndSoundToTheEnd()
    {
        QFETCH(int, stallAfterStopMs);
        QFETCH(bool, soundToTheEnd);
        constexpr qint64 kBusyFromMicros = 1'000'000;
        setFrameRecorderFactory([](QObject* parent) { return new BusyEncoder(parent, kBusyFromMicros); });
        auto restoreRecorder = qScopeGuard([] { setFrameRecorderFactory({}); });
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Outcome outcome;
        RecordingRun run(nullptr, microphoneHooks(outcome));
        run.start(QGuiApplication::primaryScreen(), QRect(QPoint(0, 0), kFrameSize),
                  dir.filePath(QStringLiteral("short.mp4")), mp4Settings());
        QTRY_VERIFY_WITH_TIMEOUT(run.phase() == RecordingRun::Phase::Recording || outcome.finished, 20000);
        QVERIFY2(!outcome.finished, qPrintable(outcome.message));
        QVERIFY(QTest::qWaitFor([&] { return outcome.finished || run.recordedMicros() >= 1'800'000; }, 60000));
        QVERIFY2(!outcome.finished, qPrintable(outcome.message));

        // The sound server stands still from 200 ms before the stop on: the input's last audio comes
        // after the stop, if at all.
        constexpr int kStallBeforeStopMs = 200;
        std::atomic<int> stall {0}; // 1 while the server stands still, 2 after
        std::thread staller([&] {
            stall = 1;
            pulse.stall(kStallBeforeStopMs + stallAfterStopMs);
            stall = 2;
        });
        auto joinStaller = qScopeGuard([&] { staller.join(); });
        QVERIFY(QTest::qWaitFor([&] { return stall > 0; }, 10000));
        QElapsedTimer stalled;
        stalled.start();
        QVERIFY(QTest::qWaitFor([&] { return stalled.elapsed() >= kStallBeforeStopMs; }, 10000));
        run.stop(false);
        const double recorded = run.recordedMicros() / 1e6;
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
        const bool finishedWhileStill = stall == 1;
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.lost, 0);

        const DecodedFile file = decodeFile(outcome.path);
        QVERIFY(file.frames.size() >= 2);
        QVERIFY(file.audioRate > 0);
        // The file's time line starts with its first frame.
        const double videoSeconds = (file.frames.last().micros - file.frames.first().micros) / 1e6 + 1.0 / 30;
        const double audioSeconds = double(file.audio.size()) / file.audioRate;
        const Holes holes = findHoles(file.audio, file.audioRate, 0.1, audioSeconds - 0.03);
        const QString summary = QStringLiteral("%1 s recorded: video %2 s, audio %3 s, %4 holes over 20 ms (longest %5 ms, "
                                               "first at %6 s), finished %7 the server went on")
                                    .arg(recorded, 0, 'f', 3)
                                    .arg(videoSeconds, 0, 'f', 3)
                                    .arg(audioSeconds, 0, 'f', 3)
                                    .arg(holes.count)
                                    .arg(holes.longestSeconds * 1000, 0, 'f', 0)
                                    .arg(holes.firstAtSeconds, 0, 'f', 2)
                                    .arg(finishedWhileStill ? "before" : "after");
        qInfo().noquote() << summary;
        QVERIFY2(std::abs(videoSeconds - recorded) <= 0.1, qPrintable(summary));
        QVERIFY2(std::abs(audioSeconds - recorded) <= 0.1, qPrintable(summary));
        // What the encoder took last stands until the end.
        QCOMPARE(file.frames.last().clockMillis, file.frames[file.frames.size() - 2].clockMillis);
        if (soundToTheEnd)
            QVERIFY2(holes.count == 0, qPrintable(summary));
        else
            QVERIFY2(finishedWhileStill, qPrintable(summary));
    }

    // A source that hands its audio over in two-second blocks, stopped (or paused) a while after a
    // block came: the sound of the last moments comes with the next block, over a second after the
    // stop, and reaches the end of the file. The input opens with a block (opening it waits for one),
    // and the recording starts just after the source handed one out, so each block holds the two
    // seconds before it. `blocksBeforeStop` counts the input's blocks up to the stop.
    void aBlockSourceKeepsItsLastBlock_data()
    {
        QTest::addColumn<int>("blocksBeforeStop");
        QTest::addColumn<bool>("pauseFirst");
        QTest::newRow("stop before the second block") << 1 << false;
        QTest::newRow("stop after the second block") << 2 << false;
        QTest::newRow("pause after the second block, then stop") << 2 << true;
    }
    void aBlockSourceKeepsItsLastBlock()
    {
        QFETCH(int, blocksBeforeStop);
        QFETCH(bool, pauseFirst);
        // What of the recorded time has not come when the stop or the pause falls.
        constexpr qint64 kMissingMs = 700;
        BlockWatcher watcher;
        QVERIFY(watcher.start(PrivatePulseServer::kBlockSource));
        QVERIFY(QTest::qWaitFor([&] { return watcher.blocks() >= 1; }, 10000));
        const int seenBefore = watcher.blocks();
        QVERIFY(QTest::qWaitFor([&] { return watcher.blocks() > seenBefore; }, 10000));
        // The block the run's input opens with.
        const int firstOfRun = watcher.blocks();

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Outcome outcome;
        RecordingRun::Hooks hooks = microphoneHooks(outcome);
        hooks.audio = [] {
            RecordingRun::AudioChoice choice = testMicrophoneChoice();
            choice.microphoneId = PrivatePulseServer::kBlockSource;
            return choice;
        };
        RecordingRun run(nullptr, hooks);
        run.start(QGuiApplication::primaryScreen(), QRect(QPoint(0, 0), kFrameSize),
                  dir.filePath(QStringLiteral("blocks.mp4")), mp4Settings());
        QTRY_VERIFY_WITH_TIMEOUT(run.phase() == RecordingRun::Phase::Recording || outcome.finished, 20000);
        QVERIFY2(!outcome.finished, qPrintable(outcome.message));
        const int lastBlock = firstOfRun + blocksBeforeStop - 1;
        QVERIFY(QTest::qWaitFor([&] { return watcher.blocks() > lastBlock; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return watcher.nowMs() >= watcher.blockAt(lastBlock) + kMissingMs; }, 10000));
        const qint64 lateMs = watcher.nowMs() - watcher.blockAt(lastBlock) - kMissingMs;
        QElapsedTimer stopping;
        stopping.start();
        if (pauseFirst) {
            run.togglePause();
            QCOMPARE(run.phase(), RecordingRun::Phase::Paused);
            QVERIFY(QTest::qWaitFor([&] { return watcher.blocks() > lastBlock + 1; }, 10000));
        }
        const double recorded = run.recordedMicros() / 1e6;
        run.stop(false);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 60000);
        const qint64 stopMs = stopping.elapsed();
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(outcome.lost, 0);

        const DecodedFile file = decodeFile(outcome.path);
        QVERIFY(file.audioRate > 0);
        const double audioSeconds = double(file.audio.size()) / file.audioRate;
        const Holes holes = findHoles(file.audio, file.audioRate, 0.1, audioSeconds - 0.03);
        const QString summary = QStringLiteral("%1 s recorded, stopped %2 ms late: audio %3 s, %4 holes over 20 ms "
                                               "(longest %5 ms, first at %6 s); %7 ms from the %8 to the end")
                                    .arg(recorded, 0, 'f', 3)
                                    .arg(lateMs)
                                    .arg(audioSeconds, 0, 'f', 3)
                                    .arg(holes.count)
                                    .arg(holes.longestSeconds * 1000, 0, 'f', 0)
                                    .arg(holes.firstAtSeconds, 0, 'f', 2)
                                    .arg(stopMs)
                                    .arg(pauseFirst ? "pause" : "stop");
        qInfo().noquote() << summary;
        QVERIFY2(std::abs(audioSeconds - recorded) <= 0.1, qPrintable(summary));
        QVERIFY2(holes.count == 0, qPrintable(summary));
    }

private:
    PrivatePulseServer pulse;
};

QTEST_MAIN(MicrophoneUnderLoadTest)
#include "tst_microphone_under_load.moc"
