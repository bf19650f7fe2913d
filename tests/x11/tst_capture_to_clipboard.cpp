/*
 * Drives the running program through a whole capture and compares the result pixel by pixel with a
 * known picture. A patterned window is shown under Openbox, the program is started on a temporary
 * data directory, and xdotool sends the shortcut, the drag and the copy key. Between steps the
 * test polls for window titles, because an input makes sense only once the window it is aimed at
 * is up. The clipboard image is then compared with the pattern, and the saved file with the
 * clipboard image.
 */
#include "support/x11_support.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// A window whose every pixel tells where it is, so a crop off by one pixel shows.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QSize size)
        : pattern(size, QImage::Format_RGB32)
    {
        // Red repeats every 256 columns and green every 256 rows, but blue steps per 32-pixel
        // block, so it differs by 128 after 256 columns and by 64 after 256 rows. Pixel (37, 41)
        // gets red 259 & 255 = 3, green 205 and blue 16 + 40 = 56.
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(pattern.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = qRgb((x * 7) & 0xff, (y * 5) & 0xff, ((x >> 5) * 16 + (y >> 5) * 40) & 0xff);
        }
        // Unmanaged: the window manager neither moves it nor decorates it.
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setWindowTitle(QStringLiteral("pattern fixture"));
        setFixedSize(size);
    }

    QImage pattern;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, pattern);
    }
};

// Read by a separate process, as another X client would paste. A timeout, a failing exit code or
// data that is no PNG gives a null image, so the caller can simply try again.
QImage clipboardPng()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                                          QStringLiteral("image/png"), QStringLiteral("-o")});
    if (!xclip.waitForFinished(5000) || xclip.exitCode() != 0)
        return {};
    return QImage::fromData(xclip.readAllStandardOutput(), "PNG");
}

// Gives bare names, not paths, and an empty list while the directory does not exist.
QStringList historyFiles(QString const& dataDirectory)
{
    return QDir(QDir(dataDirectory).filePath(QStringLiteral("history")))
        .entryList({QStringLiteral("capture-*.png")}, QDir::Files);
}

bool xdo(QStringList const& arguments)
{
    return runXdotool(arguments);
}

}

// The main road with the real program: shortcut, drag a region, Ctrl+C.
class CaptureToClipboardTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shortcutDragAndCopyPutTheRegionOnTheClipboardAndInTheHistory()
    {
        OpenboxSession openbox;
        QVERIFY(openbox.isRunning());
        PatternWindow fixture(QSize(640, 420));
        fixture.move(300, 200);
        fixture.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture, 10000));
        QTest::qWait(300);
        const QPoint fixtureOrigin = fixture.mapToGlobal(QPoint(0, 0));

        QTemporaryDir root;
        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess kavelo(dirs, {QStringLiteral("--show")});
        QVERIFY(kavelo.start());
        // The toolbar is up once the program has registered its shortcut.
        QVERIFY(waitUntil([] { return !visibleWindowsNamed(QStringLiteral("^Kavelo$")).isEmpty(); }, 10000));
        QVERIFY(historyFiles(dirs.dataDirectory).isEmpty());

        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+a")}));
        // The overlay covers the screen once the capture is frozen.
        QVERIFY(waitUntil([] { return !visibleWindowsNamed(QStringLiteral("选择截图区域")).isEmpty(); }, 10000));
        QTest::qWait(300);

        const QPoint from = fixtureOrigin + QPoint(37, 41);
        const QPoint to = fixtureOrigin + QPoint(37 + 301, 41 + 187);
        QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())}));
        QVERIFY(xdo({QStringLiteral("mousedown"), QStringLiteral("1")}));
        // The drag goes in quarters with pauses, so the overlay can see movement and not one jump.
        // With an offset of (301, 187) the first stop is (75, 47) from the start, rounded, and the
        // last is exactly the end point.
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QVERIFY(xdo({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
            QTest::qWait(30);
        }
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(waitUntil([] { return !visibleWindowsNamed(QStringLiteral("标注截图")).isEmpty(); }, 10000));
        QTest::qWait(300);

        QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("ctrl+c")}));
        QVERIFY(waitUntil([] { return visibleWindowsNamed(QStringLiteral("标注截图")).isEmpty(); }, 10000));

        QImage copied;
        QVERIFY(waitUntil([&] { return !(copied = clipboardPng()).isNull(); }, 5000));
        // QImage equality also compares the format, and the decoded PNG may have another one than
        // the pattern.
        copied = copied.convertToFormat(QImage::Format_RGB32);
        // The overlay may count the far corner in or out; the pixels must match exactly either way.
        QVERIFY2(qAbs(copied.width() - 301) <= 1 && qAbs(copied.height() - 187) <= 1,
                 qPrintable(QStringLiteral("copied %1 x %2").arg(copied.width()).arg(copied.height())));
        // The crop takes the copied size, so the tolerance covers the far corner alone; the near
        // corner must be at (37, 41).
        QCOMPARE(copied, fixture.pattern.copy(QRect(QPoint(37, 41), copied.size())));

        QVERIFY(waitUntil([&] { return historyFiles(dirs.dataDirectory).size() == 1; }, 5000));
        const QString saved = QDir(dirs.dataDirectory).filePath(QStringLiteral("history/") + historyFiles(dirs.dataDirectory).first());
        QImage stored;
        // A listed file may still be being written, so loading is retried until it decodes.
        QVERIFY(waitUntil([&] { return !(stored = QImage(saved)).isNull(); }, 5000));
        QCOMPARE(stored.convertToFormat(QImage::Format_RGB32), copied);
        QVERIFY(kavelo.isRunning());
    }
};

QTEST_MAIN(CaptureToClipboardTest)
#include "tst_capture_to_clipboard.moc"
