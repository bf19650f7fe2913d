/*
 * Drives a real result window through the X server: xdotool draws a stroke on a 60000-row white
 * page, then the test looks for it in the annotation list, on the grabbed screen, by clicking it
 * and in the copied image. Page coordinates are the common reference, turned into screen positions
 * through the window's zoom and the canvas's current scroll position. Each step builds on the one
 * before, so the stroke must exist before it can be selected or copied.
 */
#include "scroll/long_result_window.h"

#include "annotate/annotation_canvas.h"
#include "scroll/long_result_canvas.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

bool xdo(QStringList const& arguments)
{
    return runXdotool(arguments);
}

QString coordinate(double value)
{
    return QString::number(std::lround(value));
}

// Thresholds leave room for blended shades, yet white fails because its green and blue are 255.
bool isStrokeRed(QColor color)
{
    return color.red() > 200 && color.green() < 110 && color.blue() < 110;
}

}

// A stitched page is far taller than an X11 window may be (32767 px): the canvas must stay a
// non-native widget and still draw, hit-test and export annotations deep down the page.
class TestLongResultX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        useSettingsDirectory(settingsDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void strokeDeepDownIsDrawnHitAndCopied()
    {
        QImage page(1920, 60000, QImage::Format_RGB32);
        page.fill(Qt::white);
        int exports = 0;
        auto* window = new LongResultWindow(page, QGuiApplication::primaryScreen(), settingsDir.path(),
                                            [&exports](QPixmap const&) { ++exports; }, QString());
        // At 4 bytes a pixel the page takes about 461 MB; this drops the test's own reference to
        // it.
        page = QImage();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        AnnotationCanvas* canvas = window->canvas()->annotationCanvas;
        auto* area = window->findChild<QScrollArea*>(QStringLiteral("longResultScrollArea"));

        // Fitted to the window's width, the canvas is far taller than any X11 window.
        const double zoom = window->zoom();
        QCOMPARE(zoom, LongResultGeometry::fitZoom(window->width(), 1920));
        QVERIFY(canvas->height() > 40000);
        // internalWinId() only reports an existing native window, whereas winId() would create one
        // and spoil the check.
        QCOMPARE(canvas->internalWinId(), WId(0));
        QCOMPARE(window->canvas()->internalWinId(), WId(0));

        // A canvas above 40000 px for 60000 rows means a zoom above 2/3, so this row lies beyond
        // 33333 px, past the 32767 limit.
        const int row = 50000;
        area->verticalScrollBar()->setValue(int(row * zoom) - area->viewport()->height() / 2);
        QCoreApplication::processEvents();
        window->findChild<QAction*>(QStringLiteral("longTool2"))->trigger();
        // Maps at the moment of the call, so a point taken before the view scrolls is stale
        // afterwards.
        auto global = [&](double x, double y) { return canvas->mapToGlobal(QPointF(x * zoom, y * zoom)); };

        const QPointF from = global(400, row), to = global(1400, row);
        QVERIFY(xdo({"mousemove", coordinate(from.x()), coordinate(from.y())}));
        QVERIFY(xdo({"mousedown", "1"}));
        for (int step = 1; step <= 10; ++step) {
            const QPointF at = from + (to - from) * step / 10.0;
            QVERIFY(xdo({"mousemove", coordinate(at.x()), coordinate(at.y())}));
        }
        QVERIFY(xdo({"mouseup", "1"}));
        QVERIFY(waitUntil([&] { return canvas->items.size() == 1; }));
        const Annotation stroke = canvas->items.first();
        // The tolerance is two screen pixels expressed in page rows: at a zoom of 0.7, about 2.9
        // rows.
        QVERIFY2(std::abs(stroke.p1.y() - row) < 2 / zoom && std::abs(stroke.p2.y() - row) < 2 / zoom,
                 qPrintable(QStringLiteral("stroke at rows %1 to %2").arg(stroke.p1.y()).arg(stroke.p2.y())));

        // Drawn where it was made: on the screen under the pointer's path.
        const QPointF middle = global(900, row);
        QVERIFY(waitUntil([&] {
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return isStrokeRed(screen.pixelColor(middle.toPoint()));
        }));

        // Hit: the select tool picks it up there (the options bar closes, so the view moves up).
        window->findChild<QAction*>(QStringLiteral("longTool6"))->trigger();
        QCoreApplication::processEvents();
        const QPointF onStroke = global(900, row);
        QVERIFY(xdo({"mousemove", coordinate(onStroke.x()), coordinate(onStroke.y()), "click", "1"}));
        QVERIFY(waitUntil([&] { return canvas->selectedIndex == 0; }));

        // xdotool sends the key to whichever window has the focus, so the window must be active
        // first.
        window->activateWindow();
        QVERIFY(waitUntil([&] { return QApplication::activeWindow() == window; }));
        QVERIFY(xdo({"key", "ctrl+c"}));
        QVERIFY(waitUntil([&] { return exports == 1; }));
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(1920, 60000));
        for (int x : {500, 900, 1300})
            QVERIFY2(isStrokeRed(copied.pixelColor(x, row)), qPrintable(QString::number(x)));
        // The last row is where the stroke would land if screen coordinates were exported as page
        // ones (35000 at a zoom of 0.7); this needs a zoom other than 1.
        for (int y : {row - 40, row + 40, int(row * zoom)})
            QCOMPARE(copied.pixelColor(900, y), QColor(Qt::white));
        delete window;
    }

private:
    QTemporaryDir settingsDir;
};

QTEST_MAIN(TestLongResultX11)
#include "tst_long_result_x11.moc"
