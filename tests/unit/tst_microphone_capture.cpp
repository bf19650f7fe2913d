#include "record/audio_mix.h"
#include "record/microphone_capture.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QMediaDevices>
#include <QtTest>

#include <cstring>

namespace {

QAudioFormat audioFormat(int rate, int channels, QAudioFormat::SampleFormat sampleFormat)
{
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}

template <typename Sample>
QByteArray bytesOf(QList<Sample> const& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.constData()), samples.size() * qsizetype(sizeof(Sample)));
}

QList<qint16> samplesOf(QByteArray const& pcm)
{
    QList<qint16> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.constData(), size_t(samples.size()) * 2);
    return samples;
}

// A capture reading from a buffer instead of a sound server.
struct InjectedDevice {
    QBuffer buffer;
    InjectedDevice(MicrophoneCapture& capture, QAudioFormat const& format, QByteArray const& raw)
    {
        buffer.setData(raw);
        buffer.open(QIODevice::ReadOnly);
        capture.format = format;
        capture.device = &buffer;
    }
};

}

class MicrophoneCaptureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Mono 44.1 kHz float: every frame becomes left = right, about 480 frames per 441.
    void resamplesMonoFloat()
    {
        MicrophoneCapture capture;
        capture.format = audioFormat(44100, 1, QAudioFormat::Float);
        qint64 frames = 0;
        for (int chunk = 0; chunk < 10; ++chunk) {
            QList<float> mono;
            for (int i = 0; i < 441; ++i)
                mono << float(std::sin((chunk * 441 + i) * 0.05)) * 0.5f;
            capture.appendSamples(bytesOf(mono));
        }
        const QList<qint16> out = samplesOf(capture.pcm);
        frames = out.size() / 2;
        QVERIFY2(std::abs(frames - 4800) <= 1, qPrintable(QString::number(frames)));
        for (qsizetype i = 0; i < out.size(); i += 2)
            QCOMPARE(out[i], out[i + 1]);
    }

    void convertsSampleFormats_data()
    {
        QTest::addColumn<int>("sampleFormat");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QList<qint16>>("expected");
        // 48 kHz stereo keeps its frames one for one (the last waits for the next call), each
        // sample scaled by 32767 / 32768 and cut toward zero.
        QTest::newRow("int16 edges") << int(QAudioFormat::Int16) << bytesOf(QList<qint16>({16384, 1, 32767, -32768, 0, 0}))
                                     << QList<qint16>({16383, 0, 32766, -32767});
        QTest::newRow("uint8") << int(QAudioFormat::UInt8) << bytesOf(QList<quint8>({0, 255, 128, 192, 0, 0}))
                               << QList<qint16>({-32767, 32511, 0, 16383});
        QTest::newRow("int32") << int(QAudioFormat::Int32) << bytesOf(QList<qint32>({INT32_MIN, 1 << 30, 0, -(1 << 30), 0, 0}))
                               << QList<qint16>({-32767, 16383, 0, -16383});
        QTest::newRow("float clamps") << int(QAudioFormat::Float) << bytesOf(QList<float>({1.5f, -2.0f, 0.25f, -0.25f, 0, 0}))
                                      << QList<qint16>({32767, -32767, 8191, -8191});
    }

    void convertsSampleFormats()
    {
        QFETCH(int, sampleFormat);
        QFETCH(QByteArray, raw);
        QFETCH(QList<qint16>, expected);
        MicrophoneCapture capture;
        capture.format = audioFormat(48000, 2, QAudioFormat::SampleFormat(sampleFormat));
        // A trailing partial frame is ignored.
        capture.appendSamples(raw + QByteArray(1, '\x7f'));
        QCOMPARE(samplesOf(capture.pcm), expected);
    }

    // take(): exactly n bytes; too little input gives a silent tail, surplus waits.
    void takePadsAndKeeps()
    {
        MicrophoneCapture capture;
        QList<qint16> loud(2 * 101, 16384);
        InjectedDevice device(capture, audioFormat(48000, 2, QAudioFormat::Int16), bytesOf(loud));
        const QList<qint16> first = samplesOf(capture.take(1920));
        QCOMPARE(first.size(), 960);
        QCOMPARE(first[0], qint16(16383));
        QCOMPARE(first[199], qint16(16383));
        QCOMPARE(first[200], qint16(0));
        QCOMPARE(first[959], qint16(0));
        QCOMPARE(capture.take(0), QByteArray());
        QCOMPARE(capture.take(-4), QByteArray());
    }

    // Sources that deliver in blocks hand over two seconds at once: all of it waits for the pump.
    void blockIsKeptWhole()
    {
        MicrophoneCapture capture;
        QList<qint16> block(2 * (2 * 48000 + 1), 1000);
        InjectedDevice device(capture, audioFormat(48000, 2, QAudioFormat::Int16), bytesOf(block));
        QByteArray taken;
        for (int tick = 0; tick < 200; ++tick)
            taken += capture.take(1920);
        QCOMPARE(samplesOf(taken), QList<qint16>(2 * 2 * 48000, 999));
    }

    // A pump that stalls for seconds cannot make the queue grow without bound: the newest audio stays.
    void queueIsCapped()
    {
        MicrophoneCapture capture;
        capture.format = audioFormat(48000, 2, QAudioFormat::Int16);
        QList<qint16> input(2 * (5 * 48000 + 1), 0);
        input[2 * 5 * 48000 - 2] = 1000;
        capture.appendSamples(bytesOf(input));
        QCOMPARE(capture.pcm.size(), qsizetype(MicrophoneCapture::kMaxQueuedFrames) * 4);
        QCOMPARE(samplesOf(capture.pcm).at(2 * MicrophoneCapture::kMaxQueuedFrames - 2), qint16(999));
    }

    void mixes_data()
    {
        QTest::addColumn<QList<qint16>>("microphone");
        QTest::addColumn<double>("gain");
        QTest::addColumn<QList<qint16>>("expected");
        QTest::newRow("unity") << QList<qint16>({100, -100, 0}) << 1.0 << QList<qint16>({100, -100, 0});
        QTest::newRow("muted") << QList<qint16>({100, -100}) << 0.0 << QList<qint16>({0, 0});
        QTest::newRow("half rounds away from zero") << QList<qint16>({3, -3, 1}) << 0.5 << QList<qint16>({2, -2, 1});
        QTest::newRow("double clips") << QList<qint16>({20000, -20000, 100}) << 2.0 << QList<qint16>({32767, -32768, 200});
    }

    void mixes()
    {
        QFETCH(QList<qint16>, microphone);
        QFETCH(double, gain);
        QFETCH(QList<qint16>, expected);
        const QByteArray system(microphone.size() * 2, '\0');
        QCOMPARE(samplesOf(mixAudioTracks(system, 1.0, bytesOf(microphone), gain)), expected);
    }

    void framesOwed_data()
    {
        QTest::addColumn<qint64>("recordedMicros");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("start") << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("inside the pump delay") << -kAudioPumpDelayMicros / 2 << qint64(0) << qint64(0);
        QTest::newRow("one tick") << qint64(10'000) << qint64(0) << qint64(480);
        QTest::newRow("after a 30 ms stall") << qint64(40'000) << qint64(480) << qint64(1440);
        QTest::newRow("ahead of the clock") << qint64(10'000) << qint64(960) << qint64(0);
        QTest::newRow("long stall is bounded") << qint64(5'000'000) << qint64(0) << kAudioPumpMaxFrames;
    }

    void framesOwed()
    {
        QFETCH(qint64, recordedMicros);
        QFETCH(qint64, sent);
        QFETCH(qint64, expected);
        QCOMPARE(audioFramesOwed(recordedMicros + kAudioPumpDelayMicros, sent, kAudioPumpMaxFrames), expected);
    }

    // The pump follows the recorded time: a stalled tick emits the missed audio.
    void chunkCoversStall()
    {
        MicrophoneCapture capture;
        QList<qint16> input(2 * 3000, 1000);
        InjectedDevice device(capture, audioFormat(48000, 2, QAudioFormat::Int16), bytesOf(input));
        const qint64 recorded = 40'000 + kAudioPumpDelayMicros;
        const QByteArray chunk = nextAudioChunk(capture, recorded, 480, 0.0, 2.0);
        QCOMPARE(chunk.size(), 1440 * 4);
        QCOMPARE(samplesOf(chunk).first(), qint16(1998));
        QCOMPARE(nextAudioChunk(capture, recorded, 1920, 0.0, 1.0), QByteArray());
        // Before the pump delay has passed nothing is owed yet.
        QCOMPARE(nextAudioChunk(capture, kAudioPumpDelayMicros, 0, 0.0, 1.0), QByteArray());
    }

    // A fragment that comes late (a busy machine: the server holds it, the GUI thread reads it
    // 150 ms late) is placed where it belongs, not replaced by silence.
    void lateFragmentIsPlaced()
    {
        MicrophoneCapture capture;
        capture.format = audioFormat(48000, 2, QAudioFormat::Int16);
        const QByteArray tenMs = bytesOf(QList<qint16>(2 * 480, 1000));
        qint64 sent = 0;
        QByteArray recorded;
        capture.appendSamples(tenMs.left(4));
        for (int tick = 1; tick <= 100; ++tick) {
            if (tick < 40 || tick >= 55)
                capture.appendSamples(tick == 55 ? tenMs.repeated(16) : tenMs);
            const QByteArray chunk = nextAudioChunk(capture, tick * 10'000, sent, 0.0, 1.0);
            sent += chunk.size() / 4;
            recorded += chunk;
        }
        QVERIFY(sent >= 480 * 70);
        QCOMPARE(samplesOf(recorded), QList<qint16>(2 * sent, 999));
    }

    // A flush (pause, stop) writes up to the recorded time: what was captured, then silence.
    void flushReachesTheRecordedTime()
    {
        MicrophoneCapture capture;
        QList<qint16> input(2 * 1201, 1000);
        InjectedDevice device(capture, audioFormat(48000, 2, QAudioFormat::Int16), bytesOf(input));
        QCOMPARE(nextAudioChunk(capture, 40'000, 0, 0.0, 1.0), QByteArray());
        const QList<qint16> flushed = samplesOf(nextAudioChunk(capture, 40'000, 0, 0.0, 1.0, 0));
        QCOMPARE(flushed.size(), 2 * 1920);
        QCOMPARE(flushed.mid(0, 2 * 1200), QList<qint16>(2 * 1200, 999));
        QCOMPARE(flushed.mid(2 * 1200), QList<qint16>(2 * 720, 0));
        QCOMPARE(nextAudioChunk(capture, 40'000, 1920, 0.0, 1.0, 0), QByteArray());
    }

    void startWithoutInput()
    {
        MicrophoneCapture capture;
        QString error;
        QVERIFY(capture.start(false, false, {}, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!capture.source);
        QVERIFY(!capture.start(true, true, {}, &error));
        QCOMPARE(error, QStringLiteral("system audio is not available on Linux yet"));
        if (!QMediaDevices::audioInputs().isEmpty())
            QSKIP("a sound server with inputs is running");
        QVERIFY(!capture.start(false, true, "no-such-device", &error));
        QCOMPARE(error, QStringLiteral("no audio input device"));
        // Reading a stopped capture gives silence.
        QCOMPARE(capture.take(8), QByteArray(8, '\0'));
    }
};

QTEST_MAIN(MicrophoneCaptureTest)
#include "tst_microphone_capture.moc"
