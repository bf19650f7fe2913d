/*
 * Feeds fixed rectangles and points to the geometry functions of the recording window and compares
 * the exact pixels they return. Qt Test calls a function ending in _data first, then runs the
 * function of the same name once per row; QFETCH there reads the columns by name, so name and type
 * must match addColumn. The tests share no state and need no order. Many expected values spell out
 * their sums, such as 1500 - 14 - 326, to keep gaps and sizes visible. A QRect ends at left +
 * width - 1, so 300 px from 100 end at 399, which explains odd single pixels.
 */
#include "record/recording_window_geometry.h"

#include <QPainter>
#include <QtTest>

using namespace RecordingWindowGeometry;

// The recording window's placement and decision rules, as tables.
class RecordingWindowGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handleHitTest_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("handle");
        // Region (100, 100) to (399, 299): corners, edge midpoints at (249, y) and (x, 199).
        QTest::newRow("on the top-left corner") << QPoint(100, 100) << 0;
        // The reach ends at 22 px: x = 78 still hits handle 0, while one pixel further gives -1,
        // the value for no handle.
        QTest::newRow("22 px from the corner") << QPoint(78, 100) << 0;
        QTest::newRow("23 px from the corner") << QPoint(77, 100) << -1;
        QTest::newRow("top edge handle") << QPoint(249, 90) << 1;
        // Handles count clockwise from the top-left corner, even numbers on corners and odd ones
        // on edges. This point lies 11 px right of the last column, 399.
        QTest::newRow("right edge handle") << QPoint(410, 199) << 3;
        QTest::newRow("bottom-right") << QPoint(405, 305) << 4;
        QTest::newRow("inside, far from handles") << QPoint(170, 160) << -1;
            }

    void handleHitTest()
    {
        QFETCH(QPoint, point);
        QFETCH(int, handle);
        QCOMPARE(hitTestHandle(QRect(100, 100, 300, 200), point), handle);
    }

    void tiesPickTheLowerIndex()
    {
        // In an 80 x 48 region the top-left corner (0) and the top handle (1) are 39 px apart.
        const QRect small(0, 0, 80, 48);
        const QPoint between((0 + 39) / 2, 0);
        // The two points lie on either side of the middle: x = 19 is 19 px from the corner and 20
        // from the top handle at 39, so the corner wins; x = 20 turns this round and gives 1.
        QCOMPARE(hitTestHandle(small, QPoint(19, -10)), 0);
        QCOMPARE(hitTestHandle(small, between + QPoint(1, 0)), 1);
        QCOMPARE(handleCursor(0), Qt::SizeFDiagCursor);
        QCOMPARE(handleCursor(1), Qt::SizeVerCursor);
        QCOMPARE(handleCursor(2), Qt::SizeBDiagCursor);
        QCOMPARE(handleCursor(7), Qt::SizeHorCursor);
    }

    void dragRules_data()
    {
        QTest::addColumn<int>("handle"); // -1 = move
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("move") << -1 << QPoint(10, -20) << QRect(110, 80, 300, 200);
        // A move keeps the size and stops at the border: 1920 - 300 = 1620 is the last x at which
        // the region still fits.
        QTest::newRow("move against the right edge") << -1 << QPoint(5000, 0) << QRect(1620, 100, 300, 200);
        QTest::newRow("move against the top-left") << -1 << QPoint(-500, -500) << QRect(0, 0, 300, 200);
        // A resize stops at 80 x 48 and leaves the opposite edge where it was. Here that is the
        // left edge; in the next row it is the bottom, so the top stops at 300 - 48 = 252.
        QTest::newRow("right edge past the left") << 3 << QPoint(-1000, 0) << QRect(100, 100, 80, 200);
        QTest::newRow("top edge down past the bottom") << 1 << QPoint(0, 1000) << QRect(100, 252, 300, 48);
        // Only the dragged edge is held at the border: left stops at 0 while the right edge stays
        // at 399, which makes the region 400 wide.
        QTest::newRow("left edge out of the window") << 7 << QPoint(-1000, 0) << QRect(0, 100, 400, 200);
        // The two-point form of QRect takes the last pixel inside, hence 1919 and 1079 for a
        // window of 1920 x 1080.
        QTest::newRow("bottom-right out of the window") << 4 << QPoint(5000, 5000) << QRect(QPoint(100, 100), QPoint(1919, 1079));
        QTest::newRow("top-left corner") << 0 << QPoint(-10, -20) << QRect(QPoint(90, 80), QPoint(399, 299));
    }

    void dragRules()
    {
        QFETCH(int, handle);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        const QRect start(100, 100, 300, 200);
        const QSize window(1920, 1080);
        // A negative handle selects the move. The delta applies to the rectangle at the start of
        // the drag, not to the result of an earlier step.
        QCOMPARE(handle < 0 ? movedRegion(start, delta, window) : resizedRegion(start, handle, delta, window), expected);
    }

    void panelPlacement_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("bar");
        QTest::addColumn<QPoint>("topLeft");
        // The panel is 326 x 400 and keeps 14 px from the region: 100 + 300 + 14 = 414, level with
        // the region's top.
        QTest::newRow("right of the region") << QRect(100, 100, 300, 200) << QRect() << QPoint(414, 100);
        QTest::newRow("left when the right is full") << QRect(1500, 100, 400, 300) << QRect() << QPoint(1500 - 14 - 326, 100);
        // On the right the panel would end at 1800 + 14 + 326 = 2140, on the left it would start
        // at -140, so it goes above, at y = 86.
        QTest::newRow("above when both sides are full") << QRect(200, 500, 1600, 300) << QRect() << QPoint(200, 500 - 14 - 400);
        QTest::newRow("below") << QRect(200, 100, 1600, 300) << QRect() << QPoint(200, 414);
        // Above needs 414 px and has 300; below would end at 700 + 14 + 400 = 1114, past 1080. The
        // panel then takes the window's top right corner, although it covers part of the region
        // there.
        QTest::newRow("window corner") << QRect(200, 300, 1600, 400) << QRect() << QPoint(1920 - 11 - 326, 10);
        // The bar spans x = 1500 to 1899 at the top, so it blocks the corner place as well. The
        // expected x is 1584, one more than the 1583 of the row above.
        QTest::newRow("clamped when nothing fits") << QRect(0, 0, 1920, 1080) << QRect(1500, 0, 400, 100) << QPoint(1920 - 326 - 10, 10);
        // At x = 414 the panel would overlap the bar, which starts at 420. Left and above have no
        // room, so it lands below, at 300 + 14 = 314.
        QTest::newRow("the bar pushes it on") << QRect(100, 100, 300, 200) << QRect(420, 120, 200, 60) << QPoint(100, 314);
    }

    void panelPlacement()
    {
        QFETCH(QRect, region);
        QFETCH(QRect, bar);
        QFETCH(QPoint, topLeft);
        const QRect placed = placePanel(region, QSize(326, 400), QRect(0, 0, 1920, 1080), bar);
        QCOMPARE(placed, QRect(topLeft, QSize(326, 400)));
        // A size with a zero side has no place: the result is an invalid rectangle, whatever
        // region and bar the row brings.
        QVERIFY(!placePanel(region, QSize(0, 400), QRect(0, 0, 1920, 1080), bar).isValid());
    }

    void barPlacement_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("expected");
        // The region's centre is x = 699, less half the bar's 600 px gives 399. The region ends at
        // row 399 and the bar starts at 412, which leaves 12 free rows.
        QTest::newRow("below, centred") << QRect(400, 100, 600, 300) << QRect(399, 100 + 300 - 1 + 13, 600, 58);
        // Below, the bar would start at 1072 and run past 1080, so it goes above with the same 12
        // px gap, at y = 430.
        QTest::newRow("above when the bottom is full") << QRect(400, 500, 600, 560) << QRect(399, 500 - 58 - 12, 600, 58);
        QTest::newRow("inside along the bottom of a full screen") << QRect(0, 0, 1920, 1080) << QRect(659, 1079 - 58 - 12, 600, 58);
        // Centring would give 99 - 300 = -201, so the left limit of 8 decides.
        QTest::newRow("kept 8 px from the left") << QRect(0, 100, 200, 200) << QRect(8, 312, 600, 58);
    }

    void barPlacement()
    {
        QFETCH(QRect, region);
        QFETCH(QRect, expected);
        QCOMPARE(placeAnnotationBar(region, QSize(600, 58), QSize(1920, 1080)), expected);
        // QSize() is -1 x -1, a bar without a size; the answer is an all-zero rectangle instead of
        // a position.
        QCOMPARE(placeAnnotationBar(region, QSize(), QSize(1920, 1080)), QRect(0, 0, 0, 0));
    }

    void pickerPlacement_data()
    {
        QTest::addColumn<QRect>("button");
        QTest::addColumn<QPoint>("topLeft");
        // 500 + 16 is the middle of the button and 130 half the picker's width. The button ends at
        // row 129, so y = 137 leaves 7 free rows, the same gap as above the button in the next
        // row.
        QTest::newRow("below the button") << QRect(500, 100, 32, 30) << QPoint(500 + 16 - 130, 100 + 29 + 8);
        QTest::newRow("above when no room below") << QRect(500, 900, 32, 30) << QPoint(500 + 16 - 130, 900 - 300 - 7);
        // Centring would give x = -104 here and 1786 in the next row, where the picker would end
        // past 1920. Both are held 8 px inside the window.
        QTest::newRow("clamped at the left") << QRect(10, 100, 32, 30) << QPoint(8, 137);
        QTest::newRow("clamped at the right") << QRect(1900, 100, 32, 30) << QPoint(1920 - 260 - 8, 137);
    }

    void pickerPlacement()
    {
        QFETCH(QRect, button);
        QFETCH(QPoint, topLeft);
        QCOMPARE(placeColorPicker(button, QSize(260, 300), QSize(1920, 1080)), topLeft);
    }

    void ownLookInAGrab_data()
    {
        QTest::addColumn<QString>("grab");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("shown");
        QTest::newRow("card on screen") << "card" << 1 << true;
        QTest::newRow("card on screen, grab at twice the size") << "card" << 2 << true;
        QTest::newRow("screen below without it") << "plain" << 1 << false;
        QTest::newRow("another picture there") << "other" << 1 << false;
        QTest::newRow("thin frame on screen") << "frame" << 1 << true;
        QTest::newRow("screen below without the frame") << "plain frame" << 1 << false;
    }

    // Our old look (a card, a thin frame) is recognised in a grab that still shows it, at any
    // grab scale, by its opaque pixels; a card's rounded, shadowed edge does not count.
    void ownLookInAGrab()
    {
        QFETCH(QString, grab);
        QFETCH(int, scale);
        QFETCH(bool, shown);
        const QRect screen(100, 50, 400, 300);
        // This matches "plain frame" too: the look searched for is then the frame, while the grab
        // shows none.
        const bool frame = grab.contains(QLatin1String("frame"));
        // The look lies over the region, partly outside the grabbed screen.
        const QRect area = frame ? QRect(120, 70, 300, 200) : QRect(300, 60, 240, 80);
        QImage look(area.size(), QImage::Format_ARGB32_Premultiplied);
        look.fill(Qt::transparent);
        {
            // The block ends this painter before the look is drawn or sampled below.
            QPainter painter(&look);
            if (frame) {
                painter.setPen(QPen(QColor(59, 130, 246), 2));
                // A 2 px pen straddles the line it draws, so the inset keeps the outer half of the
                // frame inside the image.
                painter.drawRect(look.rect().adjusted(1, 1, -2, -2));
            } else {
                painter.fillRect(QRect(8, 8, 104, 64), QColor(27, 39, 56));
                painter.fillRect(20, 30, 60, 8, QColor(234, 241, 251));
            }
        }
        // The grab has the scaled size, while the drawing below stays in logical coordinates. The
        // card's offset (200, 10) lands at (400, 20) in a grab of 800 x 600.
        QImage image(screen.size() * scale, QImage::Format_RGB32);
        image.fill(QColor(208, 144, 64));
        QPainter painter(&image);
        painter.scale(scale, scale);
        // Both "plain" grabs draw nothing and keep the background. "other" paints a single colour
        // over the place where the card's opaque part would be.
        if (grab == QLatin1String("card") || grab == QLatin1String("frame"))
            painter.drawImage(area.topLeft() - screen.topLeft(), look);
        else if (grab == QLatin1String("other"))
            painter.fillRect(QRect(area.topLeft() - screen.topLeft(), QSize(120, 80)), QColor(40, 160, 80));
        painter.end();
        const LookSamples samples(look, area, area);
        // Makes sure there are pixels to compare, so that the answer below does not come from an
        // empty set.
        QVERIFY(!samples.isEmpty());
        QCOMPARE(samples.shownIn(image, screen), shown);
    }

    void maskRules()
    {
        const QRect r(100, 100, 300, 200);
        const QRegion adjusting = baseMask(r, Phase::Adjusting, false);
        QVERIFY(adjusting.contains(r.center()));
        // The corner handles reach 7 px beyond the region, their antialiased rim one more.
        QCOMPARE(adjusting, QRegion(r.adjusted(-8, -8, 8, 8)));
        QVERIFY(!adjusting.contains(r.topLeft() - QPoint(20, 20)));
        for (Phase phase : {Phase::Starting, Phase::Recording, Phase::Paused, Phase::Stopping}) {
            const QRegion ring = baseMask(r, phase, false);
            // While a recording runs without annotating, the region's own pixels stay out of the
            // mask. It begins at the first pixel outside and, at the top-left corner, reaches 18
            // px out but not 19.
            QVERIFY(!ring.intersects(QRegion(r)));
            QVERIFY(ring.contains(r.topLeft() - QPoint(18, 18)));
            QVERIFY(!ring.contains(r.topLeft() - QPoint(19, 19)));
            QVERIFY(ring.contains(r.bottomRight() + QPoint(1, 1)));
        }
        // Annotating: the region under the canvas and the running frame 8 px around it, its rim one more.
        const QRegion annotating = baseMask(r, Phase::Recording, true);
        QVERIFY(annotating.contains(QRegion(r.adjusted(-9, -9, 9, 9)).boundingRect()));
        // With the canvas the mask is narrower outside: 11 px from the corner is already out,
        // where the ring above still holds 18.
        QVERIFY(!annotating.contains(r.topLeft() - QPoint(11, 11)));
    }

    void frameIntervals()
    {
        // 1000 / fps rounded to the nearest millisecond: 66.67 gives 67 and 33.33 gives 33.
        QCOMPARE(frameIntervalMs(15), 67);
        QCOMPARE(frameIntervalMs(24), 42);
        QCOMPARE(frameIntervalMs(30), 33);
        QCOMPARE(frameIntervalMs(60), 17);
    }

    void captureRect_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("expected");
        // The scale is image size over source size, here 1920 / 960 = 2, so the odd 81 x 49
        // becomes an even 162 x 98 and loses nothing.
        QTest::newRow("twice the logical size") << QRect(10, 20, 81, 49) << QRect(0, 0, 960, 540) << QSize(1920, 1080)
                                                << QRect(20, 40, 162, 98);
        // At scale 1 the odd sizes remain, so each side drops one pixel: 81 x 49 becomes 80 x 48.
        QTest::newRow("logical size, odd size trimmed") << QRect(10, 20, 81, 49) << QRect(0, 0, 960, 540) << QSize(960, 540)
                                                        << QRect(10, 20, 80, 48);
        // The region is in desktop coordinates; the source's origin is taken off first, 1930 -
        // 1920 = 10.
        QTest::newRow("screen offset") << QRect(1930, 10, 100, 60) << QRect(1920, 0, 1280, 1024) << QSize(1280, 1024)
                                       << QRect(10, 10, 100, 60);
        QTest::newRow("an area image") << QRect(100, 100, 300, 200) << QRect(100, 100, 300, 200) << QSize(600, 400)
                                       << QRect(0, 0, 600, 400);
        // The source ends at 960 x 540, so 60 columns and 40 rows of the region are left.
        QTest::newRow("partly outside is clipped") << QRect(900, 500, 100, 100) << QRect(0, 0, 960, 540) << QSize(960, 540)
                                                   << QRect(900, 500, 60, 40);
        QTest::newRow("entirely outside") << QRect(1000, 600, 100, 100) << QRect(0, 0, 960, 540) << QSize(960, 540) << QRect();
        QTest::newRow("no image") << QRect(10, 10, 100, 100) << QRect(0, 0, 960, 540) << QSize() << QRect();
    }

    void captureRect()
    {
        QFETCH(QRect, region);
        QFETCH(QRect, source);
        QFETCH(QSize, image);
        QFETCH(QRect, expected);
        QCOMPARE(captureRectInImage(region, source, image), expected);
    }

    void elapsed()
    {
        QCOMPARE(elapsedText(0), QStringLiteral("00:00:00"));
        // The argument is in microseconds and part seconds are cut off, not rounded: one
        // microsecond short of a minute still shows 59.
        QCOMPARE(elapsedText(59999999), QStringLiteral("00:00:59"));
        // 3725 s are 1 h, 2 min and 5 s. In microseconds this no longer fits a signed 32-bit
        // integer.
        QCOMPARE(elapsedText(3725000000LL), QStringLiteral("01:02:05"));
    }
};

QTEST_MAIN(RecordingWindowGeometryTest)
#include "tst_recording_window_geometry.moc"
