/*
 * Interactive canvas on which annotations are drawn, selected, moved, restyled and typed over a
 * base image. Pointer events build the item in progress in current, and release appends it to
 * items; edits to a selected item replace it in the list. renderedPixmap holds the base with the
 * finished items painted on, and is kept up to date by painting a new top item over it, repairing
 * the touched areas or rendering it whole. An edit calls pushUndo before it touches the list and
 * publishImage once the pixels are right, and the owner learns of changes through the on...
 * callbacks.
 */
#include "annotate/annotation_canvas.h"

#include "annotate/mosaic_picture.h"
#include "app/kavelo_i18n.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kUndoLimit = 100;

bool isBrushTool(AnnotationTool tool)
{
    return tool == AnnotationTool::Mosaic || tool == AnnotationTool::Eraser;
}

Qt::CursorShape frameCursor(int handle)
{
    // Indexed by SelectionHandle; opposite handles share a shape. The clamp turns an index outside
    // 0 to 7 into the nearest valid one.
    static constexpr Qt::CursorShape shapes[8] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                                  Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                                  Qt::SizeBDiagCursor, Qt::SizeHorCursor};
    return shapes[std::clamp(handle, 0, 7)];
}

QFont styledFont(QFont font, int pixelSize, bool bold)
{
    // Qt accepts only pixel sizes above zero.
    font.setPixelSize(std::max(1, pixelSize));
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    return font;
}

// Keys the inline editor keeps from the owning window's shortcuts. On X11 the standard Redo is only
// Ctrl+Shift+Z, so Ctrl+Y is claimed explicitly as well.
bool editorClaims(QKeyEvent const* key)
{
    // The modifiers are compared for equality below, so the keypad flag must not take part.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    return key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)
        || (key->key() == Qt::Key_Y && mods == Qt::ControlModifier)
        || (key->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier));
}

} // namespace

AnnotationCanvas::AnnotationCanvas(QPixmap image, bool overlay)
    : overlayMode(overlay)
    , baseImage(std::move(image))
{
    // With a ratio of 1 the pixmap's size and its painter coordinates are plain image pixels,
    // which the item geometry and the repair rectangles rely on.
    baseImage.setDevicePixelRatio(1.0);
    renderedPixmap = baseImage;
    setFixedSize(baseImage.size());
    // Moves must arrive with no button held too, for the hover cursor, the frame handles and the
    // brush circle.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (overlayMode) {
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
    }
    updateCursor();
}

AnnotationCanvas::~AnnotationCanvas()
{
    // The editor is a child widget, destroyed by the base class after this body has run; with the
    // filter off, nothing from its teardown is routed to the canvas.
    if (textInput)
        textInput->removeEventFilter(this);
}

// ---- item functions bound to this canvas ----

void AnnotationCanvas::drawAnnotation(QPixmap& target, Annotation const& item) const
{
    paintAnnotation(target, item, baseImage, overlayMode);
}

QPainterPath AnnotationCanvas::itemShapePath(Annotation const& item) const
{
    return annotationShapePath(item);
}

QRectF AnnotationCanvas::itemBounds(Annotation const& item) const
{
    return annotationBounds(item);
}

int AnnotationCanvas::itemAt(QPointF imagePoint) const
{
    return annotationAt(items, imagePoint, displayScale);
}

int AnnotationCanvas::itemHandleAt(QRectF box, QPointF imagePoint) const
{
    return boxHandleAt(box, imagePoint);
}

// ---- small helpers ----

double AnnotationCanvas::safeScale() const
{
    // Zero, negative, infinite and NaN scales all become 1, since callers divide by the result.
    return displayScale > 0 && std::isfinite(displayScale) ? displayScale : 1.0;
}

QPointF AnnotationCanvas::toImage(QPointF widgetPoint) const
{
    // At scale 2 the widget point (50, 30) is the image point (25, 15).
    return widgetPoint / safeScale();
}

bool AnnotationCanvas::validSelection() const
{
    return selectedIndex >= 0 && selectedIndex < items.size();
}

int AnnotationCanvas::undoCount() const
{
    return int(undoStack.size());
}

int AnnotationCanvas::redoCount() const
{
    return int(redoStack.size());
}

void AnnotationCanvas::updateImageRect(QRectF imageRect)
{
    const double scale = safeScale();
    // Rounded outward and grown by 2 widget pixels, so that edges falling between pixels at a
    // fractional scale are repainted too.
    update(QRectF(imageRect.topLeft() * scale, imageRect.size() * scale).toAlignedRect().adjusted(-2, -2, 2, 2));
}

QRect AnnotationCanvas::brushCircleRect(QPointF center) const
{
    // The 2 extra pixels cover the pen that paintEvent draws the circle with: a brush of 20 gives
    // a square of 24.
    const double reach = brushSize / 2.0 + 2.0;
    return QRectF(center - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect();
}

// Image pixels that a repaint of the widget rectangle shows.
QRect AnnotationCanvas::paintedImageRect(QRect widgetRect) const
{
    const double scale = safeScale();
    const QRectF area(QPointF(widgetRect.topLeft()) / scale, QSizeF(widgetRect.size()) / scale);
    return area.toAlignedRect().adjusted(-1, -1, 1, 1);
}

// Area around an item that the selection frame and handles cover.
static QRect decorationRect(Annotation const& item)
{
    // paintEvent draws the dashed frame 5 pixels outside the bounds, and its handle squares reach
    // 8, so 10 covers both. The paint rectangle is joined in because strokes and arrow heads can
    // go further. Enlarging the frame or handles there means raising this margin.
    return annotationBounds(item).adjusted(-10, -10, 10, 10).toAlignedRect() | annotationPaintRect(item);
}

// ---- undo ----

void AnnotationCanvas::pushUndo()
{
    // The oldest steps go first, so the stack holds at most kUndoLimit snapshots after the append.
    // Callers must come here before changing items, because the list is stored as it stands.
    while (undoStack.size() >= kUndoLimit)
        undoStack.removeFirst();
    undoStack.append({items, imageOrigin});
    // Redo steps lead on from the state being left, so they no longer fit once a new change is
    // made.
    redoStack.clear();
}

AnnotationList AnnotationCanvas::restoredSnapshot(Snapshot snapshot) const
{
    // A snapshot taken at origin (0, 0) and restored when the origin is (10, 0) has its items
    // moved by -10 in x, so they stay over the same picture content. With no movement the list is
    // left untouched and its shared data is not copied.
    const QPointF moved = imageOrigin - snapshot.origin;
    if (!moved.isNull())
        translateAnnotations(moved, snapshot.items);
    return snapshot.items;
}

void AnnotationCanvas::undo()
{
    stepHistory(undoStack, redoStack);
}

void AnnotationCanvas::redo()
{
    stepHistory(redoStack, undoStack);
}

// Undo and redo are the same move between the two stacks, in opposite directions.
void AnnotationCanvas::stepHistory(QList<Snapshot>& from, QList<Snapshot>& to)
{
    // An open editor refers to an item by index, which the restored list may not have; it is
    // closed even when there is no step to take.
    cancelTextInput();
    if (from.isEmpty())
        return;
    // The present state goes onto the opposite stack before items is overwritten; that is what
    // makes the step reversible.
    to.append({items, imageOrigin});
    items = restoredSnapshot(from.takeLast());
    finishChange();
    if (onStateChanged)
        onStateChanged();
}

// The rendered image changed: drop the preview and hand the image to the owner.
void AnnotationCanvas::publishImage()
{
    previewPixmap = QPixmap();
    if (onImageChanged)
        onImageChanged(renderedPixmap);
}

// Deselect, rerender, drop the preview, tell the owner, repaint.
void AnnotationCanvas::finishChange()
{
    // The index may point past the end of the new list or at another item. Rendering then has to
    // precede publishImage, which hands out renderedPixmap as it is.
    selectedIndex = -1;
    rerender();
    publishImage();
    update();
}

// ---- rendering ----

void AnnotationCanvas::rerender()
{
    // A deep copy keeps the base untouched, as erasing and repairs read from it. The list order
    // matters: later items cover earlier ones, and a mosaic works on what is already painted.
    renderedPixmap = baseImage.copy();
    for (Annotation const& item : items)
        paintAnnotation(renderedPixmap, item, baseImage, overlayMode);
    update();
}

// Re-renders only `area` of the rendered image, bit for bit as a full rerender would. Every item is
// drawn clipped to the area it must get right; a mosaic item widens the area below it by the pixels
// its blocks average. The widened part is restored afterwards, so the work stays in place.
void AnnotationCanvas::repairRects(QList<QRect> const& areas)
{
    // The paint rectangles are measured once and shared by all the areas, since the items do not
    // change between them.
    QList<QRect> reach(items.size());
    for (int k = 0; k < items.size(); ++k)
        reach[k] = annotationPaintRect(items[k]);
    for (QRect const& area : areas)
        repairArea(area, reach);
}

void AnnotationCanvas::repairArea(QRect area, QList<QRect> const& reach)
{
    area &= baseImage.rect();
    if (area.isEmpty())
        return;
    // needed[k] is the area in which item k must be right. The walk goes from the top item down
    // because a mosaic reads the pixels below it: once one touches the region, its source pixels
    // join the region for the items beneath, while those above keep the smaller area.
    QList<QRect> needed(items.size());
    QRect region = area;
    for (int k = int(items.size()) - 1; k >= 0; --k) {
        needed[k] = region;
        if (items[k].kind == AnnotationTool::Mosaic) {
            const QRect touched = reach[k] & region;
            if (!touched.isEmpty())
                region |= mosaicSourceRect(baseImage.size(), touched);
        }
    }
    // The pixels around the area are saved before the base is laid over them; when no mosaic
    // widened the region there is nothing to save.
    const QPixmap outside = region == area ? QPixmap() : renderedPixmap.copy(region);
    {
        // The scope ends this painter before the items are painted, as a pixmap takes one active
        // painter at a time. Source mode replaces alpha as well; blending a transparent base would
        // let the old pixels show through.
        QPainter painter(&renderedPixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(region, baseImage, region);
    }
    for (int k = 0; k < items.size(); ++k) {
        // Clipped to its own needed area, an item leaves the pixels that only lower items had to
        // supply to a mosaic as they are.
        if (reach[k].intersects(needed[k]))
            paintAnnotation(renderedPixmap, items[k], baseImage, overlayMode, needed[k]);
    }
    if (!outside.isNull()) {
        QPainter painter(&renderedPixmap);
        // Between region and area the items above a mosaic were not fully drawn, so those pixels
        // are intermediate. The saved copy goes back there, and the clip protects the freshly
        // repaired area.
        painter.setClipRegion(QRegion(region).subtracted(QRegion(area)));
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(region.topLeft(), outside);
    }
}

void AnnotationCanvas::setItemAndRepair(int index, Annotation const& item)
{
    // The old extent has to be measured before the item is replaced, or the pixels it leaves would
    // never be cleaned. One joined rectangle serves both places. The index must be valid; pushing
    // undo and publishing stay with the caller.
    const QRect before = decorationRect(items[index]);
    items[index] = item;
    const QRect after = decorationRect(item);
    repairRects({before | after});
    updateImageRect(before | after);
}

// ---- stroke in progress ----

void AnnotationCanvas::beginStrokeLayer()
{
    // Clears what an earlier stroke left behind, whatever the new kind is. drawnRect must already
    // hold the press point's paint area, because the first dot uses it as the area for the layer
    // to cover.
    endStrokeLayer();
    strokeTravelled = 0;
    if (isLayeredStroke(current))
        addStrokeSegment(current.p1, current.p1, drawnRect);
}

void AnnotationCanvas::addStrokeSegment(QPointF from, QPointF to, QRect changed)
{
    coverWithStrokeLayer(changed);
    if (strokeLayer.isNull())
        return;
    QPainter painter(&strokeLayer);
    // Segments come in image coordinates, while the layer's pixel (0, 0) lies at
    // strokeLayerOrigin.
    painter.translate(-strokeLayerOrigin);
    paintStrokeSegment(painter, current, from, to, strokeTravelled);
    strokeTravelled += QLineF(from, to).length();
}

// The layer spans the part of the image the stroke has reached, grown by half again whenever the
// stroke leaves it, so a long stroke reallocates it only a few times.
void AnnotationCanvas::coverWithStrokeLayer(QRect area)
{
    area &= baseImage.rect();
    // With no layer yet this rectangle is empty, so the first margin is 256. A layer of 600 by 400
    // grows by 300 on each side it has room for, cut off at the image's edge.
    const QRect held(strokeLayerOrigin, strokeLayer.size());
    if (area.isEmpty() || (!strokeLayer.isNull() && held.contains(area)))
        return;
    const int margin = std::max(256, std::max(held.width(), held.height()) / 2);
    const QRect wanted =
        (strokeLayer.isNull() ? area : held | area).adjusted(-margin, -margin, margin, margin) & baseImage.rect();
    QImage grown(wanted.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the old layer is put in.
    grown.fill(Qt::transparent);
    if (!strokeLayer.isNull()) {
        QPainter painter(&grown);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The offset keeps the strokes in place: a layer that began at (300, 300) lands at (300,
        // 300) in one that begins at (0, 0).
        painter.drawImage(held.topLeft() - wanted.topLeft(), strokeLayer);
    }
    strokeLayer = std::move(grown);
    strokeLayerOrigin = wanted.topLeft();
}

// Only the areas changed since a picture was last handed out are drawn again: the rendered
// pixels, then the layer.
QPixmap const& AnnotationCanvas::updateLivePreview(QRect changed)
{
    // Two pictures take turns, because painting into one that the owner still shares would first
    // copy it whole. Each misses the changes made while the other was handed out, so both record
    // the change and only the one being updated clears its record.
    for (QRect& stale : livePreviewStale)
        stale |= changed;
    QPixmap& preview = livePreviews[livePreviewTurn];
    QRect& stale = livePreviewStale[livePreviewTurn];
    livePreviewTurn = 1 - livePreviewTurn;
    if (preview.isNull()) {
        preview = renderedPixmap.copy();
        // A fresh copy shows finished items only, so the whole stroke up to now has to be laid on
        // it, not just the last change.
        stale = drawnRect;
    }
    const QRect area = stale & preview.rect();
    stale = QRect();
    if (area.isEmpty())
        return preview;
    QPainter painter(&preview);
    // The rendered pixels go back first, in Source mode. Laying the layer over a picture that
    // already shows the stroke would blend a translucent stroke twice.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(area, renderedPixmap, area);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paintStrokeLayer(painter, strokeLayer, strokeLayerOrigin, current, overlayMode, area);
    return preview;
}

void AnnotationCanvas::endStrokeLayer()
{
    strokeLayer = QImage();
    // Cleared previews make the next stroke start from a new copy of the rendered image.
    for (QPixmap& preview : livePreviews)
        preview = QPixmap();
    for (QRect& stale : livePreviewStale)
        stale = QRect();
}

// ---- cursor ----

void AnnotationCanvas::updateCursor()
{
    hoverCursor();
    update();
}

// Cursor for the tool; repaints only where the brush circle was and is.
void AnnotationCanvas::hoverCursor()
{
    // Brush tools hide the system cursor because paintEvent draws a circle of the brush's size
    // instead. The select tool offers to move the frame only over empty ground, and only when the
    // owner handles frame moves.
    Qt::CursorShape shape = Qt::CrossCursor;
    if (isBrushTool(tool))
        shape = Qt::BlankCursor;
    else if (tool == AnnotationTool::Select)
        shape = onFrameMoveBegin && itemAt(lastPoint) < 0 ? Qt::SizeAllCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape)
        setCursor(shape);
    const bool shown = hoverInside && isBrushTool(tool);
    if (shown)
        updateImageRect(brushCircleRect(lastPoint));
    if (onBrushCursor)
        onBrushCursor(lastPoint, shown);
}

int AnnotationCanvas::frameHandleAt(QPointF widgetPoint) const
{
    if (!onFrameResizeBegin)
        return -1;
    // The last row and column are at size minus one, so the outer handles sit on pixels that
    // belong to the widget.
    const int w = width() - 1, h = height() - 1;
    const QPointF points[8] = {QPointF(0, 0),     QPointF(w / 2, 0), QPointF(w, 0),     QPointF(w, h / 2),
                               QPointF(w, h),     QPointF(w / 2, h), QPointF(0, h),     QPointF(0, h / 2)};
    int best = -1;
    // The nearest handle wins, up to 13 widget pixels away, so on a small frame with overlapping
    // ranges the closer one is taken. At equal distance the lower index stays.
    double bestDistance = 13.001;
    for (int i = 0; i < 8; ++i) {
        const double distance = QLineF(points[i], widgetPoint).length();
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// ---- style ----

void AnnotationCanvas::adoptItemStyle()
{
    // Makes the selected item's style the current one, so that the options shown and the next item
    // drawn continue from it. A highlighter updates its own width alone, leaving the line width
    // and pen style of the other tools as they were.
    if (!validSelection())
        return;
    Annotation const& item = items[selectedIndex];
    color = item.color;
    switch (item.kind) {
    case AnnotationTool::Text:
        textFont = item.font;
        textSize = item.font.pixelSize();
        // Qt's Normal is 400 and Bold is 700, the two weights that styledFont writes, so 500
        // separates them.
        textBold = item.font.weight() > 500;
        break;
    case AnnotationTool::NumberMarker:
        markerSize = item.size;
        break;
    case AnnotationTool::Highlighter:
        highlighterWidth = item.width;
        break;
    default:
        lineWidth = item.width;
        break;
    }
    if (item.kind != AnnotationTool::Highlighter)
        penStyle = item.penStyle;
    if (item.kind == AnnotationTool::Rectangle || item.kind == AnnotationTool::Ellipse)
        fillColor = item.fillColor;
    if (item.kind == AnnotationTool::Arrow)
        arrowStyle = item.arrowStyle;
}

void AnnotationCanvas::refreshTextStyle()
{
    if (textInput) {
        // Text size counts image pixels, and the editor needs widget pixels: an image 1000 wide
        // shown 500 wide turns size 24 into 12. The floor of 8 applies to the editor alone, not to
        // the stored size.
        const double ratio = width() / double(std::max(1, baseImage.width()));
        textInput->setFont(styledFont(textFont, std::max(8, qRound(textSize * ratio)), textBold));
        textInput->setStyleSheet(
            QStringLiteral("color:rgba(%1,%2,%3,%4);background:rgba(20,30,45,190);border:1px dashed #60a5fa;padding:2px;")
                .arg(color.red())
                .arg(color.green())
                .arg(color.blue())
                .arg(color.alpha()));
        updateTextPreview();
        return;
    }
    if (!validSelection())
        return;
    Annotation item = items[selectedIndex];
    const QFont style = styledFont(textFont, textSize, textBold);
    // A filled box takes the new colour for its fill as well; a fully transparent fill stays
    // transparent, so a hollow box is not filled by a colour change.
    const bool fillFollows = (item.kind == AnnotationTool::Rectangle || item.kind == AnnotationTool::Ellipse)
        && item.fillColor.alpha() > 0;
    const bool textChanges = item.kind == AnnotationTool::Text && item.font != style;
    // Without a real difference no undo step is stored, as undoing it would show nothing.
    if (item.color == color && !textChanges && !(fillFollows && item.fillColor != color))
        return;
    pushUndo();
    item.color = color;
    if (fillFollows)
        item.fillColor = color;
    if (item.kind == AnnotationTool::Text)
        item.font = style;
    setItemAndRepair(selectedIndex, item);
    publishImage();
}

void AnnotationCanvas::applyOptionsToSelection()
{
    if (!validSelection() || !isShapeOptionKind(items[selectedIndex].kind))
        return;
    Annotation const& item = items[selectedIndex];
    // The new style is gathered in a copy, because the list has to stay as it is until pushUndo
    // has stored it. Only fields that apply to the kind are written, so the comparison below sees
    // exactly what would change.
    Annotation copy = item;
    switch (item.kind) {
    case AnnotationTool::Highlighter:
        copy.width = highlighterWidth;
        break;
    case AnnotationTool::NumberMarker:
        copy.size = markerSize;
        break;
    default:
        copy.width = lineWidth;
        copy.penStyle = penStyle;
        if (item.kind == AnnotationTool::Rectangle || item.kind == AnnotationTool::Ellipse)
            copy.fillColor = fillColor;
        if (item.kind == AnnotationTool::Arrow)
            copy.arrowStyle = arrowStyle;
        break;
    }
    if (copy.size == item.size && copy.width == item.width && copy.penStyle == item.penStyle
        && copy.fillColor == item.fillColor && copy.arrowStyle == item.arrowStyle)
        return;
    pushUndo();
    setItemAndRepair(selectedIndex, copy);
    publishImage();
}

void AnnotationCanvas::setSelectedNumber(int n)
{
    // Numbers below 1 become 1. With a marker selected the number goes to it; otherwise it becomes
    // the least number that the next marker gets.
    n = std::max(n, 1);
    if (validSelection() && items[selectedIndex].kind == AnnotationTool::NumberMarker) {
        if (items[selectedIndex].number == n)
            return;
        pushUndo();
        Annotation item = items[selectedIndex];
        item.number = n;
        setItemAndRepair(selectedIndex, item);
        publishImage();
        return;
    }
    nextNumber = n;
    if (onStateChanged)
        onStateChanged();
}

// ---- whole-list operations ----

void AnnotationCanvas::deleteSelected()
{
    if (!validSelection())
        return;
    pushUndo();
    // Measured while the item still exists; after the removal the index would name the next item
    // or none.
    const QRect area = decorationRect(items[selectedIndex]);
    items.removeAt(selectedIndex);
    selectedIndex = -1;
    repairRects({area});
    publishImage();
    update();
    if (onStateChanged)
        onStateChanged();
}

void AnnotationCanvas::clearAnnotations()
{
    cancelTextInput();
    // An empty list stores no undo step, though an open editor has been closed by then.
    if (items.isEmpty())
        return;
    pushUndo();
    items.clear();
    finishChange();
    if (onStateChanged)
        onStateChanged();
}

void AnnotationCanvas::resetImage(QPixmap image)
{
    cancelTextInput();
    baseImage = std::move(image);
    baseImage.setDevicePixelRatio(1.0);
    setFixedSize(baseImage.size());
    items.clear();
    // The snapshots hold coordinates of the old picture, so they go along with it, and the origin
    // starts again at zero.
    undoStack.clear();
    redoStack.clear();
    imageOrigin = QPointF();
    background = QImage();
    finishChange();
}

void AnnotationCanvas::setBackgroundImage(QImage image)
{
    background = std::move(image);
    update();
}

void AnnotationCanvas::replaceBaseImage(QPixmap image, double dx, double dy)
{
    // Snapshots keep the origin they were taken at and move only when restored, so a frame drag
    // neither walks every snapshot nor unshares their paths on each move.
    const QPointF offset(dx, dy);
    // dx and dy say how far the image's origin moved. Moved right by 8, an item at x = 50 is at x
    // = 42 in the new picture, and the origin records the step for the snapshots.
    imageOrigin += offset;
    translateAnnotations(offset, items);
    const QRect previousArea = renderedPixmap.rect();
    baseImage = std::move(image);
    baseImage.setDevicePixelRatio(1.0);
    const int shiftX = int(dx), shiftY = int(dy);
    // Pixels can be reused only for a whole-pixel step between pictures that agree on having
    // alpha; a step of 2.5, for example, becomes 2, differs from dx and leads to a full rendering.
    if (renderedPixmap.isNull() || shiftX != dx || shiftY != dy
        || renderedPixmap.hasAlphaChannel() != baseImage.hasAlphaChannel()) {
        rerender();
        return;
    }
    // A crop moved or resized by whole pixels with items that stayed put on screen: the old
    // picture, moved by the step, is still right where the crops overlap. Only the strips that
    // came into view and the mosaics, whose blocks sit on the crop's own grid, are drawn again.
    const QRect all = baseImage.rect();
    if (all.size() == previousArea.size()) {
        // With the size unchanged the picture is shifted in place, without a second pixmap.
        renderedPixmap.scroll(-shiftX, -shiftY, all);
    } else {
        const QPixmap previous = std::exchange(renderedPixmap, QPixmap(all.size()));
        // A new QPixmap is uninitialised. With alpha the parts the old picture does not reach must
        // start transparent; the repair below fills them in either case.
        if (baseImage.hasAlphaChannel())
            renderedPixmap.fill(Qt::transparent);
        QPainter painter(&renderedPixmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(QPoint(-shiftX, -shiftY), previous);
    }
    // For a 100 pixel wide crop moved right by 8, the old picture covers x from -8 to 91, so the
    // strip from 92 to 99 is left to draw.
    const QRegion kept = QRegion(previousArea.translated(-shiftX, -shiftY)) & QRegion(all);
    QList<QRect> stale;
    for (QRect const& strip : QRegion(all).subtracted(kept))
        stale << strip;
    for (Annotation const& item : items) {
        if (item.kind == AnnotationTool::Mosaic)
            stale << annotationPaintRect(item);
    }
    // Overlapping repairs are harmless: each writes the same final pixels.
    repairRects(stale);
    update();
}

// ---- inline text editor ----

Annotation AnnotationCanvas::textItemFromInput(QString const& text) const
{
    // current supplies the position: the press point for new text, or the copy of the edited item
    // made on double click. It must therefore be set before the editor opens and stay unchanged
    // until the text is committed.
    Annotation item = current;
    item.kind = AnnotationTool::Text;
    item.text = text;
    item.color = color;
    item.font = styledFont(textFont, textSize, textBold);
    return item;
}

void AnnotationCanvas::openTextInput(QPoint widgetPos, QString const& text)
{
    auto* editor = new QLineEdit(this);
    editor->setObjectName(QStringLiteral("inlineTextInput"));
    editor->move(widgetPos);
    const double ratio = width() / double(std::max(1, baseImage.width()));
    // The width is what remains to the right, at least 60 and at most 380: with 500 left it is
    // 380, with 20 left it is 60. The height follows the text's size on screen, plus 14 for
    // padding and border.
    editor->resize(std::min(std::max(width() - widgetPos.x(), 60), 380), std::max(qRound(textSize * ratio), 18) + 14);
    editor->setText(text);
    editor->setPlaceholderText(KaveloI18n::tr("AnnotationCanvas", "输入文字，Enter 确认"));
    // Set before refreshTextStyle, which would otherwise restyle the selected item instead of the
    // editor.
    textInput = editor;
    refreshTextStyle();
    editor->installEventFilter(this);
    // Connected after setText, so filling in the initial text does not trigger a preview; the call
    // at the end makes the first one.
    connect(editor, &QLineEdit::textChanged, this, [this] { updateTextPreview(); });
    editor->show();
    editor->setFocus();
    editor->selectAll();
    updateTextPreview();
}

// The editor may be inside its own key handler: hide and disconnect it now, delete it later.
void AnnotationCanvas::closeTextEditor()
{
    QLineEdit* editor = textInput;
    // Cleared first, so that events sent while the editor is hidden find no open editor. Callers
    // check that there is one and read its text beforehand.
    textInput = nullptr;
    editor->removeEventFilter(this);
    disconnect(editor, nullptr, this, nullptr);
    editor->hide();
    editor->deleteLater();
    setFocus();
}

void AnnotationCanvas::cancelTextInput()
{
    if (!textInput) {
        editingTextIndex = -1;
        return;
    }
    closeTextEditor();
    editingTextIndex = -1;
    previewPixmap = QPixmap();
    update();
    // In overlay mode the owner was sent pictures with the unfinished text, so the rendered image
    // is sent again to take it away.
    if (overlayMode && onImageChanged)
        onImageChanged(renderedPixmap);
}

void AnnotationCanvas::commitTextInput()
{
    if (!textInput)
        return;
    // The text has to be read before closeTextEditor gives up the pointer.
    const QString text = textInput->text();
    closeTextEditor();
    // The index is checked against the present list, and text whose index no longer fits is
    // treated as new.
    const bool editing = editingTextIndex >= 0 && editingTextIndex < items.size();
    const int index = editingTextIndex;
    editingTextIndex = -1;
    // Empty new text leaves neither an item nor an undo step. Emptied existing text is a change,
    // and the item is removed further down.
    if (text.isEmpty() && !editing) {
        if (overlayMode && onImageChanged)
            onImageChanged(renderedPixmap);
        return;
    }
    pushUndo();
    if (text.isEmpty()) {
        const QRect area = decorationRect(items[index]);
        items.removeAt(index);
        selectedIndex = -1;
        repairRects({area});
    } else if (editing) {
        selectedIndex = index;
        setItemAndRepair(index, textItemFromInput(text));
    } else {
        items.append(textItemFromInput(text));
        selectedIndex = int(items.size()) - 1;
        // New text lies on top of the others, so it can be painted straight over the rendered
        // image without a repair.
        paintAnnotation(renderedPixmap, items.last(), baseImage, overlayMode);
    }
    publishImage();
    update();
    if (onStateChanged)
        onStateChanged();
}

void AnnotationCanvas::updateTextPreview()
{
    if (!overlayMode)
        return;
    QPixmap image = renderedPixmap.copy();
    // Only new text is previewed. While an existing item is edited, the rendered image still shows
    // its old text, and typing over it would show both.
    if (textInput && editingTextIndex < 0 && !textInput->text().isEmpty())
        paintAnnotation(image, textItemFromInput(textInput->text()), baseImage, overlayMode);
    previewPixmap = background.isNull() ? QPixmap() : image;
    update();
    if (onImageChanged)
        onImageChanged(image);
}

bool AnnotationCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (!textInput || watched != textInput)
        return QWidget::eventFilter(watched, event);
    // Accepting a ShortcutOverride makes Qt deliver the key to the editor as a normal key press
    // instead of firing a window shortcut. The key's action follows with that KeyPress, below.
    if (event->type() == QEvent::ShortcutOverride) {
        if (editorClaims(static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Escape) {
        cancelTextInput();
        return true;
    }
    // Handled here rather than through returnPressed: the line edit passes Return on to its parents.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        commitTextInput();
        return true;
    }
    // The line edit knows only the platform's Redo; Ctrl+Y would travel up to the owner.
    if (key->key() == Qt::Key_Y && mods == Qt::ControlModifier) {
        textInput->redo();
        return true;
    }
    // Returning false passes the key on to the line edit, which handles ordinary typing itself.
    return false;
}

// ---- pointer and keys ----

void AnnotationCanvas::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press elsewhere finishes the text. This has to come before current is set anew below,
    // because the text item takes its position from there.
    commitTextInput();
    setFocus();
    const QPointF widgetPos = event->position();
    pressPoint = lastPoint = toImage(widgetPos);

    // Frame handles come before items and tools, so a resize can start whichever tool is active.
    const int handle = frameHandleAt(widgetPos);
    if (handle >= 0) {
        frameResizing = true;
        frameHandle = handle;
        itemHandle = -1;
        drawing = itemMoved = false;
        setCursor(frameCursor(handle));
        // The grab keeps moves and the release coming here while the frame changes size under the
        // pointer; mouseReleaseEvent gives it back.
        grabMouse();
        onFrameResizeBegin(handle, widgetPos);
        update();
        return;
    }

    if (tool == AnnotationTool::Select) {
        itemMoved = false;
        itemHandle = -1;
        if (validSelection() && isHandleEditableKind(items[selectedIndex].kind)) {
            Annotation const& item = items[selectedIndex];
            if (item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow) {
                // The reach is 10 pixels on screen, so at scale 2 it is 5 image pixels. p1 is
                // tested first and wins where both ends are in reach.
                const double radius = 10.0 / safeScale();
                if (QLineF(pressPoint, item.p1).length() < radius)
                    itemHandle = 0;
                else if (QLineF(pressPoint, item.p2).length() < radius)
                    itemHandle = 1;
            } else {
                // The box is grown by 4 just as in paintEvent, so that presses are tested where
                // the handles are drawn; change both together.
                itemHandle = itemHandleAt(itemBounds(item).adjusted(-4, -4, 4, 4), pressPoint);
            }
        }
        const int previous = selectedIndex;
        // A press on a handle keeps the selection, even where another item lies on top at that
        // point.
        if (itemHandle < 0)
            selectedIndex = itemAt(pressPoint);
        if (selectedIndex < 0) {
            if (onFrameMoveBegin)
                onFrameMoveBegin(widgetPos);
            frameMoving = true;
            // Owners hide their option panels on this, and the stale frame goes at once.
            if (previous >= 0) {
                update();
                if (onStateChanged)
                    onStateChanged();
            }
            return;
        }
        // Moves and resizes are worked out from this unchanged copy rather than from the last
        // step.
        handleOrigin = dragOrigin = items[selectedIndex];
        adoptItemStyle();
        if (onStateChanged)
            onStateChanged();
        update();
        return;
    }

    // The old selection's frame must be repainted away while its index is still known.
    if (validSelection())
        updateImageRect(decorationRect(items[selectedIndex]));
    selectedIndex = -1;
    int highest = 0;
    for (Annotation const& item : items) {
        if (item.kind == AnnotationTool::NumberMarker)
            highest = std::max(highest, item.number);
    }
    current = Annotation();
    current.kind = tool;
    current.p1 = current.p2 = pressPoint;
    // The path begins at the press point, so later points can be added with lineTo.
    current.path = QPainterPath(pressPoint);
    current.color = color;
    current.size = tool == AnnotationTool::NumberMarker ? markerSize : brushSize;
    current.width = tool == AnnotationTool::Highlighter ? highlighterWidth : lineWidth;
    current.penStyle = penStyle;
    current.fillColor = fillColor;
    current.arrowStyle = arrowStyle;
    // Takes the larger of the requested number and one past the highest in use: with markers 1, 2
    // and 5 the next is 6, or 10 if nextNumber is 10. Deleted numbers in between are not filled.
    current.number = std::max({nextNumber, 1, highest + 1});
    if (tool == AnnotationTool::Text) {
        openTextInput(QPoint(qRound(widgetPos.x()), qRound(widgetPos.y())), QString());
        return;
    }
    drawing = true;
    // Must be set before beginStrokeLayer, which passes it on as the area of the first dot.
    drawnRect = annotationPaintRect(current);
    beginStrokeLayer();
    updateImageRect(drawnRect);
}

void AnnotationCanvas::resizeSelectedByHandle(QPointF imagePos)
{
    Annotation item = items[selectedIndex];
    if (item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow) {
        (itemHandle == 0 ? item.p1 : item.p2) = imagePos;
        setItemAndRepair(selectedIndex, item);
        return;
    }
    // Starting from the box as it was at the press, the dragged side is placed at the pointer, so
    // rounding and skipped steps do not add up.
    QRectF box = QRectF(handleOrigin.p1, handleOrigin.p2).normalized();
    switch (itemHandle) {
    case HandleTopLeft: box.setTopLeft(imagePos); break;
    case HandleTop: box.setTop(imagePos.y()); break;
    case HandleTopRight: box.setTopRight(imagePos); break;
    case HandleRight: box.setRight(imagePos.x()); break;
    case HandleBottomRight: box.setBottomRight(imagePos); break;
    case HandleBottom: box.setBottom(imagePos.y()); break;
    case HandleBottomLeft: box.setBottomLeft(imagePos); break;
    case HandleLeft: box.setLeft(imagePos.x()); break;
    default: return;
    }
    // A step that would make the box narrower than 4, or turn it inside out, is dropped, and the
    // item keeps its last valid size.
    if (box.width() < 4 || box.height() < 4)
        return;
    QPointF first = box.topLeft(), second = box.bottomRight();
    // Puts p1 back on the side where it was: for an item drawn from (100, 80) to (40, 20), p1
    // stays the lower right corner after the resize.
    if (handleOrigin.p1.x() > handleOrigin.p2.x())
        std::swap(first.rx(), second.rx());
    if (handleOrigin.p1.y() > handleOrigin.p2.y())
        std::swap(first.ry(), second.ry());
    item.p1 = first;
    item.p2 = second;
    setItemAndRepair(selectedIndex, item);
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF widgetPos = event->position();
    const QPointF previousPoint = lastPoint;
    const bool brushShown = hoverInside && isBrushTool(tool);
    lastPoint = toImage(widgetPos);
    hoverInside = true;
    // Repaints where the circle was; hoverCursor, or the handle branch below, repaints where it is
    // now.
    if (brushShown)
        updateImageRect(brushCircleRect(previousPoint));
    if (onBrushCursor)
        onBrushCursor(lastPoint, isBrushTool(tool));
    const bool leftHeld = event->buttons() & Qt::LeftButton;

    if (frameResizing) {
        if (leftHeld && onFrameResize)
            onFrameResize(widgetPos);
        update();
        return;
    }
    if (tool == AnnotationTool::Select && frameMoving && leftHeld) {
        if (onFrameMove)
            onFrameMove(widgetPos);
        update();
        return;
    }
    if (!leftHeld) {
        const int handle = frameHandleAt(widgetPos);
        if (handle >= 0) {
            setCursor(frameCursor(handle));
            // The brush circle follows the pointer over the frame's handles too.
            if (isBrushTool(tool))
                updateImageRect(brushCircleRect(lastPoint));
        } else {
            hoverCursor();
        }
        if (handle != hoveredFrameHandle) {
            hoveredFrameHandle = handle;
            update();
        }
        return;
    }
    if (tool == AnnotationTool::Select && validSelection()) {
        const QPointF delta = lastPoint - pressPoint;
        // A movement of at most 0.5 image pixels, both axes added, counts as a click and stores
        // nothing. The first real movement stores one undo step for the whole drag.
        if (!itemMoved && std::abs(delta.x()) + std::abs(delta.y()) > 0.5) {
            pushUndo();
            itemMoved = true;
        }
        if (itemMoved) {
            if (itemHandle < 0) {
                // The whole distance since the press is applied to the original each time, so the
                // steps do not accumulate.
                Annotation moved = dragOrigin;
                moveAnnotation(moved, delta);
                setItemAndRepair(selectedIndex, moved);
            } else {
                resizeSelectedByHandle(lastPoint);
            }
        }
        return;
    }
    if (!drawing)
        return;
    QRect changed;
    // A marker stays where it was pressed; dragging neither moves nor resizes it.
    if (current.kind != AnnotationTool::NumberMarker) {
        const QPointF from = current.p2;
        current.p2 = lastPoint;
        if (isPathKind(current.kind)) {
            current.path.lineTo(lastPoint);
            // Earlier segments draw the same again: only the new one and its caps change pixels.
            Annotation segment = current;
            segment.p1 = from; // not the press point: the area is the segment's alone
            segment.path = QPainterPath(from);
            segment.path.lineTo(lastPoint);
            changed = annotationPaintRect(segment);
            drawnRect |= changed;
            if (isLayeredStroke(current))
                addStrokeSegment(from, lastPoint, changed);
            updateImageRect(changed);
        } else {
            const QRect now = annotationPaintRect(current);
            // A shape can shrink or flip between moves, so the previous area is repainted along
            // with the new one. Path strokes only grow, which is why their areas are joined in
            // drawnRect instead.
            updateImageRect(drawnRect | now);
            drawnRect = now;
        }
    }
    if (overlayMode && onImageChanged && isLayeredStroke(current)) {
        onImageChanged(updateLivePreview(changed));
    } else if (overlayMode && onImageChanged) {
        // A shape is redrawn whole on a fresh copy at each move, because its previous form must
        // not remain in the picture sent to the owner.
        QPixmap live = renderedPixmap.copy();
        drawAnnotation(live, current);
        onImageChanged(live);
    }
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (frameResizing) {
        frameResizing = false;
        frameHandle = -1;
        // Matches grabMouse in the press handler; without it other widgets would get no mouse
        // events.
        releaseMouse();
        updateCursor();
        if (onFrameResizeEnd)
            onFrameResizeEnd();
        return;
    }
    if (tool == AnnotationTool::Select) {
        if (frameMoving) {
            frameMoving = false;
            if (onFrameMoveEnd)
                onFrameMoveEnd();
            return;
        }
        // During a drag the pixels are repaired step by step without telling the owner; the
        // finished image is handed over here, once.
        if (itemMoved || itemHandle >= 0) {
            itemMoved = false;
            itemHandle = -1;
            publishImage();
            update();
        }
        return;
    }
    if (!drawing)
        return;
    if (current.kind != AnnotationTool::NumberMarker) {
        // The release point is the final end, since it can differ from the last move received.
        current.p2 = toImage(event->position());
        if (isPathKind(current.kind))
            current.path.lineTo(current.p2);
    }
    // Stored before the append, so that undo removes precisely this item.
    pushUndo();
    items.append(current);
    drawing = false;
    endStrokeLayer();
    // Appending draws the new item over the rendered image: the same pixels a full rerender gives.
    paintAnnotation(renderedPixmap, items.last(), baseImage, overlayMode);
    updateImageRect(drawnRect | annotationPaintRect(current));
    publishImage();
    if (onStateChanged)
        onStateChanged();
}

void AnnotationCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || tool != AnnotationTool::Select) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    selectedIndex = itemAt(toImage(event->position()));
    update();
    if (!validSelection() || items[selectedIndex].kind != AnnotationTool::Text)
        return;
    adoptItemStyle();
    // Gives textItemFromInput the item's position, and the editor below its place and text.
    current = items[selectedIndex];
    // Has to be set before openTextInput, whose preview would otherwise paint the text as a new
    // item over the existing one.
    editingTextIndex = selectedIndex;
    const double imageWidth = std::max(1, baseImage.width());
    const double imageHeight = std::max(1, baseImage.height());
    openTextInput(QPoint(qRound(width() * current.p1.x() / imageWidth), qRound(height() * current.p1.y() / imageHeight)),
                  current.text);
    if (onStateChanged)
        onStateChanged();
}

void AnnotationCanvas::keyPressEvent(QKeyEvent* event)
{
    QPointF step;
    // One image pixel for a plain arrow key and ten with Shift; each accepted press is an undo
    // step of its own.
    const double distance = event->modifiers() & Qt::ShiftModifier ? 10.0 : 1.0;
    switch (event->key()) {
    case Qt::Key_Left: step = QPointF(-distance, 0); break;
    case Qt::Key_Right: step = QPointF(distance, 0); break;
    case Qt::Key_Up: step = QPointF(0, -distance); break;
    case Qt::Key_Down: step = QPointF(0, distance); break;
    default: break;
    }
    // Keys that move nothing go to the base class, which lets them travel on to the parent.
    if (step.isNull() || tool != AnnotationTool::Select || !validSelection()) {
        QWidget::keyPressEvent(event);
        return;
    }
    pushUndo();
    Annotation item = items[selectedIndex];
    moveAnnotation(item, step);
    setItemAndRepair(selectedIndex, item);
    publishImage();
    event->accept();
}

void AnnotationCanvas::enterEvent(QEnterEvent* event)
{
    hoverInside = true;
    updateCursor();
    QWidget::enterEvent(event);
}

void AnnotationCanvas::leaveEvent(QEvent* event)
{
    hoverInside = false;
    if (onBrushCursor)
        onBrushCursor(lastPoint, false);
    update();
    QWidget::leaveEvent(event);
}

void AnnotationCanvas::paintEvent(QPaintEvent* event)
{
    // Here the widget paints nothing; the picture reaches the owner through onImageChanged.
    if (overlayMode && background.isNull())
        return;
    QPainter painter(this);
    // From here on coordinates are image pixels, so item geometry can be used unchanged, and pen
    // widths and handles scale with the picture.
    painter.scale(safeScale(), safeScale());
    const QRectF imageRect(QPointF(0, 0), QSizeF(baseImage.size()));
    if (!background.isNull())
        painter.drawImage(imageRect, background);
    painter.drawPixmap(0, 0, renderedPixmap);
    if (!previewPixmap.isNull())
        painter.drawPixmap(0, 0, previewPixmap);
    if (drawing) {
        // The item in progress goes straight over the rendered image; nothing is copied.
        if (isLayeredStroke(current)) {
            paintStrokeLayer(painter, strokeLayer, strokeLayerOrigin, current, overlayMode,
                             paintedImageRect(event->rect()));
        } else if (current.kind == AnnotationTool::Eraser) {
            if (!overlayMode) {
                painter.save();
                // Erasing shows the base again inside the brush area, clipped so that the rest of
                // the rendered image stays.
                painter.setClipPath(brushRegion(current), Qt::IntersectClip);
                painter.drawPixmap(0, 0, baseImage);
                painter.restore();
            }
        } else {
            QImage mosaic;
            QRect area;
            if (current.kind == AnnotationTool::Mosaic) {
                // Limited to what this repaint shows, the stroke covers and the image holds, so a
                // small update does not compute the whole mosaic.
                area = painter.clipBoundingRect().toAlignedRect() & annotationPaintRect(current) & baseImage.rect();
                // The source is the rendered image, which does not yet contain the stroke in
                // progress, so the mosaic is not built from its own result.
                mosaic = mosaicPictureArea(renderedPixmap.toImage(), area);
            }
            paintAnnotationWith(painter, current, baseImage, overlayMode, mosaic, area.topLeft());
        }
    }
    if (validSelection()) {
        Annotation const& item = items[selectedIndex];
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QBrush(QColor(QStringLiteral("#38bdf8"))), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(itemBounds(item).adjusted(-5, -5, 5, 5));
        if (tool == AnnotationTool::Select && isHandleEditableKind(item.kind)) {
            QList<QPointF> points;
            if (item.kind == AnnotationTool::Line || item.kind == AnnotationTool::Arrow) {
                points = {item.p1, item.p2};
            } else {
                // Same growth by 4 as in the press handler, so the squares appear where a press is
                // tested.
                const auto handles = boxHandlePoints(itemBounds(item).adjusted(-4, -4, 4, 4));
                points = QList<QPointF>(handles.begin(), handles.end());
            }
            for (QPointF const& point : points)
                painter.fillRect(QRectF(point - QPointF(4, 4), QSizeF(8, 8)), QColor(QStringLiteral("#38bdf8")));
        }
    }
    if (hoverInside && isBrushTool(tool)) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // A white line over a wider black one leaves a dark rim, which keeps the circle visible on
        // light and dark pictures alike.
        painter.setPen(QPen(Qt::black, 2));
        painter.drawEllipse(lastPoint, brushSize / 2.0, brushSize / 2.0);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawEllipse(lastPoint, brushSize / 2.0, brushSize / 2.0);
    }
}
