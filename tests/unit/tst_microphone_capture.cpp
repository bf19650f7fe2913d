#include "record/audio_mix.h"
#include "record/microphone_capture.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// 10 ms of a constant sample, stereo.
QByteArray tenMs(qint16 value)
{
    return bytesOf(QList<qint16>(2 * 480, value));
}

// How far audio may lie from where it was captured (the picture's A/V goal), in frames.
constexpr qint64 kInSync = 40 * 48;
// How long after a loss its audio may still lie early: the placement judges a second of arrivals
// once it is over, and the loss shows whole only in the first second that holds nothing from before it.
constexpr qint64 kLearnLossFrames = 3500 * 48;

enum class Generated { LateReads, BlockSource, Loss, LossInStall };

// Pieces as the reading thread hands them over: frames, arrival (ms after the start) and, for a
// microphone, where each piece's first frame was captured (frames after the start).
struct GeneratedInput {
    QList<int> frames;
    QList<int> arrivals;
    QList<qint64> capturedAt;
    // Pieces after which the placement keeps its start.
    qsizetype settledAfter = 0;
    // Frames the input never delivered, and where it delivers again.
    qint64 lostFrames = 0;
    qint64 lossEnd = 0;
};

// A microphone read in 10 ms pieces, now and then late by up to 20 ms. Now and then the reading
// thread stalls for up to 400 ms; what came meanwhile arrives together when it wakes. A lossy input
// never delivers 150-500 ms from somewhere between 1.5 s and 3.5 s (the input overran). Inside a
// stall, the reads up to 400 ms before the loss arrive together once the thread wakes, which may be
// while the input is still losing audio, and the reads up to 400 ms after it arrive together too.
GeneratedInput generatedMicrophone(QRandomGenerator& random, Generated kind)
{
    GeneratedInput input;
    int lossAt = -1;
    int lossEnd = -1;
    // Where the stall before the loss begins and ends, and where the one after it ends.
    int stallFrom = -1;
    int wake = -1;
    int stallAfterTo = -1;
    if (kind != Generated::LateReads) {
        lossAt = random.bounded(150, 351) * 10;
        lossEnd = lossAt + random.bounded(15, 51) * 10;
        if (kind == Generated::LossInStall) {
            stallFrom = lossAt - random.bounded(5, 41) * 10;
            stallAfterTo = lossEnd + random.bounded(5, 41) * 10;
            wake = random.bounded(lossAt / 10, stallAfterTo / 10 + 1) * 10;
        }
        input.lostFrames = qint64(lossEnd - lossAt) * 48;
        input.lossEnd = qint64(lossEnd) * 48;
    }
    const int lengthMs = kind == Generated::LateReads ? 6000 : 10000;
    int stallUntil = 0;
    for (int ms = 0; ms < lengthMs; ms += 10) {
        if (ms == stallFrom)
            stallUntil = std::max(stallUntil, wake);
        if (ms == lossEnd && stallAfterTo > 0)
            stallUntil = std::max(stallUntil, stallAfterTo);
        if (ms >= stallUntil && random.bounded(100) < 3)
            stallUntil = ms + random.bounded(50, 400);
        const int arrival = std::max(ms + 10 + random.bounded(0, 20), stallUntil);
        if (ms >= lossAt && ms < lossEnd)
            continue;
        input.frames << 480;
        input.arrivals << arrival;
        input.capturedAt << qint64(ms) * 48;
    }
    return input;
}

// A block source hands over two seconds at once, 60-100 ms after they began, read in up to three
// pieces a moment apart.
GeneratedInput generatedBlockSource(QRandomGenerator& random)
{
    GeneratedInput input;
    for (int block = 0; block < 4; ++block) {
        const int arrival = 2000 * block + 60 + random.bounded(0, 40);
        const int pieces = random.bounded(1, 4);
        int left = 96'000;
        for (int piece = 0; piece < pieces; ++piece) {
            const int size = piece + 1 == pieces ? left : random.bounded(1, left / 2);
            input.frames << size;
            input.arrivals << arrival + piece * random.bounded(5, 50);
            left -= size;
        }
        if (block == 0)
            input.settledAfter = input.frames.size();
    }
    return input;
}

GeneratedInput generatedInput(Generated kind, QRandomGenerator& random)
{
    return kind == Generated::BlockSource ? generatedBlockSource(random) : generatedMicrophone(random, kind);
}

}

class MicrophoneCaptureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Mono 44.1 kHz float: every frame becomes left = right, about 480 frames per 441.
    void resamplesMonoFloat()
    {
        MicrophoneCapture::Converter converter(audioFormat(44100, 1, QAudioFormat::Float));
        QByteArray pcm;
        for (int chunk = 0; chunk < 10; ++chunk) {
            QList<float> mono;
            for (int i = 0; i < 441; ++i)
                mono << float(std::sin((chunk * 441 + i) * 0.05)) * 0.5f;
            pcm += converter.convert(bytesOf(mono));
        }
        const QList<qint16> out = samplesOf(pcm);
        const qint64 frames = out.size() / 2;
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
        MicrophoneCapture::Converter converter(audioFormat(48000, 2, QAudioFormat::SampleFormat(sampleFormat)));
        // A trailing partial frame is ignored.
        QCOMPARE(samplesOf(converter.convert(raw + QByteArray(1, '\x7f'))), expected);
    }

    // How long the input goes between deliveries bounds how long a stop waits for its late audio.
    // `frames` and `arrivals` (ms) describe each piece; `interval` is in ms.
    void measuresTheIntervalBetweenDeliveries_data()
    {
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<QList<int>>("arrivals");
        QTest::addColumn<qint64>("interval");
        QTest::newRow("nothing yet") << QList<int>() << QList<int>() << qint64(0);
        // A read 40 ms late is the longest gap.
        QTest::newRow("microphone") << QList<int>(5, 480) << QList<int>({10, 20, 30, 70, 80}) << qint64(40);
        // One block so far: it held everything up to the next.
        QTest::newRow("first block") << QList<int>({96'000}) << QList<int>({60}) << qint64(2000);
        QTest::newRow("blocks, one read in two") << QList<int>({96'000, 4080, 91'920, 96'000}) << QList<int>({60, 2070, 2120, 4060})
                                                 << qint64(2010);
        // A microphone read every 10 ms that stalled 2.5 s once: minutes later that stall no longer
        // counts (a long recording's stop would wait for it), a few seconds later it does.
        for (const int since : {30'000, 4000}) {
            QList<int> arrivals;
            for (int at = 10; at <= 5000; at += 10)
                arrivals << at;
            for (int at = 7500; at <= 7500 + since; at += 10)
                arrivals << at;
            QTest::addRow("a stall %d s ago", since / 1000) << QList<int>(arrivals.size(), 480) << arrivals
                                                            << qint64(since > 20'000 ? 10 : 2500);
        }
    }

    void measuresTheIntervalBetweenDeliveries()
    {
        QFETCH(QList<int>, frames);
        QFETCH(QList<int>, arrivals);
        QFETCH(qint64, interval);
        MicrophoneCapture capture;
        for (qsizetype i = 0; i < frames.size(); ++i)
            capture.deliver(QByteArray(frames[i] * 4, '\1'), arrivals[i] * 1000);
        QCOMPARE(capture.deliveryIntervalMicros(), interval * 1000);
    }

    // Where captured audio lies comes from its count since the first frame; the first frame's place
    // from the least delayed arrival. `arrivals` are the arrival times (ms) of 10 ms pieces, -1 for a
    // piece the input lost; `firstFrames` is where take() places each 10 ms piece.
    void placesAudioByItsCount_data()
    {
        QTest::addColumn<QList<int>>("arrivals");
        QTest::addColumn<QList<qint64>>("firstFrames");
        QTest::newRow("on time") << QList<int>({10, 20, 30}) << QList<qint64>({0, 480, 960});
        // Late reads (a busy thread) neither move the audio nor leave a gap.
        QTest::newRow("read late") << QList<int>({10, 20, 180, 180, 180, 180}) << QList<qint64>({0, 480, 960, 1440, 1920, 2400});
        // A first read that comes late is corrected by the next that comes on time.
        QTest::newRow("first read late") << QList<int>({60, 60, 60, 60, 60, 60, 70}) << QList<qint64>({0, 480, 960, 1440, 1920, 2400, 2880});
        // An input that holds 50 ms from before the start hands it over at once: it lies before the start.
        QTest::newRow("held from before") << QList<int>({10, 10, 10, 10, 10, 20}) << QList<qint64>({-1920, -1440, -960, -480, 0, 480});
    }

    void placesAudioByItsCount()
    {
        QFETCH(QList<int>, arrivals);
        QFETCH(QList<qint64>, firstFrames);
        MicrophoneCapture capture;
        for (int at : arrivals)
            capture.deliver(tenMs(1000), at * 1000);
        for (qint64 expected : firstFrames) {
            const MicrophoneCapture::Audio audio = capture.take(1 << 30, 480);
            QCOMPARE(audio.pcm, tenMs(1000));
            QCOMPARE(audio.startFrame, expected);
        }
        QCOMPARE(capture.take(1 << 30, 480).pcm, QByteArray());
    }

    // Pieces are placed one after another unless the input lost audio. A microphone that overran
    // shows it as pieces that keep arriving later than their count says: after a second of that,
    // what follows is placed at its real time. A block source hands over two seconds at once, ahead
    // of time, and a busy reading thread may take a block in two reads a moment apart: nothing was
    // lost. `frames` and `arrivals` (ms) describe each piece; `jumps` are the gaps take() leaves
    // (in frames), `end` is where the last piece ends.
    void placesPiecesInARowUnlessLost_data()
    {
        QTest::addColumn<QList<int>>("frames");
        QTest::addColumn<QList<int>>("arrivals");
        QTest::addColumn<QList<qint64>>("jumps");
        QTest::addColumn<qint64>("end");
        QList<int> frames;
        QList<int> arrivals;
        for (int ms = 0; ms < 3000; ms += 10) {
            // 200 ms never arrive.
            if (ms < 1000 || ms >= 1200) {
                frames << 480;
                arrivals << ms + 10;
            }
        }
        QTest::newRow("microphone overran") << frames << arrivals << QList<qint64>({200 * 48}) << qint64(3000 * 48);
        // The reading thread stalls from 700 ms and wakes at 1150 ms, while the input is still
        // losing audio: what came before the loss arrives 150 ms after it ended, as if 150 ms were lost.
        for (qsizetype i = 0; i < frames.size(); ++i) {
            if (arrivals[i] > 700 && arrivals[i] <= 1000)
                arrivals[i] = 1150;
        }
        QTest::newRow("stall ended inside the loss") << frames << arrivals << QList<qint64>({200 * 48}) << qint64(3000 * 48);
        // Each block arrives 60 ms after its two seconds began; the first is placed at the start,
        // less what an input may hold from before it.
        frames.clear();
        arrivals.clear();
        for (int block = 0; block < 5; ++block) {
            frames << 96'000;
            arrivals << 60 + 2000 * block;
        }
        const qint64 blocksEnd = 5 * 96'000 - 24'000;
        QTest::newRow("block source") << frames << arrivals << QList<qint64>() << blocksEnd;
        // The fourth block's first 85 ms are read 50 ms before the rest.
        frames.replace(3, 96'000 - 4080);
        frames.insert(3, 4080);
        arrivals.insert(4, arrivals.at(3) + 50);
        QTest::newRow("block read in two") << frames << arrivals << QList<qint64>() << blocksEnd;
    }

    void placesPiecesInARowUnlessLost()
    {
        QFETCH(QList<int>, frames);
        QFETCH(QList<int>, arrivals);
        QFETCH(QList<qint64>, jumps);
        QFETCH(qint64, end);
        MicrophoneCapture capture;
        std::optional<qint64> placedEnd;
        QList<qint64> placedJumps;
        // The pump takes what came after each piece.
        for (qsizetype i = 0; i < frames.size(); ++i) {
            capture.deliver(QByteArray(frames[i] * 4, '\1'), arrivals[i] * 1000);
            const MicrophoneCapture::Audio audio = capture.take(1 << 30, 1 << 30);
            QCOMPARE(audio.pcm.size(), frames[i] * 4);
            if (placedEnd && audio.startFrame != *placedEnd)
                placedJumps << audio.startFrame - *placedEnd;
            placedEnd = audio.startFrame + frames[i];
        }
        QCOMPARE(placedJumps, jumps);
        QCOMPARE(placedEnd, std::optional<qint64>(end));
    }

    // The same rule over generated inputs. Inputs that lose nothing: a microphone read late by a
    // busy thread (pieces that pile up, never a whole second of them late) and a block source whose
    // blocks are read in up to three pieces never move forward. The placement may only learn an
    // earlier start: for a microphone by no more than the longest delay of a read (a stall and its
    // jitter) in all, for a block source only while its first block comes in, by no more than the
    // half second an input may hold from before the start and the first block's delay. A microphone
    // that overran (150-500 ms never delivered, alone or inside a stall of the reading thread)
    // moves forward by what it lost, and once that is learned its audio lies where it was
    // captured: no later move undoes it.
    void placementHoldsForGeneratedInputs_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<quint32>("firstSeed");
        QTest::addColumn<quint32>("seedStep");
        QTest::addColumn<quint32>("seedCount");
        QTest::newRow("microphone read late") << int(Generated::LateReads) << 1u << 2u << 100u;
        QTest::newRow("block source read in pieces") << int(Generated::BlockSource) << 2u << 2u << 100u;
        // A loss is misplaced only where a stall ends a little before it does: many inputs meet that.
        QTest::newRow("microphone lost audio") << int(Generated::Loss) << 1u << 1u << 500u;
        QTest::newRow("microphone lost audio in a stall") << int(Generated::LossInStall) << 1u << 1u << 500u;
    }

    void placementHoldsForGeneratedInputs()
    {
        QFETCH(int, kind);
        QFETCH(quint32, firstSeed);
        QFETCH(quint32, seedStep);
        QFETCH(quint32, seedCount);
        QStringList failures;
        for (quint32 seed = firstSeed; seed < firstSeed + seedCount * seedStep; seed += seedStep) {
            QRandomGenerator random(seed);
            const GeneratedInput input = generatedInput(Generated(kind), random);
            MicrophoneCapture capture;
            std::optional<qint64> placedEnd;
            QList<qint64> forward;
            qint64 backward = 0;
            qint64 backwardSettled = 0;
            qint64 backwardAfterForward = 0;
            qint64 worstOffset = 0;
            for (qsizetype i = 0; i < input.frames.size(); ++i) {
                capture.deliver(QByteArray(input.frames[i] * 4, '\1'), input.arrivals[i] * 1000);
                const MicrophoneCapture::Audio audio = capture.take(1 << 30, 1 << 30);
                if (placedEnd && audio.startFrame > *placedEnd)
                    forward << audio.startFrame - *placedEnd;
                if (placedEnd && audio.startFrame < *placedEnd) {
                    (i < input.settledAfter ? backward : backwardSettled) += *placedEnd - audio.startFrame;
                    if (!forward.isEmpty())
                        backwardAfterForward += *placedEnd - audio.startFrame;
                }
                if (input.lostFrames > 0 && input.capturedAt[i] >= input.lossEnd + kLearnLossFrames) {
                    const qint64 offset = audio.startFrame - input.capturedAt[i];
                    worstOffset = std::abs(offset) > std::abs(worstOffset) ? offset : worstOffset;
                }
                placedEnd = audio.startFrame + input.frames[i];
            }
            qint64 forwardSum = 0;
            for (qint64 move : forward)
                forwardSum += move;
            const QString context = QStringLiteral("seed %1: lost %2 ms, %3 forward (%4 ms in all, first %5 ms), %6 back, "
                                                   "%7 back later, %8 back after a forward move, worst offset %9 ms")
                                        .arg(seed).arg(input.lostFrames / 48).arg(forward.size()).arg(forwardSum / 48)
                                        .arg(forward.value(0) / 48).arg(backward / 48).arg(backwardSettled / 48)
                                        .arg(backwardAfterForward / 48).arg(worstOffset / 48);
            bool holds = true;
            switch (Generated(kind)) {
            case Generated::LateReads:
                holds = forward.isEmpty() && backwardSettled <= (400 + 20) * 48;
                break;
            case Generated::BlockSource:
                holds = forward.isEmpty() && backward <= (500 + 100) * 48 && backwardSettled == 0;
                break;
            case Generated::Loss:
            case Generated::LossInStall:
                holds = std::abs(forwardSum - input.lostFrames) <= kInSync && backwardAfterForward <= kInSync
                    && std::abs(worstOffset) <= kInSync;
                break;
            }
            if (!holds) {
                qWarning().noquote() << context;
                failures << context;
            }
        }
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 inputs fail, the first: %2").arg(failures.size()).arg(failures.value(0))));
    }

    // take() gives nothing captured after `beforeFrame` (sources that deliver ahead of time), and
    // a pump that stalls for seconds cannot make the queue grow without bound: the newest audio stays.
    void takeIsBounded()
    {
        MicrophoneCapture capture;
        QList<qint16> input(2 * 5 * 48000, 1000);
        input[2 * (5 * 48000 - 1)] = 2000;
        capture.deliver(bytesOf(input), 5'000'000);
        MicrophoneCapture::Audio audio = capture.take(48000 + 100, 4800);
        QCOMPARE(audio.startFrame, qint64(48000));
        QCOMPARE(audio.pcm.size(), 100 * 4);
        audio = capture.take(1 << 30, MicrophoneCapture::kMaxQueuedFrames);
        QCOMPARE(audio.startFrame, qint64(48100));
        QCOMPARE(samplesOf(audio.pcm).at(audio.pcm.size() / 2 - 2), qint16(2000));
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

    // A pump that runs late (the GUI thread stalled 300 ms) finds the audio waiting and sends it
    // where it was captured: no silence, no shift.
    void latePumpLeavesNoHole()
    {
        MicrophoneCapture capture;
        for (int ms = 10; ms <= 400; ms += 10)
            capture.deliver(tenMs(1000), ms * 1000);
        qint64 sent = 0;
        QByteArray track;
        for (AudioChunk chunk = nextAudioChunk(capture, 0, sent, 400 * 48, 0.0, 2.0); !chunk.pcm.isEmpty();
             chunk = nextAudioChunk(capture, 0, sent, 400 * 48, 0.0, 2.0)) {
            QCOMPARE(chunk.startFrame, sent);
            sent += chunk.pcm.size() / 4;
            track += chunk.pcm;
        }
        QCOMPARE(sent, 400 * 48);
        QCOMPARE(samplesOf(track), QList<qint16>(2 * 400 * 48, 2000));
    }

    // After a resume the input's audio from before it (behind what went out) is dropped; audio
    // opened later than the time line's end starts where it was captured.
    void chunkStartsAtItsPlace_data()
    {
        QTest::addColumn<qint64>("originFrame");
        QTest::addColumn<qint64>("sentFrame");
        QTest::addColumn<qint64>("startFrame");
        QTest::addColumn<int>("frames");
        QTest::newRow("resume drops what lies before") << qint64(10'000) << qint64(10'240) << qint64(10'240) << 480 * 3 - 240;
        QTest::newRow("starts after a gap") << qint64(10'000) << qint64(9'000) << qint64(10'000) << 480 * 3;
    }

    void chunkStartsAtItsPlace()
    {
        QFETCH(qint64, originFrame);
        QFETCH(qint64, sentFrame);
        QFETCH(qint64, startFrame);
        QFETCH(int, frames);
        MicrophoneCapture capture;
        capture.deliver(tenMs(1000).repeated(3), 30'000);
        const AudioChunk chunk = nextAudioChunk(capture, originFrame, sentFrame, originFrame + 48'000, 0.0, 1.0);
        QCOMPARE(chunk.startFrame, startFrame);
        QCOMPARE(chunk.pcm.size(), frames * 4);
    }

    // A flush (pause, stop) writes up to the recorded time: what was captured, then silence. A tick
    // that is not a flush never makes up silence for a microphone that still delivers.
    void flushReachesTheRecordedTime()
    {
        MicrophoneCapture capture;
        capture.deliver(bytesOf(QList<qint16>(2 * 1200, 1000)), 25'000);
        QCOMPARE(nextAudioChunk(capture, 0, 0, 1920, 0.0, 1.0).pcm.size(), 1200 * 4);
        QCOMPARE(nextAudioChunk(capture, 0, 1200, 1920, 0.0, 1.0).pcm, QByteArray());
        const AudioChunk flushed = nextAudioChunk(capture, 0, 1200, 1920, 0.0, 1.0, true);
        QCOMPARE(flushed.startFrame, qint64(1200));
        QCOMPARE(samplesOf(flushed.pcm), QList<qint16>(2 * 720, 0));
        QCOMPARE(nextAudioChunk(capture, 0, 1920, 1920, 0.0, 1.0, true).pcm, QByteArray());
    }

    void startWithoutInput()
    {
        MicrophoneCapture capture;
        QString error;
        QVERIFY(capture.start(false, false, {}, &error));
        QVERIFY(error.isEmpty());
        QVERIFY(!capture.start(true, true, {}, &error));
        QCOMPARE(error, QStringLiteral("system audio is not available on Linux yet"));
        if (!QMediaDevices::audioInputs().isEmpty())
            QSKIP("a sound server with inputs is running");
        QVERIFY(!capture.start(false, true, "no-such-device", &error));
        QCOMPARE(error, QStringLiteral("no audio input device"));
        // A stopped capture gives nothing.
        QCOMPARE(capture.take(1 << 30, 480).pcm, QByteArray());
    }
};

QTEST_MAIN(MicrophoneCaptureTest)
#include "tst_microphone_capture.moc"
