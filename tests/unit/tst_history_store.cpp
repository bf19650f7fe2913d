/*
 * Exercises HistoryStore on real PNG files in temporary folders: how it lists, adds, trims and
 * removes captures, and what it reports when the disk refuses them. An added capture is listed at
 * once, while its file and thumbnail are written later by a worker. Tests that look at the disk
 * therefore call waitForPendingWrites() first, or let the store's destructor finish the work.
 * Failures arrive through lastError() and, for late ones, the onWriteFailed callback. The free
 * functions build the input files and turn the store's list or the folder into comparable names.
 */
#include "app/history_store.h"
#include "app/history_thumbnails.h"
#include "annotate/png_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <optional>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QPixmap filled(QColor color, QSize size = QSize(40, 30))
{
    QPixmap pixmap(size);
    pixmap.fill(color);
    return pixmap;
}

// A failed QVERIFY returns from this helper only; the calling test runs on, already marked as
// failed.
void writeFile(QString const& path, QByteArray const& bytes, QDateTime modified = {})
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (modified.isValid()) {
        // The time is set on a fresh open, after the content is closed, because a later write
        // would replace it. ReadWrite keeps the bytes; WriteOnly would truncate the file.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

void writeImage(QString const& path, QColor color, QDateTime modified = {})
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(color);
    QVERIFY(image.save(path, "PNG"));
    if (modified.isValid()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// Keeps the store's own order, so one comparison checks both which entries are listed and that the
// newest comes first.
QStringList names(HistoryStore const& store)
{
    QStringList result;
    for (HistoryEntry const& entry : store.entries())
        result << QFileInfo(entry.path).fileName();
    return result;
}

// Random pixels: the encoder cannot shrink them, so the file is about as large as the image.
QImage noiseImage(QSize size)
{
    QImage noise(size, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        // RGB32 stores a pixel in four bytes, so a scan line can be filled as one quint32 per
        // pixel.
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = QRandomGenerator::global()->generate();
    }
    return noise;
}

// Counts regular files directly inside the folder: a directory named like a capture is left out,
// and so is anything in subfolders. The names carry a fixed-width time stamp, so reversed name
// order puts the newest first.
QStringList pngFiles(QString const& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name | QDir::Reversed);
}

}

class HistoryStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected messages below are Chinese texts, so the language is fixed before the first
    // test runs.
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    void firstAddCreatesMissingFolder()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("data/history"));
        // Neither "data" nor "data/history" exists yet. An absent folder has to read as an empty
        // history, and add() has to create both levels.
        HistoryStore store(folder, 20);
        QVERIFY(store.entries().isEmpty());

        const QString path = store.add(filled(Qt::red, QSize(50, 40)));
        QVERIFY(!path.isEmpty());
        QCOMPARE(store.entries().size(), 1);
        QCOMPARE(store.entries().first().path, path);
        QCOMPARE(store.entries().first().size, QSize(50, 40));
        QVERIFY(QFileInfo(path).isAbsolute());
        // Eight digits for the date, six for the time and three for the milliseconds, for instance
        // capture-20240101-100000-000.png.
        QVERIFY(QRegularExpression(QStringLiteral("^capture-\\d{8}-\\d{6}-\\d{3}\\.png$")).match(QFileInfo(path).fileName()).hasMatch());

        // The entry checked so far exists before its file does. Reading the image without this
        // wait would race with the worker.
        store.waitForPendingWrites();
        QCOMPARE(store.lastError(), QString());
        QImage written(path);
        QCOMPARE(written.size(), QSize(50, 40));
        QCOMPARE(written.pixelColor(10, 10), QColor(Qt::red));
        // Once the write is done, the entry carries the file's real modification time, not the
        // moment of the add.
        QCOMPARE(store.entries().first().modified, QFileInfo(path).lastModified());
    }

    void listingSkipsUnreadableFilesAndKeepsThem()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        writeImage(folder + "/capture-20240101-100000-000.png", Qt::blue);
        writeImage(folder + "/capture-20240101-110000-000.png", Qt::green);
        // The name fits a capture but the content does not decode: such a file is left out of the
        // list and must stay on disk. The next two cases are the reverse, a good image under a
        // foreign name and a folder under a capture's name.
        writeFile(folder + "/capture-20240101-120000-000.png", "not an image");
        writeImage(folder + "/other.png", Qt::blue);
        QVERIFY(QDir(folder).mkdir("capture-20240101-130000-000.png"));

        HistoryStore store(folder, 5);
        QCOMPARE(names(store), QStringList({"capture-20240101-110000-000.png", "capture-20240101-100000-000.png"}));
        QCOMPARE(store.entries().first().size, QSize(8, 6));
        QVERIFY(QFile::exists(folder + "/capture-20240101-120000-000.png"));
        QVERIFY(QFile::exists(folder + "/other.png"));
    }

    // Opening a FIFO waits for a writer: a history entry that leads to one would stall the start
    // and the history dialog. Only regular files (directly or through a link) are entries.
    void linksToSpecialFilesAreNotEntries()
    {
        QTemporaryDir dir;
        writeImage(dir.filePath(QStringLiteral("capture-20260101-000000-000.png")), Qt::red);
        writeImage(dir.filePath(QStringLiteral("real.png")), Qt::blue);
        // This link leads to a regular file, so it counts as an entry, listed under the link's own
        // name rather than the target's.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real.png")), dir.filePath(QStringLiteral("capture-20260101-000002-000.png"))));
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(fifo), dir.filePath(QStringLiteral("capture-20260101-000001-000.png"))));

        // A reader stuck on the FIFO is freed by opening its other end, and counted.
        std::atomic_bool listed = false;
        std::atomic_int freedReaders = 0;
        std::thread watchdog([&] {
            while (!listed) {
                // With O_NONBLOCK, opening a FIFO for writing fails while nobody has it open for
                // reading. Success therefore means that a reader is stuck, and this open lets it
                // go: the test then fails by its count instead of hanging.
                const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) {
                    ++freedReaders;
                    ::close(writer);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        HistoryStore store(dir.path(), 20);
        // The thread is stopped and joined before the first comparison. A failing QCOMPARE returns
        // from the test, and destroying a thread that is still joinable ends the program.
        listed = true;
        watchdog.join();
        QCOMPARE(freedReaders.load(), 0);
        QCOMPARE(store.entries().size(), 2);
        QCOMPARE(QFileInfo(store.entries().at(0).path).fileName(), QStringLiteral("capture-20260101-000002-000.png"));
        QCOMPARE(QFileInfo(store.entries().at(1).path).fileName(), QStringLiteral("capture-20260101-000000-000.png"));
    }

    void limitIsClamped_data()
    {
        // The range is 5 to 100, both ends included: 3 is raised to 5 and 500 lowered to 100,
        // without an error.
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("kept");
        QTest::newRow("below range") << 3 << 5;
        QTest::newRow("lowest") << 5 << 5;
        QTest::newRow("inside") << 42 << 42;
        QTest::newRow("highest") << 100 << 100;
        QTest::newRow("above range") << 500 << 100;
    }
    void limitIsClamped()
    {
        QFETCH(int, given);
        QFETCH(int, kept);
        QTemporaryDir root;
        HistoryStore store(root.path(), given);
        QCOMPARE(store.limit(), kept);
        // This store starts with a limit inside the range, so the clamp in setLimit() is checked
        // apart from the constructor's.
        HistoryStore other(root.path(), 20);
        other.setLimit(given);
        QCOMPARE(other.limit(), kept);
    }

    void addBeyondLimitDeletesOldest()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        // The seconds run from 100000 to 100004, so the first file is the oldest and the folder is
        // exactly at its limit of five.
        for (int i = 0; i < 5; ++i)
            writeImage(folder + QStringLiteral("/capture-20240101-10000%1-000.png").arg(i), Qt::blue);
        HistoryStore store(folder, 5);
        QCOMPARE(store.entries().size(), 5);

        const QString added = store.add(filled(Qt::red));
        store.waitForPendingWrites();
        QCOMPARE(store.entries().size(), 5);
        QCOMPARE(store.entries().first().path, added);
        // Five old captures and a new one make six, one over the limit: 100000 is deleted and
        // 100001 becomes the oldest entry.
        QVERIFY(!QFile::exists(folder + "/capture-20240101-100000-000.png"));
        QCOMPARE(pngFiles(folder).size(), 5);
        QCOMPARE(names(store).last(), QStringLiteral("capture-20240101-100001-000.png"));
    }

    void loweringLimitTrimsAndStopsAtUndeletableFile()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        for (int i = 0; i < 8; ++i)
            writeImage(folder + QStringLiteral("/capture-20240101-10000%1-000.png").arg(i), Qt::blue);
        HistoryStore store(folder, 20);
        QCOMPARE(store.entries().size(), 8);

        // The oldest cannot go: its path becomes a non-empty folder (deleting a file fails there).
        const QString oldest = folder + "/capture-20240101-100000-000.png";
        QVERIFY(QFile::remove(oldest));
        QVERIFY(QDir().mkpath(oldest + "/keep"));
        // Three of the eight are too many. Trimming begins with the oldest and stops at the first
        // failure, so 100001 and 100002 stay as well and the list still has eight entries.
        store.setLimit(5);
        QCOMPARE(store.entries().size(), 8);
        QCOMPARE(store.lastError(), QStringLiteral("无法删除这张历史截图，请检查文件是否被占用。"));

        QVERIFY(QDir(oldest).removeRecursively());
        // Setting the same limit again retries the trim. The oldest path is free now, so 100000 to
        // 100002 leave the list and 100003 becomes the last entry.
        store.setLimit(5);
        QCOMPARE(store.entries().size(), 5);
        QCOMPARE(names(store).last(), QStringLiteral("capture-20240101-100003-000.png"));
        QCOMPARE(pngFiles(folder).size(), 5);
    }

    // A future modification time stands in for a clock that went back: stamps still rise past it,
    // taken names are skipped one millisecond at a time and never overwritten.
    void stampsRiseAndNeverReuseATakenName()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        const QDateTime future = QDateTime::currentDateTime().addSecs(3600);
        // Rounded down to a whole second, so the milliseconds in the name start at 000 and the
        // taken names end in 001 and 002.
        const qint64 futureStamp = future.toMSecsSinceEpoch() / 1000 * 1000;
        writeImage(folder + "/" + historyFileName(futureStamp), Qt::blue, QDateTime::fromMSecsSinceEpoch(futureStamp));
        const QString taken1 = folder + "/" + historyFileName(futureStamp + 1);
        const QString taken2 = folder + "/" + historyFileName(futureStamp + 2);
        writeFile(taken1, "someone else's file");
        writeFile(taken2, "someone else's file");

        HistoryStore store(folder, 20);
        // The two text files fit the name pattern but do not decode, so they are not entries.
        // Their names still count as taken.
        QCOMPARE(store.entries().size(), 1);
        const QString first = store.add(filled(Qt::red));
        const QString second = store.add(filled(Qt::green));
        // One past the newest entry would be +1, but +1 and +2 belong to the text files, which
        // leaves +3.
        QCOMPARE(QFileInfo(first).fileName(), historyFileName(futureStamp + 3));
        QCOMPARE(QFileInfo(second).fileName(), historyFileName(futureStamp + 5));
        QCOMPARE(names(store), QStringList({historyFileName(futureStamp + 5), historyFileName(futureStamp + 3), historyFileName(futureStamp)}));

        store.waitForPendingWrites();
        // Read only after the writes have finished, when a wrong overwrite would have happened.
        for (QString const& taken : {taken1, taken2}) {
            QFile file(taken);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("someone else's file"));
        }
    }

    void failuresLeaveListAndFolderUnchanged_data()
    {
        QTest::addColumn<bool>("nullPixmap");
        QTest::addColumn<QString>("message");
        QTest::newRow("null pixmap") << true << QStringLiteral("截图为空。");
        QTest::newRow("folder under a regular file") << false << QStringLiteral("无法创建历史目录。");
    }
    void failuresLeaveListAndFolderUnchanged()
    {
        QFETCH(bool, nullPixmap);
        QFETCH(QString, message);
        QTemporaryDir root;
        // A regular file cannot have children, so creating "blocker/history" fails even for root,
        // whom folder permissions would not stop.
        writeFile(root.filePath("blocker"), "file");
        const QString folder = nullPixmap ? root.path() : root.filePath("blocker/history");
        HistoryStore store(folder, 20);
        // Both failures are known before anything is queued: add() returns an empty path and the
        // message is there without waiting.
        QCOMPARE(store.add(nullPixmap ? QPixmap() : filled(Qt::red)), QString());
        QCOMPARE(store.lastError(), message);
        QVERIFY(store.entries().isEmpty());
        QVERIFY(pngFiles(root.path()).isEmpty());
    }

    // The name is free when add() returns, but the worker finds a folder in its place.
    void lateWriteFailureDropsEntryAndReports()
    {
        QTemporaryDir root;
        HistoryStore store(root.path(), 20);
        QString reported;
        // Set before add(), so the callback is in place whenever the worker fails. The text is
        // read right after waitForPendingWrites(), with no event loop in between, so the callback
        // must have run by then.
        store.onWriteFailed = [&](QString const& error) { reported = error; };
        // Noise keeps the encoder busy long enough for the folder to get in the way first.
        const QImage noise = noiseImage(QSize(3000, 2000));
        const QString path = store.add(QPixmap::fromImage(noise));
        QVERIFY(!path.isEmpty());
        QVERIFY(QDir().mkpath(path + "/in-the-way"));
        store.waitForPendingWrites();
        QVERIFY(store.entries().isEmpty());
        QVERIFY(reported.startsWith(QStringLiteral("截图历史保存失败：")));
        QCOMPARE(store.lastError(), reported);
        // The clean-up after the failure must not touch the folder, which the store did not
        // create.
        QVERIFY(QFileInfo(path).isDir());
    }

    // A device that refuses the bytes (a full disk; here a file size limit) is named in the message,
    // and nothing partial is left behind.
    void failedWriteGivesTheDevicesReason()
    {
        QTemporaryDir root;
        // 600 × 600 random pixels of three colour bytes are about 1,080,000 bytes, far more than
        // the 16,384 allowed below.
        const QImage noise = noiseImage(QSize(600, 600));
        const QString path = root.filePath(QStringLiteral("capture.png"));
        FileSizeLimit fullDisk(16384);
        QVERIFY(fullDisk.isActive());
        const QString error = writePngFile(noise, path);
        fullDisk.lift();
        QCOMPARE(error, qt_error_string(EFBIG));
        // Hidden files are listed too, so a leftover temporary file with a dot name would also be
        // found.
        QVERIFY(QDir(root.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The same image and path succeed once the limit is lifted, which shows that the limit
        // alone caused the failure and that the failed attempt does not block a retry.
        QCOMPARE(writePngFile(noise, path), QString());
        QVERIFY(QFileInfo(path).size() > 16384);
    }

    void fullDiskDropsTheEntryLeavesNoFileAndSays_data()
    {
        // -1: a full file system (root only); otherwise a file size limit of that many bytes, which
        // refuses writes the same way.
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("noisy");
        QTest::addColumn<int>("reason");
        // A capture that compresses well is written in one piece at the end: the encoder reported
        // success, and QSaveFile committed an empty capture under the history's name.
        QTest::newRow("full file system, plain capture") << qint64(-1) << false << ENOSPC;
        QTest::newRow("full file system, busy capture") << qint64(-1) << true << ENOSPC;
        QTest::newRow("no room from the first byte, plain capture") << qint64(0) << false << EFBIG;
        QTest::newRow("room for part of a busy capture") << qint64(16384) << true << EFBIG;
    }

    // A full disk loses the entry, not silently: the failure is reported with the device's reason,
    // and no file is left behind.
    void fullDiskDropsTheEntryLeavesNoFileAndSays()
    {
        QFETCH(qint64, room);
        QFETCH(bool, noisy);
        QFETCH(int, reason);
        QTemporaryDir root;
        // Declared after root and so destroyed before it: the full file system is gone by the time
        // the temporary folder is deleted.
        std::optional<FullFileSystem> fullFileSystem;
        if (room < 0) {
            fullFileSystem.emplace(root.path());
            if (!fullFileSystem->isFull())
                QSKIP(qPrintable(fullFileSystem->whyNot()));
        }
        const QString folder = root.filePath(QStringLiteral("history"));
        HistoryStore store(folder, 20);
        QString reported;
        store.onWriteFailed = [&](QString const& error) { reported = error; };
        // The plain capture shrinks to a small file, while the noisy one stays near a megabyte and
        // overruns 16,384 bytes midway through the encoding.
        const QPixmap capture = noisy ? QPixmap::fromImage(noiseImage(QSize(600, 600))) : filled(Qt::red, QSize(600, 600));
        std::optional<FileSizeLimit> fileSizeLimit;
        if (room >= 0) {
            fileSizeLimit.emplace(room);
            QVERIFY(fileSizeLimit->isActive());
        }
        // add() succeeds even without room, because the bytes are written later. The entry goes
        // when that write fails.
        QVERIFY(!store.add(capture).isEmpty());
        store.waitForPendingWrites();
        // Lifted before the checks, so that the limit no longer applies to anything this process
        // writes.
        fileSizeLimit.reset();
        QVERIFY(store.entries().isEmpty());
        QCOMPARE(reported, QStringLiteral("截图历史保存失败：%1").arg(qt_error_string(reason)));
        // Searches subfolders and hidden files as well, so a partial capture, a temporary file or
        // a stray thumbnail would be found.
        QDirIterator left(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!left.hasNext(), qPrintable(left.next()));
    }

    void removeReportsWhatHappened()
    {
        QTemporaryDir root;
        const QString folder = root.path();
        writeImage(folder + "/capture-20240101-100000-000.png", Qt::blue);
        writeImage(folder + "/capture-20240101-110000-000.png", Qt::blue);
        HistoryStore store(folder, 20);

        // A path that is not in the list gives false with no error text, which tells "nothing to
        // remove" from a failed deletion.
        QVERIFY(!store.remove(folder + "/capture-20240101-120000-000.png"));
        QCOMPARE(store.lastError(), QString());

        const QString gone = store.entries().last().path;
        // A capture deleted behind the store's back still counts as removed: the wanted state is
        // reached and the entry is dropped.
        QVERIFY(QFile::remove(gone));
        QVERIFY(store.remove(gone));
        const QString present = store.entries().first().path;
        QVERIFY(store.remove(present));
        QVERIFY(!QFile::exists(present));
        QVERIFY(store.entries().isEmpty());
    }

    // The history dialog finds each new capture's thumbnail ready; it goes with the capture.
    void addKeepsAThumbnailThatRemoveDeletes()
    {
        QTemporaryDir root;
        HistoryStore store(root.path(), 20);
        const QString path = store.add(filled(Qt::green, QSize(1920, 1080)));
        store.waitForPendingWrites();
        const QImage kept(thumbnailCachePath(path));
        // The width goes from 1920 to 360, and 1080 × 360 / 1920 = 202.5 is cut to 202.
        QCOMPARE(kept.size(), QSize(360, 202));
        // The time passed is the entry's after the write. Loading by it must give the same pixels
        // as the stored thumbnail.
        QCOMPARE(loadThumbnail(path, store.entries().first().modified.toMSecsSinceEpoch(), historyThumbnailBox), kept);
        QVERIFY(store.remove(path));
        QVERIFY(!QFile::exists(thumbnailCachePath(path)));
        QCOMPARE(pngFiles(root.path()), QStringList());
    }

    void destructionFinishesPendingWrites()
    {
        QTemporaryDir root;
        QString path;
        {
            HistoryStore store(root.path(), 20);
            // No waitForPendingWrites() here: the block ends at once, so only the destructor can
            // finish the file that is read below.
            path = store.add(filled(Qt::green, QSize(1920, 1080)));
        }
        QCOMPARE(QImage(path).size(), QSize(1920, 1080));
    }
};

// Supplies main() with an application object. The class is declared in a .cpp file, so its
// generated meta-object code has to be included below it.
QTEST_MAIN(HistoryStoreTest)
#include "tst_history_store.moc"
