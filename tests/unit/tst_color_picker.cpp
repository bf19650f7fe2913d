/*
 * Drives the colour picker panel through its own child controls and checks both what it shows and
 * what it reports. A panel test builds a fresh PickerFixture, so no colour or hue carries over
 * from another test. It puts a colour in through setColor or a control, then reads the other
 * controls, or presses Apply and reads what the callback stored in the fixture. The hex parser and
 * the mapping from field position to saturation and value are also called directly, with tables of
 * edge cases.
 */
#include "annotate/color_picker.h"
#include "support/test_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <optional>

namespace {

// The picker with handles on the controls a user touches and the last colour it reported.
struct PickerFixture {
    ColorPicker picker;
    // Stays empty until the first report, so a test must press Apply before it reads the colour.
    std::optional<QColor> chosen;
    // Tells a second report of the same colour from no report at all, which the stored colour
    // alone cannot show.
    int chosenCount = 0;

    PickerFixture()
    {
        // The callback holds the fixture's address, so a fixture must stay where it was built and
        // not be copied.
        picker.onColorChosen = [this](QColor c) {
            chosen = c;
            ++chosenCount;
        };
    }
    QLineEdit* hex() { return picker.findChild<QLineEdit*>(QStringLiteral("hexColorInput")); }
    QPushButton* apply() { return picker.findChild<QPushButton*>(); }
    // The sliders are told apart by their range alone: hue ends at 359 and opacity at 255. If
    // either range changes, this returns null and the callers, which do not check, crash.
    QSlider* slider(int maximum)
    {
        for (QSlider* s : picker.findChildren<QSlider*>())
            if (s->maximum() == maximum)
                return s;
        return nullptr;
    }
    QSlider* hue() { return slider(359); }
    QSlider* opacity() { return slider(255); }
    // Relies on the order in which the spin boxes became children of the panel: 0 is red, 1 green
    // and 2 blue.
    QSpinBox* spin(int channel) { return picker.findChildren<QSpinBox*>().at(channel); }
    // A dynamic_cast over all child widgets finds the field without needing an object name or
    // meta-object of its own.
    SaturationField* field()
    {
        for (QWidget* w : picker.findChildren<QWidget*>())
            if (auto* f = dynamic_cast<SaturationField*>(w))
                return f;
        return nullptr;
    }
    // Recognised by its text: the first label that holds a hash sign is taken to be the one
    // showing the hex colour.
    QLabel* preview()
    {
        for (QLabel* label : picker.findChildren<QLabel*>())
            if (label->text().contains(QLatin1Char('#')))
                return label;
        return nullptr;
    }
    void pressApply() { QTest::mouseClick(apply(), Qt::LeftButton); }
};

}

class TestColorPicker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The opacity test compares a Chinese label text, so the language is set before any picker
        // is built.
        setTestLanguage(QStringLiteral("zh_CN"));
        // Owners press Apply from the keyboard by finding the panel's only push button.
        QCOMPARE(PickerFixture().picker.findChildren<QPushButton*>().size(), 1);
    }

    void hexInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QColor>("expected");
        const QColor red(0xef, 0x44, 0x44, 255);
        QTest::newRow("hash six") << "#ef4444" << true << red;
        QTest::newRow("no hash") << "ef4444" << true << red;
        QTest::newRow("capitals") << "#EF4444" << true << red;
        QTest::newRow("surrounding spaces") << " #ef4444 " << true << red;
        QTest::newRow("eight digits alpha") << "#ef444480" << true << QColor(0xef, 0x44, 0x44, 0x80);
        QTest::newRow("transparent black") << "#00000000" << true << QColor(0, 0, 0, 0);
        QTest::newRow("five digits") << "#ef444" << false << QColor();
        QTest::newRow("seven digits") << "#ef4444f" << false << QColor();
        // Nine digits with no hash are as long as eight digits with one, so a length check that
        // counted the hash would let this through.
        QTest::newRow("nine digits") << "ef4444ff0" << false << QColor();
        // This row, the two sign rows and the Arabic-Indic row have six characters once a leading
        // hash is dropped. Length alone cannot refuse them, so each character has to be checked as
        // an ASCII hex digit.
        QTest::newRow("0x prefix") << "#0xff00" << false << QColor();
        QTest::newRow("plus sign") << "+fffff" << false << QColor();
        QTest::newRow("minus sign") << "-fffff" << false << QColor();
        QTest::newRow("two hashes") << "##ef4444" << false << QColor();
        QTest::newRow("inner space") << "#ef 4444" << false << QColor();
        QTest::newRow("not hex") << "#ggg000" << false << QColor();
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("#٠٠٠٠٠٠") << false << QColor();
        QTest::newRow("empty") << "" << false << QColor();
        QTest::newRow("hash only") << "#" << false << QColor();
    }
    void hexInput()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QColor, expected);

        const std::optional<QColor> parsed = parseHexColor(text);
        QCOMPARE(parsed.has_value(), accepted);
        if (accepted)
            QCOMPARE(parsed->rgba(), expected.rgba());

        // Through the panel: a refused text marks the field and reports nothing.
        PickerFixture f;
        // Starts from a colour that no row expects, so an accepted text must really replace it.
        f.picker.setColor(QColor(10, 20, 30, 40));
        f.hex()->setText(text);
        f.pressApply();
        QCOMPARE(f.chosenCount, accepted ? 1 : 0);
        // Here #ef4444 is the colour of the error mark in the field's own style sheet, not the
        // colour typed in, so the rows that enter that same red are not confused with a refusal.
        QCOMPARE(f.hex()->styleSheet().contains(QLatin1String("#ef4444")), !accepted);
        if (accepted) {
            QCOMPARE(f.chosen->rgba(), expected.rgba());
            QCOMPARE(f.hex()->text(), hexColorText(expected));
        } else {
            // A valid text after a refusal must both report and clear the mark. The digits 0a 14
            // 1e 28 are 10, 20, 30 and 40.
            f.hex()->setText(QStringLiteral("#0a141e28"));
            f.pressApply();
            QCOMPARE(f.chosen->rgba(), QColor(10, 20, 30, 40).rgba());
            QVERIFY(f.hex()->styleSheet().isEmpty());
        }
    }

    void defaultColourReadsNineDigits()
    {
        PickerFixture f;
        QCOMPARE(f.hex()->text(), QStringLiteral("#ef4444ff"));
        f.pressApply();
        QCOMPARE(f.chosen->rgba(), QColor(0xef, 0x44, 0x44, 255).rgba());
    }

    // One picker takes all 400 colours in turn, so state left by one colour would show up in the
    // next. The fixed seed makes a failure repeatable.
    void randomColoursRoundTripExactly()
    {
        PickerFixture f;
        QRandomGenerator random(20261216);
        for (int i = 0; i < 400; ++i) {
            const QColor c = QColor::fromRgba(random.generate());
            f.picker.setColor(c);
            f.pressApply();
            // Exactly one more report per round: setColor must not report by itself, and Apply
            // must not report twice.
            QCOMPARE(f.chosenCount, i + 1);
            // Compared to the last bit. The hue slider holds whole degrees, so a colour rebuilt
            // from the slider could be a step off in some channel.
            QCOMPARE(f.chosen->rgba(), c.rgba());
            QCOMPARE(f.opacity()->value(), c.alpha());
            QCOMPARE(f.spin(0)->value(), c.red());
            QCOMPARE(f.spin(1)->value(), c.green());
            QCOMPARE(f.spin(2)->value(), c.blue());
        }
    }

    void greyKeepsTheHue_data()
    {
        QTest::addColumn<QColor>("grey");
        QTest::newRow("mid grey") << QColor(128, 128, 128);
        QTest::newRow("black") << QColor(0, 0, 0);
        QTest::newRow("white") << QColor(255, 255, 255);
        QTest::newRow("translucent grey") << QColor(90, 90, 90, 100);
    }
    // A grey has no hue of its own (QColor gives -1), so the picker must keep the 240 left by the
    // blue before it. Otherwise the slider and the field would jump to another hue whenever the
    // user passes through grey.
    void greyKeepsTheHue()
    {
        QFETCH(QColor, grey);
        PickerFixture f;
        f.picker.setColor(QColor(0, 0, 255));
        f.picker.setColor(grey);
        QCOMPARE(f.hue()->value(), 240);
        QCOMPARE(f.field()->hue, 240);
        QCOMPARE(f.hex()->text(), hexColorText(grey));

        // The field goes on working in that hue.
        QTest::mouseClick(f.field(), Qt::LeftButton, {}, QPoint(f.field()->width() - 1, 0));
        f.pressApply();
        // The click was in the top right corner, full saturation and full value, so the kept hue
        // gives a pure blue. Alpha still comes from the grey, 100 in the translucent row.
        QCOMPARE(f.chosen->hsvHue(), 240);
        QCOMPARE(f.chosen->alpha(), grey.alpha());

        // A grey made in the spins keeps it too.
        f.picker.setColor(QColor(40, 40, 255));
        // Lowering blue from 255 to 40 makes all three channels equal, 0x28 each, with no call to
        // setColor.
        f.spin(2)->setValue(40);
        QCOMPARE(f.hex()->text(), QStringLiteral("#282828ff"));
        QCOMPARE(f.hue()->value(), 240);
    }

    void opacityChangesOnlyAlpha()
    {
        PickerFixture f;
        f.picker.setColor(QColor(0x25, 0x63, 0xeb));
        // 128 is 0x80 in the hex text and 128 / 255, rounded to 50%, in the label. The preview
        // background leaves alpha out and stays #2563eb.
        f.opacity()->setValue(128);
        QCOMPARE(f.hex()->text(), QStringLiteral("#2563eb80"));
        QCOMPARE(f.preview()->text(), QStringLiteral("透明度 50%   ·   #2563eb80"));
        QVERIFY(f.preview()->styleSheet().startsWith(QLatin1String("background:#2563eb;")));
        f.pressApply();
        QCOMPARE(f.chosen->rgba(), QColor(0x25, 0x63, 0xeb, 128).rgba());
    }

    void previewTextContrast_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("textColour");
        QTest::newRow("light yellow") << QColor(0xfb, 0xbf, 0x24) << "#0f172a";
        QTest::newRow("dark blue") << QColor(0x10, 0x20, 0x60) << "#ffffff";
    }
    void previewTextContrast()
    {
        QFETCH(QColor, colour);
        QFETCH(QString, textColour);
        PickerFixture f;
        f.picker.setColor(colour);
        // The background is written as background:#, so a search for color: can only match the
        // text colour.
        QVERIFY(f.preview()->styleSheet().contains(QLatin1String("color:") + textColour));
    }

    void hueSliderRecolours()
    {
        PickerFixture f;
        f.picker.setColor(QColor(255, 0, 0, 200));
        // Red has full saturation and value, so moving only the hue to 120 gives pure green. The
        // alpha of 200 must survive the change.
        f.hue()->setValue(120);
        f.pressApply();
        QCOMPARE(f.chosen->rgba(), QColor(0, 255, 0, 200).rgba());
        QCOMPARE(f.field()->hue, 120);
    }

    void rgbSpinsSetTheColour()
    {
        PickerFixture f;
        f.picker.setColor(QColor(0, 0, 0, 77));
        f.spin(0)->setValue(12);
        f.spin(1)->setValue(200);
        f.spin(2)->setValue(99);
        // 12, 200 and 99 are 0c, c8 and 63; the alpha of 77 set at the start stays as 4d.
        QCOMPARE(f.hex()->text(), QStringLiteral("#0cc8634d"));
        QCOMPARE(f.hue()->value(), QColor(12, 200, 99).hsvHue());
    }

    // Positions run from 0 to the last pixel, so a field of 266 x 142 divides by 265 and 141.
    // Value falls from 1 at the top to 0 at the bottom, and positions outside are clamped on each
    // axis separately: (10, 500) gives 10 / 265 and 0.
    void fieldPosition_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("saturation");
        QTest::addColumn<double>("value");
        QTest::newRow("top left") << QPointF(0, 0) << 0.0 << 1.0;
        QTest::newRow("bottom right") << QPointF(265, 141) << 1.0 << 0.0;
        QTest::newRow("middle") << QPointF(132.5, 70.5) << 0.5 << 0.5;
        QTest::newRow("below the bottom") << QPointF(10, 500) << 10.0 / 265 << 0.0;
        QTest::newRow("beyond the right") << QPointF(900, 0) << 1.0 << 1.0;
        QTest::newRow("left and above") << QPointF(-40, -40) << 0.0 << 1.0;
    }
    void fieldPosition()
    {
        QFETCH(QPointF, pos);
        QFETCH(double, saturation);
        QFETCH(double, value);
        const SaturationValue sv = saturationValueAt(pos, QSize(266, 142));
        QCOMPARE(sv.saturation, saturation);
        QCOMPARE(sv.value, value);
    }

    void fieldDragPastTheEdges()
    {
        PickerFixture f;
        SaturationField* field = f.field();
        QCOMPARE(field->size(), QSize(266, 142));
        QTest::mousePress(field, Qt::LeftButton, {}, QPoint(100, 50));
        // Built by hand so that the move says the left button is still held and its position lies
        // outside the field, as in a drag that leaves the widget.
        QMouseEvent move(QEvent::MouseMove, QPointF(400, 300), field->mapToGlobal(QPointF(400, 300)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &move);
        // Value 0 makes the colour black, which has no saturation. The field must keep its own 1.0
        // and not work it out again from the colour.
        QCOMPARE(field->saturation, 1.0);
        QCOMPARE(field->value, 0.0);
        QCOMPARE(f.hex()->text(), QStringLiteral("#000000ff"));
    }
};

QTEST_MAIN(TestColorPicker)
#include "tst_color_picker.moc"
