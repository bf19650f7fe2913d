/*
 * Shows a dimmed desktop snapshot in a frameless window with an annotation canvas over the chosen
 * region, and lets the region be moved and resized. `selection` is kept in editor coordinates, and
 * EditorFrame converts it to snapshot pixels for cropping. Drags begin either in the editor's own
 * mouse events or in the canvas's frame callbacks; both run through dragTo and applySelection,
 * which cuts a new crop and places the panels again. Option panels write to the canvas and the
 * settings, and the canvas's onStateChanged brings the panels back in step. Members shared by a
 * drag are the press point, the start region and the moving and resizing flags.
 */
#include "annotate/capture_editor.h"

#include "annotate/annotation_canvas.h"
#include "annotate/annotation_icons.h"
#include "annotate/annotation_shape_options.h"
#include "annotate/color_picker.h"
#include "annotate/editor_frame.h"
#include "annotate/editor_option_panels.h"
#include "annotate/editor_toolbar.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "platform/memory_return.h"

#include <QButtonGroup>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>

namespace {

// Reach of the frame line and the handles outside a region.
constexpr int kFrameMargin = 8;

// Each choice in the panels is one key written at once; nothing is written on open or close.
void writeSetting(QString const& key, QVariant const& value)
{
    const auto settings = openKaveloSettings();
    settings->setValue(key, value);
    settings->sync();
}

}

// A valid `geometry` wins over the screen's own; with neither a valid one nor a screen, the given
// value is used as it is. `selection` and `appliedSelection` start equal because the canvas is
// built from exactly this region.
CaptureEditor::CaptureEditor(QScreen* screen, QPixmap snapshot, QRect chosen,
                             std::function<void(QPixmap const&)> onImageChanged,
                             std::function<void(QPixmap const&)> finished,
                             QString folder, QColor color, int brushSize, QString fontFamily, int textSize, bool bold,
                             QRect geometry)
    : desktopImage(std::move(snapshot))
    , selection(chosen)
    , appliedSelection(chosen)
    , desktopGeometry(geometry.isValid() || !screen ? geometry : screen->geometry())
    , onFinished(std::move(finished))
    , saveDirectory(std::move(folder))
{
    // The editor deletes itself when closed, so it must be created with new, and plain pointers to
    // it are dead after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setObjectName(QStringLiteral("captureEditor"));
    setGeometry(desktopGeometry);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change over the handles.
    setMouseTracking(true);

    // The snapshot can have more pixels than the window has units, as on a scaled screen, so the
    // region is converted before it is cut out.
    const EditorFrame::Scale scale = EditorFrame::imageScale(desktopImage.size(), desktopGeometry.size());
    QPixmap crop = desktopImage.copy(EditorFrame::crop(selection, scale, desktopImage.size()));
    // A copy inherits the snapshot's pixel ratio. Resetting it lets the crop be drawn and measured
    // in its own pixels.
    crop.setDevicePixelRatio(1.0);

    canvas = new AnnotationCanvas(crop, false);
    if (color.isValid())
        canvas->color = color;
    // Values passed in may lie outside the allowed range: 500 becomes 160 and 0 becomes 4.
    canvas->brushSize = std::clamp(brushSize, 4, 160);
    if (!fontFamily.isEmpty())
        canvas->textFont.setFamily(fontFamily);
    canvas->textSize = std::clamp(textSize, 8, 160);
    canvas->textBold = bold;

    canvas->setParent(this);
    // The crop covers the canvas edge to edge: the editor need not paint what lies beneath it.
    canvas->setAttribute(Qt::WA_OpaquePaintEvent);
    // The widget is sized in window units while its picture is in snapshot pixels; displayScale
    // links the two.
    canvas->setFixedSize(selection.size());
    canvas->displayScale = EditorFrame::displayScale(scale);
    canvas->update();
    canvas->move(selection.topLeft());
    canvas->show();
    canvas->updateCursor();
    setCursor(Qt::ArrowCursor);

    canvas->onImageChanged = onImageChanged;
    bindFrameCallbacks(canvas);
    // The listener receives the unannotated crop right away, before any edit.
    if (onImageChanged)
        onImageChanged(crop);

    infoLabel = new QLabel(this);
    infoLabel->setObjectName(QStringLiteral("captureInfo"));
    infoLabel->setStyleSheet(QStringLiteral(
        "color:#e2e8f0;background:#182231;border:1px solid #37465c;border-radius:6px;padding:5px 9px;"));

    buildTextOptions();
    buildBrushOptions();
    shapeOptions = new AnnotationShapeOptions(canvas, this);
    shapeOptions->hide();
    buildToolbar();
    // Set only after the option panels and the toolbar are built, because syncFromCanvas uses them
    // without null checks.
    canvas->onStateChanged = [this] { syncFromCanvas(); };

    hintLabel = new QLabel(KaveloI18n::tr("Editor",
        "拖动四周控制点调整截图大小（任何工具下可用） · 选择工具下拖动空白处移动截图 · 方向键微调选中标注 1 px · Shift+方向键 10 px"), this);
    hintLabel->setObjectName(QStringLiteral("captureHint"));
    hintLabel->setStyleSheet(QStringLiteral(
        "color:#e2e8f0;background:rgba(24,34,49,225);border:1px solid #475569;border-radius:6px;padding:4px 8px;"));
    hintLabel->setWordWrap(true);
    // The hint follows frameMoveEnabled, as setFrameMoveEnabled does for later tool changes.
    hintLabel->setVisible(frameMoveEnabled);
    infoLabel->raise();
    hintLabel->raise();
    addShortcuts();

    refreshColorUnderline();
    // Needs all labels and panels to exist. It runs before show, so the window first appears with
    // everything in place.
    layoutPanels();
    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

CaptureEditor::~CaptureEditor()
{
    // The snapshot and the child widgets are still alive at this call; members and children are
    // destroyed after the destructor's body.
    returnFreedMemorySoon();
}

// Uses the canvas's font values, so the constructor must have set them before. The signals are
// connected after the controls hold their start values, which is why building the panel writes no
// settings.
void CaptureEditor::buildTextOptions()
{
    const TextOptionsPanel built = makeTextOptionsPanel(this, canvas->textFont, canvas->textSize, canvas->textBold);
    textOptions = built.panel;
    textFontBox = built.font;
    textSizeBox = built.size;
    textBoldButton = built.bold;
    colorButtons.append(built.color);
    connect(textFontBox, &QFontComboBox::currentFontChanged, this, [this](QFont const& font) { setTextFont(font); });
    connect(textSizeBox, &QSpinBox::valueChanged, this, [this](int size) { setTextSize(size); });
    connect(textBoldButton, &QToolButton::toggled, this, [this](bool on) { setTextBold(on); });
    connect(built.color, &QToolButton::clicked, this, [this, button = built.color] { showColorPanel(button); });
}

void CaptureEditor::buildBrushOptions()
{
    const BrushOptionsPanel built = makeBrushOptionsPanel(this, canvas->brushSize);
    brushOptions = built.panel;
    brushSlider = built.slider;
    // Slider, spin box and setBrushSize form a ring that stops by itself, since setValue with an
    // unchanged value emits nothing. Dragging to 40 sets the spin box to 40, setBrushSize stores
    // it and sets the slider to 40 again, and there it ends.
    connect(built.slider, &QSlider::valueChanged, built.diameter, &QSpinBox::setValue);
    connect(built.diameter, &QSpinBox::valueChanged, this, [this](int size) { setBrushSize(size); });
}

void CaptureEditor::buildToolbar()
{
    annotationPanel = EditorToolbar::make(this);
    toolGroup = new QButtonGroup(annotationPanel);
    toolGroup->setExclusive(true);

    // Added by hand rather than through addToolButton because it starts checked, matching the
    // editor's initial mode, and carries no annotationTool name.
    QToolButton* select = EditorToolbar::addButton(annotationPanel, IconSelect, KaveloI18n::tr("Editor", "选择 / 移动截图（默认）"));
    select->setCheckable(true);
    select->setChecked(true);
    toolGroup->addButton(select);
    connect(select, &QToolButton::clicked, this, [this] { selectTool(int(AnnotationTool::Select)); });
    addPanelSeparator();

    // The plain numbers are AnnotationTool values that selectTool casts back, so they must follow
    // that enum. They are not icon kinds: the ellipse is tool 7 but icon 14.
    addToolButton(IconRectangle, 0, KaveloI18n::tr("Editor", "矩形"));
    addToolButton(IconEllipse, 7, KaveloI18n::tr("Editor", "椭圆"));
    addToolButton(IconLine, 8, KaveloI18n::tr("Editor", "直线"));
    addToolButton(IconArrow, 1, KaveloI18n::tr("Editor", "箭头"));
    addToolButton(IconPen, 2, KaveloI18n::tr("Editor", "画笔"));
    addToolButton(IconHighlighter, 10, KaveloI18n::tr("Editor", "荧光笔"));
    addToolButton(IconNumberMarker, 9, KaveloI18n::tr("Editor", "序号标注"));
    addToolButton(IconText, int(AnnotationTool::Text), KaveloI18n::tr("Editor", "文字"));
    addToolButton(IconMosaic, int(AnnotationTool::Mosaic), KaveloI18n::tr("Editor", "马赛克（圆形笔刷）"));
    addToolButton(IconEraser, int(AnnotationTool::Eraser), KaveloI18n::tr("Editor", "橡皮擦（恢复原始截图）"));
    addPanelSeparator();

    QToolButton* color = EditorToolbar::addButton(annotationPanel, IconColor, KaveloI18n::tr("Editor", "标注颜色"));
    // Colour buttons are collected so that refreshColorUnderline can mark this one and the one in
    // the text panel alike.
    colorButtons.append(color);
    connect(color, &QToolButton::clicked, this, [this, color] { showColorPanel(color); });
    QToolButton* undo = EditorToolbar::addButton(annotationPanel, IconUndo, KaveloI18n::tr("Editor", "撤销  Ctrl+Z"));
    connect(undo, &QToolButton::clicked, this, [this] { canvas->undo(); });
    QToolButton* redo = EditorToolbar::addButton(annotationPanel, IconRedo, KaveloI18n::tr("Editor", "重做  Ctrl+Shift+Z / Ctrl+Y"));
    connect(redo, &QToolButton::clicked, this, [this] { canvas->redo(); });
    addPanelSeparator();

    addActionButtons();
    // Comes after the last button, because layoutPanels places the bar by its size.
    annotationPanel->adjustSize();
    annotationPanel->raise();
}

void CaptureEditor::addPanelSeparator()
{
    EditorToolbar::addSeparator(annotationPanel);
}

void CaptureEditor::addToolButton(int iconKind, int tool, QString const& tooltip)
{
    QToolButton* button = EditorToolbar::addButton(annotationPanel, iconKind, tooltip);
    button->setCheckable(true);
    // The number is the tool, not the position in the bar: the ellipse button is named
    // annotationTool7.
    button->setObjectName(QStringLiteral("annotationTool%1").arg(tool));
    toolGroup->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, tool] { selectTool(tool); });
}

void CaptureEditor::addActionButton(int iconKind, QString const& tooltip, std::function<void(QToolButton*)> const& setUp)
{
    // setUp runs before this method returns and is not kept, so it may refer to the caller's
    // locals.
    setUp(EditorToolbar::addButton(annotationPanel, iconKind, tooltip));
}

void CaptureEditor::bindFrameCallbacks(AnnotationCanvas* target)
{
    // The canvas covers the region and receives the mouse there, so drags that start inside it
    // reach the editor through these callbacks. Positions come in canvas coordinates and are
    // converted by the receivers.
    target->onFrameMoveBegin = [this](QPointF pos) { beginFrameMove(pos); };
    target->onFrameMove = [this](QPointF pos) { moveFrame(pos); };
    target->onFrameMoveEnd = [this] { endFrameMove(); };
    target->onFrameResizeBegin = [this](int handle, QPointF pos) { beginFrameResize(handle, pos); };
    target->onFrameResize = [this](QPointF pos) { resizeFrame(pos); };
    target->onFrameResizeEnd = [this] { endFrameResize(); };
}

QPoint CaptureEditor::editorPoint(QPointF globalPos) const
{
    // With the desktop area starting at x 1920, a global x of 2000 is 80 in the editor. Starting
    // from global positions lets editor and canvas events share this one conversion.
    return globalPos.toPoint() - desktopGeometry.topLeft();
}

int CaptureEditor::handleAt(QPoint point) const
{
    return EditorFrame::handleAt(selection, point);
}

void CaptureEditor::dragTo(QPoint point)
{
    // The distance is taken from the press point and applied to the region at the start of the
    // drag, not to the last one. Pressing at (100, 100) and moving to (130, 90) gives (30, -10),
    // and steps cut off at the desktop edge do not add up to a drift.
    const QPoint delta = point - pressPoint;
    selection = resizing ? EditorFrame::resized(startSelection, activeHandle, delta, desktopGeometry.size())
                         : EditorFrame::moved(startSelection, delta, desktopGeometry.size());
    applySelection();
}

void CaptureEditor::applySelection()
{
    const EditorFrame::Scale scale = EditorFrame::imageScale(desktopImage.size(), desktopGeometry.size());
    QPixmap crop = desktopImage.copy(EditorFrame::crop(selection, scale, desktopImage.size()));
    crop.setDevicePixelRatio(1.0);
    // `appliedSelection` is still the region the canvas shows, so this is the shift between the
    // old and the new crop. replaceBaseImage gets it along with the new picture.
    const QPoint offset = EditorFrame::cropOffset(appliedSelection, selection, scale);
    canvas->replaceBaseImage(crop, offset.x(), offset.y());
    canvas->displayScale = EditorFrame::displayScale(scale);
    canvas->update();
    canvas->setFixedSize(selection.size());
    canvas->move(selection.topLeft());
    // Only the frame and handles around the old and the new region change on the editor itself.
    const QRect changed = appliedSelection.united(selection).adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin);
    // Must come after the offset and the changed rectangle, as both need the old region.
    appliedSelection = selection;
    layoutPanels();
    update(changed);
}

void CaptureEditor::layoutPanels()
{
    // The centre is in global coordinates, as screenAt expects. The screen under it decides where
    // panels may go; if the centre lies on no screen, the rectangle stays empty and panelBounds
    // gets it that way.
    const QPoint centre(desktopGeometry.x() + (selection.left() + selection.right()) / 2,
                        desktopGeometry.y() + (selection.top() + selection.bottom()) / 2);
    QRect screenRect;
    if (QScreen* screen = QGuiApplication::screenAt(centre))
        screenRect = screen->geometry().translated(-desktopGeometry.topLeft());
    const QRect bounds = EditorFrame::panelBounds(desktopGeometry.size(), screenRect);

    // The label gives the size in picture pixels but the position in desktop coordinates, so on a
    // scaled screen the width can differ from that of the region.
    const QSize rendered = canvas->renderedPixmap.size();
    infoLabel->setText(KaveloI18n::tr("Editor", "W %1 × H %2 px   |   X %3 · Y %4 (屏幕坐标)")
                           .arg(rendered.width())
                           .arg(rendered.height())
                           .arg(desktopGeometry.x() + selection.x())
                           .arg(desktopGeometry.y() + selection.y()));
    // Each widget is sized before it is placed, because its position is worked out from its size.
    infoLabel->adjustSize();
    infoLabel->move(EditorFrame::infoLabelPosition(selection, infoLabel->size(), bounds));
    infoLabel->raise();

    annotationPanel->move(EditorFrame::toolbarPosition(selection, annotationPanel->size(), bounds));
    annotationPanel->raise();
    const QRect bar = annotationPanel->geometry();

    QWidget* panel = nullptr;
    for (QWidget* candidate : {textOptions, static_cast<QWidget*>(shapeOptions), brushOptions}) {
        // isHidden rather than !isVisible: the constructor lays out before the editor is shown,
        // when no child counts as visible yet. The first panel found wins, so text options come
        // before shape and brush options.
        if (!candidate->isHidden()) {
            panel = candidate;
            break;
        }
    }
    if (panel) {
        panel->move(EditorFrame::optionPanelPosition(bar, panel->size(), bounds));
        panel->raise();
    }

    // The width has to be fixed first, since the height of a word-wrapped label depends on it. The
    // hint's place depends on the bar and on the open option panel, so it comes last.
    hintLabel->setFixedWidth(EditorFrame::hintWidth(bar, bounds));
    hintLabel->adjustSize();
    hintLabel->move(EditorFrame::hintPosition(bar, panel ? panel->geometry() : QRect(), hintLabel->height(), bounds));
    hintLabel->raise();
}

void CaptureEditor::selectTool(int tool)
{
    // Text being typed is committed before the selection and the tool change, while the canvas is
    // still in the state it was typed in.
    canvas->commitTextInput();
    canvas->selectedIndex = -1;
    canvas->update();
    canvas->tool = static_cast<AnnotationTool>(tool);
    setFrameMoveEnabled(tool == int(AnnotationTool::Select));
    textOptions->setVisible(tool == int(AnnotationTool::Text));
    brushOptions->setVisible(tool == int(AnnotationTool::Mosaic) || tool == int(AnnotationTool::Eraser));
    // Must follow the change of tool, because the panel derives its controls from canvas->tool.
    shapeOptions->syncFromCanvas();
    if (colorPicker)
        colorPicker->hide();
    canvas->updateCursor();
    // Panels were shown or hidden above, and their places depend on which one is open.
    layoutPanels();
}

void CaptureEditor::setFrameMoveEnabled(bool enabled)
{
    // The flag governs drags that start on the editor itself. Resizing by the handles does not ask
    // for it and works with every tool.
    frameMoveEnabled = enabled;
    hintLabel->setVisible(enabled);
    canvas->updateCursor();
    if (enabled)
        setCursor(Qt::ArrowCursor);
    else
        unsetCursor();
}

bool CaptureEditor::selectedIsText() const
{
    const int index = canvas->selectedIndex;
    // The index is -1 when nothing is selected, so both bounds are checked before the list is
    // read.
    return index >= 0 && index < canvas->items.size() && int(canvas->items.at(index).kind) == int(AnnotationTool::Text);
}

void CaptureEditor::syncFromCanvas()
{
    refreshColorUnderline();
    const bool text = selectedIsText();
    if (text) {
        // Without the blockers, merely selecting a text item would run setTextFont and its
        // siblings and store that item's style as the new default.
        const QSignalBlocker fontBlocker(textFontBox);
        const QSignalBlocker sizeBlocker(textSizeBox);
        const QSignalBlocker boldBlocker(textBoldButton);
        textFontBox->setCurrentFont(canvas->textFont);
        textSizeBox->setValue(canvas->textSize);
        textBoldButton->setChecked(canvas->textBold);
    }
    // The panel also stays open with the text tool when no text item is selected, to set the style
    // of the next one.
    textOptions->setVisible(text || int(canvas->tool) == int(AnnotationTool::Text));
    textOptions->raise();
    shapeOptions->syncFromCanvas();
    layoutPanels();
}

void CaptureEditor::refreshColorUnderline()
{
    // name() gives #rrggbb without alpha, so a translucent colour still gets an opaque underline.
    const QString style = QStringLiteral("border-bottom:3px solid %1;").arg(canvas->color.name());
    for (QToolButton* button : std::as_const(colorButtons))
        button->setStyleSheet(style);
}

void CaptureEditor::showColorPanel(QToolButton* anchor)
{
    // The picker is built on first use and belongs to the editor. Later clicks toggle it: while it
    // is open, a click on either colour button just closes it.
    if (!colorPicker) {
        colorPicker = new ColorPicker(this);
        colorPicker->onColorChosen = [this](QColor chosen) { setAnnotationColor(chosen); };
    } else if (!colorPicker->isHidden()) {
        colorPicker->hide();
        return;
    }
    colorPicker->setColor(canvas->color);
    colorPicker->adjustSize();
    // The button sits inside a panel while the picker is a child of the editor, so the button's
    // corner is mapped to editor coordinates first.
    const QRect anchorRect(anchor->mapTo(this, QPoint(0, 0)), anchor->size());
    colorPicker->move(EditorFrame::colorPanelPosition(anchorRect, colorPicker->size(), desktopGeometry.size()));
    colorPicker->show();
    colorPicker->raise();
}

void CaptureEditor::setAnnotationColor(QColor color)
{
    // A default-constructed QColor is invalid; returning here keeps the current colour and the
    // stored setting.
    if (!color.isValid())
        return;
    canvas->color = color;
    canvas->refreshTextStyle();
    writeSetting(QStringLiteral("annotationColor"), color);
    refreshColorUnderline();
    if (colorPicker)
        colorPicker->hide();
}

void CaptureEditor::setTextFont(QFont const& font)
{
    canvas->textFont = font;
    canvas->refreshTextStyle();
    // Only the family is stored; size and weight have keys of their own, and the constructor takes
    // the three separately as well.
    writeSetting(QStringLiteral("textFont"), font.family());
}

void CaptureEditor::setTextSize(int size)
{
    canvas->textSize = size;
    canvas->refreshTextStyle();
    writeSetting(QStringLiteral("textSize"), size);
}

void CaptureEditor::setTextBold(bool bold)
{
    canvas->textBold = bold;
    canvas->refreshTextStyle();
    writeSetting(QStringLiteral("textBold"), bold);
}

void CaptureEditor::setBrushSize(int size)
{
    // Keeps the slider in step when the size was typed into the spin box.
    brushSlider->setValue(size);
    canvas->brushSize = size;
    canvas->updateCursor();
    writeSetting(QStringLiteral("brushSize"), size);
}

void CaptureEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = editorPoint(event->globalPosition());
    // Handles are tested before the region, so a press where the two overlap resizes rather than
    // moves. A press on neither returns before any drag state is set.
    const int handle = handleAt(point);
    if (handle >= 0) {
        resizing = true;
        activeHandle = handle;
        setCursor(EditorFrame::handleCursor(handle));
    } else if (frameMoveEnabled && selection.contains(point)) {
        moving = true;
        setCursor(Qt::SizeAllCursor);
    } else {
        return;
    }
    pressPoint = point;
    startSelection = selection;
    // Pairs with releaseMouse in mouseReleaseEvent. During the grab the moves come to the editor
    // even over the canvas and the panels.
    grabMouse();
}

void CaptureEditor::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = editorPoint(event->globalPosition());
    if (resizing || moving) {
        dragTo(point);
        return;
    }
    // From here on no drag is running, and the method only picks the cursor for what lies under
    // the pointer.
    const int handle = handleAt(point);
    if (handle >= 0)
        setCursor(EditorFrame::handleCursor(handle));
    else if (frameMoveEnabled)
        setCursor(selection.contains(point) ? Qt::SizeAllCursor : Qt::ArrowCursor);
    else
        unsetCursor();
}

void CaptureEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !(moving || resizing))
        return;
    // Remembered because the flags are cleared before the choice below.
    const bool wasResizing = resizing;
    moving = resizing = false;
    activeHandle = -1;
    releaseMouse();
    setCursor(Qt::ArrowCursor);
    // Every step of the drag has already applied its region. A resize applies the final one again,
    // while a move only places the panels.
    if (wasResizing)
        applySelection();
    else
        layoutPanels();
}

void CaptureEditor::beginFrameMove(QPointF canvasPos)
{
    // The position is in widget units and items are in picture pixels, so at a display scale of
    // 0.5 the point 100 is looked up at 200. A press on an item is left to the canvas, and since
    // `moving` stays false, the calls that follow do nothing.
    if (canvas->itemAt(canvasPos / canvas->displayScale) >= 0)
        return;
    moving = true;
    pressPoint = editorPoint(canvas->mapToGlobal(canvasPos));
    startSelection = selection;
    canvas->setCursor(Qt::SizeAllCursor);
    canvas->grabMouse();
}

void CaptureEditor::moveFrame(QPointF canvasPos)
{
    // The canvas itself moves during the drag, so its local coordinates shift under the pointer.
    // Going through global coordinates keeps the distance from the press point right.
    if (moving)
        dragTo(editorPoint(canvas->mapToGlobal(canvasPos)));
}

void CaptureEditor::endFrameMove()
{
    // Also reached after a press on an item, where beginFrameMove took no grab that could be
    // released.
    if (!moving)
        return;
    moving = false;
    canvas->releaseMouse();
    layoutPanels();
    canvas->updateCursor();
}

void CaptureEditor::beginFrameResize(int handle, QPointF canvasPos)
{
    // Unlike beginFrameMove, this does not look for an item under the pointer: a handle takes
    // precedence over whatever is drawn there.
    pressPoint = editorPoint(canvas->mapToGlobal(canvasPos));
    startSelection = selection;
    resizing = true;
    activeHandle = handle;
    canvas->grabMouse();
}

void CaptureEditor::resizeFrame(QPointF canvasPos)
{
    if (resizing)
        dragTo(editorPoint(canvas->mapToGlobal(canvasPos)));
}

void CaptureEditor::endFrameResize()
{
    // Without a resize in progress there is no grab to release, and the panels stay where they
    // are.
    if (!resizing)
        return;
    resizing = false;
    activeHandle = -1;
    canvas->releaseMouse();
    layoutPanels();
    canvas->updateCursor();
}

void CaptureEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area(QPoint(0, 0), desktopGeometry.size());
    // The snapshot is fitted to the window and then dimmed all over. The region looks bright
    // because the canvas, a child widget, is painted on top.
    painter.drawPixmap(area, desktopImage);
    painter.fillRect(area, QColor(7, 12, 22, 145));

    painter.setPen(QPen(QColor(0x60, 0xa5, 0xfa), 1.0));
    painter.setBrush(Qt::NoBrush);
    // drawRect covers one pixel more than the rectangle's width, which puts the line just outside
    // the region: for columns 100 to 199 it runs along columns 99 and 200, where the canvas does
    // not hide it.
    painter.drawRect(QRect(selection.topLeft() - QPoint(1, 1), selection.bottomRight()));

    // Switched on only after the frame line, so that line stays a sharp single pixel while the
    // round corners of the handles are smoothed.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x25, 0x63, 0xeb), 1.2));
    painter.setBrush(Qt::white);
    // A handle reaches 4.5 plus half the 1.2 pen, about 5 pixels, from its point. That stays
    // within kFrameMargin, which applySelection uses for repainting; larger handles would need a
    // larger margin.
    for (QPoint const& point : EditorFrame::handlePoints(selection))
        painter.drawRoundedRect(QRectF(point.x() - 4.5, point.y() - 4.5, 9, 9), 2, 2);
}
