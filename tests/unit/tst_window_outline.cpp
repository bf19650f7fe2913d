// The rule that turns a painted outline into the pixels a window keeps without a compositor: a
// pixel counts when its centre lies inside the path, never when it lies on the outline itself.
#include "app/toolbar_window.h"
#include "app/window_outline.h"
#include "record/recording_region_frame.h"
#include "scroll/long_capture_frame.h"
#include "scroll/long_capture_session.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QTest>

namespace {

QPainterPath rect(QRectF r)
{
    QPainterPath path;
    path.addRect(r);
    return path;
}

QPainterPath rounded(QRectF r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath nested(QRectF outer, QRectF inner, Qt::FillRule rule)
{
    QPainterPath path;
    path.setFillRule(rule);
    path.addRect(outer);
    path.addRect(inner);
    return path;
}

QRegion rows(std::initializer_list<QRect> rects)
{
    QRegion region;
    for (QRect const& r : rects)
        region += r;
    return region;
}

}

class WindowOutlineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outlineRegion_data()
    {
        QTest::addColumn<QPainterPath>("path");
        QTest::addColumn<QRegion>("expected");
        QTest::newRow("empty path") << QPainterPath() << QRegion();
        QTest::newRow("rectangle on pixel edges") << rect(QRectF(2, 3, 10, 5)) << QRegion(2, 3, 10, 5);
        // Centres at x = 0.5 and 9.5 sit on the outline: painting may leave them out.
        QTest::newRow("rectangle through pixel centres") << rect(QRectF(0.5, 0.5, 9, 4)) << QRegion(1, 0, 8, 4);
        QTest::newRow("odd-even ring keeps its hole")
            << nested(QRectF(0, 0, 10, 10), QRectF(3, 3, 4, 4), Qt::OddEvenFill) << QRegion(0, 0, 10, 10).subtracted(QRegion(3, 3, 4, 4));
        // Both rectangles run the same way round: winding fills the inner one too.
        QTest::newRow("winding fill joins") << nested(QRectF(0, 0, 10, 10), QRectF(3, 3, 4, 4), Qt::WindingFill) << QRegion(0, 0, 10, 10);
        QTest::newRow("stroked frame")
            << QPainterPathStroker(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin)).createStroke(rect(QRectF(10, 10, 20, 10)))
            << QRegion(9, 9, 22, 12).subtracted(QRegion(11, 11, 18, 8));
        // A radius of 4: the corner pixel and its two neighbours along each edge fall outside.
        QTest::newRow("rounded corners are cut")
            << rounded(QRectF(0, 0, 12, 12), 4)
            << rows({QRect(2, 0, 8, 1), QRect(1, 1, 10, 1), QRect(0, 2, 12, 8), QRect(1, 10, 10, 1), QRect(2, 11, 8, 1)});
    }

    void outlineRegion()
    {
        QFETCH(QPainterPath, path);
        QFETCH(QRegion, expected);
        QCOMPARE(::outlineRegion(path), expected);
    }

    void paintedRegionAddsHalfThePen()
    {
        const QRegion painted = paintedRegion(rect(QRectF(4.5, 4.5, 10, 6)), QPen(Qt::white, 1));
        QCOMPARE(painted, QRegion(4, 4, 11, 7));
        QCOMPARE(paintedRegion(rect(QRectF(4.5, 4.5, 10, 6)), Qt::NoPen), QRegion(5, 4, 9, 6));
    }

    void toolbarKeepsTheCardWithoutItsShadowMargin()
    {
        const QRegion expanded = ToolbarGeometry::paintedOutline(QSize(552, 76), false, ToolbarDock::None);
        QCOMPARE(expanded.boundingRect(), QRect(16, 16, 520, 44));
        QVERIFY(!expanded.contains(QPoint(16, 16)));
        QVERIFY(expanded.contains(QPoint(16 + 14, 16)));
        // The tab is flat along the screen edge and rounded inside.
        const QRegion tab = ToolbarGeometry::paintedOutline(QSize(9, 78), true, ToolbarDock::Left);
        QVERIFY(tab.contains(QPoint(0, 0)) && tab.contains(QPoint(0, 77)));
        QVERIFY(!tab.contains(QPoint(8, 0)) && !tab.contains(QPoint(8, 77)));
        QVERIFY(tab.contains(QPoint(8, 39)));
    }

    void recordingFrameLeavesTheRegionOpen()
    {
        const QRect region(100, 100, 300, 200);
        const QRegion adjusting = RecordingRegionFrame(region, false, true).outline();
        QVERIFY(!adjusting.contains(region.center()));
        QVERIFY(adjusting.contains(QPoint(region.left(), region.center().y() + 30)));
        // The corner handle reaches about 7 px beyond the edge.
        QVERIFY(adjusting.contains(region.topLeft() - QPoint(6, 0)));
        QVERIFY(!adjusting.contains(region.topLeft() - QPoint(9, 0)));

        const QRegion running = RecordingRegionFrame(region, true, false).outline();
        QVERIFY(!running.intersects(QRegion(region)));
        QVERIFY(running.contains(QPoint(region.left() - 5, region.center().y())));
        QVERIFY(!running.contains(QPoint(region.left() - 12, region.center().y())));
        // The 7 px pen around the running frame ends before the region's outer pixels.
        QVERIFY(RecordingRegionFrame::ringRect(region, true).adjusted(3.5, 3.5, -3.5, -3.5).contains(QRectF(region)));
        QCOMPARE(RecordingRegionFrame::ringRect(region, false), QRectF(100.5, 100.5, 299, 199));
    }

    void scrollingCaptureKeepsFrameAndPanelWhileSampling()
    {
        const QRect region(100, 100, 300, 200);
        const QSize window(1000, 800);
        QCOMPARE(longCapturePaintedOutline(region, window, false, QRect()), QRegion(0, 0, 1000, 800));
        const QRegion frame = longCapturePaintedOutline(region, window, true, QRect());
        // Two pixels wide all around, outside the region.
        QCOMPARE(frame, QRegion(98, 98, 304, 204) - QRegion(region));
        // The frame paints exactly the pixels it gives as its outline.
        QImage painted(window, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        QPainter painter(&painted);
        LongCaptureFrame(region).paint(painter, false);
        painter.end();
        QRegion drawn;
        for (int y = 90; y < 310; ++y) {
            for (int x = 90; x < 410; ++x) {
                if (qAlpha(painted.pixel(x, y)) > 0)
                    drawn += QRect(x, y, 1, 1);
            }
        }
        QCOMPARE(drawn.xored(frame), QRegion());
        const QRect panel(500, 100, 200, 300);
        const QRegion withPanel = longCapturePaintedOutline(region, window, true, panel);
        QVERIFY(withPanel.contains(panel.center()));
        QVERIFY(!withPanel.contains(panel.topLeft()));
    }
};

QTEST_MAIN(WindowOutlineTest)
#include "tst_window_outline.moc"
