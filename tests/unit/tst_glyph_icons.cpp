/*
 * Renders glyphs, the logo and the app icon, then inspects the pixels and sizes that come back.
 * Most checks call makeGlyphPixmap() with an id, colour, logical size and device pixel ratio, and
 * compare its pixel size or its strongest alpha. The icon checks go through QIcon, which holds
 * several such sizes per mode. No state is shared between the tests.
 */
#include "app/glyph_icons.h"

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

// Returns 0 for a fully transparent or empty image and 255 once a single pixel is opaque, so one
// number tells whether something was drawn and how strongly.
int maxAlpha(QPixmap const& pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int result = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            result = std::max(result, qAlpha(image.pixel(x, y)));
    }
    return result;
}

}

class GlyphIconsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyGlyphDrawsOpaquePixels_data()
    {
        QTest::addColumn<int>("id");
        // The valid ids are 0 to 27; 28 is the first one out of range and is tested as such below.
        for (int id = 0; id < 28; ++id)
            QTest::addRow("glyph %d", id) << id;
    }

    void everyGlyphDrawsOpaquePixels()
    {
        QFETCH(int, id);
        const QPixmap pixmap = makeGlyphPixmap(id, Qt::white, 20, 1);
        QCOMPARE(pixmap.size(), QSize(20, 20));
        QCOMPARE(maxAlpha(pixmap), 255);
    }

    void outOfRangeIdsAreTransparent_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("-1") << -1;
        QTest::newRow("28") << 28;
        QTest::newRow("1000") << 1000;
    }

    void outOfRangeIdsAreTransparent()
    {
        QFETCH(int, id);
        const QPixmap pixmap = makeGlyphPixmap(id, Qt::white, 24, 2);
        // An unknown id still gives a pixmap of the full size, 24 × 2 = 48 pixels, not a null one.
        QCOMPARE(pixmap.size(), QSize(48, 48));
        QCOMPARE(maxAlpha(pixmap), 0);
    }

    void sizesFollowTheRatio_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("pixels");
        QTest::newRow("24 at 2") << 24 << 2.0 << 48;
        QTest::newRow("20 at 1.5") << 20 << 1.5 << 30;
        // Sizes of zero or less fall back to 20 before the ratio is applied, so 0 at ratio 3 gives
        // 60 pixels.
        QTest::newRow("negative size uses 20") << -5 << 1.0 << 20;
        QTest::newRow("zero size at 3 uses 20") << 0 << 3.0 << 60;
    }

    void sizesFollowTheRatio()
    {
        QFETCH(int, size);
        QFETCH(double, ratio);
        QFETCH(int, pixels);
        const QPixmap pixmap = makeGlyphPixmap(0, Qt::white, size, ratio);
        QCOMPARE(pixmap.size(), QSize(pixels, pixels));
        QCOMPARE(pixmap.devicePixelRatio(), ratio);
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(pixels / ratio, pixels / ratio));
    }

    void ownColouredGlyphsIgnoreTheColour()
    {
        // These two ids bring their own colours: drawn in red and in green, they must match pixel
        // for pixel.
        for (int id : {12, 13}) {
            const QImage red = makeGlyphPixmap(id, Qt::red, 24, 1).toImage();
            const QImage green = makeGlyphPixmap(id, Qt::green, 24, 1).toImage();
            QCOMPARE(red, green);
        }
    }

    void highlighterFillKeepsItsAlpha()
    {
        // The centre of the marker body is fill only, whatever the colour's own alpha.
        const QImage image = makeGlyphPixmap(22, Qt::white, 24, 1).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(image.pixel(13, 10)), 70);
    }

    void iconHoldsThreeModesAtFourRatios()
    {
        // The stop glyph is one fill: no overlapping strokes add up their alpha.
        const QIcon icon = makeGlyphIcon(16, Qt::white, 20);
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Active, QIcon::Disabled}) {
            const QList<QSize> sizes = icon.availableSizes(mode, QIcon::Off);
            // A logical size of 20 at the ratios 1, 1.5, 2 and 3 gives 20, 30, 40 and 60 pixels.
            QCOMPARE(sizes, (QList<QSize> {{20, 20}, {30, 30}, {40, 40}, {60, 60}}));
        }
        QCOMPARE(maxAlpha(icon.pixmap(QSize(20, 20), 1.0, QIcon::Normal)), 255);
        // Disabled icons are dimmed to an alpha of 90 out of 255, where the normal mode is opaque.
        QCOMPARE(maxAlpha(icon.pixmap(QSize(20, 20), 1.0, QIcon::Disabled)), 90);
        const QPixmap sharp = icon.pixmap(QSize(20, 20), 2.0, QIcon::Normal);
        QCOMPARE(sharp.size(), QSize(40, 40));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
    }

    void logoComesFromTheEmbeddedImage()
    {
        const QPixmap logo = makeLogoPixmap(20, 2);
        QCOMPARE(logo.devicePixelRatio(), 2.0);
        // The logo need not be square, so just one side has to reach 20 × 2 = 40 pixels.
        QVERIFY(logo.width() == 40 || logo.height() == 40);
        QVERIFY(logo.toImage() != makeGlyphPixmap(12, Qt::white, 20, 2).toImage());
        // Bounding the size by 20 × 20 leaves it unchanged, which means that neither side exceeds
        // 20: a negative size falls back to 20 here too.
        QCOMPARE(makeLogoPixmap(-1, 1).size().boundedTo(QSize(20, 20)), makeLogoPixmap(-1, 1).size());
    }

    void appIconHasEveryTraySize()
    {
        const QList<QSize> sizes = makeAppIcon().availableSizes();
        // Further sizes are allowed; these are the ones that must be there.
        for (int size : {16, 24, 32, 48, 64, 128})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
    }
};

QTEST_MAIN(GlyphIconsTest)
#include "tst_glyph_icons.moc"
