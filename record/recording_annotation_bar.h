#pragma once

#include "record/recording_ui.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>

#include <functional>

class AnnotationCanvas;
class ColorPicker;
class QAbstractButton;
class QButtonGroup;
class QFontComboBox;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

// A round colour swatch with a light rim, `size` logical pixels at `ratio`.
QPixmap colorSwatchPixmap(QColor colour, int size, double ratio);

// The slider of a canvas tool: its range, the value it shows and the setting it writes (empty when
// the value is not kept).
struct AnnotationSizeRule {
    int minimum;
    int maximum;
    QString settingKey;
};
AnnotationSizeRule annotationSizeRule(int tool);

// The bar shown while recording: operate/annotate, five drawing tools, colour, size or font, and
// undo/redo/clear, all acting on the recording window's overlay canvas.
class RecordingAnnotationBar : public RecordingUi::Card {
public:
    struct ToolButton {
        int tool;
        QAbstractButton* button;
    };

    // `window` parents the colour picker; `canvas` is the window's overlay canvas.
    RecordingAnnotationBar(QWidget* window, AnnotationCanvas* canvas);
    ~RecordingAnnotationBar() override;

    // Set by the window: switch annotate mode, read it, re-place the overlays, recompute the mask.
    std::function<void(bool on)> setAnnotationMode;
    std::function<bool()> annotationMode;
    std::function<void()> layoutOverlays;
    std::function<void()> updateInputMask;

    void selectAnnotationTool(int tool);
    void showRecordingColorPicker();
    void applyPickedColor(QColor colour);
    void setAnnotationSize(int value);
    void setTextFont(QFont const& font);
    void setTextBold(bool bold);
    void syncAnnotationBar();
    // Checks the segment button of the mode without acting on it.
    void showMode(bool annotating);

    QToolButton* operateButton = nullptr;
    QToolButton* annotateButton = nullptr;
    QList<ToolButton> toolButtons;
    QToolButton* colorButton = nullptr;
    ColorPicker* colorPicker = nullptr;
    QWidget* sizeGroup = nullptr;
    QSlider* sizeSlider = nullptr;
    QLabel* sizeValueLabel = nullptr;
    QWidget* fontGroup = nullptr;
    QFontComboBox* fontCombo = nullptr;
    QToolButton* boldButton = nullptr;

private:
    QToolButton* addSegmentButton(QButtonGroup* group, int glyph, QString const& text, QString const& tooltip);
    void addSeparator();
    QToolButton* addToolButton(QButtonGroup* group, int tool, int glyph, QString const& tooltip);
    void addActionButton(int glyph, QString const& tooltip, std::function<void()> action);
    QToolButton* makeIconButton(int glyph, QString const& tooltip);

    QWidget* window;
    AnnotationCanvas* canvas;
    QHBoxLayout* barLayout = nullptr;
};
