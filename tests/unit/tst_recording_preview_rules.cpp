#include "record/gif_export_dialog.h"
#include "record/recording_preview_rules.h"
#include "record/recording_preview_window.h"
#include "support/test_support.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray contentsOf(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    qint64 readData(char*, qint64) override { return 0; }
};

}

class TestRecordingPreviewRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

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
        QByteArray data(3 * 1024 * 1024 + 17, '\0');
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 31);
        writeFile(source, data);
        const QString target = dir.filePath(QStringLiteral("copy.mp4"));
        writeFile(target, "old");

        QCOMPARE(copyRecordingFile(source, target), QString());
        QCOMPARE(contentsOf(target), data);
        QCOMPARE(contentsOf(source), data);

        // A folder that is a regular file: even root cannot write there.
        writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        const QString blocked = dir.filePath(QStringLiteral("blocker/copy.mp4"));
        QVERIFY(!copyRecordingFile(source, blocked).isEmpty());
        QVERIFY(!QFile::exists(blocked));

        QVERIFY(!copyRecordingFile(dir.filePath(QStringLiteral("missing.mp4")), target).isEmpty());
        QCOMPARE(contentsOf(target), data);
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
        QSaveFile target(targetPath);
        QVERIFY(target.open(QIODevice::WriteOnly));
        QVERIFY(!copyInChunks(source, target).isEmpty());
        QCOMPARE(contentsOf(targetPath), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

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
        QCOMPARE(dialog.framesPerSecond(), 10);
        QCOMPARE(dialog.frameWidth(), 640);
        QCOMPARE(dialog.fpsBox->count(), 3);
        QCOMPARE(dialog.widthBox->itemData(0).toInt(), 320);
    }

    void gifLengthFollowsStart()
    {
        GifExportDialog dialog(60'000, 0, nullptr);
        dialog.startBox->setValue(55);
        QCOMPARE(dialog.lengthBox->maximum(), 5.0);
        QCOMPARE(dialog.lengthSeconds(), 5.0);
        dialog.startBox->setValue(10);
        QCOMPARE(dialog.lengthBox->maximum(), 30.0);
    }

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
        for (qint64 arrival : {0, 40, 130, 340}) {
            if (arrival < next)
                continue;
            kept.append(arrival);
            next = nextGifSample(next, interval, arrival);
        }
        QCOMPARE(kept, (QList<qint64> {0, 130, 340}));
        QCOMPARE(next, 400);
        QCOMPARE(nextGifSample(1000, 66, 1000), 1066);
    }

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
        QCOMPARE(::gifDelays(positions, start, end), delays);
    }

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
        QCOMPARE(gifProgress(1000, 1000, 1000), 100);
    }
};

QTEST_MAIN(TestRecordingPreviewRules)
#include "tst_recording_preview_rules.moc"
