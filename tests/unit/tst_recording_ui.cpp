/*
 * Checks the recording icon, pulse dot and card by drawing each into an image and inspecting
 * pixels, with no window shown. Icon checks run once per data row and look for the most opaque
 * colour, while the widget checks draw onto a transparent image and sample fixed points. Each test
 * builds its own objects, so the tests share no state and can run in any order.
 */
#include "record/recording_ui.h"

#include <QApplication>
#include <QImage>
#include <QTest>

namespace {

// The most opaque colour of an icon pixmap, alpha included.
QColor strongestColour(QPixmap const& pixmap)
{
    // Unpremultiplied ARGB32 lets the channels be compared directly with the plain expected
    // colours.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Strict comparison keeps the first of equally opaque pixels; a fully transparent
            // image yields transparent black.
            if (qAlpha(image.pixel(x, y)) > qAlpha(best))
                best = image.pixel(x, y);
        }
    }
    return QColor::fromRgba(best);
}

QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaving out DrawWindowBackground keeps the default background off the image, so alpha 0
    // means the widget painted nothing there.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}

class TestRecordingUi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconStatesUseTheirColours_data()
    {
        // Column names and types must match the QFETCH calls in the test; the enums travel as int
        // and are cast back there.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("state");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("alpha");
        QTest::newRow("normal off") << int(QIcon::Normal) << int(QIcon::Off) << QColor("#c8d6e8") << 255;
        QTest::newRow("active off") << int(QIcon::Active) << int(QIcon::Off) << QColor("#c8d6e8") << 255;
        QTest::newRow("normal on") << int(QIcon::Normal) << int(QIcon::On) << QColor(Qt::white) << 255;
        QTest::newRow("active on") << int(QIcon::Active) << int(QIcon::On) << QColor(Qt::white) << 255;
        QTest::newRow("disabled") << int(QIcon::Disabled) << int(QIcon::Off) << QColor("#c8d6e8") << 80;
    }
    void iconStatesUseTheirColours()
    {
        QFETCH(int, mode);
        QFETCH(int, state);
        QFETCH(QColor, colour);
        QFETCH(int, alpha);
        const QIcon icon = makeRecordingIcon(16, 18, QColor("#c8d6e8"), Qt::white);
        for (double ratio : {1.0, 2.0, 3.0}) {
            const QPixmap pixmap = icon.pixmap(QSize(18, 18), ratio, QIcon::Mode(mode), QIcon::State(state));
            // Sizes are in device pixels: ratio 3 must give 54 by 54.
            QCOMPARE(pixmap.size(), QSize(18, 18) * ratio);
            const QColor strongest = strongestColour(pixmap);
            // For the disabled row, red 200 at alpha 80 is stored as 63 and reads back as about
            // 201, hence the tolerance below.
            QCOMPARE(strongest.alpha(), alpha);
            // Premultiplied storage rounds translucent channels by a step or two.
            QVERIFY(qAbs(strongest.red() - colour.red()) <= 2 && qAbs(strongest.green() - colour.green()) <= 2
                    && qAbs(strongest.blue() - colour.blue()) <= 2);
        }
    }

    void pulseDotPulsesOnlyWhileActive()
    {
        RecordingUi::PulseDot dot;
        QCOMPARE(dot.size(), QSize(14, 14));
        QVERIFY(dot.testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!dot.isActive());
        QImage image = rendered(dot);
        // qRgb sets alpha to 255, so this also requires an opaque centre.
        QCOMPARE(image.pixel(7, 7), qRgb(112, 132, 158));
        QCOMPARE(qAlpha(image.pixel(0, 7)), 0);

        dot.setActive(true);
        image = rendered(dot);
        QCOMPARE(image.pixel(7, 7), qRgb(0xef, 0x44, 0x44));
        QVERIFY2(qAlpha(image.pixel(1, 7)) > 0, "the halo reaches beyond the core");
        // Repeating the call must leave the dot active, not toggle it.
        dot.setActive(true);
        QVERIFY(dot.isActive());
        dot.setActive(false);
        QCOMPARE(rendered(dot).pixel(7, 7), qRgb(112, 132, 158));
    }

    void cardPaintsBodyInsideShadow()
    {
        QWidget window;
        // Declared after its parent, the card is destroyed first and detaches itself, so the
        // window never deletes a stack object.
        RecordingUi::Card card(&window);
        card.resize(200, 100);
        QVERIFY(card.testAttribute(Qt::WA_NoSystemBackground));
        QVERIFY(!card.autoFillBackground());
        const QImage image = rendered(card);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        const QColor body = QColor::fromRgba(image.pixel(100, 50));
        QVERIFY(body.alpha() >= 250);
        QVERIFY(body.blue() > body.red());

        card.resize(20, 20);
        const QImage tiny = rendered(card);
        // At 20 by 20 even the centre must stay transparent, so no body is drawn there.
        QCOMPARE(qAlpha(tiny.pixel(10, 10)), 0);
    }
};

// Supplies main with the application object that pixmaps and widgets need.
QTEST_MAIN(TestRecordingUi)
#include "tst_recording_ui.moc"
