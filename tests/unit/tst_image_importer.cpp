/*
 * Exercises the import of images from files, the clipboard, drops and the open dialog, first
 * through ImageImporter and loadImageFile() alone and then through a whole KaveloApplication.
 * Files are read away from the calling thread, so their results reach the callbacks only while the
 * event loop runs; clipboard images arrive before the call returns. The helpers build awkward
 * inputs byte by byte, such as icons without a usable size, rotated JPEGs and sparse files of
 * gigabytes. The tests share one temporary folder, filled once in initTestCase().
 */
#include "app/image_importer.h"
#include "app/kavelo_application.h"
#include "scroll/long_result_window.h"
#include "support/test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFile>
#include <QImageWriter>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// An importer whose callbacks record what they were given.
struct RecordingImporter {
    // The callbacks hold this object's address, so a recorder has to stay where it was built and
    // must not be copied.
    RecordingImporter()
    {
        // The gate reads the flag on each call, so a test can close it halfway through.
        importer.allowImport = [this] { return allowed; };
        importer.onImported = [this](ImportedImage const& image) { imported.append(image); };
        importer.onFailed = [this](QString const& error) { failures.append(error); };
        importer.onOpenRequested = [this](QWidget* owner) { openRequests.append(owner); };
    }

    // Waits until every file handed over has reached a callback.
    bool settle() { return QTest::qWaitFor([this] { return !importer.isLoading(); }, 20000); }

    ImageImporter importer;
    bool allowed = true;
    QList<ImportedImage> imported;
    QStringList failures;
    QList<QWidget*> openRequests;
};

// Comparing the count catches a short write, which would otherwise show up later as a puzzling
// decode failure.
void writeBytes(QString const& path, QByteArray const& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The left half is red and the right half blue, so a turned, mirrored or wrong image shows in
// single pixels. The half is rounded down: at width 1 nothing is red.
QImage twoColours(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    }
    return image;
}

// A one-colour PNG of this size; monochrome keeps an 8192 × 8192 file and its decode small.
void writeMonoPng(QString const& path, QSize size)
{
    // One bit per pixel makes 8192 × 8192 take 8 MB in memory instead of 256 MB at four bytes.
    QImage image(size, QImage::Format_Mono);
    image.fill(1);
    QVERIFY(image.save(path, "PNG"));
}

// An Apple icon file holding a PNG: the reader learns the size only by decoding.
QByteArray icnsWithPng(QImage const& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The lengths in an icon file are stored with the high byte first, whatever the machine's own
    // order.
    auto bigEndian = [](quint32 value) {
        const quint32 stored = qToBigEndian(value);
        return QByteArray(reinterpret_cast<char const*>(&stored), 4);
    };
    // A block is a four-byte type, a four-byte length and the data, and the length includes those
    // eight bytes. The file header on the next line follows the same rule: its length covers
    // itself and the entry.
    const QByteArray entry = "ic10" + bigEndian(quint32(png.size() + 8)) + png;
    return "icns" + bigEndian(quint32(entry.size() + 8)) + entry;
}

// A JPEG whose Exif block says "rotate 90° clockwise to show" (orientation 6).
QByteArray jpegWithOrientation(QImage const& image, quint16 orientation)
{
    // Encodes the image, then builds an Exif segment by hand and puts it in. The stored pixels
    // stay as they were; the tag alone asks the reader to turn them.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // High quality keeps the reds and blues close to pure, which the colour thresholds in the test
    // rely on.
    writer.setQuality(95);
    writer.write(image);

    // Little-endian TIFF header, one IFD with the Orientation tag (0x0112, SHORT, count 1).
    QByteArray tiff = QByteArray("II*\0", 4);
    // Low byte first, as "II" announces: 0x0112 is stored as 12 01. put32 writes its low half
    // first for the same reason.
    auto put16 = [&tiff](quint16 v) { tiff.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    // Offset of the directory from the start of the TIFF data: four bytes of magic and these four
    // make 8, so it follows directly.
    put32(8);
    put16(1);
    put16(0x0112);
    put16(3);
    put32(1);
    // The value field is four bytes wide. A SHORT fills the first two and the zero after it pads
    // the rest; a wrong width would shift what follows.
    put16(orientation);
    put16(0);
    // Offset of the next directory; zero ends the chain.
    put32(0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    // JPEG lengths are big-endian and count their own two bytes but not the marker. Here the TIFF
    // data is 26 bytes and the prefix 6, so the length is 32 + 2 = 34.
    const quint16 length = quint16(payload.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    // The first two bytes are the start-of-image marker, which has to stay in front; the new
    // segment goes right behind it.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray pngOf(QImage const& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A valid icon holding one 64 × 64 PNG, followed by a hole up to `size` bytes: gigabytes that take
// a few kilobytes on disk. "ico-claiming" lists the PNG with the hole as its byte count.
void writeSparseIcon(QString const& path, QByteArray const& format, qint64 size)
{
    const QByteArray png = pngOf(twoColours({64, 64}));
    QByteArray icon;
    // Matches "ico" and "ico-claiming", but not "icns".
    if (format.startsWith("ico")) {
        // The image data starts after a 6-byte header and one 16-byte directory entry, at byte 22.
        // Claiming size - 22 bytes means everything to the end of the file; for 3 GB that is
        // 3,221,225,450, which still fits the 32-bit field.
        const qint64 listedBytes = format == "ico-claiming" ? size - 22 : png.size();
        icon = icoWrapping(png, 64, quint32(listedBytes));
    } else {
        // The Apple reader reads blocks up to the length its header gives: a version block spans
        // the hole (Qt 6.4's reader skips at most 2 GB).
        const QByteArray entry = "ic07" + bigEndian32(quint32(png.size() + 8)) + png;
        // The bytes before the version block: the file header and the PNG entry. The block's
        // length is what remains, its own header included, so it ends exactly at the end of the
        // file.
        const qint64 used = 8 + entry.size();
        icon = "icns" + bigEndian32(quint32(size)) + entry + "icnV" + bigEndian32(quint32(size - used));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(icon), icon.size());
    // Growing a file this way writes no data, so the added part is a hole that reads as zeros.
    QVERIFY(file.resize(size));
}

// The program that owns a file rewrites it shorter the moment this process maps it into memory.
class ShrinkWhenMapped {
public:
    ShrinkWhenMapped(QString const& path, qint64 shortSize)
        : file(QFile::encodeName(path))
        , watching([this, shortSize] { watch(shortSize); })
    {
    }
    // Without a mapping the watcher would loop for ever, so it is told to stop. The join is needed
    // because destroying a running thread ends the program.
    ~ShrinkWhenMapped()
    {
        stop = true;
        watching.join();
    }

    std::atomic<bool> shrunk = false;

private:
    void watch(qint64 shortSize)
    {
        while (!stop) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            // Linux lists the files mapped into this process here by path. The list is opened anew
            // each round, since one reading shows one moment only.
            if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains(file)) {
                shrunk = ::truncate(file.constData(), shortSize) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const QByteArray file;
    std::atomic<bool> stop = false;
    // Declared last because members are initialised in this order: the thread starts in the
    // constructor and reads `file` and `stop` at once.
    std::thread watching;
};

// Parts left empty are not set at all, so the data does not claim to hold URLs, an image or text
// that it lacks.
std::unique_ptr<QMimeData> mimeWith(QList<QUrl> const& urls, QImage const& image = {}, QString const& text = {})
{
    auto data = std::make_unique<QMimeData>();
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!image.isNull())
        data->setImageData(image);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

// Clipboard data as another program offers it on X11: encoded image bytes, which Qt turns into
// an image only when asked for one, decoding the whole of it.
class ForeignClipboardImage : public QMimeData {
public:
    explicit ForeignClipboardImage(QByteArray png)
        : png(std::move(png))
    {
    }

    // Both formats are offered, so the importer has a choice: cheap encoded bytes, or an image
    // that costs a full decode.
    QStringList formats() const override { return {QStringLiteral("image/png"), QStringLiteral("application/x-qt-image")}; }
    bool hasFormat(QString const& format) const override { return formats().contains(format); }

    // Counts requests for the decoded image. Mutable because Qt asks for data through a const
    // function.
    mutable int fullDecodes = 0;

protected:
    QVariant retrieveData(QString const& format, QMetaType type) const override
    {
        if (format == QLatin1String("image/png"))
            return png;
        if (format == QLatin1String("application/x-qt-image")) {
            ++fullDecodes;
            return QImage::fromData(png);
        }
        return QMimeData::retrieveData(format, type);
    }

private:
    QByteArray png;
};

QStringList largeImageTitles()
{
    QStringList titles;
    for (LongResultWindow const* window : topLevelWindowsOf<LongResultWindow>())
        titles.append(window->windowTitle());
    return titles;
}

// Answers the next open dialog with `path` (or cancels it when empty); `startFolder` gets its folder.
void answerOpenDialog(QString const& path, QString* startFolder)
{
    // The dialog lists its folder in the background and may reset a selection made before the
    // listing ends, so the answer is repeated until that dialog has closed.
    auto* poll = new QTimer;
    struct Answered {
        bool seen = false;
        QPointer<QFileDialog> dialog;
    };
    // Shared with the slot because this function returns before the timer first fires.
    auto answered = std::make_shared<Answered>();
    QObject::connect(poll, &QTimer::timeout, [poll, path, startFolder, answered] {
        // The QPointer turns null when the dialog is deleted, so both a hidden and a deleted
        // dialog count as closed.
        if (answered->seen && (!answered->dialog || !answered->dialog->isVisible())) {
            poll->stop();
            // The timer is inside its own signal here, so it is deleted later rather than on the
            // spot.
            poll->deleteLater();
            return;
        }
        // Until a dialog has been seen, the active modal one is taken. After that only that same
        // dialog is answered, never one that opens later.
        auto* dialog = answered->seen ? answered->dialog.data() : qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        if (!answered->seen) {
            // The folder is noted once, before an answer can move the dialog elsewhere.
            answered->seen = true;
            answered->dialog = dialog;
            *startFolder = dialog->directory().absolutePath();
        }
        if (path.isEmpty()) {
            // Queued, so the dialog closes after this slot has returned and not in the middle of
            // it.
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll->start(10);
}

struct DragResult {
    bool accepted;
    Qt::DropAction action;
};

// Serves enter, move and drop events, which share one constructor. Copy and move are both offered,
// so the returned action shows which one the target chose.
template<typename Event>
DragResult send(QWidget* target, QMimeData const* data)
{
    Event event(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Qt marks drag events accepted before delivery; the filter must decide.
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return {event.isAccepted(), event.dropAction()};
}

}

// The fixture files are made once and shared, so a test that has to delete or cut a file makes one
// of its own.
class ImageImporterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        setTestLanguage(QStringLiteral("zh_CN"));
        useSettingsDirectory(dir.path());
        QVERIFY(twoColours({40, 20}).save(path("shot.png")));
        // The format is named because save() would otherwise pick it from the suffix, and ".dat"
        // stands for none.
        QVERIFY(twoColours({40, 20}).save(path("shot.dat"), "PNG"));
        writeBytes(path("notes.txt"), "plain text, not an image\n");
        writeBytes(path("fake.png"), "plain text behind an image name\n");
        // 8192 × 8192 is 67,108,864 pixels, the largest accepted area. One more column makes
        // 67,117,056.
        writeMonoPng(path("limit.png"), {8192, 8192});
        writeMonoPng(path("over.png"), {8193, 8192});
        writeBytes(path("headerless.icns"), icnsWithPng(twoColours({30, 10})));
        QImage over(8193, 8192, QImage::Format_Mono);
        over.fill(1);
        writeBytes(path("headerless-over.icns"), icnsWithPng(over));
        // Its name's byte is not UTF-8: Qt cannot name this file.
        const QByteArray undecodable = QFile::encodeName(dir.path()) + "/\xff.png";
        // A QString cannot carry this name unchanged, so the file is created with the system call
        // and the raw bytes.
        const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        writeBytes(path("upright.jpg"), jpegWithOrientation(twoColours({40, 20}), 6));
        // The folder and the FIFO have an image suffix, so their kind alone can rule them out. It
        // has to be checked before opening: reading from a FIFO waits for a writer, and the test
        // would hang.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.png")));
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0644), 0);
    }

    void sizeLimit_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("8192 x 8192") << QSize(8192, 8192) << true;
        QTest::newRow("8193 x 8192") << QSize(8193, 8192) << false;
        QTest::newRow("1 x 1") << QSize(1, 1) << true;
        QTest::newRow("zero width") << QSize(0, 10) << false;
        QTest::newRow("zero height") << QSize(10, 0) << false;
        // A null size is -1 × -1, whose product is 1. Checking the area alone would let it
        // through.
        QTest::newRow("null size") << QSize() << false;
        // The limit is on the area, not on a side: one row of 67,108,864 pixels has as many as
        // 8192 × 8192.
        QTest::newRow("one long row at the limit") << QSize(67108864, 1) << true;
        QTest::newRow("one pixel over in a row") << QSize(67108865, 1) << false;
        // 65536² wraps to 0 in 32 bits.
        QTest::newRow("product overflows 32 bits") << QSize(65536, 65536) << false;
    }

    void sizeLimit()
    {
        QFETCH(QSize, size);
        QFETCH(bool, accepted);
        QCOMPARE(isImportableSize(size), accepted);
    }

    void loadFile_data()
    {
        // An invalid size in a row means that no image is expected. The error is the start of the
        // expected message, or empty for success.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("png") << "shot.png" << QSize(40, 20) << QString();
        QTest::newRow("8192 x 8192 accepted") << "limit.png" << QSize(8192, 8192) << QString();
        QTest::newRow("8193 x 8192 refused") << "over.png" << QSize() << "图片 over.png 尺寸过大，请缩小后重试。";
        QTest::newRow("no size in the header: decoded") << "headerless.icns" << QSize(30, 10) << QString();
        QTest::newRow("no size in the header: checked after decoding")
            << "headerless-over.icns" << QSize() << "图片 headerless-over.icns 尺寸过大，请缩小后重试。";
        QTest::newRow("content decides, not the suffix") << "shot.dat" << QSize(40, 20) << QString();
        QTest::newRow("text named .png") << "fake.png" << QSize() << "无法读取图片 fake.png：";
        QTest::newRow("text file") << "notes.txt" << QSize() << "无法读取图片 notes.txt：";
        QTest::newRow("missing") << "missing.png" << QSize() << "图片文件不存在或无法访问：missing.png";
        // They exist: saying they may not would send the user looking for a missing file.
        QTest::newRow("a folder") << "folder.png" << QSize() << "folder.png 不是普通文件，无法作为图片打开。";
        QTest::newRow("a FIFO") << "pipe.png" << QSize() << "pipe.png 不是普通文件，无法作为图片打开。";
        QTest::newRow("name not in the system's encoding")
            << QFile::decodeName("\xff.png") << QSize() << "文件名含有系统编码无法表示的字符，无法打开：\uFFFD.png";
    }

    void loadFile()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QString, error);
        // Called directly, so the file is read on this thread and the result is complete on
        // return.
        const ImportedImage result = loadImageFile(path(name));
        QCOMPARE(result.name, name);
        QCOMPARE(result.image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(result.image.size(), size);
        // Without an expected error the result must have none. Otherwise the beginning is enough,
        // because some messages end with the reader's own reason.
        QVERIFY2(error.isEmpty() ? result.error.isEmpty() : result.error.startsWith(error), qPrintable(result.error));
        if (!result.image.isNull())
            QCOMPARE(result.image.devicePixelRatio(), 1.0);
    }

    void exifOrientationIsApplied()
    {
        const ImportedImage result = loadImageFile(path("upright.jpg"));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        // Turned a quarter clockwise: the red left half is now on top.
        QCOMPARE(result.image.size(), QSize(20, 40));
        // JPEG is lossy, so the colours are compared with thresholds. Of the 40 rows, row 5 is in
        // the upper half and row 35 in the lower.
        QVERIFY(qRed(result.image.pixel(10, 5)) > 200 && qBlue(result.image.pixel(10, 5)) < 60);
        QVERIFY(qBlue(result.image.pixel(10, 35)) > 200 && qRed(result.image.pixel(10, 35)) < 60);
    }

    void dialogFilter()
    {
        const QString filter = imageFileDialogFilter();
        QVERIFY(filter.startsWith(QStringLiteral("图片 (*.")));
        QVERIFY(filter.endsWith(QStringLiteral(");;所有文件 (*)")));
        // The text before the first pattern, two characters, a space and a bracket, is 4 long.
        // What lies between there and the closing bracket is split at the spaces.
        const QStringList patterns = filter.mid(4, filter.indexOf(QLatin1Char(')')) - 4).split(QLatin1Char(' '));
        QVERIFY(patterns.contains(QStringLiteral("*.png")));
        QVERIFY(patterns.contains(QStringLiteral("*.jpg")));
        QStringList sorted = patterns;
        sorted.sort(Qt::CaseSensitive);
        sorted.removeDuplicates();
        // Equal only if the list was already sorted and had no duplicates.
        QCOMPARE(patterns, sorted);
    }

    void canImport_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<bool>("importable");
        // One importable part is enough. A known image suffix is accepted without a look at the
        // content, an unknown one is settled by the content, and missing files and folders are
        // refused whatever their name.
        QTest::newRow("image") << QStringList() << QStringList() << true << true;
        QTest::newRow("png file") << QStringList {"shot.png"} << QStringList() << false << true;
        QTest::newRow("text file") << QStringList {"notes.txt"} << QStringList() << false << false;
        QTest::newRow("text and png") << QStringList {"notes.txt", "shot.png"} << QStringList() << false << true;
        QTest::newRow("image content, unknown suffix") << QStringList {"shot.dat"} << QStringList() << false << true;
        QTest::newRow("text named .png, judged by suffix") << QStringList {"fake.png"} << QStringList() << false << true;
        QTest::newRow("missing file") << QStringList {"missing.png"} << QStringList() << false << false;
        QTest::newRow("folder") << QStringList {"folder.png"} << QStringList() << false << false;
        QTest::newRow("remote only") << QStringList() << QStringList {"https://example.invalid/a.png"} << false << false;
        QTest::newRow("text only") << QStringList() << QStringList() << false << false;
    }

    void canImport()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, remote);
        QFETCH(bool, withImage);
        QFETCH(bool, importable);
        RecordingImporter recorder;
        // Text is present in every row, so it neither makes data importable nor spoils an image
        // that comes with it.
        const auto data = mimeWith(urls(files, remote), withImage ? twoColours({4, 4}) : QImage(), QStringLiteral("hello"));
        QCOMPARE(recorder.importer.canImport(data.get()), importable);
        QVERIFY(!recorder.importer.canImport(nullptr));
    }

    void importData_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QStringList>("importedNames");
        QTest::addColumn<QStringList>("failures");
        // Remote addresses get the same message as plain text: nothing is fetched from the
        // network.
        const QString noImage = QStringLiteral("剪贴板中没有图片，请先复制图片或本地图片文件。");
        QTest::newRow("clipboard image") << QStringList() << QStringList() << twoColours({30, 20})
                                         << QStringList {"剪贴板图片"} << QStringList();
        // Files win over an image in the same data, and the next row shows that the image is no
        // fallback when the file fails.
        QTest::newRow("file and image: only the file") << QStringList {"shot.png"} << QStringList() << twoColours({30, 20})
                                                       << QStringList {"shot.png"} << QStringList();
        QTest::newRow("failed file and image: the image is not used")
            << QStringList {"notes.txt"} << QStringList() << twoColours({30, 20}) << QStringList()
            << QStringList {"无法读取图片 notes.txt："};
        QTest::newRow("image and text file") << QStringList {"shot.png", "notes.txt"} << QStringList() << QImage()
                                             << QStringList {"shot.png"} << QStringList {"无法读取图片 notes.txt："};
        QTest::newRow("oversized clipboard image")
            << QStringList() << QStringList() << QImage(8193, 8192, QImage::Format_Mono) << QStringList()
            << QStringList {"剪贴板图片尺寸过大，请缩小后重试。"};
        QTest::newRow("text only") << QStringList() << QStringList() << QImage() << QStringList() << QStringList {noImage};
        QTest::newRow("remote only") << QStringList() << QStringList {"https://example.invalid/a.png"} << QImage()
                                     << QStringList() << QStringList {noImage};
    }

    void importData()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, remote);
        QFETCH(QImage, image);
        QFETCH(QStringList, importedNames);
        QFETCH(QStringList, failures);
        RecordingImporter recorder;
        const auto data = mimeWith(urls(files, remote), image, QStringLiteral("some text"));
        // Files are taken to load; an image is taken when it can be imported.
        QCOMPARE(recorder.importer.importMimeData(data.get()), files.isEmpty() ? importedNames.size() : files.size());
        QVERIFY(recorder.settle());
        QStringList names;
        for (ImportedImage const& result : recorder.imported) {
            names.append(result.name);
            QVERIFY(!result.image.isNull());
            QCOMPARE(result.image.devicePixelRatio(), 1.0);
        }
        QCOMPARE(names, importedNames);
        // The counts are compared first, because the loop below indexes the recorded failures by
        // the expected ones.
        QCOMPARE(recorder.failures.size(), failures.size());
        for (qsizetype i = 0; i < failures.size(); ++i)
            QVERIFY2(recorder.failures[i].startsWith(failures[i]), qPrintable(recorder.failures[i]));
    }

    void fileManagerCopyFormatImportsTheFile()
    {
        RecordingImporter recorder;
        QMimeData data;
        // File managers of the GNOME family put the operation on the first line and the addresses
        // below it. No ordinary URL list is set here, so the importer has to read this format
        // itself.
        data.setData(QStringLiteral("x-special/gnome-copied-files"),
                     "copy\n" + QUrl::fromLocalFile(path("shot.png")).toEncoded() + "\n");
        QVERIFY(recorder.importer.canImport(&data));
        QCOMPARE(recorder.importer.importMimeData(&data), 1);
        QVERIFY(recorder.settle());
        QCOMPARE(recorder.imported.value(0).name, QStringLiteral("shot.png"));
    }

    void refusingGateDoesNothing()
    {
        RecordingImporter recorder;
        recorder.allowed = false;
        // Holds both a file and an image, so nothing but the closed gate can be the cause of a
        // refusal.
        const auto data = mimeWith(urls({"shot.png"}, {}), twoColours({4, 4}));
        QCOMPARE(recorder.importer.importMimeData(data.get()), 0);
        QVERIFY(!recorder.importer.importFile(path("shot.png")));
        QWidget target;
        recorder.importer.attachTo(&target);
        QVERIFY(!send<QDragEnterEvent>(&target, data.get()).accepted);
        QVERIFY(!send<QDropEvent>(&target, data.get()).accepted);
        QVERIFY(recorder.imported.isEmpty());
        // A closed gate is silent: a refusal is not a failure and brings no message.
        QVERIFY(recorder.failures.isEmpty());
    }

    void dropImagesAndReportTheRest()
    {
        RecordingImporter recorder;
        QWidget target;
        recorder.importer.attachTo(&target);
        QVERIFY(target.acceptDrops());

        // One usable file is enough for the whole drag to be accepted; the other is reported after
        // the drop.
        const auto mixed = mimeWith(urls({"shot.png", "notes.txt"}, {}));
        const DragResult enter = send<QDragEnterEvent>(&target, mixed.get());
        QVERIFY(enter.accepted);
        // The source offers copy or move. Answering "copy" matters, because a source may delete
        // its original after a move.
        QCOMPARE(enter.action, Qt::CopyAction);
        QVERIFY(send<QDragMoveEvent>(&target, mixed.get()).accepted);
        QVERIFY(recorder.imported.isEmpty());
        const DragResult drop = send<QDropEvent>(&target, mixed.get());
        QVERIFY(drop.accepted);
        QCOMPARE(drop.action, Qt::CopyAction);
        QVERIFY(recorder.settle());
        QCOMPARE(recorder.imported.size(), 1);
        QCOMPARE(recorder.imported.first().name, QStringLiteral("shot.png"));
        QCOMPARE(recorder.failures.size(), 1);
        QVERIFY(recorder.failures.first().startsWith(QStringLiteral("无法读取图片 notes.txt：")));

        const auto text = mimeWith({}, {}, QStringLiteral("just words"));
        QVERIFY(!send<QDragEnterEvent>(&target, text.get()).accepted);
        QVERIFY(!send<QDropEvent>(&target, text.get()).accepted);
        // Refused drops add no message, so the count is still the one from notes.txt.
        QCOMPARE(recorder.failures.size(), 1);

        // Only text behind an image name: the drag is offered and the drop taken; the file is read
        // afterwards, away from the drop, and its failure is reported.
        const auto fake = mimeWith(urls({"fake.png"}, {}));
        QVERIFY(send<QDragEnterEvent>(&target, fake.get()).accepted);
        QVERIFY(send<QDropEvent>(&target, fake.get()).accepted);
        QVERIFY(recorder.settle());
        QCOMPARE(recorder.failures.size(), 2);
        QVERIFY(recorder.failures.last().startsWith(QStringLiteral("无法读取图片 fake.png：")));
    }

    // Twenty copies of one photo would open twenty windows: one paste or drop opens ten and says
    // how many were left.
    void oneImportOpensAtMostTenFiles()
    {
        RecordingImporter recorder;
        QStringList files;
        // The same file 25 times: repeats are not merged, so ten are loaded and 25 - 10 = 15 are
        // reported in one message.
        for (int i = 0; i < 25; ++i)
            files.append(QStringLiteral("shot.png"));
        const auto data = mimeWith(urls(files, {}));
        QCOMPARE(recorder.importer.importMimeData(data.get()), 10);
        QVERIFY(recorder.settle());
        QCOMPARE(recorder.imported.size(), 10);
        QCOMPARE(recorder.failures, QStringList {QStringLiteral("一次最多打开 10 个文件，其余 15 个未打开。")});
    }

    // A few bytes that declare 22000 × 22000 are refused by their header, before any decoding.
    void clipboardImageIsCheckedByItsHeader_data()
    {
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<QString>("failure");
        // 22000 × 22000 is 484 million pixels, nearly 2 GB at four bytes each; the second row is
        // just one column over the limit.
        QTest::newRow("22000 x 22000") << QSize(22000, 22000) << "剪贴板图片尺寸过大，请缩小后重试。";
        QTest::newRow("8193 x 8192") << QSize(8193, 8192) << "剪贴板图片尺寸过大，请缩小后重试。";
    }

    void clipboardImageIsCheckedByItsHeader()
    {
        QFETCH(QSize, declared);
        QFETCH(QString, failure);
        RecordingImporter recorder;
        ForeignClipboardImage data(pngDeclaring(declared));
        QCOMPARE(recorder.importer.importMimeData(&data), 0);
        QCOMPARE(recorder.failures, QStringList {failure});
        // Zero shows that the size came from the encoded bytes. Asking for the ready image would
        // have decoded it all before any check.
        QCOMPARE(data.fullDecodes, 0);
    }

    void encodedClipboardImageIsImported()
    {
        RecordingImporter recorder;
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        twoColours({30, 20}).save(&buffer, "PNG");
        ForeignClipboardImage data(png);
        QCOMPARE(recorder.importer.importMimeData(&data), 1);
        // No settle() before this: a clipboard image is delivered before importMimeData() returns.
        QCOMPARE(recorder.imported.first().image.size(), QSize(30, 20));
        // Column 25 of 30 lies in the right half, which is blue.
        QCOMPARE(recorder.imported.first().image.pixelColor(25, 5), QColor(Qt::blue));
        QCOMPARE(data.fullDecodes, 0);
    }

    // A file that cannot be opened says why, not "File not found". Running as root, permissions
    // do not stop an open: every descriptor the process may have is taken instead.
    void unopenableFileSaysWhy()
    {
        QList<int> fillers;
        int highest = 0;
        for (QString const& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            highest = std::max(highest, name.toInt());
        // open() returns the lowest free number, so this fills the gaps first and ends with one
        // descriptor above all those in use. From 0 to that number nothing is free then.
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
            fillers.append(fd);
            if (fd > highest)
                break;
        }
        rlimit previous {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        rlimit tight = previous;
        // The limit is one more than the highest number allowed. If the last filler is 10, the
        // limit is 11 and numbers 0 to 10 are all taken, so the next open fails with EMFILE.
        tight.rlim_cur = rlim_t(fillers.last() + 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        // The result is kept and compared only after the limit is restored and the fillers are
        // closed. A failing comparison returns early and would leave the later tests without
        // descriptors.
        const ImportedImage result = loadImageFile(path("shot.png"));
        ::setrlimit(RLIMIT_NOFILE, &previous);
        for (int fd : fillers)
            ::close(fd);
        QCOMPARE(result.error, QStringLiteral("无法打开图片文件 shot.png：%1").arg(qt_error_string(EMFILE)));
    }

    // An icon its owner rewrites shorter while it is imported. Mapped, a file cut short ends the
    // program (SIGBUS) and every open window with it: it is read in bounded reads instead, and once
    // its image is gone the import says so.
    void shrinkingIconFileEndsInAMessage()
    {
        const QString file = path(QStringLiteral("shrinking.ico"));
        writeSparseIcon(file, "ico", 3LL << 30);
        RecordingImporter recorder;
        {
            // The block keeps the watcher alive until loading has ended, and joins it before the
            // file is cut on purpose below. Thirty bytes would leave the 22-byte directory whole
            // and just 8 bytes of the PNG.
            const ShrinkWhenMapped owner(file, 30);
            QVERIFY(recorder.importer.importFile(file));
            QVERIFY(recorder.settle());
            // Still false: no mapping of the file was seen, so the owner never got to cut it.
            QVERIFY(!owner.shrunk);
        }
        QCOMPARE(recorder.imported.size(), 1);

        // Cut inside the image its directory points at.
        QVERIFY(QFile::resize(file, 30));
        QVERIFY(recorder.importer.importFile(file));
        QVERIFY(recorder.settle());
        // Still the one from the first round; the cut file adds a failure and no second image.
        QCOMPARE(recorder.imported.size(), 1);
        QCOMPARE(recorder.failures.size(), 1);
        QVERIFY2(recorder.failures.first().startsWith(QStringLiteral("无法读取图片 shrinking.ico：")), qPrintable(recorder.failures.first()));
    }

    // 3 GB of which a few kilobytes are on disk: only what the icon's directory points at is read,
    // away from this thread, so the open windows go on working and memory stays small.
    void hugeSparseIconLoadsAwayFromThisThread_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("failure");
        // 3LL << 30 is 3,221,225,472 bytes, and 3LL << 29 is half of that. The 64-bit literal is
        // needed because the larger value does not fit an int.
        QTest::newRow("ico, 3 GB") << QByteArray("ico") << (3LL << 30) << QString();
        QTest::newRow("icns, 1.5 GB") << QByteArray("icns") << (3LL << 29) << QString();
        // The reader would read all that the entry claims before decoding it.
        QTest::newRow("ico whose PNG claims 3 GB") << QByteArray("ico-claiming") << (3LL << 30)
                                                   << QStringLiteral("图片 sparse.ico-claiming 尺寸过大，请缩小后重试。");
    }

    void hugeSparseIconLoadsAwayFromThisThread()
    {
        QFETCH(QByteArray, format);
        QFETCH(qint64, size);
        QFETCH(QString, failure);
        // The format doubles as the suffix, which is why the expected message names
        // "sparse.ico-claiming".
        const QString file = path(QStringLiteral("sparse.") + QString::fromLatin1(format));
        writeSparseIcon(file, format, size);
        RecordingImporter recorder;
        // The peak is reset and read just before the import, so memory used by earlier tests does
        // not count.
        resetPeakMemory();
        const qint64 peakBefore = peakMemoryKb();
        QVERIFY(recorder.importer.importFile(file));
        // Nothing was read on this thread: the result comes later.
        QVERIFY(recorder.imported.isEmpty() && recorder.failures.isEmpty());
        QVERIFY(recorder.settle());
        const qint64 grownKb = peakMemoryKb() - peakBefore;
        if (failure.isEmpty()) {
            QVERIFY2(recorder.failures.isEmpty(), qPrintable(recorder.failures.value(0)));
            QCOMPARE(recorder.imported.size(), 1);
            QCOMPARE(recorder.imported.first().image.size(), QSize(64, 64));
        } else {
            QCOMPARE(recorder.failures, QStringList {failure});
        }
        // The allowance is 64 MB, counted in KB. Reading even the smaller file whole would take
        // 1.5 GB.
        QVERIFY2(grownKb < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KB").arg(grownKb)));
        QVERIFY(QFile::remove(file));
    }

    // The program quits while files are still loading: the importer goes without waiting for the
    // files not yet started, and nothing reaches a callback afterwards.
    void importerGoesWhileFilesLoad()
    {
        // Declared outside the block, so the list outlives the importer that writes to it.
        QStringList imported;
        {
            ImageImporter importer;
            importer.onImported = [&imported](ImportedImage const& image) { imported.append(image.name); };
            const auto data = mimeWith(urls(QStringList(10, QStringLiteral("limit.png")), {}));
            // Ten is the most one import takes, and each file holds 67 million pixels, so the
            // importer is destroyed while work is still waiting.
            QCOMPARE(importer.importMimeData(data.get()), 10);
        }
        // A result already queued for this thread would be delivered here, after the importer is
        // gone, and would show up in the list.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(imported.isEmpty());
    }

    void dragIsJudgedOnceWhenItEnters()
    {
        RecordingImporter recorder;
        QWidget target;
        recorder.importer.attachTo(&target);
        // An unknown suffix makes the check open the file: moves must not do that again.
        QVERIFY(QFile::copy(path("shot.dat"), path("moving.dat")));
        const auto data = mimeWith(urls({"moving.dat"}, {}));
        QVERIFY(send<QDragEnterEvent>(&target, data.get()).accepted);
        // With the file gone a second look would refuse it, so an accepted move proves that the
        // answer from the enter event was kept.
        QVERIFY(QFile::remove(path("moving.dat")));
        QVERIFY(send<QDragMoveEvent>(&target, data.get()).accepted);
        // Leaving ends the drag and drops the remembered answer.
        QDragLeaveEvent leave;
        QApplication::sendEvent(&target, &leave);
        // A new drag judges afresh.
        QVERIFY(!send<QDragEnterEvent>(&target, data.get()).accepted);
        QVERIFY(!send<QDragMoveEvent>(&target, data.get()).accepted);
    }

    void windowShortcutsOpenAndPaste()
    {
        RecordingImporter recorder;
        QWidget target;
        recorder.importer.attachTo(&target);
        target.show();
        target.activateWindow();
        // Shortcuts reach only the active window, so the keys must not be sent before it is.
        QVERIFY(QTest::qWaitForWindowActive(&target));

        QGuiApplication::clipboard()->setImage(twoColours({12, 10}));
        QTest::keyClick(&target, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(recorder.imported.size(), 1);
        QCOMPARE(recorder.imported.first().image.size(), QSize(12, 10));
        QTest::keyClick(&target, Qt::Key_O, Qt::ControlModifier);
        // The request carries the window that had the focus, so that it can own the dialog.
        QCOMPARE(recorder.openRequests, QList<QWidget*> {&target});

        recorder.allowed = false;
        QTest::keyClick(&target, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(&target, Qt::Key_O, Qt::ControlModifier);
        // Neither shortcut got through the closed gate: both counts are what they were before.
        QCOMPARE(recorder.imported.size(), 1);
        QCOMPARE(recorder.openRequests.size(), 1);
    }

    // QtTest calls this after every test function and data row. A window left open would be
    // counted by the next test.
    void cleanup() { qDeleteAll(topLevelWindowsOf<LongResultWindow>()); }

    void openDialogOpensTheLargeImageWindow()
    {
        KaveloApplication app(path("app-open"));
        // No import folder is stored yet, so the first dialog is expected to start in the save
        // folder.
        setSaveDirectory(app.settings.store, path("folder.png"));
        QString startFolder;

        // Prepared first, because openImageForAnnotation() does not return until the dialog has
        // closed. The file is read after that, hence the wait on isLoading().
        answerOpenDialog(path("fake.png"), &startFolder);
        app.openImageForAnnotation(&app.toolbar);
        QVERIFY(QTest::qWaitFor([&app] { return !app.importer.isLoading(); }));
        QCOMPARE(startFolder, path("folder.png"));
        QVERIFY(topLevelWindowsOf<LongResultWindow>().isEmpty());
        QVERIFY(visibleToastText().startsWith(QStringLiteral("无法读取图片 fake.png：")));
        // A failed import leaves the stored folder alone; only the successful one below records
        // where its file came from.
        QVERIFY(!app.settings.store.contains(QStringLiteral("imageImportDirectory")));

        answerOpenDialog(path("shot.png"), &startFolder);
        app.openImageForAnnotation(&app.toolbar);
        QVERIFY(QTest::qWaitFor([&app] { return !app.importer.isLoading(); }));
        // The dialog has to be cleared again, since the application takes no paste while one is
        // registered.
        QVERIFY(!app.modalDialog);
        QCOMPARE(largeImageTitles(), QStringList {QStringLiteral("Kavelo · shot.png标注")});
        QCOMPARE(app.settings.store.value(QStringLiteral("imageImportDirectory")).toString(), dir.path());

        // The next dialog starts where the last import came from; cancelling opens nothing.
        answerOpenDialog(QString(), &startFolder);
        app.openImageForAnnotation(&app.toolbar);
        QCOMPARE(startFolder, dir.path());
        QCOMPARE(topLevelWindowsOf<LongResultWindow>().size(), 1);
    }

    void pasteFromTheApplication()
    {
        KaveloApplication app(path("app-paste"));
        // Text replaces whatever image an earlier test left on the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("only words"));
        app.pasteImageFromClipboard();
        QVERIFY(topLevelWindowsOf<LongResultWindow>().isEmpty());
        QCOMPARE(visibleToastText(), QStringLiteral("剪贴板中没有图片，请先复制图片或本地图片文件。"));

        QGuiApplication::clipboard()->setImage(twoColours({24, 16}));
        QWidget dialog;
        // Any widget will do to stand for an open dialog. The paste has to be ignored while it is
        // set, and the same paste works once it is cleared.
        app.modalDialog = &dialog;
        app.pasteImageFromClipboard();
        QVERIFY(topLevelWindowsOf<LongResultWindow>().isEmpty());
        app.modalDialog = nullptr;

        app.pasteImageFromClipboard();
        QCOMPARE(largeImageTitles(), QStringList {QStringLiteral("Kavelo · 剪贴板图片标注")});
        // Every large-image window takes drops and pastes too.
        QVERIFY(topLevelWindowsOf<LongResultWindow>().first()->acceptDrops());
    }

    void dropOnTheToolbarOpensOneWindowAndReportsTheRest()
    {
        KaveloApplication app(path("app-drop"));
        QVERIFY(app.toolbar.acceptDrops());
        const auto data = mimeWith(urls({"shot.png", "notes.txt"}, {}));
        QVERIFY(send<QDragEnterEvent>(&app.toolbar, data.get()).accepted);
        QVERIFY(send<QDropEvent>(&app.toolbar, data.get()).accepted);
        QVERIFY(QTest::qWaitFor([&app] { return !app.importer.isLoading(); }));
        // Two files were dropped, but notes.txt fails, so there is one window and one message.
        QCOMPARE(largeImageTitles(), QStringList {QStringLiteral("Kavelo · shot.png标注")});
        QVERIFY(visibleToastText().startsWith(QStringLiteral("无法读取图片 notes.txt：")));

        // While a capture runs nothing is taken.
        app.captureBusy = true;
        QVERIFY(!send<QDragEnterEvent>(&app.toolbar, data.get()).accepted);
        QVERIFY(!send<QDropEvent>(&app.toolbar, data.get()).accepted);
        QCOMPARE(topLevelWindowsOf<LongResultWindow>().size(), 1);
    }

private:
    QString path(QString const& name) const { return QDir(dir.path()).filePath(name); }

    // File names are resolved inside the shared folder and need not exist; remote addresses are
    // passed on as they are. The files come first in the list.
    QList<QUrl> urls(QStringList const& files, QStringList const& remote) const
    {
        QList<QUrl> result;
        for (QString const& file : files)
            result.append(QUrl::fromLocalFile(path(file)));
        for (QString const& address : remote)
            result.append(QUrl(address));
        return result;
    }

    // Holds the fixture files and the settings, and is deleted with the test object at the end of
    // the run.
    QTemporaryDir dir;
};

QTEST_MAIN(ImageImporterTest)
#include "tst_image_importer.moc"
