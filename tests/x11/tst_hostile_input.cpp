// Input made to hurt: icon containers wrapping a huge PNG, a lock file that can't be removed, a
// clipboard owner that never answers, an endless answer to a usage report. Each must end promptly
// with a clear result and without the memory a full decode would take.
#include "app/api_client.h"
#include "app/image_importer.h"
#include "app/kavelo_i18n.h"
#include "app/single_instance.h"
#include "app/usage.h"
#include "support/loopback_http_server.h"
#include "support/silent_clipboard_owner.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in a copy of this program that only claims the single instance (run as another user).
constexpr char claimChildVariable[] = "KAVELO_HOSTILE_CLAIM_CHILD";
constexpr char claimChildName[] = "kavelo-hostile-lock";

quint32 crc32(QByteArray const& bytes)
{
    quint32 crc = 0xffffffff;
    for (char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(QByteArray const& type, QByteArray const& data)
{
    return bigEndian32(quint32(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// Deflate bits, least significant first; Huffman codes go most significant first.
class BitWriter {
public:
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (used == 0)
                out.append('\0');
            out.back() = char(uchar(out.back()) | (((value >> i) & 1u) << used));
            used = (used + 1) % 8;
        }
    }
    void code(quint32 value, int count)
    {
        quint32 reversed = 0;
        for (int i = 0; i < count; ++i)
            reversed |= ((value >> i) & 1u) << (count - 1 - i);
        bits(reversed, count);
    }
    QByteArray out;

private:
    int used = 0;
};

// A real, complete 8-bit grey PNG of side × side black pixels, a few megabytes: one fixed-Huffman
// block of a literal 0 and then "repeat the last byte 258 times" codes.
QByteArray blackGreyPng(quint32 side)
{
    const qint64 raw = qint64(side) * (side + 1); // each row: filter byte and pixels, all zero
    BitWriter deflate;
    deflate.bits(1, 1); // last block
    deflate.bits(1, 2); // fixed codes
    deflate.code(0x30, 8); // literal 0
    const qint64 repeats = (raw - 1) / 258;
    for (qint64 i = 0; i < repeats; ++i) {
        deflate.code(0xc5, 8); // length 258
        deflate.code(0, 5); // distance 1
    }
    for (qint64 i = 0; i < (raw - 1) % 258; ++i)
        deflate.code(0x30, 8);
    deflate.code(0, 7); // end of block
    const quint32 adler = (quint32(raw % 65521) << 16) | 1u;
    const QByteArray zlib = QByteArray("\x78\x01", 2) + deflate.out + bigEndian32(adler);
    const QByteArray header = bigEndian32(side) + bigEndian32(side) + QByteArray("\x08\x00\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

// An Apple icon with the PNG as its 1024 × 1024 entry.
QByteArray icnsWrapping(QByteArray const& png)
{
    const QByteArray entry = "ic10" + bigEndian32(quint32(png.size() + 8)) + png;
    return "icns" + bigEndian32(quint32(entry.size() + 8)) + entry;
}

int claimAsChild(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    SingleInstance instance(QString::fromLatin1(claimChildName));
    const SingleInstance::Claim claim = instance.claim(3000);
    if (claim != SingleInstance::Claim::Holder)
        std::fprintf(stderr, "%s\n", qPrintable(instance.failureText()));
    return claim == SingleInstance::Claim::Holder ? 0 : 1;
}

}

class HostileInputTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QByteArray hugePng;

    QString path(QString const& name) const { return QDir(root.path()).filePath(name); }

    void write(QString const& name, QByteArray const& bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // A lock in a folder we may not write to, left by a user who is gone; a launch as another user
    // must take the next folder instead of retrying forever.
    void unremovableStaleLock()
    {
        const QString shared = path(QStringLiteral("shared-runtime"));
        const QString open = path(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(open + QStringLiteral("/home")));
        write(QStringLiteral("shared-runtime/%1.lock").arg(QLatin1String(claimChildName)), "4242\nkavelo\nelsewhere\n");
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0555), 0);
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(open + QStringLiteral("/home")).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(claimChildVariable), QStringLiteral("1"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared);
        environment.insert(QStringLiteral("TMPDIR"), open);
        environment.insert(QStringLiteral("HOME"), open + QStringLiteral("/home"));
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        child.setProcessEnvironment(environment);
        const QString self = QCoreApplication::applicationFilePath();
        // Root may remove anything: the launch runs as nobody, for whom the folder is not writable.
        if (::getuid() == 0)
            child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                    QStringLiteral("--clear-groups"), QStringLiteral("--"), self});
        else
            child.start(self);
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(30000);
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the launch never ended");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAllStandardError().constData());
        // Only the folder in use was made.
        const uint childUid = ::getuid() == 0 ? 65534 : ::getuid();
        QVERIFY(QFileInfo(open + QStringLiteral("/kavelo-%1").arg(childUid)).isDir());
        QVERIFY(!QFileInfo::exists(open + QStringLiteral("/home/.cache/kavelo-run")));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        useSettingsDirectory(root.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        // As the program allows at start.
        QImageReader::setAllocationLimit(2048);
        hugePng = blackGreyPng(22000);
        QVERIFY(hugePng.size() < 4 * 1024 * 1024);
    }

    void hostileInputEndsPromptly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString tooLarge = KaveloI18n::tr("ImageImport", "图片 %1 尺寸过大，请缩小后重试。");
        const QString clipboardTooLarge = KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。");
        const QByteArray ico = icoWrapping(hugePng, 0, quint32(hugePng.size()));
        const QByteArray icns = icnsWrapping(hugePng);
        QTest::newRow("ICO file wrapping a 22000 px PNG") << QStringLiteral("file:huge.ico") << ico << tooLarge.arg(QStringLiteral("huge.ico"));
        QTest::newRow("ICO named .png") << QStringLiteral("file:icon.png") << ico << tooLarge.arg(QStringLiteral("icon.png"));
        QTest::newRow("ICNS file wrapping a 22000 px PNG") << QStringLiteral("file:huge.icns") << icns << tooLarge.arg(QStringLiteral("huge.icns"));
        QTest::newRow("ICO bytes offered as image/png") << QStringLiteral("clipboard:image/png") << ico << clipboardTooLarge;
        QTest::newRow("ICNS bytes offered as image/png") << QStringLiteral("clipboard:image/png") << icns << clipboardTooLarge;
        QTest::newRow("stale lock that can't be removed") << QStringLiteral("lock") << QByteArray() << QString();
        QTest::newRow("endless answer to a usage report") << QStringLiteral("track") << QByteArray() << QString();
    }

    void pasteFromAHungOwnerWaitsOnce_data();
    void pasteFromAHungOwnerWaitsOnce();
    void endlessAnswerDuringAStuckPaste();

    void hostileInputEndsPromptly()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);

        QStringList failures;
        int imported = 0;
        ImageImporter importer;
        importer.onImported = [&imported](ImportedImage const&) { ++imported; };
        importer.onFailed = [&failures](QString const& error) { failures.append(error); };
        resetPeakMemory();
        const qint64 peakBefore = peakMemoryKb();

        if (kind.startsWith(QLatin1String("file:"))) {
            write(kind.mid(5), bytes);
            QVERIFY(importer.importFile(path(kind.mid(5))));
            QVERIFY(waitUntil([&importer] { return !importer.isLoading(); }));
        } else if (kind.startsWith(QLatin1String("clipboard:"))) {
            write(QStringLiteral("offered"), bytes);
            QVERIFY(offerOnClipboard(kind.mid(10), path(QStringLiteral("offered"))));
            QCOMPARE(importer.importMimeData(QGuiApplication::clipboard()->mimeData()), 0);
        } else if (kind == QLatin1String("lock")) {
            unremovableStaleLock();
        } else if (kind == QLatin1String("track")) {
            LoopbackHttpServer server;
            server.setEndless(true);
            server.useAsApiBase();
            // Only the reply cap can end it in time.
            Usage::instance().abortAfterMs = 10 * 60 * 1000;
            QPointer<QObject> reply = Usage::instance().track(QStringLiteral("shot"), QStringLiteral("region"), 1);
            QVERIFY(reply);
            const bool ended = waitUntil([&reply] { return reply.isNull(); }, 30000);
            Usage::instance().abortAfterMs = Usage::kAbortAfterMs;
            delete reply.data();
            qputenv("KAVELO_API_BASE", kTestApiBase);
            QVERIFY2(ended, qPrintable(QStringLiteral("%1 bytes sent and still reading").arg(server.sent.load())));
        }

        QCOMPARE(imported, 0);
        if (!message.isEmpty())
            QCOMPARE(failures, QStringList {message});
        // A decode would have taken at least the image's 484 MB.
        const qint64 grownMb = (peakMemoryKb() - peakBefore) / 1024;
        QVERIFY2(grownMb < 150, qPrintable(QStringLiteral("peak memory grew by %1 MB").arg(grownMb)));
    }
};

// A paste from a program that never answers waits for Qt's clipboard time-out once, whatever
// types that program lists.
void HostileInputTest::pasteFromAHungOwnerWaitsOnce_data()
{
    QTest::addColumn<QList<QByteArray>>("types");
    QTest::newRow("image types") << QList<QByteArray> {"image/bmp", "image/png", "image/jpeg"};
    QTest::newRow("file lists and an image") << QList<QByteArray> {"text/uri-list", "x-special/gnome-copied-files", "image/png"};
    QTest::newRow("file lists only") << QList<QByteArray> {"text/uri-list", "x-special/gnome-copied-files"};
}

void HostileInputTest::pasteFromAHungOwnerWaitsOnce()
{
    QFETCH(QList<QByteArray>, types);
    QStringList failures;
    ImageImporter importer;
    importer.onFailed = [&failures](QString const& error) { failures.append(error); };
    SilentClipboardOwner owner(types);
    QVERIFY(owner.isValid());
    QVERIFY(waitUntil([&types] {
        QMimeData const* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QString::fromLatin1(types.first()));
    }));
    QCOMPARE(importer.importMimeData(QGuiApplication::clipboard()->mimeData()), 0);
    // Each question to it is one time-out.
    QVERIFY2(owner.dataRequests() <= 1, qPrintable(QString::number(owner.dataRequests())));
    QCOMPARE(failures, QStringList {KaveloI18n::tr("ImageImport", "剪贴板中没有图片，请先复制图片或本地图片文件。")});
}

// While a paste waits on a hung owner the program handles no event; an endless answer arriving
// meanwhile must not be read ahead into memory.
void HostileInputTest::endlessAnswerDuringAStuckPaste()
{
    LoopbackHttpServerThread serving;
    serving.setEndless();
    bool answered = false;
    ApiClient::instance().get(QStringLiteral("/app/latest"), [&answered](ApiClient::Reply const&) { answered = true; });
    QVERIFY(waitUntil([&serving] { return serving.sent() > 0; }));
    SilentClipboardOwner owner({"image/png"});
    QVERIFY(owner.isValid());
    QVERIFY(waitUntil([] {
        QMimeData const* data = QGuiApplication::clipboard()->mimeData();
        return data && data->hasFormat(QStringLiteral("image/png"));
    }));
    ImageImporter importer;
    resetPeakMemory();
    const qint64 peakBefore = peakMemoryKb();
    const qint64 sentBefore = serving.sent();
    importer.importMimeData(QGuiApplication::clipboard()->mimeData());
    const qint64 sentDuringPaste = serving.sent() - sentBefore;
    QVERIFY(waitUntil([&answered] { return answered; }, 30000));
    const qint64 grownKb = peakMemoryKb() - peakBefore;
    qputenv("KAVELO_API_BASE", kTestApiBase);
    qInfo("during the paste the server sent %lld KB; peak memory grew by %lld KB", sentDuringPaste / 1024, grownKb);
    QVERIFY2(grownKb < 32 * 1024, qPrintable(QString::number(grownKb)));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(claimChildVariable))
        return claimAsChild(argc, argv);
    QApplication application(argc, argv);
    HostileInputTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostile_input.moc"
