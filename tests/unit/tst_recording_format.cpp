/*
 * Exercises the recording format table, the encoder probe that narrows it, the choice of the
 * current format from the settings, and the naming and creation of output files. Formats are
 * mostly compared by id, in table order. Two pieces of state outlive a test function, the
 * installed probe and the stored settings, and cleanup resets both after every data row. The
 * settings directory has to be redirected before the first test, because cleanup clears the whole
 * store.
 */
#include "record/recording_format.h"
#include "record/recording_output.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Keeps the order of the list, so comparing the result checks the order of the formats as well as
// their presence.
QStringList ids(QList<RecordingFormat> const& formats)
{
    QStringList result;
    for (RecordingFormat const& format : formats)
        result << format.id;
    return result;
}

// The default content is one byte long; freeNames relies on that size to see that existing files
// were not truncated.
void touch(QString const& path, QByteArray const& content = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}

class RecordingFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        useSettingsDirectory(settingsDir.path());
    }

    void cleanup()
    {
        // An injected probe may capture locals by reference, as the counter in
        // availableIsCachedAndInjectable, so it must not stay installed once the test function has
        // returned.
        setRecordingFormatProbe({});
        // The "default" row of currentFormat needs the key to be absent, so a value stored by one
        // row must not reach the next.
        QSettings(QSettings::defaultFormat(), QSettings::UserScope, "kavelo", "kavelo").clear();
    }

    void tableRows()
    {
        const QList<RecordingFormat> table = recordingFormatTable();
        // Other tests index this table: 0 is taken as the MP4 row and 2 as the WebM row, so a new
        // order breaks them too.
        QCOMPARE(ids(table), QStringList({"mp4-h264-aac", "mkv-h264-aac", "webm-vp9-opus"}));
        QCOMPARE(table[0].label, QString::fromUtf8("MP4 \u00b7 H.264 / AAC"));
        QCOMPARE(table[2].label, QString::fromUtf8("WebM \u00b7 VP9 / Opus"));
        QCOMPARE(table[1].fileFormat, QMediaFormat::Matroska);
        QCOMPARE(table[2].audioCodec, QMediaFormat::AudioCodec::Opus);
        // A default-constructed format has empty texts but valid enum values, the same as the MP4
        // row's. Whether there is a format can therefore be told from the id or the extension, not
        // from the enums.
        const RecordingFormat empty;
        QVERIFY(empty.id.isEmpty() && empty.label.isEmpty() && empty.extension.isEmpty());
        QCOMPARE(empty.fileFormat, QMediaFormat::MPEG4);
        QCOMPARE(empty.videoCodec, QMediaFormat::VideoCodec::H264);
        QCOMPARE(empty.audioCodec, QMediaFormat::AudioCodec::AAC);
    }

    // The real FFmpeg: every row encodes here; a masked encoder takes its rows away.
    void probe_data()
    {
        QTest::addColumn<QStringList>("masked");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing masked") << QStringList() << QStringList({"mp4-h264-aac", "mkv-h264-aac", "webm-vp9-opus"});
        // MP4 and Matroska share the AAC encoder, so masking this one name removes two rows.
        QTest::newRow("no aac") << QStringList({"aac"}) << QStringList({"webm-vp9-opus"});
        QTest::newRow("no libopus") << QStringList({"libopus"}) << QStringList({"mp4-h264-aac", "mkv-h264-aac"});
        QTest::newRow("no vp9") << QStringList({"libvpx-vp9"}) << QStringList({"mp4-h264-aac", "mkv-h264-aac"});
    }

    void probe()
    {
        QFETCH(QStringList, masked);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(probeRecordingFormats(masked)), expected);
    }

    // Without libx264 another H.264 encoder may stand in, but only one that really opens.
    void probeFallsBackToAnotherH264Encoder()
    {
        // Row 0 is an H.264 format, so this asks directly which encoder is picked once libx264 is
        // masked.
        const RecordingEncoders encoders = recordingEncodersFor(recordingFormatTable()[0], {"libx264"});
        QVERIFY(encoders.videoEncoder != QLatin1String("libx264"));
        const QStringList rows = ids(probeRecordingFormats({"libx264"}));
        // Just the WebM row is certain here. Whether the two H.264 rows survive depends on the
        // other encoders of the machine, so they are not checked.
        QVERIFY(rows.contains("webm-vp9-opus"));
    }

    void availableIsCachedAndInjectable()
    {
        int calls = 0;
        setRecordingFormatProbe([&] {
            ++calls;
            return QList<RecordingFormat>({recordingFormatTable()[2]});
        });
        QCOMPARE(ids(availableRecordingFormats()), QStringList({"webm-vp9-opus"}));
        QCOMPARE(ids(availableRecordingFormats()), QStringList({"webm-vp9-opus"}));
        // Two queries ran the probe once, so the second answer came from the cache.
        QCOMPARE(calls, 1);
        QVERIFY(isRecordingFormatAvailable(recordingFormatTable()[2]));
        QVERIFY(!isRecordingFormatAvailable(recordingFormatTable()[0]));
        QVERIFY(!isRecordingFormatAvailable(RecordingFormat()));
    }

    void currentFormat_data()
    {
        QTest::addColumn<QStringList>("available");
        // An invalid QVariant means that nothing is stored, which differs from storing an empty
        // text.
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QString>("expected");
        const QStringList all {"mp4-h264-aac", "mkv-h264-aac", "webm-vp9-opus"};
        QTest::newRow("default") << all << QVariant() << "mp4-h264-aac";
        QTest::newRow("chosen") << all << QVariant("webm-vp9-opus") << "webm-vp9-opus";
        // Ids are matched case-sensitively: the upper-case Matroska id counts as unknown, and the
        // first available format is used.
        QTest::newRow("case differs") << all << QVariant("MKV-H264-AAC") << "mp4-h264-aac";
        QTest::newRow("unknown text") << all << QVariant("avi") << "mp4-h264-aac";
        // The fallback is the first available row, not the first of the table: with MP4 missing,
        // the choice moves on to Matroska.
        QTest::newRow("chosen not available") << QStringList({"mkv-h264-aac", "webm-vp9-opus"}) << QVariant("mp4-h264-aac")
                                              << "mkv-h264-aac";
        QTest::newRow("nothing available") << QStringList() << QVariant("mp4-h264-aac") << "";
    }

    void currentFormat()
    {
        QFETCH(QStringList, available);
        QFETCH(QVariant, setting);
        QFETCH(QString, expected);
        // Captured by value, because the probe stays installed until cleanup, when this function's
        // locals are gone.
        setRecordingFormatProbe([available] {
            QList<RecordingFormat> rows;
            // Walking the table rather than the list gives the rows in table order, which decides
            // the fallback.
            for (RecordingFormat const& row : recordingFormatTable()) {
                if (available.contains(row.id))
                    rows << row;
            }
            return rows;
        });
        if (setting.isValid())
            QSettings(QSettings::defaultFormat(), QSettings::UserScope, "kavelo", "kavelo").setValue("recording/format", setting);
        const RecordingFormat current = currentRecordingFormat();
        QCOMPARE(current.id, expected);
        if (expected.isEmpty())
            QVERIFY(current.extension.isEmpty());
    }

    void baseName()
    {
        // Small values show the zero padding: 5:06:07 and 8 ms become 050607-008. The next line
        // has the largest values, which need none.
        QCOMPARE(recordingBaseName(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 8))), QStringLiteral("Kavelo-recording-20260304-050607-008"));
        QCOMPARE(recordingBaseName(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))), QStringLiteral("Kavelo-recording-20261231-235959-999"));
    }

    void freeNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList() << "rec.mp4";
        QTest::newRow("taken") << QStringList({"rec.mp4"}) << "rec-2.mp4";
        QTest::newRow("taken twice") << QStringList({"rec.mp4", "rec-2.mp4"}) << "rec-3.mp4";
        // A trailing slash asks freeNames to make a folder instead of a file; a folder occupies
        // the name just as a file does.
        QTest::newRow("folder of that name") << QStringList({"rec.mp4/"}) << "rec-2.mp4";
        QTest::newRow("other extension free") << QStringList({"rec.mkv"}) << "rec.mp4";
        // The lowest free number wins: with rec.mp4 and rec-3.mp4 present, the search stops at 2
        // instead of going on to 4.
        QTest::newRow("gap is used") << QStringList({"rec.mp4", "rec-3.mp4"}) << "rec-2.mp4";
    }

    void freeNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (QString const& name : existing) {
            if (name.endsWith('/'))
                QVERIFY(QDir(dir.path()).mkdir(name.chopped(1)));
            else
                touch(dir.filePath(name));
        }
        // The two path queries come before the creation. They must leave the folder unchanged,
        // since all three calls expect the same name, and the creation then takes it.
        QCOMPARE(freeRecordingPath(dir.path(), "rec", "mp4"), dir.filePath(expected));
        // The window renames with the format's extension the same way.
        QCOMPARE(freeRecordingPathLike(dir.filePath("rec.webm"), "mp4"), dir.filePath(expected));
        // Exclusive creation picks the same name, creates it empty and leaves the others alone.
        QString error;
        const QString created = createRecordingFileExclusively(dir.filePath("rec.mp4"), &error);
        QCOMPARE(created, dir.filePath(expected));
        QCOMPARE(QFileInfo(created).size(), 0);
        for (QString const& name : existing) {
            if (!name.endsWith('/'))
                QCOMPARE(QFileInfo(dir.filePath(name)).size(), 1);
        }
    }

    void exclusiveCreationFailsInAMissingFolder()
    {
        QTemporaryDir dir;
        // A regular file stands where the folder should be, so the path below it cannot be created
        // whatever rights the user has. Such a failure has to end with an empty path and an error
        // text, not with a try of the next number.
        touch(dir.filePath("file"));
        QString error;
        QCOMPARE(createRecordingFileExclusively(dir.filePath("file/rec.mp4"), &error), QString());
        QVERIFY(!error.isEmpty());
    }

private:
    // Lives as long as the test object, since the settings stay in this folder for all tests.
    QTemporaryDir settingsDir;
};

QTEST_MAIN(RecordingFormatTest)
#include "tst_recording_format.moc"
