/*
 * Checks the arithmetic that ties a selected region in editor coordinates to image pixels, to its
 * eight drag handles and to the panels placed around it. Most checks come in pairs: a `_data` slot
 * fills a table and Qt Test runs the slot of the same name once per row, so the `QFETCH` names and
 * types must match the columns. The slots keep no state between them; each passes its own
 * rectangles and sizes and compares plain values. Expected positions are often left as sums, so
 * that the gaps and panel sizes behind them stay readable.
 */
#include "annotate/editor_frame.h"

#include <QtTest>

using namespace EditorFrame;

class EditorFrameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cropFollowsScaleAndStaysInImage_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("editor");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("ratio 1") << QSize(1920, 1080) << QSize(1920, 1080) << QRect(10, 20, 300, 200) << QRect(10, 20, 300, 200);
        // Position and size both scale: 10, 20 becomes 20, 40 and 300 x 200 becomes 600 x 400.
        QTest::newRow("ratio 2") << QSize(3840, 2160) << QSize(1920, 1080) << QRect(10, 20, 300, 200) << QRect(20, 40, 600, 400);
        // 1.5 × 3 = 4.5 and 1.5 × 41 = 61.5 round away from zero.
        QTest::newRow("ratio 1.5 halves") << QSize(2880, 1620) << QSize(1920, 1080) << QRect(3, 3, 41, 41) << QRect(5, 5, 62, 62);
        // 1879 and 1049 scale to 2818.5 and 1573.5, rounded to 2819 and 1574. The size rounds to
        // 62 x 47, which would end at 2881 and 1621, one pixel outside the image, so it is cut to
        // 61 x 46.
        QTest::newRow("far edge clipped") << QSize(2880, 1620) << QSize(1920, 1080) << QRect(1879, 1049, 41, 31) << QRect(2819, 1574, 61, 46);
        // Here the horizontal ratio is 1 and the vertical one 2, so a single shared ratio would
        // fail this row.
        QTest::newRow("axes differ") << QSize(1920, 2160) << QSize(1920, 1080) << QRect(10, 20, 300, 200) << QRect(10, 40, 300, 400);
    }
    void cropFollowsScaleAndStaysInImage()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, editor);
        QFETCH(QRect, region);
        QFETCH(QRect, expected);
        QCOMPARE(crop(region, imageScale(image, editor), image), expected);
    }

    // The offset is how far the crop's top-left corner moves in image pixels when the region
    // changes.
    void cropOffsetUsesUnclippedCorners_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("before");
        QTest::addColumn<QRect>("after");
        QTest::addColumn<QPoint>("offset");
        QTest::newRow("moved right, ratio 1") << 1.0 << QRect(100, 100, 50, 40) << QRect(130, 90, 50, 40) << QPoint(30, -10);
        QTest::newRow("moved, ratio 2") << 2.0 << QRect(100, 100, 50, 40) << QRect(101, 100, 50, 40) << QPoint(2, 0);
        // Each corner is rounded before subtracting: x goes from 1.5 (2) to 3, y from 1.5 (2) to
        // 4.5 (5), giving (1, 3). Scaling the difference (1, 2) instead would give 1.5, rounded to
        // 2, in x.
        QTest::newRow("ratio 1.5 rounding") << 1.5 << QRect(1, 1, 50, 40) << QRect(2, 3, 50, 40) << QPoint(3 - 2, 5 - 2);
        // The top-left corner stays put, so growing the region by 40 gives no offset.
        QTest::newRow("resized from the right only") << 1.0 << QRect(100, 100, 50, 40) << QRect(100, 100, 90, 40) << QPoint(0, 0);
    }
    void cropOffsetUsesUnclippedCorners()
    {
        QFETCH(double, ratio);
        QFETCH(QRect, before);
        QFETCH(QRect, after);
        QFETCH(QPoint, offset);
        QCOMPARE(cropOffset(before, after, {ratio, ratio}), offset);
    }

    void displayScaleIsInverseOfHorizontalRatio()
    {
        QCOMPARE(displayScale({2.0, 3.0}), 0.5);
        // 1 / 1000 would be 0.001; the result has a lower limit of 0.01.
        QCOMPARE(displayScale({1000.0, 1.0}), 0.01);
    }

    // Handles are numbered clockwise from the top-left corner: even numbers are corners, odd ones
    // edge middles. -1 means no handle is close enough.
    void handleAtPicksNearestWithinThirteen_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("handle");
        const QRect r(QPoint(100, 100), QPoint(300, 200)); // mid points (200, 150)
        QTest::newRow("top-left exact") << r << QPoint(100, 100) << 0;
        QTest::newRow("top middle") << r << QPoint(205, 95) << 1;
        QTest::newRow("right middle") << r << QPoint(300, 150) << 3;
        // 9 px off on both axes is about 12.7 px in a straight line, still under 13. Adding the
        // two distances would give 18 and miss the handle.
        QTest::newRow("bottom-right near") << r << QPoint(309, 209) << 4;
        QTest::newRow("left middle") << r << QPoint(92, 150) << 7;
        QTest::newRow("distance 12") << r << QPoint(100, 112) << 0;
        // The limit itself is excluded: 12 px in the row above still hits, 13 does not.
        QTest::newRow("distance 13 is too far") << r << QPoint(87, 100) << -1;
        QTest::newRow("inside, far from all") << r << QPoint(150, 125) << -1;
        // In a 40 x 30 region, (x1, y1 + 7) is as far from handle 0 as from handle 7 (7 px): 0 wins.
        QTest::newRow("tie goes to lower index") << QRect(QPoint(0, 0), QPoint(39, 14)) << QPoint(0, 3) << 0;
    }
    void handleAtPicksNearestWithinThirteen()
    {
        QFETCH(QRect, region);
        QFETCH(QPoint, point);
        QFETCH(int, handle);
        QCOMPARE(handleAt(region, point), handle);
    }

    void handlePointsUseTruncatedMiddle()
    {
        const auto points = handlePoints(QRect(QPoint(10, 20), QPoint(51, 53)));
        // (10 + 51) / 2 is 30.5 and (20 + 53) / 2 is 36.5; both drop the half, where rounding
        // would give 31 and 37.
        QCOMPARE(points[1], QPoint(30, 20));
        QCOMPARE(points[3], QPoint(51, 36));
        QCOMPARE(points[6], QPoint(10, 53));
        QCOMPARE(handleCursor(0), Qt::SizeFDiagCursor);
        QCOMPARE(handleCursor(5), Qt::SizeVerCursor);
        QCOMPARE(handleCursor(6), Qt::SizeBDiagCursor);
        QCOMPARE(handleCursor(7), Qt::SizeHorCursor);
    }

    void resizeKeepsMinimumAndStaysInside_data()
    {
        QTest::addColumn<int>("handle");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("expected");
        // Start: (100, 100)-(299, 199) in a 1000 x 800 editor.
        QTest::newRow("top-left past right edge") << 0 << QPoint(900, 0) << QRect(QPoint(260, 100), QPoint(299, 199));
        // The bottom edge stops at 129 because rows 100 to 129 make the minimum height of 30. The
        // dragged edge gives way, the opposite one stays.
        QTest::newRow("bottom up past top") << 5 << QPoint(0, -500) << QRect(QPoint(100, 100), QPoint(299, 129));
        QTest::newRow("top-left out of editor") << 0 << QPoint(-500, -500) << QRect(QPoint(0, 0), QPoint(299, 199));
        // The corners are inclusive, so the last pixel of a 1000 x 800 editor is (999, 799).
        QTest::newRow("bottom-right out of editor") << 4 << QPoint(5000, 5000) << QRect(QPoint(100, 100), QPoint(999, 799));
        // An edge handle ignores movement along its edge: the 70 px downwards change nothing.
        QTest::newRow("right edge only") << 3 << QPoint(50, 70) << QRect(QPoint(100, 100), QPoint(349, 199));
        QTest::newRow("top edge only") << 1 << QPoint(50, -30) << QRect(QPoint(100, 70), QPoint(299, 199));
        QTest::newRow("bottom-left") << 6 << QPoint(-20, 20) << QRect(QPoint(80, 100), QPoint(299, 219));
        // Both axes are handled separately: the width stops at its minimum of 40 (100 to 139)
        // while the top still follows the drag to 110.
        QTest::newRow("top-right") << 2 << QPoint(-300, 10) << QRect(QPoint(100, 110), QPoint(139, 199));
    }
    void resizeKeepsMinimumAndStaysInside()
    {
        QFETCH(int, handle);
        QFETCH(QPoint, delta);
        QFETCH(QRect, expected);
        QCOMPARE(resized(QRect(QPoint(100, 100), QPoint(299, 199)), handle, delta, QSize(1000, 800)), expected);
    }

    void moveKeepsSizeInsideEditor_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("free") << QPoint(30, -20) << QPoint(130, 80);
        QTest::newRow("left and top") << QPoint(-500, -500) << QPoint(0, 0);
        // The size is kept, so the furthest top-left corner is (1000 - 200, 800 - 100).
        QTest::newRow("right and bottom") << QPoint(5000, 5000) << QPoint(800, 700);
    }
    void moveKeepsSizeInsideEditor()
    {
        QFETCH(QPoint, delta);
        QFETCH(QPoint, topLeft);
        QCOMPARE(moved(QRect(100, 100, 200, 100), delta, QSize(1000, 800)), QRect(topLeft, QSize(200, 100)));
    }

    void panelsAroundRegion_data()
    {
        QTest::addColumn<QSize>("editor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QPoint>("bar");
        QTest::addColumn<QPoint>("info");
        const QSize full(1920, 1080);
        // Whole screen: bar inside the region, 13 px above the bottom and 8 px from the right edge.
        QTest::newRow("full screen") << full << QRect(QPoint(0, 0), full) << QRect(QPoint(0, 0), full)
                                     << QPoint(1912 - 600, 1067 - 50) << QPoint(8, 8);
        // The bar's right side lines up with the region's, and its top is 12 below the last row,
        // 699. The info label sits 8 px above the region.
        QTest::newRow("middle: below") << full << QRect(QPoint(0, 0), full) << QRect(QPoint(700, 300), QPoint(1399, 699))
                                       << QPoint(1400 - 600, 711) << QPoint(700, 300 - 30 - 8);
        // Below the region the bar would end at 1050 + 12 + 50 = 1112, past 1080, so it goes 12 px
        // above the top edge.
        QTest::newRow("bottom: above") << full << QRect(QPoint(0, 0), full) << QRect(QPoint(700, 600), QPoint(1399, 1050))
                                       << QPoint(1400 - 600, 600 - 50 - 12) << QPoint(700, 562);
        // Lining up on the right would put the bar at 100 - 600 = -500; it is held 8 px inside the
        // left bound instead.
        QTest::newRow("narrow region near left") << full << QRect(QPoint(0, 0), full) << QRect(QPoint(20, 300), QPoint(99, 399))
                                                 << QPoint(8, 411) << QPoint(20, 262);
        // Two screens side by side: the bar stays on the region's screen.
        QTest::newRow("second screen") << QSize(3840, 1080) << QRect(1920, 0, 1920, 1080) << QRect(QPoint(1930, 300), QPoint(2000, 400))
                                       << QPoint(1928, 412) << QPoint(1930, 262);
    }
    void panelsAroundRegion()
    {
        QFETCH(QSize, editor);
        QFETCH(QRect, screen);
        QFETCH(QRect, region);
        QFETCH(QPoint, bar);
        QFETCH(QPoint, info);
        const QRect bounds = panelBounds(editor, screen);
        QCOMPARE(toolbarPosition(region, QSize(600, 50), bounds), bar);
        QCOMPARE(infoLabelPosition(region, QSize(200, 30), bounds), info);
    }

    void optionPanelAndHintFollowBar_data()
    {
        QTest::addColumn<QRect>("bar");
        QTest::addColumn<bool>("withPanel");
        QTest::addColumn<QPoint>("panel");
        QTest::addColumn<QPoint>("hint");
        const QRect low(800, 1017, 600, 50); // the full-screen bar: no room below
        const QRect high(800, 400, 600, 50);
        // Without a panel the hint goes 6 px below the bar: 400 + 50 + 6. The empty panel point is
        // a filler that the check doesn't read.
        QTest::newRow("bar high, no panel") << high << false << QPoint() << QPoint(800, 456);
        QTest::newRow("bar high, panel below") << high << true << QPoint(800, 458) << QPoint(800, 458 + 40 + 6);
        QTest::newRow("bar low, no panel") << low << false << QPoint() << QPoint(800, 1017 - 24 - 6);
        // The three stack upwards: the panel 8 px above the bar at 969, then the 24 px high hint 6
        // px above the panel at 939.
        QTest::newRow("bar low, panel above") << low << true << QPoint(800, 1017 - 40 - 8) << QPoint(800, 969 - 24 - 6);
    }
    void optionPanelAndHintFollowBar()
    {
        QFETCH(QRect, bar);
        QFETCH(bool, withPanel);
        QFETCH(QPoint, panel);
        QFETCH(QPoint, hint);
        const QRect bounds = panelBounds(QSize(1920, 1080), QRect(0, 0, 1920, 1080));
        // A null rectangle stands for "no option panel", and the hint then keeps to the bar.
        QRect panelRect;
        if (withPanel) {
            QCOMPARE(optionPanelPosition(bar, QSize(500, 40), bounds), panel);
            panelRect = QRect(panel, QSize(500, 40));
        }
        QCOMPARE(hintPosition(bar, panelRect, 24, bounds), hint);
    }

    void colorPanelBelowElseAbove_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("below") << QRect(500, 100, 36, 36) << QPoint(500, 144);
        // Below, the panel would end at 936 + 8 + 300 = 1244, past 1080, so it moves above the
        // anchor.
        QTest::newRow("above near bottom") << QRect(500, 900, 36, 36) << QPoint(500, 900 - 300 - 8);
        // 1900 + 280 runs past the right side, so x is pulled back to leave 8 px free.
        QTest::newRow("right edge") << QRect(1900, 100, 36, 36) << QPoint(1920 - 280 - 8, 144);
    }
    void colorPanelBelowElseAbove()
    {
        QFETCH(QRect, anchor);
        QFETCH(QPoint, position);
        QCOMPARE(colorPanelPosition(anchor, QSize(280, 300), QSize(1920, 1080)), position);
    }
};

// This main creates no application object, so a test added here that needs widgets or an event
// loop calls for another main macro.
QTEST_APPLESS_MAIN(EditorFrameTest)
#include "tst_editor_frame.moc"
