#pragma once

#include <QFont>

class QFontComboBox;
class QSlider;
class QSpinBox;
class QToolButton;
class QWidget;

// The capture editor's option panels. They are built filled with the current values and with no
// connections, so filling them never reaches the settings; the editor wires them afterwards.

struct TextOptionsPanel {
    QWidget* panel = nullptr;
    QFontComboBox* font = nullptr;
    QSpinBox* size = nullptr;
    QToolButton* bold = nullptr;
    QToolButton* color = nullptr;
};
// Font, pixel size, bold and text colour (object name "textOptions"), hidden.
TextOptionsPanel makeTextOptionsPanel(QWidget* parent, QFont const& font, int size, bool bold);

struct BrushOptionsPanel {
    QWidget* panel = nullptr;
    QSlider* slider = nullptr;
    QSpinBox* diameter = nullptr;
};
// The brush diameter of mosaic and eraser as a slider and a spin box (object name "brushOptions"),
// hidden.
BrushOptionsPanel makeBrushOptionsPanel(QWidget* parent, int size);
