#include "record/microphone_capture.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>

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

}

MicrophoneCapture::~MicrophoneCapture()
{
    stop();
    pcm = QByteArray();
    samples = QList<float>();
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
    format = input.isFormatSupported(wanted) ? wanted : input.preferredFormat();
    if (format.sampleRate() <= 0 || format.channelCount() <= 0 || format.sampleFormat() == QAudioFormat::Unknown)
        return fail(QStringLiteral("invalid audio format"));
    source = new QAudioSource(input, format);
    // Qt's PulseAudio source hands audio over in fragments of the buffer size: 10 ms of the opened
    // format keeps pace with the pump (a 250 ms buffer arrives in 250 ms lumps, and the pump
    // would fill the waits with silence). The server keeps what a stalled pump has not read.
    source->setBufferSize(std::max(1, format.sampleRate() / 100) * format.channelCount()
                          * std::max(1, bytesPerSample(format.sampleFormat())));
    device = source->start();
    if (!device) {
        error = source->error() == QAudio::OpenError ? QStringLiteral("cannot open microphone (permission denied?)")
                                                     : QStringLiteral("cannot start microphone");
        delete source;
        source = nullptr;
        return fail(error);
    }
    error.clear();
    pcm.clear();
    samples.clear();
    resamplePosition = 0.0;
    return true;
}

void MicrophoneCapture::stop()
{
    device = nullptr;
    if (source) {
        source->stop();
        source->deleteLater();
        source = nullptr;
    }
    pcm.clear();
    samples.resize(0);
    resamplePosition = 0.0;
}

QByteArray MicrophoneCapture::take(int n)
{
    if (n <= 0)
        return {};
    QByteArray out(n, '\0');
    drain();
    const int available = int(std::min<qsizetype>(pcm.size(), n)) & ~3;
    if (available >= 4) {
        std::memcpy(out.data(), pcm.constData(), size_t(available));
        pcm.remove(0, available);
    }
    return out;
}

void MicrophoneCapture::drain()
{
    // A sound server that dies or restarts leaves the source stopped with an error, and Qt deletes
    // the device under us.
    if (source && (!device || !device->isOpen()
                   || (source->state() == QAudio::StoppedState && source->error() != QAudio::NoError))) {
        device = nullptr;
        source->stop();
        source->deleteLater();
        source = nullptr;
        if (onSourceLost)
            onSourceLost();
        return;
    }
    if (!device)
        return;
    const QByteArray raw = device->readAll();
    if (!raw.isEmpty())
        appendSamples(raw);
}

void MicrophoneCapture::appendSamples(QByteArray const& raw)
{
    const QAudioFormat::SampleFormat sampleFormat = format.sampleFormat();
    const int sampleBytes = bytesPerSample(sampleFormat);
    if (sampleBytes == 0)
        return;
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
    resample();
}

void MicrophoneCapture::resample()
{
    const int rate = format.sampleRate();
    const qsizetype n = samples.size() / 2;
    if (rate <= 0 || n < 2)
        return;
    const double step = rate / double(kSampleRate);
    int d = int(resamplePosition);
    QByteArray out;
    out.reserve(qsizetype((n - d) / step + 2) * kBytesPerFrame);
    auto toPcm = [](double v) { return qint16(std::clamp(v, -1.0, 1.0) * 32767.0); };
    while (d + 1 < n) {
        const double t = resamplePosition - d;
        const float left = float(samples[2 * d] * (1.0 - t) + samples[2 * d + 2] * t);
        const float right = float(samples[2 * d + 1] * (1.0 - t) + samples[2 * d + 3] * t);
        const qint16 frame[2] = {toPcm(left), toPcm(right)};
        out.append(reinterpret_cast<const char*>(frame), kBytesPerFrame);
        resamplePosition += step;
        d = int(resamplePosition);
    }
    const qsizetype consumed = std::min<qsizetype>(d, n);
    samples.remove(0, consumed * 2);
    resamplePosition -= double(consumed);
    pcm.append(out);
    // Past the cap the oldest audio goes: the pump has stalled for seconds.
    const qsizetype cap = qsizetype(kMaxQueuedFrames) * kBytesPerFrame;
    if (pcm.size() > cap)
        pcm.remove(0, pcm.size() - cap);
}
