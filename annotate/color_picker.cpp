/*
 * Builds a colour panel in which a saturation and value square, two sliders, a hex field and three
 * RGB spin boxes all edit one colour. Each edit updates currentColor and ends in syncControls,
 * which writes the result back to the controls with the value signals blocked, so one edit does
 * not set off another. Hue, saturation and value are kept in the square itself, since a grey or
 * black RGB colour cannot give them back. The owner loads a colour through setColor and hears of a
 * choice through onColorChosen, which runs only after Apply has parsed the hex field.
 */
#include "annotate/color_picker.h"

#include "app/kavelo_i18n.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// The first selector matches the object name set in the ColorPicker constructor; the two must
// change together or the panel loses its background and border.
constexpr char kPaletteStyle[] =
    "QWidget#inlineColorPalette {background:#182231;border:1px solid #64748b;border-radius:10px;} "
    "QLabel {color:#e2e8f0;} "
    "QLineEdit,QSpinBox {background:#f8fafc;color:#0f172a;border:1px solid #94a3b8;border-radius:4px;padding:4px;} "
    "QPushButton {background:#2563eb;color:white;border:0;border-radius:5px;padding:7px;} "
    "QSlider::groove:horizontal {height:12px;border-radius:5px;background:#475569;} "
    "QSlider::handle:horizontal {background:white;border:2px solid #0f172a;width:12px;margin:-3px 0;border-radius:7px;}";

// The stops lie a sixth of the groove apart, with red at both ends, so the colour under the handle
// follows the hue value of the slider.
constexpr char kHueGrooveStyle[] =
    "QSlider::groove:horizontal {background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #ff0000,stop:0.167 #ffff00,"
    "stop:0.333 #00ff00,stop:0.5 #00ffff,stop:0.667 #0000ff,stop:0.833 #ff00ff,stop:1 #ff0000);}";

constexpr char kHexErrorStyle[] = "border:2px solid #ef4444;";

QSlider* makeSlider(int maximum, QString const& accessibleName, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, maximum);
    slider->setAccessibleName(accessibleName);
    return slider;
}

QSpinBox* makeChannelSpin(QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setRange(0, 255);
    spin->setFixedWidth(65);
    return spin;
}

}

std::optional<QColor> parseHexColor(QString const& text)
{
    QString digits = text.trimmed();
    // Only one hash is dropped; a second one fails the digit check below.
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // toUInt alone would also take a sign, a "0x" prefix or non-Latin digits, so every character is checked first.
    const bool allHex = std::all_of(digits.cbegin(), digits.cend(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    // An empty text passes the digit check, having no characters to fail it, and is refused here
    // by its length.
    if (!allHex || (digits.size() != 6 && digits.size() != 8))
        return std::nullopt;
    // Eight hex digits fill 32 bits exactly, so the conversion cannot overflow.
    const uint number = digits.toUInt(nullptr, 16);
    if (digits.size() == 6)
        return QColor((number >> 16) & 0xff, (number >> 8) & 0xff, number & 0xff, 255);
    // Alpha is the last byte: "ff800040" gives red 255, green 128, blue 0 and alpha 64.
    return QColor((number >> 24) & 0xff, (number >> 16) & 0xff, (number >> 8) & 0xff, number & 0xff);
}

QString hexColorText(QColor const& color)
{
    // Alpha is appended by hand because Qt's own name format with alpha puts it in front. It is
    // padded to two digits, so alpha 5 becomes "05" and the text can be parsed again.
    return color.name() + QStringLiteral("%1").arg(color.alpha(), 2, 16, QLatin1Char('0'));
}

SaturationValue saturationValueAt(QPointF pos, QSize size)
{
    // The last pixel lies at width - 1, so dividing by that lets the edge reach exactly 1. In a
    // field of 266 by 142, the point (53, 141) gives saturation 53 / 265 = 0.2 and value 0. The
    // lower limit of 1 avoids a division by zero in a field one pixel wide or high.
    const double w = std::max(1, size.width() - 1);
    const double h = std::max(1, size.height() - 1);
    return {std::clamp(pos.x() / w, 0.0, 1.0), 1.0 - std::clamp(pos.y() / h, 0.0, 1.0)};
}

SaturationField::SaturationField(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(266, 142);
    setCursor(Qt::CrossCursor);
    setAccessibleName(KaveloI18n::tr("ColorPicker", "饱和度和明度"));
}

SaturationField::~SaturationField() = default;

void SaturationField::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pickAt(event->position());
}

void SaturationField::mouseMoveEvent(QMouseEvent* event)
{
    // A move event reports no single button, so the held buttons are tested. A drag may leave the
    // square; the position is then clamped to its edge.
    if (event->buttons() & Qt::LeftButton)
        pickAt(event->position());
}

void SaturationField::pickAt(QPointF pos)
{
    const SaturationValue picked = saturationValueAt(pos, size());
    // Both members are stored before onChanged runs, because the picker's handler ignores the
    // arguments and reads them from the field.
    saturation = picked.saturation;
    value = picked.value;
    update();
    if (onChanged)
        onChanged(saturation, value);
}

void SaturationField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    // Three layers make up the square: the pure hue, white fading out to the right for saturation,
    // and black growing towards the bottom for value.
    painter.fillRect(area, QColor::fromHsv(hue, 255, 255));

    QLinearGradient whiteToHue(0, 0, width(), 0);
    whiteToHue.setColorAt(0, QColor(255, 255, 255, 255));
    whiteToHue.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(area, whiteToHue);

    QLinearGradient toBlack(0, 0, 0, height());
    toBlack.setColorAt(0, QColor(0, 0, 0, 0));
    toBlack.setColorAt(1, QColor(0, 0, 0, 255));
    painter.fillRect(area, toBlack);

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // This is the inverse of saturationValueAt and must use the same width - 1 and height - 1, or
    // the ring would drift from the point that was clicked.
    const QPointF centre(saturation * (width() - 1), (1.0 - value) * (height() - 1));
    // A wide black ring under a narrow white one keeps the marker visible on both light and dark
    // colours.
    painter.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(centre, 5, 5);
    painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawEllipse(centre, 5, 5);
}

ColorPicker::ColorPicker(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("inlineColorPalette"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kPaletteStyle));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(7);

    field = new SaturationField(this);
    grid->addWidget(field, 0, 0, 1, 6);

    const QString hueText = KaveloI18n::tr("ColorPicker", "色相");
    // The range stops at 359 because hue 360 would be the same red as 0.
    hueSlider = makeSlider(359, hueText, this);
    hueSlider->setStyleSheet(QString::fromLatin1(kHueGrooveStyle));
    grid->addWidget(new QLabel(hueText, this), 1, 0);
    grid->addWidget(hueSlider, 1, 1, 1, 5);

    const QString opacityText = KaveloI18n::tr("ColorPicker", "透明度");
    opacitySlider = makeSlider(255, opacityText, this);
    grid->addWidget(new QLabel(opacityText, this), 2, 0);
    grid->addWidget(opacitySlider, 2, 1, 1, 5);

    hexField = new QLineEdit(this);
    hexField->setObjectName(QStringLiteral("hexColorInput"));
    hexField->setPlaceholderText(QStringLiteral("#RRGGBB / #RRGGBBAA"));
    // Nine characters hold the longest accepted form, a hash and eight digits.
    hexField->setMaxLength(9);
    grid->addWidget(new QLabel(QStringLiteral("HEX"), this), 3, 0);
    grid->addWidget(hexField, 3, 1, 1, 5);

    redSpin = makeChannelSpin(this);
    greenSpin = makeChannelSpin(this);
    blueSpin = makeChannelSpin(this);
    grid->addWidget(new QLabel(QStringLiteral("R"), this), 4, 0);
    grid->addWidget(redSpin, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("G"), this), 4, 2);
    grid->addWidget(greenSpin, 4, 3);
    grid->addWidget(new QLabel(QStringLiteral("B"), this), 4, 4);
    grid->addWidget(blueSpin, 4, 5);

    preview = new QLabel(this);
    preview->setFixedHeight(30);
    grid->addWidget(preview, 5, 0, 1, 6);

    auto* apply = new QPushButton(KaveloI18n::tr("ColorPicker", "应用颜色"), this);
    grid->addWidget(apply, 6, 0, 1, 6);

    for (QSpinBox* spin : {redSpin, greenSpin, blueSpin})
        connect(spin, &QSpinBox::valueChanged, this, [this] { setFromRgbSpins(); });
    connect(apply, &QPushButton::clicked, this, [this] {
        // The hex field is parsed again here, so Apply takes what the text says now; an invalid
        // text keeps the callback from running.
        if (applyHexInput() && onColorChosen)
            onColorChosen(currentColor);
    });
    connect(hexField, &QLineEdit::editingFinished, this, [this] { applyHexInput(); });
    connect(hueSlider, &QSlider::valueChanged, this, [this](int h) {
        field->hue = h;
        setFromHsv();
    });
    connect(opacitySlider, &QSlider::valueChanged, this, [this](int a) {
        // Only alpha changes, so the hue, saturation and value held in the field are left as they
        // are.
        currentColor.setAlpha(a);
        syncControls();
    });
    field->onChanged = [this](double, double) { setFromHsv(); };

    // This must come after all controls exist, since setColor writes to the field, the sliders,
    // the spin boxes and the preview.
    setColor(QColor(QStringLiteral("#ef4444")));
    adjustSize();
}

ColorPicker::~ColorPicker() = default;

void ColorPicker::setColor(QColor c)
{
    // An owner with no colour yet keeps what the picker shows rather than loading black.
    if (!c.isValid())
        return;
    currentColor = c;
    adoptHueSaturationValue(c);
    syncControls();
}

void ColorPicker::adoptHueSaturationValue(QColor const& c)
{
    // Qt reports hue -1 for greys, black and white; the old hue then stays, so the square keeps
    // its tint. Saturation and value are taken from the colour in every case.
    if (c.hsvHue() >= 0)
        field->hue = c.hsvHue();
    field->saturation = c.hsvSaturationF();
    field->value = c.valueF();
}

void ColorPicker::setFromHsv()
{
    // The field is deliberately not read back from the new colour. At value 0 the result is black
    // whatever the saturation, and reading it back would throw the marker to the left edge.
    // Opacity comes from the slider, which syncControls keeps equal to the alpha of currentColor.
    currentColor = QColor::fromHsvF(field->hue / 360.0, field->saturation, field->value,
                                    opacitySlider->value() / 255.0);
    syncControls();
}

void ColorPicker::setFromRgbSpins()
{
    currentColor = QColor(redSpin->value(), greenSpin->value(), blueSpin->value(), opacitySlider->value());
    adoptHueSaturationValue(currentColor);
    syncControls();
}

void ColorPicker::syncControls()
{
    {
        // Without the blockers, setting the red box would call setFromRgbSpins while green and
        // blue still held their old values, and would overwrite currentColor halfway through.
        const QSignalBlocker hueBlock(hueSlider);
        const QSignalBlocker opacityBlock(opacitySlider);
        const QSignalBlocker redBlock(redSpin);
        const QSignalBlocker greenBlock(greenSpin);
        const QSignalBlocker blueBlock(blueSpin);
        hueSlider->setValue(field->hue);
        opacitySlider->setValue(currentColor.alpha());
        redSpin->setValue(currentColor.red());
        greenSpin->setValue(currentColor.green());
        blueSpin->setValue(currentColor.blue());
    }
    const QString hex = hexColorText(currentColor);
    // No blocker is needed here: setText does not emit editingFinished, the only signal of this
    // field that is connected.
    hexField->setText(hex);
    // Alpha 128 gives 50.2, shown as 50 %.
    const int percent = qRound(currentColor.alpha() * 100.0 / 255.0);
    preview->setText(KaveloI18n::tr("ColorPicker", "透明度 %1%   ·   %2").arg(percent).arg(hex));
    // Dark text is used on light colours and white on the rest. Alpha plays no part, as the
    // preview background is painted opaque.
    const QString textColor = currentColor.lightness() > 140 ? QStringLiteral("#0f172a") : QStringLiteral("#ffffff");
    preview->setStyleSheet(QStringLiteral("background:%1;color:%2;border-radius:5px;padding:4px;")
                               .arg(currentColor.name(), textColor));
    field->update();
}

bool ColorPicker::applyHexInput()
{
    const std::optional<QColor> parsed = parseHexColor(hexField->text());
    if (!parsed) {
        // On a refusal the text and currentColor stay untouched, so the user can correct the
        // entry; the next text that parses clears the red border.
        hexField->setStyleSheet(QString::fromLatin1(kHexErrorStyle));
        return false;
    }
    hexField->setStyleSheet(QString());
    currentColor = *parsed;
    adoptHueSaturationValue(currentColor);
    // This also rewrites the entry in full form: "F00000" becomes "#f00000ff".
    syncControls();
    return true;
}

bool closeOpenColorPanel(ColorPicker* colorPanel)
{
    // A null panel counts as not open, so callers need no check of their own.
    if (!colorPanel || !colorPanel->isVisible())
        return false;
    colorPanel->hide();
    return true;
}
