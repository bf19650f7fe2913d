/*
 * Checks the rules behind the recording preview's texts, file names, copying, frame conversion and
 * GIF export without playing a recording. Most slots are table driven: QtTest runs the matching
 * _data slot first, then the test once per row, and QFETCH looks a column up by its name, so a
 * renamed column has to change in both. The copy tests work on real files in a temporary folder of
 * their own. The colour tests build small frames in memory and compare single pixels, and the GIF
 * tests mostly compare plain numbers.
 */
#include "record/gif_export_dialog.h"
#include "record/recording_preview_rules.h"
#include "record/recording_preview_window.h"
#include "record/video_frame_image.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>

namespace {

// A file that cannot be opened gives an empty array, just like an empty file. The comparisons
// below all expect some bytes, so a missing file fails them too.
QByteArray contentsOf(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check leaves only this helper: the test is marked as failed but its next lines still
// run. The file is closed on return, so the data is on its way to the system before the test reads
// or copies it.
void writeFile(QString const& path, QByteArray const& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// A file that reads nothing, reports no error and never reaches its end.
class StalledFile : public QFile {
public:
    using QFile::QFile;
    bool atEnd() const override { return false; }

protected:
    // Zero is no error for a QIODevice, only -1 is. With atEnd() false as well, a copy loop has to
    // notice by itself that it makes no progress, or it would run forever.
    qint64 readData(char*, qint64) override { return 0; }
};

// One sample as the codes stored in the planes (0 to 255), before any range scaling.
// quadrantFrame() narrows each value to a byte.
struct Yuv {
    int y;
    int cb;
    int cr;
};

// A 16 x 16 frame in quadrants, `a` top left and bottom right, `b` the other two: a misplaced
// plane, row or column shows as the wrong colour in some quadrant.
QVideoFrame quadrantFrame(QVideoFrameFormat::PixelFormat pixelFormat, QVideoFrameFormat::ColorSpace space,
                          QVideoFrameFormat::ColorRange range, Yuv a, Yuv b)
{
    QVideoFrameFormat format(QSize(16, 16), pixelFormat);
    format.setColorSpace(space);
    format.setColorRange(range);
    QVideoFrame frame(format);
    // An unmappable frame comes back as an invalid one, which the caller checks before it converts
    // anything.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // The two halves agree on the main diagonal: (0, 0) and (15, 15) give `a`, while (15, 0)
    // compares false with true and gives `b`.
    auto at = [a, b](int x, int y) { return (x < 8) == (y < 8) ? a : b; };
    // Rows are addressed through bytesPerLine() because a plane may be padded beyond its 16
    // visible bytes.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            frame.bits(0)[y * frame.bytesPerLine(0) + x] = uchar(at(x, y).y);
    // Chroma has one sample per 2 x 2 pixels. The quadrant border falls between two samples
    // (column 3 stands for x = 6, column 4 for x = 8), so no sample has to cover both colours.
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            const Yuv sample = at(column * 2, row * 2);
            switch (pixelFormat) {
            case QVideoFrameFormat::Format_NV12:
            case QVideoFrameFormat::Format_NV21: {
                // Both chroma values share plane 1 as byte pairs, hence column * 2. NV12 stores Cb
                // first, NV21 Cr first.
                uchar* pair = frame.bits(1) + row * frame.bytesPerLine(1) + column * 2;
                const bool swapped = pixelFormat == QVideoFrameFormat::Format_NV21;
                pair[swapped ? 1 : 0] = uchar(sample.cb);
                pair[swapped ? 0 : 1] = uchar(sample.cr);
                break;
            }
            default: {
                // The planar layouts end up here. I420 has Cb in plane 1 and Cr in plane 2; YV12
                // has them the other way round.
                const bool swapped = pixelFormat == QVideoFrameFormat::Format_YV12;
                frame.bits(swapped ? 2 : 1)[row * frame.bytesPerLine(1) + column] = uchar(sample.cb);
                frame.bits(swapped ? 1 : 2)[row * frame.bytesPerLine(2) + column] = uchar(sample.cr);
            }
            }
        }
    }
    // A frame still mapped for writing cannot be mapped for reading, so the mapping has to end
    // before the frame is handed to the conversion.
    frame.unmap();
    return frame;
}

// Compares each channel on its own and ignores alpha; a difference equal to the tolerance still
// passes.
bool near(QRgb actual, QRgb expected, int tolerance)
{
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance && qAbs(qGreen(actual) - qGreen(expected)) <= tolerance
        && qAbs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

}

// Lets a test table carry Yuv values in its columns. The macro has to stand outside any namespace
// and after the complete type.
Q_DECLARE_METATYPE(Yuv)

class TestRecordingPreviewRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    // Parts of a second are dropped, not rounded: 3'599'999 ms is 3599 s and stays "59:59". Hours
    // appear from 3'600'000 ms on and may grow past two digits.
    void formatTime_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("negative") << qint64(-5000) << "00:00";
        QTest::newRow("under a second") << qint64(999) << "00:00";
        QTest::newRow("59:59") << qint64(3'599'999) << "59:59";
        QTest::newRow("one hour") << qint64(3'600'000) << "01:00:00";
        QTest::newRow("1 h 2 min 5 s") << qint64(3'725'000) << "01:02:05";
        QTest::newRow("over 99 hours") << qint64(360'000'000) << "100:00:00";
    }
    void formatTime()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(RecordingPreviewWindow::formatTime(ms), text);
    }

    // The copy keeps the recording's format, so its suffix wins over the one typed. Only the last
    // suffix is replaced ("a.b.txt" becomes "a.b.mkv"), one that differs merely in case stays as
    // typed, and a recording without a suffix counts as mp4.
    void copyNames_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("target");
        QTest::newRow("no suffix") << "/r/clip" << "/r/clip-copy.mp4" << "/o/a.mp4" << "/o/a.mp4";
        QTest::newRow("other suffix replaced") << "/r/clip.mp4" << "/r/clip-copy.mp4" << "/o/a.mov" << "/o/a.mp4";
        QTest::newRow("upper case kept") << "/r/clip.mp4" << "/r/clip-copy.mp4" << "/o/a.MP4" << "/o/a.MP4";
        QTest::newRow("chosen without suffix") << "/r/clip.webm" << "/r/clip-copy.webm" << "/o/a" << "/o/a.webm";
        QTest::newRow("recording suffix lowered") << "/r/clip.MKV" << "/r/clip-copy.mkv" << "/o/a.b.txt" << "/o/a.b.mkv";
    }
    void copyNames()
    {
        QFETCH(QString, video);
        QFETCH(QString, proposed);
        QFETCH(QString, chosen);
        QFETCH(QString, target);
        QCOMPARE(proposedCopyPath(video), proposed);
        QCOMPARE(copyTargetPath(chosen, copySuffix(video)), target);
    }

    // Unlike for a copy, a foreign suffix stays and .gif is added after it: "a.png" becomes
    // "a.png.gif".
    void gifNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("target");
        QTest::newRow("no suffix") << "/o/a" << "/o/a.gif";
        QTest::newRow("gif") << "/o/a.gif" << "/o/a.gif";
        QTest::newRow("upper case") << "/o/a.GIF" << "/o/a.GIF";
        QTest::newRow("other suffix") << "/o/a.png" << "/o/a.png.gif";
    }
    void gifNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, target);
        QCOMPARE(gifTargetPath(chosen), target);
    }

    void copyReplacesTargetOnlyWhenComplete()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("clip.mp4"));
        // The 17 extra bytes leave a partial last chunk for the usual power-of-two buffer sizes,
        // so a copy that handles only whole chunks loses the tail and fails.
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        // The cast keeps the low eight bits: i = 9 gives 279, stored as 23. As 31 is odd, any 256
        // neighbouring bytes all differ, so shifted data shows.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        writeFile(source, data);
        const QString target = dir.filePath(QStringLiteral("copy.mp4"));
        writeFile(target, "old");

        // An empty string means success; anything else is the message for the user.
        QCOMPARE(copyRecordingFile(source, target), QString());
        QCOMPARE(contentsOf(target), data);
        QCOMPARE(contentsOf(source), data);

        // A folder that is a regular file: even root cannot write there.
        writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        const QString blocked = dir.filePath(QStringLiteral("blocker/copy.mp4"));
        QVERIFY(!copyRecordingFile(source, blocked).isEmpty());
        QVERIFY(!QFile::exists(blocked));

        // A source that cannot be read must leave the existing target alone, so the earlier good
        // copy is still expected here.
        QVERIFY(!copyRecordingFile(dir.filePath(QStringLiteral("missing.mp4")), target).isEmpty());
        QCOMPARE(contentsOf(target), data);
        // The three are clip.mp4, copy.mp4 and blocker; a temporary file left by a failed copy
        // would be a fourth.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    }

    void stalledSourceFailsWithoutTouchingTarget()
    {
        QTemporaryDir dir;
        const QString sourcePath = dir.filePath(QStringLiteral("clip.mp4"));
        writeFile(sourcePath, "data");
        const QString targetPath = dir.filePath(QStringLiteral("copy.mp4"));
        writeFile(targetPath, "old");
        StalledFile source(sourcePath);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // QSaveFile replaces the target only on commit(), so until then the old content stays in
        // place.
        QSaveFile target(targetPath);
        QVERIFY(target.open(QIODevice::WriteOnly));
        QVERIFY(!copyInChunks(source, target).isEmpty());
        QCOMPARE(contentsOf(targetPath), QByteArray("old"));
        // `target` is still alive at this point, so its destructor has not tidied up yet: a
        // temporary file left visible by the failed copy would make three.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    // A disk that fills up during the copy: the message is the system's reason, and nothing is left behind.
    void fullDiskKeepsDeviceError_data()
    {
        // Both limits lie below the 3 MiB of the recording, so the copy cannot finish in either
        // row.
        QTest::addColumn<qint64>("limit");
        QTest::newRow("within the first chunk") << qint64(64 * 1024);
        QTest::newRow("within a later chunk") << qint64(1536 * 1024);
    }

    void fullDiskKeepsDeviceError()
    {
        QFETCH(qint64, limit);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("clip.mp4"));
        QByteArray data(3 * 1024 * 1024, Qt::Uninitialized);
        // The second term moves the 256-byte pattern on by one every 4096 bytes: byte 0 is 0, byte
        // 4096 is 1. A 4 KiB block written in its neighbour's place therefore shows.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 4096);
        // Written before the limit starts, because the recording itself is larger than either
        // limit.
        writeFile(source, data);
        const QString target = dir.filePath(QStringLiteral("copy.mp4"));

        FileSizeLimit fullDisk(limit);
        QVERIFY(fullDisk.isActive());
        const QString error = copyRecordingFile(source, target);
        // Lifted before the second copy below, which has to write all 3 MiB.
        fullDisk.lift();

        // EFBIG is the system's error for a file that grows past its allowed size. A general
        // message, or the error of some later clean-up step, would not match.
        QCOMPARE(error, qt_error_string(EFBIG));
        // No target existed beforehand, so the recording must be the only file left, hidden ones
        // included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList {"clip.mp4"});
        QCOMPARE(copyRecordingFile(source, target), QString());
        QCOMPARE(contentsOf(target), data);
    }

    // Frames are converted on the CPU with their own matrix and range, whatever the plane layout.
    void videoFrameColours_data()
    {
        QTest::addColumn<QVideoFrameFormat::PixelFormat>("pixelFormat");
        QTest::addColumn<QVideoFrameFormat::ColorSpace>("space");
        QTest::addColumn<QVideoFrameFormat::ColorRange>("range");
        QTest::addColumn<Yuv>("a");
        QTest::addColumn<Yuv>("b");
        QTest::addColumn<QRgb>("expectedA");
        QTest::addColumn<QRgb>("expectedB");
        using F = QVideoFrameFormat;
        // Worked for red in video range: the luma part is 1.164 * (63 - 16) = 54.7, and red adds
        // 1.793 * (240 - 128) = 200.8, about 255. Green comes to 0.6 and blue to -0.2. Such
        // rounding of the codes is why the test allows a difference of 2.
        const Yuv red709 {63, 102, 240};
        const Yuv blue709 {32, 240, 118};
        const QRgb red = qRgb(255, 0, 0);
        const QRgb blue = qRgb(0, 0, 255);
        // The same codes go through four plane layouts and must give the same colours, so a
        // failure in only some of these rows points to the layout and not to the matrix.
        for (auto [name, format] : {std::pair {"I420", F::Format_YUV420P}, {"YV12", F::Format_YV12},
                                    {"NV12", F::Format_NV12}, {"NV21", F::Format_NV21}})
            QTest::newRow(name) << format << F::ColorSpace_BT709 << F::ColorRange_Video << red709 << blue709 << red << blue;
        QTest::newRow("BT.601 video range") << F::Format_YUV420P << F::ColorSpace_BT601 << F::ColorRange_Video
                                            << Yuv {81, 90, 240} << Yuv {145, 54, 34} << red << qRgb(0, 255, 0);
        QTest::newRow("BT.709 green and white") << F::Format_YUV420P << F::ColorSpace_BT709 << F::ColorRange_Video
                                                << Yuv {173, 42, 26} << Yuv {235, 128, 128} << qRgb(0, 255, 0)
                                                << qRgb(255, 255, 255);
        // Full range has no offset or stretch: white is luma 255 here but 235 in video range.
        QTest::newRow("BT.709 full range") << F::Format_YUV420P << F::ColorSpace_BT709 << F::ColorRange_Full
                                           << Yuv {54, 99, 255} << Yuv {255, 128, 128} << red << qRgb(255, 255, 255);
        QTest::newRow("BT.2020 video range") << F::Format_YUV420P << F::ColorSpace_BT2020 << F::ColorRange_Video
                                             << Yuv {74, 97, 240} << Yuv {16, 128, 128} << red << qRgb(0, 0, 0);
        // Uses the red codes of the BT.601 row without tags. Read as BT.709 they would give a
        // green of about 24 instead of 0, far outside the tolerance.
        QTest::newRow("untagged small frame reads as BT.601") << F::Format_YUV420P << F::ColorSpace_Undefined
                                                              << F::ColorRange_Unknown << Yuv {81, 90, 240}
                                                              << Yuv {41, 240, 110} << red << blue;
    }

    void videoFrameColours()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, pixelFormat);
        QFETCH(QVideoFrameFormat::ColorSpace, space);
        QFETCH(QVideoFrameFormat::ColorRange, range);
        QFETCH(Yuv, a);
        QFETCH(Yuv, b);
        QFETCH(QRgb, expectedA);
        QFETCH(QRgb, expectedB);
        const QVideoFrame frame = quadrantFrame(pixelFormat, space, range, a, b);
        QVERIFY(frame.isValid());
        const QImage image = imageFromVideoFrame(frame);
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The corners show swapped or misplaced planes. The pixels around the centre show an error
        // of a single row or column, and also chroma blended across the quadrant border.
        for (QPoint at : {QPoint(0, 0), QPoint(15, 15), QPoint(7, 7), QPoint(8, 8)})
            QVERIFY2(near(image.pixel(at), expectedA, 2), qPrintable(QString::number(image.pixel(at), 16)));
        for (QPoint at : {QPoint(15, 0), QPoint(0, 15), QPoint(8, 7), QPoint(7, 8)})
            QVERIFY2(near(image.pixel(at), expectedB, 2), qPrintable(QString::number(image.pixel(at), 16)));
    }

    void packedRgbFramesAreCopied()
    {
        QVideoFrame frame(QVideoFrameFormat(QSize(4, 2), QVideoFrameFormat::Format_BGRA8888));
        QVERIFY(frame.map(QVideoFrame::WriteOnly));
        for (int y = 0; y < 2; ++y) {
            // The bytes lie as B, G, R, A, which a little-endian machine reads as 0xAARRGGBB, the
            // layout of QRgb. No matrix is involved, so the comparisons below are exact.
            auto* line = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
            for (int x = 0; x < 4; ++x)
                line[x] = y == 0 ? 0xffff8000 : 0xff0040ff;
        }
        frame.unmap();
        const QImage image = imageFromVideoFrame(frame);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The last pixel of the first row and the first of the second: a wrong row length shows
        // here.
        QCOMPARE(image.pixel(3, 0), 0xffff8000);
        QCOMPARE(image.pixel(0, 1), 0xff0040ff);
    }

    // The start may go up to 0.2 s before the end (60 s gives 59.8). The length is limited by what
    // is left and by 30 s, and is preset to 8 s or less: from 50 s of 60 s, 10 s remain and 8 are
    // preset. With under 0.2 s left the start falls back to 0: at 966 of 1000 ms only 34 ms
    // remain, while at 59'800 of 60'000 ms exactly 0.2 s remain and the position is kept.
    void gifDialogRanges_data()
    {
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("startMax");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("lengthMax");
        QTest::addColumn<double>("length");
        QTest::newRow("1 s clip") << qint64(1000) << qint64(600) << 0.8 << 0.6 << 0.4 << 0.4;
        QTest::newRow("1 s clip at start") << qint64(1000) << qint64(0) << 0.8 << 0.0 << 1.0 << 1.0;
        QTest::newRow("60 s clip at 50 s") << qint64(60'000) << qint64(50'000) << 59.8 << 50.0 << 10.0 << 8.0;
        QTest::newRow("60 s clip at start") << qint64(60'000) << qint64(0) << 59.8 << 0.0 << 30.0 << 8.0;
        QTest::newRow("200 ms clip") << qint64(200) << qint64(100) << 0.0 << 0.0 << 0.2 << 0.2;
        // Played to its end: a span inside the recording, not its last 0.2 s.
        QTest::newRow("60 s clip played to its end") << qint64(60'000) << qint64(60'000) << 59.8 << 0.0 << 30.0 << 8.0;
        QTest::newRow("1 s clip at its last frame") << qint64(1000) << qint64(966) << 0.8 << 0.0 << 1.0 << 1.0;
        QTest::newRow("60 s clip 0.2 s before its end") << qint64(60'000) << qint64(59'800) << 59.8 << 59.8 << 0.2 << 0.2;
    }
    void gifDialogRanges()
    {
        QFETCH(qint64, duration);
        QFETCH(qint64, position);
        QFETCH(double, startMax);
        QFETCH(double, start);
        QFETCH(double, lengthMax);
        QFETCH(double, length);
        GifExportDialog dialog(duration, position, nullptr);
        QCOMPARE(dialog.startBox->minimum(), 0.0);
        QCOMPARE(dialog.startBox->maximum(), startMax);
        QCOMPARE(dialog.startSeconds(), start);
        QCOMPARE(dialog.lengthBox->minimum(), 0.2);
        QCOMPARE(dialog.lengthBox->maximum(), lengthMax);
        QCOMPARE(dialog.lengthSeconds(), length);
        // These presets do not depend on the recording, so they are the same for every row.
        QCOMPARE(dialog.framesPerSecond(), 10);
        QCOMPARE(dialog.frameWidth(), 640);
        QCOMPARE(dialog.fpsBox->count(), 3);
        QCOMPARE(dialog.widthBox->itemData(0).toInt(), 320);
    }

    // At 55 s only 5 s remain, so the preset 8 s shrinks to 5. Back at 10 s there are 50 s left
    // and the 30 s cap applies again.
    void gifLengthFollowsStart()
    {
        GifExportDialog dialog(60'000, 0, nullptr);
        dialog.startBox->setValue(55);
        QCOMPARE(dialog.lengthBox->maximum(), 5.0);
        QCOMPARE(dialog.lengthSeconds(), 5.0);
        dialog.startBox->setValue(10);
        QCOMPARE(dialog.lengthBox->maximum(), 30.0);
    }

    // 50 s plus 12.25 s would end at 62'250 ms and is cut to the recording's 60'000. The interval
    // is rounded down: 1000 / 15 = 66.7 gives 66.
    void gifClipBounds()
    {
        const GifClip clip = gifClip(60'000, 50.0, 12.25, 15);
        QCOMPARE(clip.startMs, 50'000);
        QCOMPARE(clip.endMs, 60'000);
        QCOMPARE(clip.intervalMs, 66);
        QCOMPARE(gifClip(2000, 0.5, 0.2, 5).endMs, 700);
        QCOMPARE(gifClip(2000, 0.5, 0.2, 5).intervalMs, 200);
    }

    void gifSlotsSkipMissedIntervals()
    {
        // 10 FPS: frames arriving 0, 40, 130 and 340 ms after the clip start.
        const qint64 interval = 100;
        qint64 next = 0;
        QList<qint64> kept;
        // The frame at 0 moves the next slot to 100, so 40 is skipped. 130 is kept and moves it to
        // 200, not 230: slots stay on the 100 ms grid. 340 moves it to 400, past the missed slot
        // at 300.
        for (qint64 arrival : {0, 40, 130, 340}) {
            if (arrival < next)
                continue;
            kept.append(arrival);
            next = nextGifSample(next, interval, arrival);
        }
        QCOMPARE(kept, (QList<qint64> {0, 130, 340}));
        QCOMPARE(next, 400);
        // A frame exactly on its slot has to move on to the next one, or the same slot would be
        // filled twice.
        QCOMPARE(nextGifSample(1000, 66, 1000), 1066);
    }

    // Delays are in hundredths of a second. The first frame also covers the time since the clip
    // start (1000 to 1130 gives 13) and the last one runs to the clip end. Each boundary is
    // rounded, not each difference: at 15 FPS the boundaries 7, 13, 20, 27, 33 and 40 add up to
    // 40, while rounding every gap of 66 or 67 ms to 7 would give 42. No delay falls below 2, even
    // where that makes the sum longer, as in the 5 ms row (2 + 9 for 100 ms).
    void gifDelays_data()
    {
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("first covers clip start") << QList<qint64> {1030, 1130, 1230} << qint64(1000) << qint64(1300)
                                                 << QList<int> {13, 10, 7};
        QTest::newRow("15 ms gives the minimum") << QList<qint64> {0, 15} << qint64(0) << qint64(200) << QList<int> {2, 18};
        QTest::newRow("5 ms gives the minimum") << QList<qint64> {0, 5} << qint64(0) << qint64(100) << QList<int> {2, 9};
        QTest::newRow("half rounds up") << QList<qint64> {0, 25} << qint64(0) << qint64(60) << QList<int> {3, 3};
        QTest::newRow("15 FPS keeps the clip length")
            << QList<qint64> {0, 67, 133, 200, 267, 333} << qint64(0) << qint64(400) << QList<int> {7, 6, 7, 7, 6, 7};
        QTest::newRow("late arrivals keep the clip length")
            << QList<qint64> {0, 103, 205, 306, 408, 509, 610, 700} << qint64(0) << qint64(800)
            << QList<int> {10, 11, 10, 10, 10, 10, 9, 10};
    }
    void gifDelays()
    {
        QFETCH(QList<qint64>, positions);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QList<int>, delays);
        // The leading :: is needed because this slot has the same name and hides the free
        // function.
        QCOMPARE(::gifDelays(positions, start, end), delays);
    }

    // Frames are never enlarged (300 stays 300 at a width of 480). The height is rounded, 106.56
    // to 107, and kept at 1 or more: 4000 x 2 at 320 would otherwise round to a height of 0.
    void gifFrameSizes_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1080p at 640") << QSize(1920, 1080) << 640 << QSize(640, 360);
        QTest::newRow("narrower keeps its width") << QSize(300, 200) << 480 << QSize(300, 200);
        QTest::newRow("odd height rounds") << QSize(1000, 333) << 320 << QSize(320, 107);
        QTest::newRow("flat frame keeps one row") << QSize(4000, 2) << 320 << QSize(320, 1);
    }
    void gifFrameSizes()
    {
        QFETCH(QSize, frame);
        QFETCH(int, width);
        QFETCH(QSize, size);
        QCOMPARE(gifFrameSize(frame, width), size);
    }

    void gifProgressClamps()
    {
        QCOMPARE(gifProgress(1500, 1000, 2000), 50);
        QCOMPARE(gifProgress(900, 1000, 2000), 0);
        QCOMPARE(gifProgress(2500, 1000, 2000), 100);
        // A clip without length counts as done; the plain formula would divide by zero.
        QCOMPARE(gifProgress(1000, 1000, 1000), 100);
    }
};

// The GIF dialog is a widget, so these tests need the application object that this macro creates.
QTEST_MAIN(TestRecordingPreviewRules)
#include "tst_recording_preview_rules.moc"
