/*
 * Checks the icons that makeAnnotationIcon() draws for kinds 0 to 18 and the blank ones it returns
 * for other numbers. Most tests go through iconImage(), which turns a kind into a 48 by 48 ARGB
 * image, and then read pixels directly or through countAlpha() and inkHeight(). Fixed pixel
 * positions and colours are part of the expectations, so moving or recolouring the artwork means
 * changing them here too.
 */
#include "annotate/annotation_icons.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <limits>

namespace {

// Asking for a device pixel ratio of 1.0 keeps image coordinates equal to icon pixels on any
// screen, and the unpremultiplied format lets colour be read apart from alpha.
QImage iconImage(int kind)
{
    return makeAnnotationIcon(kind).pixmap(QSize(48, 48), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

int countAlpha(QImage const& image, QRect area, bool opaque)
{
    int n = 0;
    // QRect::bottom() and right() are the last row and column inside the area, hence <=; a
    // 48-pixel image runs from 0 to 47.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            n += opaque ? a == 255 : a > 0;
        }
    return n;
}

// Height in device pixels of the inked rows inside an area.
int inkHeight(QImage const& image, QRect area)
{
    int top = -1;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 96) {
                // Rows are visited from top to bottom, so the first hit fixes top and the last one
                // leaves bottom; blank rows in between count towards the height.
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

}

class TestAnnotationIcons : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyKindHasOneOpaquePixmap_data()
    {
        QTest::addColumn<int>("kind");
        for (int kind = 0; kind <= 18; ++kind)
            QTest::addRow("kind %d", kind) << kind;
    }
    void everyKindHasOneOpaquePixmap()
    {
        QFETCH(int, kind);
        const QIcon icon = makeAnnotationIcon(kind);
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
        const QPixmap pixmap = icon.pixmap(QSize(48, 48), 1.0);
        QCOMPARE(pixmap.size(), QSize(48, 48));
        QCOMPARE(pixmap.devicePixelRatio(), 1.0);
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        QVERIFY(countAlpha(image, image.rect(), true) > 0);
        // Line art on transparency: the corners stay clear.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(47, 47)), 0);
    }

    void kindsDiffer()
    {
        // Each unordered pair is compared once, and a failure names both kinds.
        for (int a = 0; a <= 18; ++a)
            for (int b = a + 1; b <= 18; ++b)
                QVERIFY2(iconImage(a) != iconImage(b), qPrintable(QStringLiteral("kinds %1 and %2").arg(a).arg(b)));
    }

    void outOfRangeIsTransparent_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("-1") << -1;
        QTest::newRow("19") << 19;
        QTest::newRow("int min") << std::numeric_limits<int>::min();
        QTest::newRow("1000") << 1000;
    }
    void outOfRangeIsTransparent()
    {
        QFETCH(int, kind);
        const QIcon icon = makeAnnotationIcon(kind);
        // The blank icon must still hold a 48 by 48 pixmap; a null icon would report no sizes.
        QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
        const QImage image = iconImage(kind);
        QCOMPARE(countAlpha(image, image.rect(), false), 0);
    }

    void coloursOfTheColourAndHighlighterIcons()
    {
        // A QColor built from a QRgb drops the alpha, so these lines compare colour only.
        QCOMPARE(QColor(iconImage(IconColor).pixel(24, 24)), QColor(QStringLiteral("#fb7185")));
        QCOMPARE(QColor(iconImage(IconHighlighter).pixel(22, 26)), QColor(QStringLiteral("#fbbf24")));
        // Checkerboard: corner square light, edge square dim.
        const QImage mosaic = iconImage(IconMosaic);
        QCOMPARE(QColor(mosaic.pixel(14, 14)), QColor(QStringLiteral("#dbe5f4")));
        QCOMPARE(QColor(mosaic.pixel(24, 14)), QColor(QStringLiteral("#7890b0")));
        QCOMPARE(qAlpha(mosaic.pixel(19, 19)), 0);
    }

    // Text sizes are pixels of the design grid: the letters fit their boxes at X11's 96 dpi.
    void iconTextFitsItsBox_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("inside");
        QTest::addColumn<int>("pixelSize");
        // Device-pixel areas inside the outlines, clear of every stroke but the letter.
        QTest::newRow("number marker") << int(IconNumberMarker) << QRect(18, 12, 12, 24) << 20;
        QTest::newRow("text recognition") << int(IconTextRecognition) << QRect(16, 10, 16, 22) << 14;
    }
    void iconTextFitsItsBox()
    {
        QFETCH(int, kind);
        QFETCH(QRect, inside);
        QFETCH(int, pixelSize);
        const int height = inkHeight(iconImage(kind), inside);
        // The limits use integer division: size 20 allows 10 to 16 rows, size 14 allows 7 to 11.
        QVERIFY2(height >= pixelSize / 2 && height <= pixelSize * 4 / 5, qPrintable(QString::number(height)));
    }
};

QTEST_MAIN(TestAnnotationIcons)
#include "tst_annotation_icons.moc"
