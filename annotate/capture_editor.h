#pragma once

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class AnnotationCanvas;
class AnnotationShapeOptions;
class ColorPicker;
class QButtonGroup;
class QFontComboBox;
class QLabel;
class QScreen;
class QSlider;
class QSpinBox;
class QToolButton;

// The window in which a capture is framed, annotated and finished: the frozen desktop, dimmed
// around a region that can be moved and resized, with an annotation canvas laid over the region.
class CaptureEditor : public QWidget {
public:
    CaptureEditor(QScreen* screen, QPixmap snapshot, QRect selection,
                  std::function<void(QPixmap const&)> onImageChanged,
                  std::function<void(QPixmap const&)> onFinished,
                  QString saveDirectory, QColor color, int brushSize, QString fontFamily, int textSize, bool bold,
                  QRect desktopGeometry);
    ~CaptureEditor() override;

    void bindFrameCallbacks(AnnotationCanvas* target);
    void applySelection();
    void layoutPanels();
    int handleAt(QPoint point) const;
    void selectTool(int tool);
    void setFrameMoveEnabled(bool enabled);
    void syncFromCanvas();
    void showColorPanel(QToolButton* anchor);
    void setAnnotationColor(QColor color);
    void setTextFont(QFont const& font);
    void setTextSize(int size);
    void setTextBold(bool bold);
    void setBrushSize(int size);

    // The ways out (see capture_editor_actions.cpp); cancel is close().
    void copyAndFinish();
    void savePng();
    void recognizeText();
    void pinResult();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void beginFrameMove(QPointF canvasPos);
    void moveFrame(QPointF canvasPos);
    void endFrameMove();
    void beginFrameResize(int handle, QPointF canvasPos);
    void resizeFrame(QPointF canvasPos);
    void endFrameResize();
    void dragTo(QPoint point);

    void buildTextOptions();
    void buildBrushOptions();
    void buildToolbar();
    void addActionButtons();
    void addShortcuts();
    void addPanelSeparator();
    void addToolButton(int iconKind, int tool, QString const& tooltip);
    void addActionButton(int iconKind, QString const& tooltip, std::function<void(QToolButton*)> const& setUp);
    void addShortcut(QKeySequence const& keys, std::function<void()> const& action);
    void refreshColorUnderline();
    bool selectedIsText() const;
    // Pointer positions come through global coordinates: a window manager may shift or clamp a
    // window that covers the whole desktop, and the region must follow the real pointer.
    QPoint editorPoint(QPointF globalPos) const;

    QPixmap desktopImage;
    QRect selection;
    QRect appliedSelection;
    AnnotationCanvas* canvas = nullptr;
    QRect desktopGeometry;
    QLabel* infoLabel = nullptr;
    bool resizing = false;
    bool moving = false;
    bool frameMoveEnabled = true;
    int activeHandle = -1;
    QPoint pressPoint;
    QRect startSelection;
    ColorPicker* colorPicker = nullptr;
    QList<QToolButton*> colorButtons;
    QWidget* annotationPanel = nullptr;
    QLabel* hintLabel = nullptr;
    QWidget* textOptions = nullptr;
    QWidget* brushOptions = nullptr;
    AnnotationShapeOptions* shapeOptions = nullptr;
    std::function<void(QPixmap const&)> onFinished;
    QString saveDirectory;

    QFontComboBox* textFontBox = nullptr;
    QSpinBox* textSizeBox = nullptr;
    QToolButton* textBoldButton = nullptr;
    QSlider* brushSlider = nullptr;
    QButtonGroup* toolGroup = nullptr;
};
