// The large-image window's tool bar, options bar and colour popup.
#include "scroll/long_result_bars.h"

#include "annotate/annotation_canvas.h"
#include "annotate/annotation_icons.h"
#include "annotate/annotation_shape_options.h"
#include "annotate/color_picker.h"
#include "annotate/editor_option_panels.h"
#include "app/kavelo_i18n.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr char kContext[] = "LongResult";

// Looks strings up in the same LongResult context as resultText in the window's source, so a label
// used in both places needs one translation.
QString text(char const* source)
{
    return KaveloI18n::tr(kContext, source);
}

// The shared panels come styled as floating cards; inside the bar they take the window's style.
void embedPanel(QWidget* panel)
{
    // An empty sheet drops the panel's own rules; the window's sheet reaches its boxes and buttons
    // again because style sheets cascade to children.
    panel->setStyleSheet(QString());
    // The panel must already have its layout here, as it is used without a test.
    panel->layout()->setContentsMargins(0, 0, 0, 0);
}

}

LongOptionGroups longOptionGroups(AnnotationTool tool, std::optional<AnnotationTool> selectedKind)
{
    // With the Select tool the selected item decides, otherwise the tool itself. Select without a
    // selection leaves this empty, and the shape test below then stops before reading the value.
    const std::optional<AnnotationTool> shapeKind = tool == AnnotationTool::Select ? selectedKind : tool;
    return {.text = tool == AnnotationTool::Text || selectedKind == AnnotationTool::Text,
            .shape = shapeKind && isShapeOptionKind(*shapeKind),
            .brush = tool == AnnotationTool::Mosaic || tool == AnnotationTool::Eraser};
}

// An exact fit counts: 600 + 400 goes on one row at an inner width of 1000 and on two at 999.
bool longToolBarsFitOneRow(int innerWidth, int toolsWidth, int actionsWidth)
{
    return toolsWidth + actionsWidth <= innerWidth;
}

QPoint colorPopupPosition(QRect colorButton, int toolBarBottom, QSize window, QSize popup)
{
    // The lower bound is applied last, so a popup larger than the window keeps its left and top
    // edges visible. In an 800 x 600 window, a 240 x 300 popup for a button at x 700 with the bar
    // ending at y 90 goes to (556, 94).
    return {std::max(4, std::min(colorButton.x(), window.width() - popup.width() - 4)),
            std::max(4, std::min(toolBarBottom + 4, window.height() - popup.height() - 4))};
}

// Needs the canvas with its stored style already loaded, because the option panels take their
// starting values from it. syncOptionsBar, arrangeToolRows and showColorPanel all use the widgets
// made here.
void LongResultWindow::buildAnnotationBars()
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;

    toolRow = new QWidget(this);
    toolRow->setObjectName(QStringLiteral("longAnnotationToolRow"));
    auto* rowLayout = new QBoxLayout(QBoxLayout::LeftToRight, toolRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    toolBar = new QToolBar(toolRow);
    toolBar->setObjectName(QStringLiteral("longAnnotationTools"));
    actionBar = new QToolBar(toolRow);
    actionBar->setObjectName(QStringLiteral("longAnnotationActions"));
    for (QToolBar* bar : {toolBar, actionBar}) {
        bar->setMovable(false);
        bar->setIconSize(QSize(24, 24));
        // Side by side both take the row's height, so their bottom borders meet in one line.
        bar->setSizePolicy(bar->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    }
    rowLayout->addWidget(toolBar);
    // The stretch hands the action bar all the width the tools leave, so the bar's background runs
    // to the window's right edge.
    rowLayout->addWidget(actionBar, 1);
    toolGroup = new QActionGroup(this);
    // Exclusive, so checking one tool unchecks the previous one.
    toolGroup->setExclusive(true);

    addToolAction(int(AnnotationTool::Select), IconSelect, text("选择 / 移动标注（双击文字修改）"));
    toolBar->addSeparator();
    addToolAction(int(AnnotationTool::Rectangle), IconRectangle, text("矩形"));
    addToolAction(int(AnnotationTool::Ellipse), IconEllipse, text("椭圆"));
    addToolAction(int(AnnotationTool::Line), IconLine, text("直线"));
    addToolAction(int(AnnotationTool::Arrow), IconArrow, text("箭头"));
    addToolAction(int(AnnotationTool::Pen), IconPen, text("画笔"));
    addToolAction(int(AnnotationTool::Highlighter), IconHighlighter, text("荧光笔"));
    addToolAction(int(AnnotationTool::NumberMarker), IconNumberMarker, text("序号标注"));
    addToolAction(int(AnnotationTool::Text), IconText, text("文字"));
    addToolAction(int(AnnotationTool::Mosaic), IconMosaic, text("马赛克"));
    addToolAction(int(AnnotationTool::Eraser), IconEraser, text("橡皮擦（恢复原图）"));

    // The action is kept because its button is looked up later, to place the popup under it and to
    // underline it in the current colour.
    colorAction = actionBar->addAction(makeAnnotationIcon(IconColor), text("标注颜色"), this, [this] { showColorPanel(); });
    colorAction->setObjectName(QStringLiteral("longAnnotationColor"));
    // The lambda keeps the canvas pointer itself, so the canvas must not be replaced while the
    // window lives.
    actionBar->addAction(makeAnnotationIcon(IconUndo), text("撤销 Ctrl+Z"), this, [canvas] { canvas->undo(); });
    actionBar->addAction(makeAnnotationIcon(IconRedo), text("重做 Ctrl+Shift+Z / Ctrl+Y"), this, [canvas] { canvas->redo(); });
    QAction* ocr = actionBar->addAction(makeAnnotationIcon(IconTextRecognition), text("离线识别文字"), this, [this] { recognizeText(); });
    ocr->setObjectName(QStringLiteral("localOcr"));
    ocr->setToolTip(text("使用本机 OCR 识别简体中文与英文，不上传图片"));
    actionBar->addSeparator();
    actionBar->addAction(makeAnnotationIcon(IconPin), text("贴到桌面"), this, [this] { pinResult(); });

    optionsBar = new QWidget(this);
    optionsBar->setObjectName(QStringLiteral("longAnnotationOptions"));
    auto* layout = new QHBoxLayout(optionsBar);
    layout->setContentsMargins(10, 5, 10, 5);
    layout->setSpacing(7);

    // The values go in before the signals are connected, so filling the controls does not run
    // applyTextOptions and write the settings.
    const TextOptionsPanel textPanel = makeTextOptionsPanel(optionsBar, canvas->textFont, canvas->textSize, canvas->textBold);
    textGroup = textPanel.panel;
    textGroup->setObjectName(QStringLiteral("longTextOptions"));
    embedPanel(textGroup);
    fontBox = textPanel.font;
    fontBox->setObjectName(QStringLiteral("longTextFont"));
    fontBox->setFixedWidth(150);
    sizeBox = textPanel.size;
    sizeBox->setObjectName(QStringLiteral("longTextSize"));
    boldButton = textPanel.bold;
    boldButton->setObjectName(QStringLiteral("longTextBold"));
    connect(fontBox, &QFontComboBox::currentFontChanged, this, [this] { applyTextOptions(); });
    connect(sizeBox, &QSpinBox::valueChanged, this, [this] { applyTextOptions(); });
    connect(boldButton, &QToolButton::toggled, this, [this] { applyTextOptions(); });
    // Opens the same popup as the action bar's button, and at the same place: the position is
    // taken from that button, not from this one.
    connect(textPanel.color, &QToolButton::clicked, this, [this] { showColorPanel(); });
    layout->addWidget(textGroup);

    // Works on the canvas directly. It is not embedded like the other two groups, and this window
    // refreshes it through syncFromCanvas instead of setting its visibility.
    shapeOptionsPanel = new AnnotationShapeOptions(canvas, optionsBar);
    layout->addWidget(shapeOptionsPanel);

    const BrushOptionsPanel brushPanel = makeBrushOptionsPanel(optionsBar, canvas->brushSize);
    brushGroup = brushPanel.panel;
    brushGroup->setObjectName(QStringLiteral("longBrushOptions"));
    embedPanel(brushGroup);
    brushSlider = brushPanel.slider;
    brushSlider->setFixedWidth(140);
    brushBox = brushPanel.diameter;
    brushBox->setObjectName(QStringLiteral("longBrushDiameter"));
    // Slider moves reach the canvas through the box, so setBrushSize has one caller and both
    // controls end on the value the box accepted.
    connect(brushSlider, &QSlider::valueChanged, brushBox, &QSpinBox::setValue);
    connect(brushBox, &QSpinBox::valueChanged, this, [this](int size) { setBrushSize(size); });
    layout->addWidget(brushGroup);
    layout->addStretch(1);
}

void LongResultWindow::arrangeToolRows()
{
    // A resize may come before the bars are built.
    if (!toolRow)
        return;
    // The window's layout has a 1 px margin on each side.
    const int inner = width() - 2;
    // Size hints give the width each bar wants, whichever way the row is arranged now, so the
    // choice does not depend on the previous one.
    const bool oneRow = longToolBarsFitOneRow(inner, toolBar->sizeHint().width(), actionBar->sizeHint().width());
    // The cast holds because buildAnnotationBars gives the row a QBoxLayout.
    static_cast<QBoxLayout*>(toolRow->layout())->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void LongResultWindow::addToolAction(int tool, int iconKind, QString const& label)
{
    QAction* action = toolBar->addAction(makeAnnotationIcon(iconKind), label);
    action->setObjectName(QStringLiteral("longTool%1").arg(tool));
    action->setCheckable(true);
    // setChecked does not emit triggered, so marking the starting tool does not run selectTool.
    action->setChecked(tool == int(AnnotationTool::Select));
    toolGroup->addAction(action);
    connect(action, &QAction::triggered, this, [this, tool] { selectTool(tool); });
}

void LongResultWindow::selectTool(int tool)
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    // Must come before the tool changes, so that text still being typed is finished under the tool
    // it was begun with.
    canvas->commitTextInput();
    // -1 means no selection: the options bar then follows the new tool and not an item picked
    // earlier.
    canvas->selectedIndex = -1;
    canvas->update();
    canvas->tool = static_cast<AnnotationTool>(tool);
    canvas->updateCursor();
    if (colorPanel)
        colorPanel->hide();
    // Reads the tool and the selection from the canvas, so both must be set by now.
    syncOptionsBar();
    canvas->setFocus();
}

// Carries state from the canvas to the controls, the opposite way to applyTextOptions. It runs on
// the canvas's state changes, after a tool or colour change, and once at the end of building the
// window.
void LongResultWindow::syncOptionsBar()
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    // An index past the end counts as no selection, which keeps the at() below in range.
    const bool selected = canvas->selectedIndex >= 0 && canvas->selectedIndex < canvas->items.size();
    const LongOptionGroups groups = longOptionGroups(
        canvas->tool, selected ? std::optional(canvas->items.at(canvas->selectedIndex).kind) : std::nullopt);
    shapeOptionsPanel->syncFromCanvas();
    {
        // Unblocked, the first control set would run applyTextOptions, which reads all three. With
        // 24 on the canvas and 16 still in the size box, setting the font would put the canvas
        // back to 16 before the size is copied.
        const QSignalBlocker fontBlocker(fontBox);
        const QSignalBlocker sizeBlocker(sizeBox);
        const QSignalBlocker boldBlocker(boldButton);
        fontBox->setCurrentFont(canvas->textFont);
        sizeBox->setValue(canvas->textSize);
        boldButton->setChecked(canvas->textBold);
    }
    textGroup->setVisible(groups.text);
    brushGroup->setVisible(groups.brush);
    // Without a group to show, the whole bar goes and the picture gets its height.
    optionsBar->setVisible(groups.any());
    // The underline shows the current colour as #rrggbb, so transparency does not appear in it.
    if (QWidget* button = actionBar->widgetForAction(colorAction))
        button->setStyleSheet(QStringLiteral("border-bottom:3px solid %1;").arg(canvas->color.name()));
}

// Works as a toggle: made on first use, hidden when it is showing, otherwise refreshed, placed and
// shown again.
void LongResultWindow::showColorPanel()
{
    if (!colorPanel) {
        colorPanel = new ColorPicker(this);
        colorPanel->onColorChosen = [this](QColor chosen) { setAnnotationColor(chosen); };
    } else if (colorPanel->isVisible()) {
        colorPanel->hide();
        return;
    }
    colorPanel->setColor(canvasHost->annotationCanvas->color);
    // The size must be final before the move, since the position is worked out from it.
    colorPanel->adjustSize();
    QWidget* button = actionBar->widgetForAction(colorAction);
    // Mapped to window coordinates, the popup's own, as the window is its parent. Without a button
    // the empty rectangle puts the popup at x 4.
    const QRect buttonRect = button ? QRect(button->mapTo(this, QPoint(0, 0)), button->size()) : QRect();
    colorPanel->move(colorPopupPosition(buttonRect, toolRow->geometry().bottom(), size(), colorPanel->size()));
    colorPanel->show();
    // Siblings made later, such as the scroll area, would otherwise cover it.
    colorPanel->raise();
}

void LongResultWindow::setAnnotationColor(QColor color)
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    canvas->color = color;
    canvas->refreshTextStyle();
    // An invalid colour is not written, so the stored one stays.
    if (color.isValid())
        settings.store.setValue(QStringLiteral("annotationColor"), color);
    settings.store.sync();
    if (colorPanel)
        colorPanel->hide();
    // Repaints the colour button's underline.
    syncOptionsBar();
}

// Serves all three text controls and reads each of them, whichever one changed.
void LongResultWindow::applyTextOptions()
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    // A family that is not installed shows as its substitute but stays the current font; the key
    // is written only when the user picks another family.
    const QFont chosen = fontBox->currentFont();
    // Compares families only, so a change of size or weight leaves the canvas's font and the
    // stored family alone.
    const bool fontChanged = chosen.family() != canvas->textFont.family();
    if (fontChanged)
        canvas->textFont = chosen;
    canvas->textSize = sizeBox->value();
    canvas->textBold = boldButton->isChecked();
    canvas->refreshTextStyle();
    if (fontChanged && !chosen.family().isEmpty())
        settings.store.setValue(QStringLiteral("textFont"), chosen.family());
    // The canvas takes the box's value as it is; the limits apply to what is stored, where 200
    // would become 160.
    settings.store.setValue(QStringLiteral("textSize"), std::clamp(canvas->textSize, 8, 160));
    settings.store.setValue(QStringLiteral("textBold"), canvas->textBold);
    settings.store.sync();
}

void LongResultWindow::setBrushSize(int size)
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    {
        // The slider forwards its value to the box, which called us: no second round.
        const QSignalBlocker blocker(brushSlider);
        brushSlider->setValue(size);
    }
    canvas->brushSize = size;
    canvas->updateCursor();
    // Stored within 4 to 160, so a 2 would be kept as 4, while the canvas uses the size it was
    // given.
    settings.store.setValue(QStringLiteral("brushSize"), std::clamp(size, 4, 160));
    settings.store.sync();
}
