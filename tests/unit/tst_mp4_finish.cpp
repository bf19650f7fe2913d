/*
 * Checks that finishing an MP4 recording turns the fragmented file into a plain one, in place,
 * without losing pictures or sound. record() feeds generated pictures and a tone to an encode
 * session; left unfinished, it yields the fragmented input for kv::mp4::FragmentIndex. The results
 * are examined by a walk over the top-level boxes, by packet and decoder probes and by a real
 * media player. Two tests disturb the writing through setSlowWrites: one kills a forked child, the
 * other throttles a whole FfmpegRecorder run.
 */
#include "record/ffmpeg_recorder.h"
#include "record/ffmpeg_support.h"
#include "record/mp4_finish.h"
#include "record/recording_format.h"
#include "support/media_probe.h"
#include "support/recorder_setup.h"
#include "support/slow_writes.h"
#include "support/video_frames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kFrameRate = 30;

kv::ffmpeg::EncodeSettings mp4Settings(QSize size, bool audio)
{
    kv::ffmpeg::EncodeSettings settings;
    settings.encoders.muxer = QStringLiteral("mp4");
    settings.encoders.videoEncoder = QStringLiteral("libx264");
    settings.encoders.audioEncoder = QStringLiteral("aac");
    settings.size = size;
    settings.frameRate = kFrameRate;
    settings.videoBitRate = 400'000;
    settings.audioBitRate = 96'000;
    settings.audio = audio;
    settings.threads = 1;
    return settings;
}

// Moves a bar 3 pixels right per frame and wraps it at the picture's width, so neighbouring frames
// differ. At a width of 64, frame 21 has it at x = 63 and frame 22 at 66 % 64 = 2.
QImage frameNumber(QSize size, int index)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(20, 40, 60));
    QPainter painter(&image);
    painter.fillRect(QRect((index * 3) % size.width(), size.height() / 4, size.width() / 5, size.height() / 2), QColor(230, 120, 40));
    return image;
}

// Records `frames` frames (and their audio) through an encode session; `finish` false leaves the
// session to its destructor, as a process that dies does.
bool record(QString const& path, int frames, bool audio, QSize size = QSize(64, 48), bool finish = true)
{
    kv::ffmpeg::EncodeSession session;
    // The session's calls return something that tests true on failure, hence the negation at
    // finish().
    if (session.open(mp4Settings(size, audio), path))
        return false;
    // One picture's worth of interleaved stereo: 48000 / 30 = 1600 samples per channel, 3200
    // values. 90 pictures thus carry exactly 3 seconds of sound.
    std::vector<qint16> pcm(size_t(48000 / kFrameRate) * 2);
    for (int i = 0; i < frames; ++i) {
        // The sample number runs on from picture to picture (picture 2 starts at 3200), so the
        // tone has no jump at the seams.
        for (size_t s = 0; s < pcm.size() / 2; ++s)
            pcm[2 * s] = pcm[2 * s + 1] = qint16(6000 * std::sin(2 * M_PI * 440 * double(i * pcm.size() / 2 + s) / 48000));
        if (session.writeVideo(frameNumber(size, i), i) || (audio && session.writeAudio(pcm.data(), int(pcm.size() / 2))))
            return false;
    }
    if (finish)
        return !session.finish();
    session.close();
    return true;
}

// The boxes at the top of an MP4, by type.
QByteArray topLevelTypes(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray types;
    for (qint64 at = 0; at + 8 <= file.size();) {
        file.seek(at);
        // Sixteen bytes cover both header forms: a 32-bit size and the type, then a 64-bit size if
        // the first is 1.
        const QByteArray header = file.read(16);
        quint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 1)
            size = qFromBigEndian<quint64>(header.constData() + 8);
        // A box can't be smaller than its own header. Stopping here also keeps a size of 0 from
        // looping on the same spot forever.
        if (size < 8)
            break;
        types += header.mid(4, 4) + ' ';
        at += qint64(size);
    }
    return types.trimmed();
}

// The duration in milliseconds that the preview's player (GStreamer) gives the file, once it has
// shown a picture of it; -1 when it shows none.
qint64 playerDuration(QString const& path)
{
    QMediaPlayer player;
    QVideoSink sink;
    player.setVideoSink(&sink);
    bool shown = false;
    // Once set, `shown` stays set, even if an invalid frame follows a good one.
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &player, [&](QVideoFrame const& frame) { shown = shown || frame.isValid(); });
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    // Waiting runs the event loop, which the player's signals need. A picture alone isn't enough:
    // the duration must be known too.
    return QTest::qWaitFor([&] { return shown && player.duration() > 0; }, 15000) ? player.duration() : -1;
}

// Random pixels hardly compress, so these pictures make the encoded file grow fast.
QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = QRandomGenerator::global()->generate();
    }
    return image;
}

// Takes the first mp4 row of the table; without one the result is a default-constructed format.
RecordingFormat mp4Format()
{
    for (RecordingFormat const& row : recordingFormatTable()) {
        if (row.extension == QLatin1String("mp4"))
            return row;
    }
    return {};
}


}

class Mp4FinishTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A cleanly finished recording is a plain MP4: one mdat, one full index at the end; every
    // frame and the whole sound are there, with the right duration.
    void finishedFileIsPlain_data()
    {
        QTest::addColumn<bool>("audio");
        QTest::newRow("video") << false;
        QTest::newRow("video and audio") << true;
    }

    void finishedFileIsPlain()
    {
        QFETCH(bool, audio);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("plain.mp4"));
        QVERIFY(record(path, 90, audio));
        QCOMPARE(topLevelTypes(path), QByteArray("ftyp mdat moov"));
        const MediaInfo info = probeMediaFile(path);
        QVERIFY(info.opened);
        QCOMPARE(info.video.packets, 90);
        QVERIFY2(std::abs(info.video.durationSeconds - 3.0) < 0.05, qPrintable(QString::number(info.video.durationSeconds)));
        QCOMPARE(info.audio.present, audio);
        if (audio)
            QVERIFY2(std::abs(info.audio.durationSeconds - 3.0) < 0.05, qPrintable(QString::number(info.audio.durationSeconds)));
        const DecodedVideo decoded = decodeVideoFile(path);
        // With sound the muxer lengthens the first frame by the audio encoder's priming.
        QVERIFY(decoded.frames.size() >= 90);
        QVERIFY2(std::abs(decoded.durationSeconds - 3.0) < 0.05, qPrintable(QString::number(decoded.durationSeconds)));
        QVERIFY2(std::abs(playerDuration(path) - 3000) < 50, qPrintable(QString::number(playerDuration(path))));
    }

    // The index gathered while the file grows, in pieces that cut boxes anywhere, is the index
    // read once from the complete file: the finished files are the same byte for byte.
    void indexReadWhileWrittenIsTheWholeIndex_data()
    {
        QTest::addColumn<int>("piece");
        QTest::newRow("13 bytes") << 13;
        QTest::newRow("4 KiB") << 4096;
        QTest::newRow("64 KiB") << 65536;
    }

    void indexReadWhileWrittenIsTheWholeIndex()
    {
        QFETCH(int, piece);
        QTemporaryDir dir;
        const QString fragmented = dir.filePath(QStringLiteral("fragmented.mp4"));
        // This file stays fragmented to the end, as the measure for the frame count. finish()
        // rewrites the file it is given, so it works on copies.
        QVERIFY(record(fragmented, 90, true, QSize(64, 48), false));
        QFile source(fragmented);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const QString once = dir.filePath(QStringLiteral("once.mp4"));
        QVERIFY(QFile::copy(fragmented, once));
        QCOMPARE(kv::mp4::FragmentIndex(once).finish(), QString());

        const QString growing = dir.filePath(QStringLiteral("growing.mp4"));
        QFile out(growing);
        QVERIFY(out.open(QIODevice::WriteOnly));
        kv::mp4::FragmentIndex index(growing);
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            QVERIFY(out.write(bytes.mid(at, piece)) > 0);
            // QFile buffers its writes and the index reads the file by path, so without the flush
            // it could see less than was written.
            QVERIFY(out.flush());
            index.readNewFragments();
        }
        out.close();
        QCOMPARE(index.finish(), QString());
        QFile finished(growing);
        QFile reference(once);
        QVERIFY(finished.open(QIODevice::ReadOnly) && reference.open(QIODevice::ReadOnly));
        QVERIFY(finished.readAll() == reference.readAll());
        QCOMPARE(topLevelTypes(growing), QByteArray("ftyp mdat moov"));
        // The last fragment was still in the muxer when the writing stopped.
        QVERIFY(kv::ffmpeg::playableVideoFrames(growing) >= 60);
        QCOMPARE(kv::ffmpeg::playableVideoFrames(growing), kv::ffmpeg::playableVideoFrames(fragmented));
    }

    // A process killed at any moment of the finish leaves a file that plays whole (fragmented
    // before the last write, plain after it), and nothing beside it.
    void killDuringFinishLeavesAPlayableFile_data()
    {
        // The write at which the child dies: 1 for the index, 2 for the mdat header, 0 for no
        // kill. Both killed rows expect the same boxes, because the file keeps its fragmented
        // beginning until the mdat header is written.
        QTest::addColumn<int>("killAtWrite");
        QTest::addColumn<QByteArray>("layout");
        QTest::newRow("before the index") << 1 << QByteArray("ftyp free moov moof mdat moof mdat");
        QTest::newRow("before the mdat header") << 2 << QByteArray("ftyp free moov moof mdat moof mdat");
        QTest::newRow("not killed") << 0 << QByteArray("ftyp mdat moov");
    }

    void killDuringFinishLeavesAPlayableFile()
    {
        QFETCH(int, killAtWrite);
        QFETCH(QByteArray, layout);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("killed.mp4"));
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Armed in the child alone, so the kill spares the test process. _exit then leaves
            // without returning into the test framework or running exit handlers inherited from
            // the parent.
            setSlowWrites(dir.path(), 0, killAtWrite);
            _exit(record(path, 90, true) ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (killAtWrite > 0)
            QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        else
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY2(topLevelTypes(path).startsWith(layout), topLevelTypes(path).constData());
        // All 90 pictures are due even after a kill: the session's finish has put its last
        // fragment on disk before the first of these writes.
        QCOMPARE(kv::ffmpeg::playableVideoFrames(path), 90);
        const MediaInfo info = probeMediaFile(path);
        QCOMPARE(info.video.packets, 90);
        QVERIFY2(std::abs(info.audio.durationSeconds - 3.0) < 0.05, qPrintable(QString::number(info.audio.durationSeconds)));
        QVERIFY(playerDuration(path) > 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"killed.mp4"}));
    }

    // On a slow disk (2 MB/s) a long recording stops cleanly: no error, the whole file plays,
    // it follows the umask, and no copy of it is left beside it.
    void slowDiskStopIsDone()
    {
        // A file created with mode 0666 comes out as 0644 under this mask, as the mode check below
        // expects. The mask belongs to the whole process, so the old one is put back before the
        // results are checked.
        const mode_t previousMask = umask(022);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("slow.mp4"));
        // At 2 MiB per second, writing 60 MiB a second time would take about 30 seconds, so a
        // finish that copies the file shows in the logged stop time.
        setSlowWrites(dir.path(), 2 << 20);
        const QSize size(640, 360);
        QList<QImage> pictures;
        for (int i = 0; i < 6; ++i)
            pictures << noise(size);
        FfmpegRecorder recorder;
        configureTestRecorder(recorder, mp4Format(), path, size, 60'000'000, false);
        QSignalSpy errors(&recorder, &FrameRecorder::errorOccurred);
        recorder.record();
        QSignalSpy ready(&recorder, &FrameRecorder::readyToSendVideoFrame);
        constexpr qint64 kWanted = qint64(60) << 20;
        int i = 0;
        // Runs until the file is big enough, however many frames that takes. Each round needs a
        // new QFileInfo, since one object caches the size it has read. The first wait keeps at
        // most three frames under way: frame 5 is sent once 3 are written.
        for (; QFileInfo(path).size() < kWanted; ++i) {
            // No faster than the encoder takes them: while it opens, frames beyond a memory
            // budget replace each other.
            QVERIFY(QTest::qWaitFor([&] { return recorder.videoFramesWritten() + 2 >= i; }, 30000));
            // If the recorder refuses the frame, the comma expression waits up to 50 ms for the
            // ready signal and yields false, so the same frame is tried again. Times are in
            // microseconds: frame 1 is sent with 33333.
            QVERIFY(QTest::qWaitFor([&] { return recorder.sendVideoFrame(pictures[i % pictures.size()], qint64(i) * 1000000 / kFrameRate) || (ready.wait(50), false); }, 30000));
        }
        QElapsedTimer stopping;
        stopping.start();
        // `i` now equals the number of frames sent, so this is the time at which the last one
        // ends.
        recorder.stop(qint64(i) * 1000000 / kFrameRate);
        QVERIFY(QTest::qWaitFor([&] { return recorder.recorderState() == QMediaRecorder::StoppedState; }, 120000));
        qInfo("stop took %lld ms on the slow disk", stopping.elapsed());
        setSlowWrites(QString(), 0);
        umask(previousMask);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(recorder.error(), QMediaRecorder::NoError);
        QCOMPARE(recorder.actualLocation(), path);
        QVERIFY(QFileInfo(path).size() >= kWanted);
        struct stat info {};
        QCOMPARE(stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0644u);
        QCOMPARE(topLevelTypes(path), QByteArray("ftyp mdat moov"));
        // Frames written, not frames sent, set the expected duration: 240 of them would be 8000
        // ms.
        const qint64 frames = recorder.videoFramesWritten();
        QVERIFY2(std::abs(playerDuration(path) - frames * 1000 / kFrameRate) < 100, qPrintable(QString::number(playerDuration(path))));
        QCOMPARE(kv::ffmpeg::playableVideoFrames(path), frames);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList({"slow.mp4"}));
    }
};

int main(int argc, char** argv)
{
    // Comes before QGuiApplication is built, which is why main() is written out: QTEST_MAIN leaves
    // no place ahead of the application object.
    preloadSlowWrites(argv);
    QGuiApplication app(argc, argv);
    Mp4FinishTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mp4_finish.moc"
