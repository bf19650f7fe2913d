/*
 * Tests the GIF export from its colour mapping up to the worker thread. The lower-level tests
 * check palette indices, the library search list and the output callback, which writes to a device
 * held in shared state. The encoding tests draw small frames, pass them with a list of libraries
 * and one delay per frame to the encoder, then read the file back through Qt's own GIF reader. The
 * failure tests compare translated error texts and look at what is left on disk, so the test
 * language must be set before they run.
 */
#include "record/gif_encoder.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A bare file name leaves the search to the dynamic loader, so tests using this list need that
// library installed on the system.
const QStringList kSystemGiflib {QStringLiteral("libgif.so.7")};

// The white block starts at (2, 2) and spans half of each dimension: for 64x36 it covers x 2 to 33
// and y 2 to 19. Pixel (3, 3) is therefore white while the bottom right corner keeps the frame's
// colour.
QImage frameOf(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB16);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(2, 2), size / 2), Qt::white);
    return image;
}

// A file that cannot be opened reads as empty, so comparing with expected non-empty bytes fails
// for a missing file too.
QByteArray contentsOf(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}

class TestGifEncoder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests; the expected error texts below are the Chinese ones.
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    // An index packs three bits of red, three of green and two of blue. For rgb(200,100,50) these
    // are 6, 3 and 0, giving 6*32 + 3*4 + 0 = 204. Going back, each level is scaled to 255 and
    // rounded: 6*255/7 is 219 and 3*255/7 is 109. Blue has only four levels, so mid grey comes
    // back as 146, 146, 170.
    void palette_data()
    {
        QTest::addColumn<QRgb>("pixel");
        QTest::addColumn<int>("index");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("white") << qRgb(255, 255, 255) << 255 << qRgb(255, 255, 255);
        QTest::newRow("black") << qRgb(0, 0, 0) << 0 << qRgb(0, 0, 0);
        QTest::newRow("rgb(200,100,50)") << qRgb(200, 100, 50) << 204 << qRgb(219, 109, 0);
        QTest::newRow("top bits only") << qRgb(31, 31, 63) << 0 << qRgb(0, 0, 0);
        QTest::newRow("pure blue") << qRgb(0, 0, 255) << 3 << qRgb(0, 0, 255);
        QTest::newRow("mid levels") << qRgb(128, 128, 128) << 146 << qRgb(146, 146, 170);
    }
    void palette()
    {
        QFETCH(QRgb, pixel);
        QFETCH(int, index);
        QFETCH(QRgb, colour);
        QCOMPARE(int(GifExport::paletteIndex(pixel)), index);
        QCOMPARE(GifExport::paletteColour(index), colour);
    }

    void candidatesEndWithSystemLibrary()
    {
        const QStringList files = GifExport::libraryCandidates(QStringLiteral("/opt/kavelo/bin"));
        QCOMPARE(files, (QStringList {"/opt/kavelo/bin/ocr/libgif-7", "/opt/kavelo/bin/../third_party/tesseract/libgif-7",
                                      "/opt/kavelo/bin/../../third_party/tesseract/libgif-7", "libgif.so.7"}));
    }

    void writeBytesNeedsADevice()
    {
        const unsigned char data[3] = {1, 2, 3};
        // The callback takes its target from this shared pointer, not from its first argument,
        // which is null in each call here.
        GifExport::activeOutput = nullptr;
        QCOMPARE(GifExport::writeBytes(nullptr, data, 3), 0);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        GifExport::activeOutput = &buffer;
        QCOMPARE(GifExport::writeBytes(nullptr, data, 3), 3);
        QCOMPARE(GifExport::writeBytes(nullptr, data, -1), 0);
        // Cleared before the local buffer is destroyed, so the shared pointer does not outlive its
        // device.
        GifExport::activeOutput = nullptr;
        // Still three bytes: the call with a negative length added nothing.
        QCOMPARE(buffer.data(), QByteArray("\x01\x02\x03", 3));
    }

    void writesLoopingGif89a()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.gif"));
        const QSize size(64, 36);
        const QList<QImage> frames {frameOf(size, Qt::red), frameOf(size, Qt::green), frameOf(size, Qt::blue)};
        const GifExport::Result result = GifExport::encode(kSystemGiflib, path, frames, {13, 10, 7});
        QVERIFY2(result.ok, qPrintable(result.error));

        QCOMPARE(contentsOf(path).left(6), QByteArray("GIF89a"));
        QImageReader reader(path);
        QCOMPARE(reader.imageCount(), 3);
        // Qt reports an endless loop as -1.
        QCOMPARE(reader.loopCount(), -1);
        QList<int> delays;
        QList<QRgb> corners;
        for (QImage image = reader.read(); !image.isNull(); image = reader.read()) {
            QCOMPARE(image.size(), size);
            // The delay is asked for after the read, so that it belongs to the frame just decoded.
            delays.append(reader.nextImageDelay());
            corners.append(image.pixel(size.width() - 1, size.height() - 1));
            QCOMPARE(image.pixel(3, 3), qRgb(255, 255, 255));
        }
        // Delays go in as hundredths of a second and come back in milliseconds, so 13 becomes 130.
        QCOMPARE(delays, (QList<int> {130, 100, 70}));
        // Pure red, green and blue survive both the 16-bit frames and the palette exactly, as full
        // and zero levels map to 255 and 0.
        QCOMPARE(corners, (QList<QRgb> {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}));
    }

    // A delay of 0 is raised to 2 hundredths (20 ms) and 9000 is cut to 6000 (60000 ms).
    void delaysAreClamped()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.gif"));
        const QList<QImage> frames {frameOf(QSize(8, 8), Qt::red), frameOf(QSize(8, 8), Qt::blue)};
        QVERIFY(GifExport::encode(kSystemGiflib, path, frames, {0, 9000}).ok);
        QImageReader reader(path);
        reader.read();
        QCOMPARE(reader.nextImageDelay(), 20);
        reader.read();
        QCOMPARE(reader.nextImageDelay(), 60000);
    }

    void failuresLeaveTargetUnchanged_data()
    {
        QTest::addColumn<QStringList>("libraries");
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<int>("delayCount");
        QTest::addColumn<bool>("blockedTarget");
        QTest::addColumn<QString>("error");
        QTest::newRow("no library") << QStringList {"/nonexistent/ocr/libgif-7"} << 2 << 2 << false
                                    << "无法加载 GIF 编码组件：";
        // The maths library loads but has no GIF functions, so this row gets past loading and
        // fails at symbol lookup.
        QTest::newRow("missing symbol") << QStringList {"libm.so.6"} << 2 << 2 << false << "GIF 编码组件缺少所需接口。";
        QTest::newRow("no frames") << kSystemGiflib << 0 << 0 << false << "没有可导出的画面。";
        QTest::newRow("delay count") << kSystemGiflib << 2 << 1 << false << "GIF 帧时间信息不完整。";
        // The empty text matches any start, so for this row only the check for a non-empty error
        // counts.
        QTest::newRow("unwritable target") << kSystemGiflib << 2 << 2 << true << "";
    }
    void failuresLeaveTargetUnchanged()
    {
        QFETCH(QStringList, libraries);
        QFETCH(int, frameCount);
        QFETCH(int, delayCount);
        QFETCH(bool, blockedTarget);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("old.gif"));
        if (blockedTarget) {
            QFile blocker(dir.filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // A regular file stands where the directory should be, so the target cannot be created
            // whatever the user's permissions.
            path = dir.filePath(QStringLiteral("blocker/out.gif"));
        } else {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        const QList<QImage> frames(frameCount, frameOf(QSize(8, 8), Qt::red));
        const QList<int> delays(delayCount, 10);

        const GifExport::Result result = GifExport::encode(libraries, path, frames, delays);
        QVERIFY(!result.ok);
        QVERIFY2(!result.error.isEmpty(), "a failure always has a text");
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        if (blockedTarget)
            QVERIFY(!QFile::exists(path));
        else
            QCOMPARE(contentsOf(path), QByteArray("old"));
        // One file remains, either the old target or the blocker, so a failed export leaves no
        // partial or temporary file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    void mismatchedFrameSizeFailsEncoding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.gif"));
        // The second frame is one pixel wider than the first, a fault that shows up as an encoding
        // error with a code.
        const QList<QImage> frames {frameOf(QSize(8, 8), Qt::red), frameOf(QSize(9, 8), Qt::red)};
        const GifExport::Result result = GifExport::encode(kSystemGiflib, path, frames, {10, 10});
        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith(QStringLiteral("GIF 编码失败（错误码 ")), qPrintable(result.error));
        QVERIFY(!QFile::exists(path));
    }

    void encoderThreadReportsAfterFinish()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.gif"));
        GifExport::Encoder encoder(dir.path(), path, {frameOf(QSize(8, 8), Qt::red), frameOf(QSize(8, 8), Qt::blue)},
                                   {10, 10}, nullptr);
        QCOMPARE(encoder.libraryFiles.constLast(), QStringLiteral("libgif.so.7"));
        QSignalSpy finished(&encoder, &QThread::finished);
        encoder.start();
        // The results are read only once the thread has finished.
        QVERIFY(finished.wait(10000));
        QVERIFY2(encoder.ok, qPrintable(encoder.error));
        QVERIFY(encoder.error.isEmpty());
        QCOMPARE(QImageReader(path).imageCount(), 2);

        GifExport::Encoder missing(dir.path(), dir.filePath(QStringLiteral("none.gif")), {frameOf(QSize(8, 8), Qt::red)},
                                   {10}, nullptr);
        // Replaced before the start, so the thread finds just a path that does not exist and
        // cannot fall back to the system library.
        missing.libraryFiles = {dir.filePath(QStringLiteral("libgif-7"))};
        missing.start();
        QVERIFY(missing.wait(10000));
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.startsWith(QStringLiteral("无法加载 GIF 编码组件：")));
        // Longer than the fixed prefix, so the message also carries some detail about the failed
        // load.
        QVERIFY(missing.error.size() > QStringLiteral("无法加载 GIF 编码组件：").size());
    }
};

QTEST_MAIN(TestGifEncoder)
#include "tst_gif_encoder.moc"
