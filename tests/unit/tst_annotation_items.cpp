/*
 * Checks the geometry behind picking and moving annotations: which item lies under a point, which
 * box handle is grabbed, what bounds and outlines come out, and how a translation shifts items.
 * Several tests take a fresh list from fixture(), whose order matters because expected hits are
 * list indexes, with -1 for a miss. Hit distances depend on the scale, so the same point can hit
 * at one scale and miss at another.
 */
#include "annotate/annotation.h"

#include <QFontMetricsF>
#include <QtTest>

namespace {

// Tests refer to these items by index: 0 unfilled rectangle, 1 filled rectangle, 2 text, 3 line, 4
// mosaic, 5 marker. Add new items at the end, or the expected indexes shift.
AnnotationList fixture()
{
    AnnotationList items;
    Annotation outline;
    outline.kind = AnnotationTool::Rectangle;
    outline.p1 = QPointF(110, 60); // corners in either order
    outline.p2 = QPointF(10, 10);
    items << outline;

    Annotation filled = outline;
    filled.p1 = QPointF(150, 10);
    filled.p2 = QPointF(250, 60);
    filled.fillColor = Qt::blue;
    items << filled;

    Annotation text;
    text.kind = AnnotationTool::Text;
    text.p1 = QPointF(10, 100);
    text.text = QStringLiteral("Hello");
    text.font.setPixelSize(20);
    items << text;

    Annotation line;
    line.kind = AnnotationTool::Line;
    line.p1 = QPointF(150, 100);
    line.p2 = QPointF(250, 100);
    items << line;

    Annotation mosaic;
    mosaic.kind = AnnotationTool::Mosaic;
    mosaic.p1 = QPointF(300, 20);
    mosaic.p2 = QPointF(400, 20);
    mosaic.path = QPainterPath(mosaic.p1);
    mosaic.path.lineTo(mosaic.p2);
    mosaic.size = 30;
    items << mosaic;

    Annotation marker;
    marker.kind = AnnotationTool::NumberMarker;
    marker.p1 = marker.p2 = QPointF(330, 120);
    marker.size = 32;
    items << marker;
    return items;
}

} // namespace

class AnnotationItemsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hitTest_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("expected");
        // Tolerance t = 6 / scale; strokes are hit within max(width + t, 2t) / 2 of their outline.
        for (double scale : {0.5, 1.0, 2.0}) {
            // For scales 0.5, 1 and 2, t is 12, 6 and 3. reach comes to the same values, since (3
            // + t) / 2 exceeds t only when t is below 3.
            const double t = 6.0 / scale;
            const double reach = std::max((3 + t) / 2, t);
            const QByteArray s = QByteArray::number(scale);
            QTest::newRow(s + ": unfilled rectangle middle") << scale << QPointF(60, 35) << -1;
            // At scale 1 the left edge at x = 10 is hit from 4.6 but missed from 3.4; the 0.6
            // margin keeps both points off the exact boundary.
            QTest::newRow(s + ": just inside outline reach") << scale << QPointF(10 - reach + 0.6, 35) << 0;
            QTest::newRow(s + ": just outside outline reach") << scale << QPointF(10 - reach - 0.6, 35) << -1;
            QTest::newRow(s + ": filled rectangle middle") << scale << QPointF(200, 35) << 1;
            QTest::newRow(s + ": line within reach") << scale << QPointF(200, 100 + reach - 0.6) << 3;
            QTest::newRow(s + ": line beyond reach") << scale << QPointF(200, 100 + reach + 0.6) << -1;
            // The text starts at x = 10, so this point is 5 away: a hit for t = 12 and 6, a miss
            // for 3.
            QTest::newRow(s + ": text 5 px left of its box") << scale << QPointF(5, 105) << (t >= 5 ? 2 : -1);
            QTest::newRow(s + ": mosaic never hit") << scale << QPointF(350, 20) << -1;
            QTest::newRow(s + ": marker disc") << scale << QPointF(330, 120) << 5;
            // The disc ends at 330 + 16 = 346, so x = 351 misses only at scale 2, where reach is
            // 3.
            QTest::newRow(s + ": 5 px outside the marker") << scale << QPointF(351, 120) << (reach > 5 ? 5 : -1);
        }
        QTest::newRow("zero scale counts as 1") << 0.0 << QPointF(10 - 5.4, 35) << 0;
    }
    void hitTest()
    {
        QFETCH(double, scale);
        QFETCH(QPointF, point);
        QFETCH(int, expected);
        QCOMPARE(annotationAt(fixture(), point, scale), expected);
    }

    void topmostWinsAndEmptyListMisses()
    {
        AnnotationList items = fixture();
        items << items[1]; // a second filled rectangle on top of the first
        // The copy sits at index 6 and covers item 1 exactly, so a search from the front would
        // return 1 instead.
        QCOMPARE(annotationAt(items, QPointF(200, 35), 1.0), int(items.size()) - 1);
        QCOMPARE(annotationAt(AnnotationList(), QPointF(0, 0), 1.0), -1);
    }

    void longStrokeHitMatchesStroker()
    {
        // The distance shortcut must agree with the stroker everywhere, including right at the edge.
        Annotation pen;
        pen.kind = AnnotationTool::Pen;
        pen.width = 5;
        pen.path = QPainterPath(QPointF(0, 0));
        for (int i = 1; i < 200; ++i)
            pen.path.lineTo(QPointF(i * 3.0, 40 + 30 * std::sin(i * 0.21)));
        pen.p1 = QPointF(0, 0);
        pen.p2 = pen.path.currentPosition();
        QPainterPathStroker stroker;
        // This is the formula from hitTest_data() at scale 1: max(5 + 6, 12) = 12, so the stroke
        // reaches 6 to either side of the path.
        stroker.setWidth(std::max(pen.width + 6.0, 12.0));
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        const QPainterPath outline = stroker.createStroke(pen.path);
        for (double x = -10; x < 610; x += 1.7) {
            for (double y = -5; y < 90; y += 0.9) {
                const bool expected = outline.contains(QPointF(x, y));
                QCOMPARE(annotationAt({pen}, QPointF(x, y), 1.0) == 0, expected);
            }
        }
    }

    void boxHandles_data()
    {
        QTest::addColumn<QRectF>("box");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("expected");
        const QRectF box(0, 0, 100, 50);
        QTest::newRow("top-left within 10") << box << QPointF(0, 9.9) << int(HandleTopLeft);
        QTest::newRow("10 away is out") << box << QPointF(0, 10) << -1;
        QTest::newRow("top middle") << box << QPointF(50, -3) << int(HandleTop);
        QTest::newRow("right middle") << box << QPointF(104, 25) << int(HandleRight);
        QTest::newRow("bottom-left") << box << QPointF(2, 52) << int(HandleBottomLeft);
        QTest::newRow("left middle") << box << QPointF(-6, 25) << int(HandleLeft);
        // Top-left is 7 away, top middle 3 and top-right 1, all within 10, so on a tiny box the
        // handle order decides and not the distance.
        QTest::newRow("first in order, not nearest") << QRectF(0, 0, 8, 8) << QPointF(7, 0) << int(HandleTopLeft);
    }
    void boxHandles()
    {
        QFETCH(QRectF, box);
        QFETCH(QPointF, point);
        QFETCH(int, expected);
        QCOMPARE(boxHandleAt(box, point), expected);
    }

    void boundsAndOutlines()
    {
        const AnnotationList items = fixture();
        QCOMPARE(annotationBounds(items[0]), QRectF(10, 10, 100, 50));
        const QFontMetricsF metrics(items[2].font);
        // Text bounds start at p1 and take their size from the font, so the expected size is
        // measured here instead of being fixed to one machine's fonts.
        QCOMPARE(annotationBounds(items[2]), QRectF(QPointF(10, 100), QSizeF(metrics.horizontalAdvance("Hello"), metrics.height())));
        QCOMPARE(annotationBounds(items[5]), QRectF(314, 104, 32, 32));
        Annotation arrow;
        arrow.kind = AnnotationTool::Arrow;
        arrow.p1 = QPointF(0, 0);
        arrow.p2 = QPointF(100, 0);
        arrow.arrowStyle = ArrowHeadStyle::DoubleOpen;
        const QRectF outline = annotationShapePath(arrow).boundingRect();
        QCOMPARE(outline, QRectF(0, -6, 100, 12)); // 12-pixel heads at both ends
    }

    void translateMovesPointsAndPath()
    {
        AnnotationList items = fixture();
        translateAnnotations(QPointF(10, -5), items);
        // The offset is subtracted: 110 - 10 = 100 and 60 + 5 = 65. The mosaic's path holds its
        // own coordinates and has to move by the same amount as the points.
        QCOMPARE(items[0].p1, QPointF(100, 65));
        QCOMPARE(items[4].path.elementAt(0).x, 290.0);
        QCOMPARE(items[4].path.elementAt(0).y, 25.0);
    }
};

QTEST_MAIN(AnnotationItemsTest)
#include "tst_annotation_items.moc"
