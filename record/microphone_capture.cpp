#include "record/microphone_capture.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QEvent>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

int bytesPerSample(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return 1;
    case QAudioFormat::Int16:
        return 2;
    case QAudioFormat::Int32:
    case QAudioFormat::Float:
        return 4;
    default:
        return 0;
    }
}

float sampleAt(const char* data, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return (float(quint8(*data)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16: {
        qint16 v;
        std::memcpy(&v, data, 2);
        return float(v) / 32768.0f;
    }
    case QAudioFormat::Int32: {
        qint32 v;
        std::memcpy(&v, data, 4);
        return float(double(v) / 2147483648.0);
    }
    case QAudioFormat::Float: {
        float v;
        std::memcpy(&v, data, 4);
        return v;
    }
    default:
        return 0.0f;
    }
}

qint64 framesOfMicros(qint64 micros)
{
    return micros * MicrophoneCapture::kSampleRate / 1'000'000;
}

// An input holds at most this much from before it was opened (what a capture device's buffer
// keeps). Sources that deliver in blocks hand over seconds at once, ahead of time (a sink renders
// ahead): that audio belongs to the start, not before it.
constexpr qint64 kMostHeldFrames = MicrophoneCapture::kSampleRate / 2;

// When even the least delayed piece of a second arrived this much later than the frame count says,
// frames were lost (the input overran): what follows is placed at its real time.
constexpr qint64 kLossFrames = MicrophoneCapture::kSampleRate * 60 / 1000;
// What a loss can still hide once it showed is settled in the next second down to this much: less is
// what the delays of reads alone leave, and moving costs a gap or an overlap in the sound.
constexpr qint64 kSettleFrames = MicrophoneCapture::kSampleRate * 10 / 1000;

}

// ---- Converter ----

MicrophoneCapture::Converter::Converter(QAudioFormat const& formatArg)
    : format(formatArg)
{
}

QByteArray MicrophoneCapture::Converter::convert(QByteArray const& raw)
{
    const QAudioFormat::SampleFormat sampleFormat = format.sampleFormat();
    const int sampleBytes = bytesPerSample(sampleFormat);
    if (sampleBytes == 0)
        return {};
    const int channels = std::max(1, format.channelCount());
    const int bytesPerFrame = channels * sampleBytes;
    const qsizetype frames = raw.size() / bytesPerFrame;
    samples.reserve(samples.size() + frames * 2);
    const char* data = raw.constData();
    for (qsizetype i = 0; i < frames; ++i, data += bytesPerFrame) {
        const float left = sampleAt(data, sampleFormat);
        const float right = channels >= 2 ? sampleAt(data + sampleBytes, sampleFormat) : left;
        samples.append(left);
        samples.append(right);
    }
    return resample();
}

QByteArray MicrophoneCapture::Converter::resample()
{
    const int rate = format.sampleRate();
    const qsizetype n = samples.size() / 2;
    if (rate <= 0 || n < 2)
        return {};
    const double step = rate / double(kSampleRate);
    int d = int(position);
    QByteArray out;
    out.reserve(qsizetype((n - d) / step + 2) * kBytesPerFrame);
    auto toPcm = [](double v) { return qint16(std::clamp(v, -1.0, 1.0) * 32767.0); };
    while (d + 1 < n) {
        const double t = position - d;
        const float left = float(samples[2 * d] * (1.0 - t) + samples[2 * d + 2] * t);
        const float right = float(samples[2 * d + 1] * (1.0 - t) + samples[2 * d + 3] * t);
        const qint16 frame[2] = {toPcm(left), toPcm(right)};
        out.append(reinterpret_cast<const char*>(frame), kBytesPerFrame);
        position += step;
        d = int(position);
    }
    const qsizetype consumed = std::min<qsizetype>(d, n);
    samples.remove(0, consumed * 2);
    position -= double(consumed);
    return out;
}

// ---- Queue ----

class MicrophoneCapture::Queue {
public:
    void append(QByteArray const& pcm, qint64 arrivalMicros)
    {
        const qint64 frames = pcm.size() / kBytesPerFrame;
        if (frames <= 0)
            return;
        std::lock_guard lock(mutex);
        const qint64 arrival = framesOfMicros(arrivalMicros);
        // A second is judged once it is over, before the piece that ends it counts, so the pieces
        // of one burst are judged together: a busy reading thread can take a block source's two
        // seconds in two reads, and the first piece alone looks late by nearly all it holds.
        if (placement != Placement::Unknown && arrival - windowStart >= kSampleRate) {
            judgeSecond();
            windowStart = arrival;
        }
        delivered += frames;
        if (previousArrivalMicros >= 0) {
            if (arrivalMicros - intervalWindowStartMicros >= kIntervalWindowMicros) {
                earlierLongestMicros = longestIntervalMicros;
                longestIntervalMicros = 0;
                intervalWindowStartMicros = arrivalMicros;
            }
            longestIntervalMicros = std::max(longestIntervalMicros, arrivalMicros - previousArrivalMicros);
        } else
            firstSpanMicros = frames * 1'000'000 / kSampleRate;
        previousArrivalMicros = arrivalMicros;
        // Where the first frame would lie if this piece came without delay: delays only make it
        // later, so the earliest seen is the best guess.
        const qint64 implied = std::max(arrival - delivered, -kMostHeldFrames);
        if (placement == Placement::Unknown || implied < origin) {
            origin = implied;
            windowStart = arrival;
            if (placement == Placement::Unknown)
                placement = Placement::Steady;
        }
        windowLeast = std::min(windowLeast, implied);
        if (arrival - windowStart >= kSampleRate / 2)
            lastHalfLeast = std::min(lastHalfLeast, implied);
        pending.append(pcm.constData(), frames * kBytesPerFrame);
        // Past the cap the oldest audio goes: the pump has stalled for seconds.
        const qint64 surplus = pending.size() / kBytesPerFrame - kMaxQueuedFrames;
        if (surplus > 0) {
            pending.remove(0, surplus * kBytesPerFrame);
            taken += surplus;
        }
    }

    Audio take(qint64 beforeFrame, qint64 maxFrames)
    {
        std::lock_guard lock(mutex);
        Audio audio;
        audio.startFrame = origin + taken;
        const qint64 frames = std::clamp<qint64>(beforeFrame - audio.startFrame, 0,
                                                 std::min<qint64>(maxFrames, pending.size() / kBytesPerFrame));
        if (frames > 0) {
            audio.pcm = pending.left(frames * kBytesPerFrame);
            pending.remove(0, frames * kBytesPerFrame);
            taken += frames;
        }
        return audio;
    }

    void markLost()
    {
        std::lock_guard lock(mutex);
        lost = true;
    }

    bool isLost() const
    {
        std::lock_guard lock(mutex);
        return lost;
    }

    qint64 deliveryIntervalMicros() const
    {
        std::lock_guard lock(mutex);
        const qint64 longest = std::max(longestIntervalMicros, earlierLongestMicros);
        return longest > 0 ? longest : firstSpanMicros;
    }

private:
    // Frames were lost (the input overran) when even the least delayed piece of a second came late.
    // Where the audio lies now shows best in the second's last half: a stall that ended while the
    // input was losing audio hands what came before the loss over late, which looks like a smaller
    // loss. The next second moves on by whatever of the loss that still hid.
    void judgeSecond()
    {
        const qint64 threshold = placement == Placement::AfterLoss ? kSettleFrames : kLossFrames;
        const bool lossShown = windowLeast - origin > threshold;
        if (lossShown)
            origin = lastHalfLeast != std::numeric_limits<qint64>::max() ? lastHalfLeast : windowLeast;
        placement = lossShown && placement == Placement::Steady ? Placement::AfterLoss : Placement::Steady;
        windowLeast = std::numeric_limits<qint64>::max();
        lastHalfLeast = std::numeric_limits<qint64>::max();
    }

    mutable std::mutex mutex;
    QByteArray pending;
    // Frames delivered and taken (or dropped) since the start.
    qint64 delivered = 0;
    qint64 taken = 0;
    // Where the first frame was captured, in frames after the start.
    qint64 origin = 0;
    // Unknown until the first piece; AfterLoss for the second after one that showed lost audio.
    enum class Placement { Unknown, Steady, AfterLoss } placement = Placement::Unknown;
    // The least delayed piece of the current second, and of its last half.
    qint64 windowStart = 0;
    qint64 windowLeast = std::numeric_limits<qint64>::max();
    qint64 lastHalfLeast = std::numeric_limits<qint64>::max();
    // When the last piece arrived (-1 before the first), the longest time between two pieces in
    // the current stretch of kIntervalWindowMicros and in the one before, and how much audio the
    // first piece held. A stall long past (a busy machine once, minutes ago) says nothing of the
    // input now: counted for the whole run, a long recording's stop would wait seconds for it.
    static constexpr qint64 kIntervalWindowMicros = 10'000'000;
    qint64 previousArrivalMicros = -1;
    qint64 intervalWindowStartMicros = 0;
    qint64 longestIntervalMicros = 0;
    qint64 earlierLongestMicros = 0;
    qint64 firstSpanMicros = 0;
    bool lost = false;
};

// ---- Reader ----

// Owns the QAudioSource on the reading thread: made, read and deleted there, as Qt's PulseAudio
// source drives itself with a timer of the thread that opened it.
class MicrophoneCapture::Reader : public QObject {
public:
    Reader(std::shared_ptr<Queue> queueArg, QElapsedTimer clockArg)
        : queue(std::move(queueArg))
        , clock(clockArg)
    {
    }

    // On the reading thread. An empty result: the input is open.
    QString open(QAudioDevice const& input, QAudioFormat const& format)
    {
        converter = Converter(format);
        source = new QAudioSource(input, format, this);
        // Qt's PulseAudio source hands audio over in fragments of the buffer size: 10 ms pieces
        // time the input closely. The sound server keeps what a late read has not taken.
        source->setBufferSize(std::max(1, format.sampleRate() / 100) * format.channelCount()
                              * std::max(1, bytesPerSample(format.sampleFormat())));
        device = source->start();
        if (!device) {
            const QString error = source->error() == QAudio::OpenError
                ? QStringLiteral("cannot open microphone (permission denied?)")
                : QStringLiteral("cannot start microphone");
            delete source;
            source = nullptr;
            return error;
        }
        connect(device, &QIODevice::readyRead, this, [this] { read(); });
        // Qt deletes the device itself when the sound server goes away, and may say so only
        // through the source's state.
        health.setInterval(50);
        connect(&health, &QTimer::timeout, this, [this] { read(); });
        health.start();
        return {};
    }

    // On the reading thread.
    void close()
    {
        health.stop();
        if (source) {
            source->stop();
            delete source;
            source = nullptr;
        }
    }

private:
    void read()
    {
        if (!source || queue->isLost())
            return;
        // Left to stop(): this may run inside the device's own signal.
        if (!device || !device->isOpen()
            || (source->state() == QAudio::StoppedState && source->error() != QAudio::NoError)) {
            health.stop();
            queue->markLost();
            return;
        }
        const QByteArray raw = device->readAll();
        if (!raw.isEmpty())
            queue->append(converter.convert(raw), clock.nsecsElapsed() / 1000);
    }

    std::shared_ptr<Queue> queue;
    QElapsedTimer clock;
    Converter converter;
    QAudioSource* source = nullptr;
    QPointer<QIODevice> device;
    // A child, so it moves to the reading thread with the reader.
    QTimer health {this};
};

// ---- ServerLossGuard ----

// Qt 6.4's PulseAudio engine learns of a lost sound server on its own (the GUI) thread and frees
// its main loop there at once, expecting every stream to be closed by a signal it emits just
// before; a source on the reading thread only gets that signal queued, and may hold the main
// loop's lock (or take it again) while it is freed, which aborts the program. So the reading
// thread's source is closed first, while the engine's queued call waits.
class MicrophoneCapture::ServerLossGuard : public QObject {
public:
    explicit ServerLossGuard(std::function<void()> closeReaderArg)
        : closeReader(std::move(closeReaderArg))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The engine's only queued call is the one that tells of the lost server.
        if (event->type() == QEvent::MetaCall && closeReader
            && qstrcmp(watched->metaObject()->className(), "QPulseAudioEngine") == 0) {
            closeReader();
            closeReader = nullptr;
        }
        return false;
    }

private:
    std::function<void()> closeReader;
};

// ---- MicrophoneCapture ----

MicrophoneCapture::MicrophoneCapture()
    : queue(std::make_shared<Queue>())
{
}

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
}

bool MicrophoneCapture::start(bool systemAudio, bool microphone, QByteArray const& deviceId, QString* errorOut)
{
    stop();
    auto fail = [errorOut](QString const& text) {
        if (errorOut)
            *errorOut = text;
        return false;
    };
    if (!systemAudio && !microphone)
        return true;
    if (systemAudio)
        return fail(QStringLiteral("system audio is not available on Linux yet"));
    QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (!deviceId.isEmpty()) {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        const auto match = std::find_if(inputs.begin(), inputs.end(), [&](QAudioDevice const& d) { return d.id() == deviceId; });
        if (match != inputs.end())
            input = *match;
    }
    if (input.isNull())
        return fail(QStringLiteral("no audio input device"));
    QAudioFormat wanted;
    wanted.setSampleRate(kSampleRate);
    wanted.setChannelCount(kChannels);
    wanted.setSampleFormat(QAudioFormat::Int16);
    const QAudioFormat format = input.isFormatSupported(wanted) ? wanted : input.preferredFormat();
    if (format.sampleRate() <= 0 || format.channelCount() <= 0 || format.sampleFormat() == QAudioFormat::Unknown)
        return fail(QStringLiteral("invalid audio format"));

    QElapsedTimer clock;
    clock.start();
    thread = new QThread;
    thread->setObjectName(QStringLiteral("microphone"));
    reader = new Reader(queue, clock);
    reader->moveToThread(thread);
    thread->start();
    QString error;
    QMetaObject::invokeMethod(reader, [&] { error = reader->open(input, format); }, Qt::BlockingQueuedConnection);
    if (!error.isEmpty()) {
        stop();
        return fail(error);
    }
    serverLossGuard = std::make_unique<ServerLossGuard>([this] {
        QMetaObject::invokeMethod(reader, [this] { reader->close(); }, Qt::BlockingQueuedConnection);
        queue->markLost();
    });
    return true;
}

void MicrophoneCapture::stop()
{
    serverLossGuard.reset();
    if (reader)
        QMetaObject::invokeMethod(reader, [this] { reader->close(); }, Qt::BlockingQueuedConnection);
    if (thread) {
        thread->quit();
        thread->wait();
    }
    delete reader;
    reader = nullptr;
    delete thread;
    thread = nullptr;
    queue = std::make_shared<Queue>();
    lostReported = false;
}

bool MicrophoneCapture::isLost() const
{
    return queue->isLost();
}

qint64 MicrophoneCapture::deliveryIntervalMicros() const
{
    return queue->deliveryIntervalMicros();
}

MicrophoneCapture::Audio MicrophoneCapture::take(qint64 beforeFrame, qint64 maxFrames)
{
    Audio audio = queue->take(beforeFrame, maxFrames);
    if (!lostReported && queue->isLost()) {
        lostReported = true;
        if (onSourceLost)
            onSourceLost();
    }
    return audio;
}

void MicrophoneCapture::deliver(QByteArray const& pcm, qint64 arrivalMicros)
{
    queue->append(pcm, arrivalMicros);
}
