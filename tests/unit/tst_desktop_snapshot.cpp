// Desktop snapshots over the offscreen platform's multi-screen layout, with injected grabs.
#include "app/kavelo_i18n.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_types.h"
#include "platform/screen_grabber.h"
#include "support/test_support.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryFile>
#include <QTest>

namespace {

// Sizes in device pixels. Qt keeps each screen's native top-left as its logical top-left and
// divides the size by the ratio, so the logical layout is:
//   two      (-1000, -300) 800 x 600   ratio 2    left of and above the others, with a gap
//   one      (0, 0)        1000 x 800  ratio 1
//   onefive  (1000, 0)     1001 x 601  ratio 1.5  odd logical size
// The last two exist only for the pixel limit: 150,000,000 and 150,000,001 device pixels.
constexpr char kScreens[] = R"({"screens":[
 {"name":"one","x":0,"y":0,"width":1000,"height":800,"logicalDpi":96,"logicalBaseDpi":96},
 {"name":"onefive","x":1000,"y":0,"width":1502,"height":901,"logicalDpi":144,"logicalBaseDpi":96},
 {"name":"two","x":-1000,"y":-300,"width":1600,"height":1200,"logicalDpi":192,"logicalBaseDpi":96},
 {"name":"limit","x":0,"y":200000,"width":150000000,"height":1,"logicalDpi":96,"logicalBaseDpi":96},
 {"name":"overlimit","x":0,"y":300000,"width":150000001,"height":1,"logicalDpi":96,"logicalBaseDpi":96}
]})";

// Returns null for an unknown name, and the callers do not check, so the names must match those in
// kScreens.
QScreen* screenNamed(QString const& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// Keeps the order of the names, which matters: the snapshot's screen is expected to be the first
// in the list, and grabs are made in list order.
QList<QScreen*> screensNamed(QStringList const& names)
{
    QList<QScreen*> screens;
    for (QString const& name : names)
        screens.append(screenNamed(name));
    return screens;
}

// What the system grab of each screen returns: its native size, one colour per screen.
QSize nativeSize(QString const& name)
{
    if (name == QLatin1String("one"))
        return {1000, 800};
    if (name == QLatin1String("onefive"))
        return {1502, 901};
    // Any other name gets the size of "two", including the two limit screens, whose tests never
    // use a grab of that size.
    return {1600, 1200};
}

QColor colourOf(QString const& name)
{
    if (name == QLatin1String("one"))
        return QColor(200, 30, 30);
    if (name == QLatin1String("onefive"))
        return QColor(30, 200, 30);
    return QColor(30, 30, 200);
}

// The pixmap has the native size and a device pixel ratio of 1, so scaling it to the canvas is
// left to captureDesktop.
QPixmap solidGrab(QScreen* screen)
{
    QPixmap pixmap(nativeSize(screen->name()));
    pixmap.fill(colourOf(screen->name()));
    return pixmap;
}

// Neighbouring pixels differ, so a shift or any blending shows up. Red repeats every 251 columns
// and green every 241 rows, while blue tells the repeats apart: (300, 250) gives red 49, green 9
// and blue 7 + 13 = 20.
QRgb patternAt(int x, int y)
{
    return qRgb(x % 251, y % 241, (x / 251 * 7 + y / 241 * 13) % 256);
}

QPixmap patternGrab(QScreen* screen)
{
    QImage image(nativeSize(screen->name()), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, patternAt(x, y));
    return QPixmap::fromImage(image);
}

}

// Qt Test runs the slots in the order declared, so the layout check comes first. If it fails, the
// numbers expected by the later tests that use these screens do not hold either.
class TestDesktopSnapshot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutIsAsConfigured();
    void composesScreensPixelExact_data();
    void composesScreensPixelExact();
    void stretchesLowerRatioWithoutSmoothing();
    void canvasSizeRule_data();
    void canvasSizeRule();
    void refusesOverLimitBeforeAllocating();
    void acceptsExactlyTheLimit();
    void emptyListFails();
    void failedGrabDropsTheWholeSnapshot();
    void nativeRectangles_data();
    void nativeRectangles();
    void screenMappingsFollowScreens();
};

void TestDesktopSnapshot::layoutIsAsConfigured()
{
    QCOMPARE(screenNamed("one")->geometry(), QRect(0, 0, 1000, 800));
    // 1502 / 1.5 is 1001.33 and 901 / 1.5 is 600.67, which round to 1001 and 601. Scaling back up
    // therefore does not give the native size again, and the composing rows below depend on that.
    QCOMPARE(screenNamed("onefive")->geometry(), QRect(1000, 0, 1001, 601));
    QCOMPARE(screenNamed("onefive")->devicePixelRatio(), 1.5);
    QCOMPARE(screenNamed("two")->geometry(), QRect(-1000, -300, 800, 600));
    QCOMPARE(screenNamed("two")->devicePixelRatio(), 2.0);
}

// The canvas is the bounding rectangle of the screens times the highest ratio among them, and each
// target is that screen's logical rectangle, moved to the canvas origin and scaled the same way.
void TestDesktopSnapshot::composesScreensPixelExact_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("canvas");
    // Expected placement of each screen, in the order of `names`.
    QTest::addColumn<QList<QRect>>("targets");

    QTest::newRow("ratio 1 alone") << QStringList {"one"} << QRect(0, 0, 1000, 800) << QSize(1000, 800)
                                   << QList<QRect> {{0, 0, 1000, 800}};
    // 601 x 1.5 is 901.5 and rounds to 902, so the 901 rows of the grab are stretched by one to
    // fill the target.
    QTest::newRow("ratio 1.5, odd size rounds half away from zero")
        << QStringList {"onefive"} << QRect(1000, 0, 1001, 601) << QSize(1502, 902) << QList<QRect> {{0, 0, 1502, 902}};
    // The scale is 1.5, so "one" grows from 1000 x 800 to 1500 x 1200 and "onefive" starts at
    // 1500. The total width is 2001 x 1.5 = 3001.5, rounded to 3002, which is also 1500 + 1502.
    QTest::newRow("ratios 1 and 1.5 side by side, different heights")
        << QStringList {"one", "onefive"} << QRect(0, 0, 2001, 800) << QSize(3002, 1200)
        << QList<QRect> {{0, 0, 1500, 1200}, {1500, 0, 1502, 902}};
    // The origin is (-1000, -300) and the scale 2, so "one" at (0, 0) lands on (2000, 600). "two"
    // ends at x 1600, which leaves canvas columns 1600 to 1999 with no screen.
    QTest::newRow("all three: negative origin, gap, scale 2")
        << QStringList {"two", "one", "onefive"} << QRect(-1000, -300, 3001, 1100) << QSize(6002, 2200)
        << QList<QRect> {{0, 0, 1600, 1200}, {2000, 600, 2000, 1600}, {4000, 600, 2002, 1202}};
}

void TestDesktopSnapshot::composesScreensPixelExact()
{
    QFETCH(QStringList, names);
    QFETCH(QRect, geometry);
    QFETCH(QSize, canvas);
    QFETCH(QList<QRect>, targets);

    const QList<QScreen*> screens = screensNamed(names);
    const DesktopSnapshot snapshot = captureDesktop(screens, solidGrab);
    QVERIFY2(snapshot.error.isEmpty(), qPrintable(snapshot.error));
    QCOMPARE(snapshot.geometry, geometry);
    // The first screen asked for, not the leftmost: the side by side row and the row with all
    // three start at different screens.
    QCOMPARE(snapshot.screen, screens.first());
    QCOMPARE(snapshot.pixmap.size(), canvas);
    // The pixmap counts in device pixels. A ratio other than 1 would make Qt draw it at a
    // different size.
    QCOMPARE(snapshot.pixmap.devicePixelRatio(), 1.0);

    QImage expected(canvas, QImage::Format_RGB32);
    // Parts of the canvas that no screen covers must come out black, so the expected image starts
    // that way.
    expected.fill(Qt::black);
    QPainter painter(&expected);
    for (int i = 0; i < names.size(); ++i)
        painter.fillRect(targets[i], colourOf(names[i]));
    painter.end();
    QCOMPARE(snapshot.pixmap.toImage().convertToFormat(QImage::Format_RGB32), expected);
}

void TestDesktopSnapshot::stretchesLowerRatioWithoutSmoothing()
{
    // "two" sets the scale to 2: its own grab is copied 1:1, "one" is doubled pixel by pixel.
    const DesktopSnapshot snapshot = captureDesktop(screensNamed({"two", "one"}), patternGrab);
    // Together the two screens span 2000 x 1100 logical pixels, from (-1000, -300) to the bottom
    // right of "one".
    QCOMPARE(snapshot.pixmap.size(), QSize(4000, 2200));
    QImage expected(4000, 2200, QImage::Format_RGB32);
    expected.fill(Qt::black);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1600; ++x)
            expected.setPixel(x, y, patternAt(x, y));
    // The integer division gives a 2 x 2 block for each source pixel, which is what an unsmoothed
    // doubling must produce. Blended edges would differ from the pattern.
    for (int y = 0; y < 1600; ++y)
        for (int x = 0; x < 2000; ++x)
            expected.setPixel(2000 + x, 600 + y, patternAt(x / 2, y / 2));
    QCOMPARE(snapshot.pixmap.toImage().convertToFormat(QImage::Format_RGB32), expected);
}

void TestDesktopSnapshot::canvasSizeRule_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("size");

    // Both sides fall on a half: 1501.5 becomes 1502 and 4.5 becomes 5. Rounding halves to even
    // would give 4 for the height.
    QTest::newRow("1.5 rounds half away from zero") << QRect(0, 0, 1001, 3) << 1.5 << QSize(1502, 5);
    QTest::newRow("exactly the limit") << QRect(0, 0, 15000, 10000) << 1.0 << QSize(15000, 10000);
    // The limit applies after scaling: 7500 x 5000 is far below it, but at scale 2 it is 15000 x
    // 10000, exactly 150,000,000.
    QTest::newRow("limit reached by scaling") << QRect(-5000, 0, 7500, 5000) << 2.0 << QSize(15000, 10000);
    QTest::newRow("one pixel over") << QRect(0, 0, 150000001, 1) << 1.0 << QSize();
    QTest::newRow("over by a row") << QRect(0, 0, 15000, 10001) << 1.0 << QSize();
    // Each side fits in an int but the product, 4 x 10^18, does not. A 32-bit product could wrap
    // round to a small number and pass the limit.
    QTest::newRow("overflowing product") << QRect(0, 0, 2000000000, 2000000000) << 1.0 << QSize();
    QTest::newRow("empty") << QRect(0, 0, 0, 100) << 1.0 << QSize();
}

void TestDesktopSnapshot::canvasSizeRule()
{
    QFETCH(QRect, geometry);
    QFETCH(double, scale);
    QFETCH(QSize, size);
    // Refusal is the default QSize, which is invalid (-1 x -1), so a result of 0 x 0 would fail
    // here.
    QCOMPARE(snapshotCanvasSize(geometry, scale), size);
}

void TestDesktopSnapshot::refusesOverLimitBeforeAllocating()
{
    int grabs = 0;
    const DesktopSnapshot snapshot = captureDesktop(screensNamed({"overlimit"}), [&grabs](QScreen* screen) {
        ++grabs;
        return solidGrab(screen);
    });
    QVERIFY(snapshot.pixmap.isNull());
    QCOMPARE(snapshot.error, KaveloI18n::tr("Capture", "桌面图像尺寸过大或显示器范围无效。"));
    // The geometry and the screen are filled in even when the size is refused; only the pixmap
    // stays null.
    QCOMPARE(snapshot.geometry, QRect(0, 300000, 150000001, 1));
    QCOMPARE(snapshot.screen, screenNamed("overlimit"));
    // The size is checked before any screen is read, so a refused layout costs no grab.
    QCOMPARE(grabs, 0);
}

void TestDesktopSnapshot::acceptsExactlyTheLimit()
{
    // A single row of 150,000,000 pixels passes the limit; whether the pixmap can then be made
    // or not, the refusal message must not come.
    int grabs = 0;
    const DesktopSnapshot snapshot = captureDesktop(screensNamed({"limit"}), [&grabs](QScreen*) {
        ++grabs;
        return QPixmap();
    });
    QVERIFY(snapshot.pixmap.isNull());
    // The outcome depends on whether this machine can make so large a pixmap. If it can, the null
    // grab above ends the capture with the second message.
    const QStringList acceptedOutcomes {
        KaveloI18n::tr("Capture", "无法分配桌面截图所需内存。"),
        KaveloI18n::tr("Capture", "无法读取显示器 %1 的图像，请确认该显示器仍已连接。").arg("limit"),
    };
    QVERIFY2(acceptedOutcomes.contains(snapshot.error), qPrintable(snapshot.error));
    // The canvas is made before the first grab, so a failed allocation means no grabs and a failed
    // read means exactly one.
    QCOMPARE(grabs, snapshot.error == acceptedOutcomes[0] ? 0 : 1);
}

void TestDesktopSnapshot::emptyListFails()
{
    int grabs = 0;
    const DesktopSnapshot snapshot = captureDesktop({}, [&grabs](QScreen*) {
        ++grabs;
        return QPixmap();
    });
    QVERIFY(snapshot.pixmap.isNull());
    // With no screen there is nothing to describe, so the geometry and the screen stay null too,
    // unlike in the over-limit case.
    QVERIFY(snapshot.geometry.isNull());
    QCOMPARE(snapshot.screen, nullptr);
    QCOMPARE(snapshot.error, KaveloI18n::tr("Capture", "没有可用的显示器。"));
    QCOMPARE(grabs, 0);
}

void TestDesktopSnapshot::failedGrabDropsTheWholeSnapshot()
{
    QStringList grabbed;
    const DesktopSnapshot snapshot = captureDesktop(screensNamed({"one", "two", "onefive"}), [&grabbed](QScreen* screen) {
        grabbed.append(screen->name());
        return screen->name() == QLatin1String("two") ? QPixmap() : solidGrab(screen);
    });
    QVERIFY(snapshot.pixmap.isNull());
    QCOMPARE(snapshot.error, KaveloI18n::tr("Capture", "无法读取显示器 %1 的图像，请确认该显示器仍已连接。").arg("two"));
    // Capture stops at the first failed grab: "onefive" is never read, and the good grab of "one"
    // is dropped because a partly filled desktop is not returned.
    QCOMPARE(grabbed, QStringList({"one", "two"}));
}

// A null area asks for the whole screen. The screen's origin is already native and is not
// multiplied; only sizes and offsets within the screen are scaled by the ratio.
void TestDesktopSnapshot::nativeRectangles_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("native");

    QTest::newRow("whole screen at 2") << QRect(0, 0, 960, 540) << 2.0 << QRect() << QRect(0, 0, 1920, 1080);
    QTest::newRow("second screen keeps its native origin") << QRect(1920, 0, 1280, 720) << 1.5 << QRect()
                                                           << QRect(1920, 0, 1920, 1080);
    QTest::newRow("area at 2") << QRect(0, 0, 960, 540) << 2.0 << QRect(10, 20, 100, 50) << QRect(20, 40, 200, 100);
    // The offset of (10, 10) within the screen becomes (15, 15) and is added to the unscaled 1920,
    // giving 1935. The width of 11 x 1.5 = 16.5 rounds up to 17.
    QTest::newRow("area on an offset screen") << QRect(1920, 0, 1280, 720) << 1.5 << QRect(1930, 10, 11, 10)
                                              << QRect(1935, 15, 17, 15);
    // Clipping comes before scaling: 60 x 40 logical pixels remain of the 100 x 100 asked for, and
    // at ratio 2 they become 120 x 80.
    QTest::newRow("area clipped to the screen") << QRect(0, 0, 960, 540) << 2.0 << QRect(900, 500, 100, 100)
                                                << QRect(1800, 1000, 120, 80);
    QTest::newRow("area off the screen") << QRect(0, 0, 960, 540) << 2.0 << QRect(2000, 0, 10, 10) << QRect();
}

void TestDesktopSnapshot::nativeRectangles()
{
    QFETCH(QRect, screen);
    QFETCH(double, ratio);
    QFETCH(QRect, area);
    QFETCH(QRect, native);
    const QRect result = nativeAreaOnScreen(screen, ratio, area);
    // A null expectation stands for no overlap. Only emptiness is checked then, since an empty
    // rectangle may carry any position.
    if (native.isNull())
        QVERIFY(result.isEmpty());
    else
        QCOMPARE(result, native);
}

// Mappings must come in the order of QGuiApplication::screens(), because they are matched by index
// here.
void TestDesktopSnapshot::screenMappingsFollowScreens()
{
    const QList<ScreenMapping> mappings = screenMappings();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QCOMPARE(mappings.size(), screens.size());
    for (int i = 0; i < screens.size(); ++i) {
        QCOMPARE(mappings[i].logicalGeometry, screens[i]->geometry());
        // The size is doubled back to native pixels, but the negative origin stays as it is.
        if (screens[i]->name() == QLatin1String("two"))
            QCOMPARE(mappings[i].nativeGeometry, QRect(-1000, -300, 1600, 1200));
        if (screens[i]->name() == QLatin1String("one"))
            QCOMPARE(mappings[i].nativeGeometry, QRect(0, 0, 1000, 800));
    }
}

// Written out in place of QTEST_MAIN because the screen layout must be on disk and named in the
// environment before QApplication loads the platform plugin. The file object is declared before
// the application, so the file is removed only after the application is gone.
int main(int argc, char* argv[])
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-screens-XXXXXX.json"));
    // The flush is needed because the file stays open here while the plugin reads it by name;
    // unwritten data would leave it with a cut-off layout. On failure the program ends with 2
    // before any test runs.
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    setTestLanguage(QStringLiteral("zh_CN"));
    TestDesktopSnapshot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_snapshot.moc"
