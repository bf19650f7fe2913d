#pragma once

#include "annotate/annotation.h"

#include <QWidget>

#include <optional>

class AnnotationCanvas;
class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

// Which controls of the shape options panel a kind of item shows.
struct ShapeOptionRows {
    bool width = false;
    bool lineStyle = false;
    bool fill = false;
    bool arrow = false;
    bool marker = false; // number and diameter
};
ShapeOptionRows shapeOptionRows(AnnotationTool kind);

// The kind the panel edits: the tool, or with the select tool the selected item's kind; none when
// the select tool has no valid selection.
std::optional<AnnotationTool> shapeOptionSubject(AnnotationCanvas const& canvas);

// One-row panel for line width, line style, fill, arrow style and marker settings, bound to one canvas.
class AnnotationShapeOptions : public QWidget {
public:
    AnnotationShapeOptions(AnnotationCanvas* canvas, QWidget* parent = nullptr);
    ~AnnotationShapeOptions() override;

    // Shows or hides the panel and loads every control from the canvas.
    void syncFromCanvas();

private:
    void applyLineWidth(int v);
    void applyLineStyle(int index);
    void applyFill(bool on);
    void applyArrowStyle(int index);
    void applyMarkerSize(int v);
    void loadControls(AnnotationTool kind);

    AnnotationCanvas* canvas;
    QLabel* widthLabel;
    QLabel* lineStyleLabel;
    QLabel* arrowLabel;
    QLabel* numberLabel;
    QLabel* sizeLabel;
    QSpinBox* widthSpin;
    QSpinBox* numberSpin;
    QSpinBox* sizeSpin;
    QComboBox* lineStyleCombo;
    QComboBox* arrowCombo;
    QCheckBox* fillBox;
};
