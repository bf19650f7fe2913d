/*
 * Checks the annotation renderer by comparing pixels, on pictures made from seeded noise or flat
 * fills. Helpers build the noise, a stroke annotation and a mosaic scaled in the plain way to
 * compare against. Most tests hand paintAnnotation a target pixmap, an item, the base picture
 * below the annotations and an overlay flag, some also a clip rectangle, and then compare single
 * pixels or whole areas. A few call the geometry and colour helpers directly. The tests share no
 * state, so they can run alone or in any order.
 */
#include "annotate/annotation.h"
#include "annotate/mosaic_picture.h"

#include <QPainter>
#include <QPixmap>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// The same size, format and seed give the same picture on every call, so a test can rebuild its
// input exactly. The format must have 32 bits per pixel, because rows are written as QRgb.
QImage noise(QSize size, QImage::Format format, quint32 seed)
{
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb value = random.generate();
            // RGB32 gets its top byte forced to 0xff, so the pixels count as opaque. The other
            // format used here is premultiplied, where no colour channel may exceed alpha, so the
            // raw random value has to be converted first.
            line[x] = format == QImage::Format_RGB32 ? (value | 0xff000000u) : qPremultiply(value);
        }
    }
    return image;
}

// The mosaic picture built the plain way, independently of the renderer: QPixmap scaled down smooth,
// back up unfiltered.
QImage referenceMosaic(QPixmap const& target)
{
    // Integer division sets the number of blocks, and scaling back stretches them to fill the
    // picture. A width of 250 gives 20 blocks of 12.5 pixels, not 12-pixel blocks with a
    // remainder. Below 24 pixels there is one block, and max keeps a side shorter than 12 from
    // scaling to zero.
    const int w = target.width(), h = target.height();
    return target.scaled(std::max(1, w / 12), std::max(1, h / 12), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .toImage();
}

// Builds a freehand item from a list of points that must not be empty, since first() and last()
// are read unchecked. The one width argument fills both width and size.
Annotation stroke(AnnotationTool kind, QList<QPointF> const& points, int width, QColor color)
{
    Annotation item;
    item.kind = kind;
    item.p1 = points.first();
    item.p2 = points.last();
    // The path starts at the first point, so the loop begins at index 1. With a single point no
    // line is added, and the path holds just its starting position.
    item.path = QPainterPath(points.first());
    for (qsizetype i = 1; i < points.size(); ++i)
        item.path.lineTo(points[i]);
    item.width = width;
    item.size = width;
    item.color = color;
    return item;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data fills a table for the test
// it is named after, and that test then runs once for each row.
class AnnotationRenderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mosaicAreaMatchesWholePicture_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QRect>("area");
        QTest::newRow("exact blocks") << QSize(240, 120) << false << QRect(13, 7, 60, 50);
        // 250 x 131 gives 20 x 10 blocks of 12.5 x 13.1 pixels, so block edges fall between
        // pixels. The area ends exactly at the right and bottom edges, 200 + 50 and 100 + 31.
        QTest::newRow("uneven width") << QSize(250, 131) << false << QRect(200, 100, 50, 31);
        QTest::newRow("tall uneven") << QSize(97, 4003) << false << QRect(0, 3900, 97, 103);
        QTest::newRow("with alpha") << QSize(301, 77) << true << QRect(1, 1, 299, 75);
        QTest::newRow("narrower than two blocks") << QSize(20, 50) << false << QRect(0, 0, 20, 50);
        // A height of 1 divided by 12 is 0, so this row depends on the minimum of one block.
        QTest::newRow("one pixel high") << QSize(60, 1) << false << QRect(5, 0, 30, 1);
        QTest::newRow("single corner pixel") << QSize(131, 131) << true << QRect(130, 130, 1, 1);
        QTest::newRow("large, scaled on threads") << QSize(1366, 2001) << false << QRect(600, 1500, 300, 200);
    }
    void mosaicAreaMatchesWholePicture()
    {
        QFETCH(QSize, size);
        QFETCH(bool, alpha);
        QFETCH(QRect, area);
        // The alpha rows use premultiplied noise, the others opaque noise. The seed differs from
        // the 99 used for the garbage below.
        const QImage image = noise(size, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32, 7);
        const QImage whole = referenceMosaic(QPixmap::fromImage(image));
        const QImage part = mosaicPictureArea(image, area);
        QCOMPARE(part.size(), area.size());
        // Image comparison also fails on differing formats, so the part is first converted to the
        // format that the pixmap round trip gave the reference.
        QCOMPARE(part.convertToFormat(whole.format()), whole.copy(area));
        // Only the source rectangle matters: garbage elsewhere changes nothing.
        const QRect source = mosaicSourceRect(size, area);
        // The source rectangle has to lie within the picture, because QImage::copy fills anything
        // outside with blank pixels and the next step would then feed wrong input.
        QVERIFY(QRect(QPoint(0, 0), size).contains(source));
        QImage scrambled = noise(size, image.format(), 99);
        {
            QPainter painter(&scrambled);
            // Source mode replaces pixels together with their alpha. The default mode would blend
            // translucent pixels with the garbage below, and the rows with alpha would compare
            // different input. The inner scope ends the painter before the image is read.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(source.topLeft(), image.copy(source));
        }
        QCOMPARE(mosaicPictureArea(scrambled, area).convertToFormat(whole.format()), whole.copy(area));
    }

    void mosaicItemDrawsBlocksOfTheTarget_data()
    {
        QTest::addColumn<QSize>("size");
        // 96 x 60 divides evenly into 8 x 5 blocks, so the pixel positions checked below can be
        // worked out by hand. The next row, 20 x 48, gives one block across and four down.
        QTest::newRow("12-pixel blocks") << QSize(96, 60);
        QTest::newRow("narrower than 24: one block across") << QSize(20, 48);
    }
    void mosaicItemDrawsBlocksOfTheTarget()
    {
        QFETCH(QSize, size);
        const QPixmap base = QPixmap::fromImage(noise(size, QImage::Format_RGB32, 3));
        QPixmap target = base;
        // A horizontal stroke through the middle, 40 pixels wide. At height 60 it covers rows 10
        // to 50, at height 48 rows 4 to 44, so the middle row is inside the brush and the top left
        // corner is outside.
        const Annotation item = stroke(AnnotationTool::Mosaic, {QPointF(0, size.height() / 2.0), QPointF(size.width(), size.height() / 2.0)},
                                       40, Qt::red);
        paintAnnotation(target, item, base, false);
        const QImage reference = referenceMosaic(base);
        const QImage result = target.toImage();
        const int y = size.height() / 2;
        for (int x = 0; x < size.width(); ++x)
            QCOMPARE(result.pixel(x, y), reference.pixel(x, y));
        if (size.width() < 24) {
            for (int x = 1; x < size.width(); ++x)
                QCOMPARE(result.pixel(x, y), result.pixel(0, y));
        } else {
            // Columns 0 to 11 and rows 24 to 35 form one block, so (0, 25) and (11, 35) must
            // match. Column 12 starts the next block, whose average over the noise differs.
            QCOMPARE(result.pixel(0, 25), result.pixel(11, 35));
            QVERIFY(result.pixel(11, 25) != result.pixel(12, 25));
        }
        QCOMPARE(result.pixel(0, 0), base.toImage().pixel(0, 0)); // outside the brush
    }

    // The expected heads follow one rule: the larger of 12 and four widths, but at most 0.45 of
    // the arrow's length, and nothing below one pixel. Width 5 and length 30 give 20 from the
    // width, cut to 13.5 by the length.
    void arrowHeadSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("head");
        QTest::newRow("thin arrow: 12-pixel minimum") << 1 << 100.0 << 12.0;
        QTest::newRow("width 1 reaches 12 at 26.7") << 1 << 26.7 << 12.0;
        QTest::newRow("short arrow: 0.45 of its length") << 1 << 20.0 << 9.0;
        QTest::newRow("wide arrow: four widths") << 5 << 200.0 << 20.0;
        QTest::newRow("wide short arrow") << 5 << 30.0 << 13.5;
        QTest::newRow("under one pixel: no head") << 5 << 0.9 << 0.0;
    }
    void arrowHeadSize()
    {
        QFETCH(int, width);
        QFETCH(double, length);
        QFETCH(double, head);
        const QPointF from(10, 10);
        // 0.6 and 0.8 are the sides of a right triangle with hypotenuse 1, so the two ends are
        // exactly length apart and the arrow is slanted, not parallel to an axis.
        const QPointF to = from + QPointF(length * 0.6, length * 0.8);
        const QPainterPath open = arrowHeadPath(width, false, from, to);
        // An empty path has no elements, so the test has to stop before it reads them by index.
        if (head == 0) {
            QVERIFY(open.isEmpty());
            return;
        }
        // An open head is one line through three points: a wing, the tip, the other wing. The
        // checks below rely on that order.
        QCOMPARE(open.elementCount(), 3);
        const QPointF left(open.elementAt(0).x, open.elementAt(0).y);
        const QPointF right(open.elementAt(2).x, open.elementAt(2).y);
        const QPointF u = (to - from) / length;
        // The dot product with the unit vector measures how far the wing lies behind the tip along
        // the shaft, whatever the arrow's direction.
        QVERIFY(qAbs(QPointF::dotProduct(to - left, u) - head) < 1e-9);
        QVERIFY(qAbs(QLineF(left, right).length() - head) < 1e-9); // as wide as long
        QCOMPARE(QPointF(open.elementAt(1).x, open.elementAt(1).y), to);
        QCOMPARE(arrowHeadPath(width, true, from, to).elementCount(), 4); // closed
    }

    void markerDigits_data()
    {
        QTest::addColumn<QColor>("disc");
        QTest::addColumn<QColor>("digits");
        QTest::newRow("red: white digits") << QColor("#ef4444") << QColor(Qt::white);
        QTest::newRow("amber: dark digits") << QColor("#fbbf24") << QColor("#102039");
        // This disc and the next differ by one step of red, so the two rows hold the switch from
        // white to dark digits in place.
        QTest::newRow("sum 4991: white") << QColor(111, 235, 0) << QColor(Qt::white);
        QTest::newRow("sum 4992: dark") << QColor(112, 235, 0) << QColor("#102039");
    }
    void markerDigits()
    {
        QFETCH(QColor, disc);
        QFETCH(QColor, digits);
        QCOMPARE(markerDigitColor(disc), digits);
    }

    void markerDigitSize()
    {
        QCOMPARE(markerDigitPixelSize(32, QStringLiteral("7")), 17);
        const int three = markerDigitPixelSize(32, QStringLiteral("888"));
        // More digits need a smaller font in the same disc, but not below 4 pixels. The next check
        // puts five digits in a disc of size 4, where that lower limit decides.
        QVERIFY(three < 17 && three >= 4);
        QCOMPARE(markerDigitPixelSize(4, QStringLiteral("88888")), 4);

        // The digits are drawn in the colour the disc calls for.
        QPixmap target(40, 40);
        target.fill(Qt::black);
        Annotation marker;
        marker.kind = AnnotationTool::NumberMarker;
        marker.p1 = marker.p2 = QPointF(20, 20);
        marker.size = 36;
        marker.number = 8;
        marker.color = QColor("#ef4444");
        paintAnnotation(target, marker, target, false);
        const QImage image = target.toImage();
        bool white = false;
        // Glyph shapes depend on the installed font, so one pure white pixel among the twelve
        // across the centre is enough.
        for (int x = 14; x < 26; ++x)
            white = white || image.pixelColor(x, 20) == QColor(Qt::white);
        QVERIFY(white);
        // A size of 36 centred on 20 reaches from 2 to 38, so row 4 is inside the disc and above
        // the digit.
        QCOMPARE(image.pixelColor(20, 4), QColor("#ef4444"));
    }

    void highlighterBlending()
    {
        QPixmap gray(40, 40);
        gray.fill(QColor(128, 128, 128));
        const Annotation item = stroke(AnnotationTool::Highlighter, {QPointF(5, 20), QPointF(35, 20)}, 10, Qt::red);
        // Both targets start from the same gray, so the overlay flag alone accounts for any
        // difference.
        QPixmap normal = gray, overlay = gray;
        paintAnnotation(normal, item, gray, false);
        paintAnnotation(overlay, item, gray, true);
        const QColor multiplied = normal.toImage().pixelColor(20, 20);
        const QColor over = overlay.toImage().pixelColor(20, 20);
        // 30 % red: multiply never brightens red; source-over adds 0.3 x 255 of it.
        QVERIFY(qAbs(multiplied.red() - 128) <= 1);
        // Source-over gives 128 x 0.7 + 255 x 0.3, about 166, while multiply leaves red at 128.
        // Green comes to 128 x 0.7, about 89, in both modes, so red is the channel that tells them
        // apart.
        QVERIFY(qAbs(over.red() - 166) <= 1);
        QVERIFY(qAbs(multiplied.green() - 89) <= 1);
        QVERIFY(qAbs(over.green() - 89) <= 1);
    }

    void eraser_data()
    {
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("transparentBase");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("normal: base comes back") << false << false << QColor(Qt::blue);
        QTest::newRow("overlay: transparent") << true << true << QColor(Qt::transparent);
        // Drawing a transparent base over the red in the usual blending mode would leave the red
        // untouched. The row therefore demands that the base replaces the pixels.
        QTest::newRow("transparent base: really erased") << false << true << QColor(Qt::transparent);
    }
    void eraser()
    {
        QFETCH(bool, overlay);
        QFETCH(bool, transparentBase);
        QFETCH(QColor, expected);
        QPixmap base(40, 40);
        base.fill(transparentBase ? QColor(Qt::transparent) : QColor(Qt::blue));
        QPixmap target = base;
        Annotation box;
        box.kind = AnnotationTool::Rectangle;
        box.p1 = QPointF(0, 0);
        box.p2 = QPointF(40, 40);
        box.color = Qt::red;
        box.fillColor = Qt::red;
        paintAnnotation(target, box, base, overlay);
        // The eraser's green must not show up in any row. Its brush covers rows 15 to 25, so the
        // box has to stay red at row 5.
        paintAnnotation(target, stroke(AnnotationTool::Eraser, {QPointF(0, 20), QPointF(40, 20)}, 10, Qt::green), base, overlay);
        const QImage image = target.toImage();
        QCOMPARE(image.pixelColor(20, 20).rgba(), expected.rgba());
        QCOMPARE(image.pixelColor(20, 5), QColor(Qt::red));
    }

    // Redrawing the base with Source inside the brush changes nothing on an opaque screenshot.
    void eraserOnOpaqueBaseMatchesPlainRedraw()
    {
        const QPixmap base = QPixmap::fromImage(noise(QSize(80, 60), QImage::Format_RGB32, 21));
        QPixmap target = base;
        paintAnnotation(target, stroke(AnnotationTool::Pen, {QPointF(0, 30), QPointF(80, 31)}, 20, Qt::red), base, false);
        // The copy is taken after the pen stroke and before the eraser, so both pictures enter the
        // erasing step with the same pixels.
        QPixmap reference = target.copy();
        const Annotation eraser = stroke(AnnotationTool::Eraser, {QPointF(10.3, 0), QPointF(50.7, 60)}, 17, Qt::red);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing);
            // The reference clips to the renderer's own brush region, so this test compares the
            // way pixels are written, not the brush's shape. The slanted stroke with fractional
            // ends gives edge pixels that are partly covered.
            painter.setClipPath(brushRegion(eraser));
            painter.drawPixmap(0, 0, base);
        }
        paintAnnotation(target, eraser, base, false);
        QCOMPARE(target.toImage(), reference.toImage());
    }

    void pathDotAndZeroLengthStroke()
    {
        QPixmap target(30, 30);
        target.fill(Qt::white);
        // A single point has no line to stroke, yet must leave a dot. Width 8 reaches 4 pixels
        // from the centre, so (15, 15) is black and (15, 10) stays white.
        Annotation dot = stroke(AnnotationTool::Pen, {QPointF(15, 15)}, 8, Qt::black);
        paintAnnotation(target, dot, target, false);
        QCOMPARE(target.toImage().pixelColor(15, 15), QColor(Qt::black));
        QCOMPARE(target.toImage().pixelColor(15, 10), QColor(Qt::white));
        QPixmap capped(30, 30);
        capped.fill(Qt::white);
        // Two equal points have no length or direction either, and must still leave ink at the
        // centre.
        paintAnnotation(capped, stroke(AnnotationTool::Pen, {QPointF(15, 15), QPointF(15, 15)}, 8, Qt::black), capped, false);
        QCOMPARE(capped.toImage().pixelColor(15, 15), QColor(Qt::black));
    }

    // Long strokes are cut down to the runs near the clip: the pixels inside must not change.
    void clippedLongStrokesMatchFullPaint_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 6; ++seed) {
            QTest::addRow("pen %u", seed) << int(AnnotationTool::Pen) << int(1 + seed * 5) << seed;
            QTest::addRow("highlighter %u", seed) << int(AnnotationTool::Highlighter) << int(seed * 7) << seed;
        }
        // The kind -1 stands for no tool. It selects the fixed loop below, which is painted with
        // the pen.
        QTest::addRow("loop around the clip") << -1 << 9 << 0u;
    }
    void clippedLongStrokesMatchFullPaint()
    {
        QFETCH(int, kind);
        QFETCH(int, width);
        QFETCH(quint32, seed);
        const QPixmap base = QPixmap::fromImage(noise(QSize(300, 300), QImage::Format_RGB32, seed));
        QList<QPointF> points;
        QRandomGenerator random(seed);
        if (kind < 0) {
            // 400 steps of about pi / 100 make two turns round an ellipse with radii 100 and 90.
            // The first and third clip lie wholly inside it, so a shortcut joining the kept runs
            // across the middle would leave ink where there should be none.
            for (int i = 0; i <= 400; ++i)
                points << QPointF(150 + 100 * std::cos(i * 0.0314159), 150 + 90 * std::sin(i * 0.0314159));
        } else {
            QPointF p(150, 150);
            for (int i = 0; i < 600; ++i) {
                points << p;
                // Steps range from -4.4 to 4.6 across and from -4.6 to 4.4 down. The walk drifts
                // slowly to the upper right and keeps crossing itself and the clip edges.
                p += QPointF(random.bounded(9.0) - 4.4, random.bounded(9.0) - 4.6);
            }
        }
        // The colour is slightly translucent, so a pixel painted twice where a stroke was cut
        // would come out darker than in the full paint.
        const Annotation item = stroke(kind < 0 ? AnnotationTool::Pen : AnnotationTool(kind), points, width, QColor(200, 30, 90, 230));
        for (QRect clip : {QRect(120, 120, 60, 40), QRect(0, 0, 150, 300), QRect(149, 149, 3, 3)}) {
            // Every clip starts from two fresh copies of the base, so no earlier paint shows in
            // the comparison.
            QPixmap full = base, clipped = base;
            paintAnnotation(full, item, base, false);
            paintAnnotation(clipped, item, base, false, clip);
            QCOMPARE(clipped.toImage().copy(clip), full.toImage().copy(clip));
        }
    }

    // Given the same target, a clipped paint writes inside the clip what an unclipped one writes.
    void clippedPaintMatchesFullPaint()
    {
        const QPixmap base = QPixmap::fromImage(noise(QSize(200, 150), QImage::Format_RGB32, 5));
        QList<Annotation> items;
        items << stroke(AnnotationTool::Pen, {QPointF(3, 7), QPointF(120.3, 88.7), QPointF(190, 20)}, 5, Qt::red);
        items << stroke(AnnotationTool::Highlighter, {QPointF(10, 140), QPointF(180, 30.5)}, 18, Qt::yellow);
        items << stroke(AnnotationTool::Mosaic, {QPointF(20, 20), QPointF(150, 120)}, 30, Qt::red);
        Annotation arrow;
        arrow.kind = AnnotationTool::Arrow;
        arrow.p1 = QPointF(30.25, 140.5);
        arrow.p2 = QPointF(170.75, 10.125);
        arrow.width = 4;
        // The value 2 equals Qt::DashLine. The arrow starts outside the clip, so shortening it to
        // the clipped part would shift the dashes inside.
        arrow.penStyle = 2;
        arrow.color = Qt::green;
        arrow.arrowStyle = ArrowHeadStyle::Filled;
        items << arrow;
        Annotation text;
        text.kind = AnnotationTool::Text;
        text.p1 = QPointF(40.5, 60.25);
        text.text = QStringLiteral("Kavelo 标注");
        text.font.setPixelSize(22);
        text.color = Qt::blue;
        items << text;
        items << stroke(AnnotationTool::Eraser, {QPointF(100, 0), QPointF(100, 150)}, 16, Qt::red);
        const QRect clip(57, 41, 63, 52);
        QPixmap full = base;
        for (Annotation const& item : items) {
            // The copy is taken before the item is painted on full, so both paints start from the
            // same pixels. Full collects the items in order, which gives the highlighter, mosaic
            // and eraser earlier content to work on.
            QPixmap clipped = full.copy();
            paintAnnotation(full, item, base, false);
            paintAnnotation(clipped, item, base, false, clip);
            // The message carries the tool's number, which tells the items in the loop apart when
            // one fails.
            QVERIFY2(clipped.toImage().copy(clip) == full.toImage().copy(clip), qPrintable(QString::number(int(item.kind))));
        }
    }
};

// Pixmaps and fonts need a running Qt GUI application, which this main function creates before the
// tests start.
QTEST_MAIN(AnnotationRenderTest)
#include "tst_annotation_render.moc"
