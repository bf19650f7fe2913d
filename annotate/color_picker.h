#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

// "#RRGGBB" or "#RRGGBBAA" (hash optional, any case); anything else is refused.
std::optional<QColor> parseHexColor(QString const& text);
// The colour as "#rrggbbaa", lower case, always nine characters.
QString hexColorText(QColor const& color);

struct SaturationValue {
    double saturation;
    double value;
};
// Saturation grows to the right, value to the top; points outside the field clamp to its edges.
SaturationValue saturationValueAt(QPointF pos, QSize size);

// The saturation and value square of the colour picker, painted in the current hue.
class SaturationField : public QWidget {
public:
    explicit SaturationField(QWidget* parent = nullptr);
    ~SaturationField() override;

    // The picker's memory of the hue: greys have none of their own and keep this one.
    int hue = 0;
    double saturation = 1.0;
    double value = 1.0;
    std::function<void(double saturation, double value)> onChanged;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void pickAt(QPointF pos);
};

// The popup colour panel of the annotating windows; reports the colour only when Apply is pressed.
class ColorPicker : public QWidget {
public:
    explicit ColorPicker(QWidget* parent = nullptr);
    ~ColorPicker() override;

    void setColor(QColor c);
    std::function<void(QColor)> onColorChosen;

private:
    void syncControls();
    bool applyHexInput();
    void setFromRgbSpins();
    void setFromHsv();
    void adoptHueSaturationValue(QColor const& c);

    SaturationField* field;
    QSlider* hueSlider;
    QSlider* opacitySlider;
    QLineEdit* hexField;
    QSpinBox* redSpin;
    QSpinBox* greenSpin;
    QSpinBox* blueSpin;
    QLabel* preview;
    QColor currentColor;
};

// Escape closes an annotating window's open colour panel before it does anything else: hides the
// panel when it is shown and says so; false when it was not and the key is the window's.
bool closeOpenColorPanel(ColorPicker* colorPanel);
