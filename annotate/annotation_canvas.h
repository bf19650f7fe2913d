#pragma once

#include "annotate/annotation.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <functional>

class QLineEdit;

// The widget on which one image is annotated. Owners write the style members directly, then call
// updateCursor, refreshTextStyle or applyOptionsToSelection, and learn of changes only through the
// optional callback members.
class AnnotationCanvas : public QWidget {
public:
    AnnotationCanvas(QPixmap image, bool overlay);
    ~AnnotationCanvas() override;

    // Style of new items, written by owners.
    AnnotationTool tool = AnnotationTool::Select;
    QColor color = QColor(QStringLiteral("#ef4444"));
    QFont textFont = QFont(QStringLiteral("Microsoft YaHei"));
    int textSize = 24;
    int brushSize = 24;
    int lineWidth = 3;
    int highlighterWidth = 20;
    int markerSize = 32;
    int nextNumber = 1;
    int penStyle = 1;
    QColor fillColor = QColor(Qt::transparent);
    ArrowHeadStyle arrowStyle = ArrowHeadStyle::Open;
    double displayScale = 1.0;
    bool textBold = false;
    bool const overlayMode;

    // Callbacks; each may be unset.
    std::function<void(QPixmap const&)> onImageChanged;
    std::function<void()> onStateChanged;
    std::function<void(QPointF widgetPos)> onFrameMoveBegin;
    std::function<void(QPointF widgetPos)> onFrameMove;
    std::function<void()> onFrameMoveEnd;
    std::function<void(int handle, QPointF widgetPos)> onFrameResizeBegin;
    std::function<void(QPointF widgetPos)> onFrameResize;
    std::function<void()> onFrameResizeEnd;
    std::function<void(QPointF imagePos, bool shown)> onBrushCursor;

    QPixmap baseImage;
    // Base image with every item drawn: what owners copy, save and composite.
    QPixmap renderedPixmap;
    // Overlay mode: the rendered image plus the text being typed.
    QPixmap previewPixmap;
    AnnotationList items;
    Annotation current;
    int selectedIndex = -1;
    int editingTextIndex = -1;
    QLineEdit* textInput = nullptr;

    void undo();
    void redo();
    int undoCount() const; // snapshots that undo can restore
    int redoCount() const;
    void updateCursor();
    void cancelTextInput();
    void commitTextInput();
    void pushUndo();
    void rerender();
    void refreshTextStyle();
    void deleteSelected();
    void clearAnnotations();
    void resetImage(QPixmap image);
    // A picture painted under everything (the recording window's picture of the screen below);
    // null for none. A new one repaints the canvas.
    void setBackgroundImage(QImage image);
    QImage const& backgroundImage() const { return background; }
    void replaceBaseImage(QPixmap image, double dx, double dy);
    void setSelectedNumber(int n);
    void applyOptionsToSelection();

    // Item functions bound to this canvas's base image, overlay flag, items and display scale.
    void drawAnnotation(QPixmap& target, Annotation const& item) const;
    QPainterPath itemShapePath(Annotation const& item) const;
    QRectF itemBounds(Annotation const& item) const;
    int itemAt(QPointF imagePoint) const;
    int itemHandleAt(QRectF box, QPointF imagePoint) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Snapshot {
        AnnotationList items;
        QPointF origin; // image origin when taken; replaceBaseImage moves the origin, not the snapshot
    };

    int frameHandleAt(QPointF widgetPoint) const;
    void adoptItemStyle();
    void openTextInput(QPoint widgetPos, QString const& text);
    void updateTextPreview();
    void resizeSelectedByHandle(QPointF imagePos);

    bool validSelection() const;
    QPointF toImage(QPointF widgetPoint) const;
    double safeScale() const;
    Annotation textItemFromInput(QString const& text) const;
    AnnotationList restoredSnapshot(Snapshot snapshot) const;
    void closeTextEditor();
    void finishChange();
    void publishImage();
    void stepHistory(QList<Snapshot>& from, QList<Snapshot>& to);
    void setItemAndRepair(int index, Annotation const& item);
    void repairRects(QList<QRect> const& areas);
    void repairArea(QRect area, QList<QRect> const& reach);
    void hoverCursor();
    void updateImageRect(QRectF imageRect);
    QRect brushCircleRect(QPointF center) const;
    QRect paintedImageRect(QRect widgetRect) const;
    void beginStrokeLayer();
    void addStrokeSegment(QPointF from, QPointF to, QRect changed);
    void coverWithStrokeLayer(QRect area);
    QPixmap const& updateLivePreview(QRect changed);
    void endStrokeLayer();

    QImage background;
    QList<Snapshot> undoStack;
    QList<Snapshot> redoStack;
    QPointF imageOrigin;
    Annotation dragOrigin;
    Annotation handleOrigin;
    QPointF pressPoint;
    QPointF lastPoint;
    bool drawing = false;
    bool itemMoved = false;
    bool frameMoving = false;
    bool hoverInside = false;
    bool frameResizing = false;
    int itemHandle = -1;
    int frameHandle = -1;
    int hoveredFrameHandle = -1;
    QRect drawnRect; // image area the item in progress covered at the last repaint
    // A pen or highlighter stroke in progress, drawn opaque segment by segment over the part of the
    // image it has reached, so a move costs the same however long the stroke already is.
    QImage strokeLayer;
    QPoint strokeLayerOrigin;
    double strokeTravelled = 0;
    // Overlay mode: the rendered image with that stroke laid over it, in two pictures handed to the
    // owner in turn. The owner keeps the last one it got, so bringing the other one up to date where
    // it is stale never has to copy a picture the owner still holds.
    QPixmap livePreviews[2];
    QRect livePreviewStale[2];
    int livePreviewTurn = 0;
};
