/*
 * Turns clicks and drags on a strip of controls into changes to an AnnotationCanvas, whose fields
 * hold the tool, colour, sizes and text style. Handlers write those fields directly, and
 * syncAnnotationBar reads them back into the widgets with signals blocked, so showing a value does
 * not count as editing it. Mode changes, overlay layout and the input mask belong to the owner and
 * are reached through callbacks, each tested before it is called because it may be unset. Size,
 * font and bold edits can also be written to the settings as they happen.
 */
#include "record/recording_annotation_bar.h"

#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "annotate/open_list_keys.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "record/recording_control_panel.h"
#include "record/recording_window_geometry.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace {

constexpr char kBarContext[] = "Recording";

QString barText(char const* source)
{
    return KaveloI18n::tr(kBarContext, source);
}

// Opens the settings anew for each write, so a slider drag over a stored size does this once per
// value change.
void writeBarSetting(QString const& key, QVariant const& value)
{
    const auto settings = openKaveloSettings();
    settings->setValue(key, value);
}

// The bold button's style sheet repeats this colour as text, so a change here needs the same
// change there.
const QColor kIconOff(QStringLiteral("#c8d6e8"));

int toolValue(AnnotationTool tool)
{
    return static_cast<int>(tool);
}

// Must pick the same field for a tool as setAnnotationSize writes; otherwise the slider would show
// one size and edit another. Mosaic and Eraser share brushSize, while Pen and Arrow fall through
// to lineWidth.
int canvasSize(AnnotationCanvas const* canvas)
{
    switch (canvas->tool) {
    case AnnotationTool::Text: return canvas->textSize;
    case AnnotationTool::Mosaic:
    case AnnotationTool::Eraser: return canvas->brushSize;
    case AnnotationTool::Highlighter: return canvas->highlighterWidth;
    default: return canvas->lineWidth;
    }
}

}

// Draws in logical units on a pixmap scaled by the ratio: size 18 at ratio 2 gives 36 by 36 pixels
// that still display as 18.
QPixmap colorSwatchPixmap(QColor colour, int size, double ratio)
{
    const int pixels = int(std::lround(size * ratio));
    QPixmap pixmap(pixels, pixels);
    // Set before the painter is created, so that the coordinates below are logical ones and need
    // no multiplying by the ratio.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so the corners outside the circle need clearing first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 190), 1.4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(colour);
    // The inset leaves room for the outline: half of the 1.4 pen lies outside the ellipse, so its
    // outer edge is at 1.6 - 0.7 = 0.9 and is not cut off.
    painter.drawEllipse(QRectF(1.6, 1.6, size - 3.2, size - 3.2));
    return pixmap;
}

// Slider limits for a tool, plus the settings key its size is stored under. An empty key tells
// setAnnotationSize to change the canvas without saving.
AnnotationSizeRule annotationSizeRule(int tool)
{
    switch (static_cast<AnnotationTool>(tool)) {
    case AnnotationTool::Text: return {8, 160, QStringLiteral("textSize")};
    case AnnotationTool::Mosaic:
    case AnnotationTool::Eraser: return {4, 160, QStringLiteral("brushSize")};
    case AnnotationTool::Highlighter: return {4, 120, QString()};
    default: return {1, 80, QString()};
    }
}

RecordingAnnotationBar::RecordingAnnotationBar(QWidget* window, AnnotationCanvas* canvas)
    : RecordingUi::Card(window)
    , window(window)
    , canvas(canvas)
{
    setObjectName(QStringLiteral("recordingAnnotationTools"));
    setStyleSheet(recordingCardStyleSheet());
    barLayout = new QHBoxLayout(this);
    barLayout->setContentsMargins(16, 14, 16, 14);
    barLayout->setSpacing(3);

    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    operateButton = addSegmentButton(modes, 20, barText("操作"), barText("操作底层应用，鼠标事件穿透选区"));
    annotateButton = addSegmentButton(modes, 21, barText("标注"), barText("在录制画面上写画，标注会合成进视频"));
    operateButton->setChecked(true);
    // Listens to clicked, which setChecked does not emit, so showMode can update these buttons
    // without calling setAnnotationMode again.
    connect(operateButton, &QToolButton::clicked, this, [this] {
        if (setAnnotationMode)
            setAnnotationMode(false);
    });
    connect(annotateButton, &QToolButton::clicked, this, [this] {
        if (setAnnotationMode)
            setAnnotationMode(true);
    });
    addSeparator();

    auto* tools = new QButtonGroup(this);
    tools->setExclusive(true);
    addToolButton(tools, toolValue(AnnotationTool::Pen), 21, barText("画笔"));
    addToolButton(tools, toolValue(AnnotationTool::Highlighter), 22, barText("荧光笔"));
    addToolButton(tools, toolValue(AnnotationTool::Arrow), 23, barText("箭头"));
    addToolButton(tools, toolValue(AnnotationTool::Text), 24, barText("文字"));
    addToolButton(tools, toolValue(AnnotationTool::Eraser), 25, barText("橡皮擦"));
    addSeparator();

    colorButton = new QToolButton(this);
    colorButton->setIconSize(QSize(18, 18));
    colorButton->setFixedSize(32, 30);
    colorButton->setToolTip(barText("标注颜色"));
    colorButton->setAccessibleName(barText("标注颜色"));
    colorButton->setCursor(Qt::PointingHandCursor);
    connect(colorButton, &QToolButton::clicked, this, [this] { showRecordingColorPicker(); });
    barLayout->addWidget(colorButton);

    // The size and font groups take turns inside this fixed width, so changing tools does not
    // alter the width of the bar.
    auto* options = new QWidget(this);
    options->setFixedWidth(162);
    auto* optionsLayout = new QHBoxLayout(options);
    optionsLayout->setContentsMargins(4, 0, 2, 0);
    optionsLayout->setSpacing(6);

    sizeGroup = new QWidget(options);
    auto* sizeLayout = new QHBoxLayout(sizeGroup);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    sizeLayout->setSpacing(6);
    sizeSlider = new QSlider(Qt::Horizontal, sizeGroup);
    // Placeholder range and label text: the syncAnnotationBar call at the end of the constructor
    // replaces both with the canvas's values.
    sizeSlider->setRange(1, 80);
    sizeSlider->setFixedWidth(96);
    sizeSlider->setCursor(Qt::PointingHandCursor);
    sizeValueLabel = new QLabel(QStringLiteral("3"), sizeGroup);
    sizeValueLabel->setObjectName(QStringLiteral("recSizeValue"));
    // Wide enough for the largest value, so the label neither cuts it nor jumps while dragging.
    sizeValueLabel->setMinimumWidth(sizeValueLabel->fontMetrics().horizontalAdvance(QStringLiteral("160 px")));
    sizeValueLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sizeLayout->addWidget(sizeSlider);
    sizeLayout->addWidget(sizeValueLabel);
    optionsLayout->addWidget(sizeGroup);

    fontGroup = new QWidget(options);
    auto* fontLayout = new QHBoxLayout(fontGroup);
    fontLayout->setContentsMargins(0, 0, 0, 0);
    fontLayout->setSpacing(4);
    fontCombo = new QFontComboBox(fontGroup);
    keepEscapeInOpenList(fontCombo);
    fontCombo->setFixedWidth(128);
    QPalette palette = fontCombo->palette();
    palette.setColor(QPalette::Base, QColor(QStringLiteral("#1b2739")));
    palette.setColor(QPalette::Text, QColor(QStringLiteral("#e6eefb")));
    palette.setColor(QPalette::ButtonText, QColor(QStringLiteral("#e6eefb")));
    palette.setColor(QPalette::Highlight, QColor(QStringLiteral("#2563eb")));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    fontCombo->setPalette(palette);
    // The drop-down list is a widget of its own, so it is given the palette as well as the closed
    // box.
    fontCombo->view()->setPalette(palette);
    boldButton = new QToolButton(fontGroup);
    boldButton->setText(QStringLiteral("B"));
    boldButton->setCheckable(true);
    boldButton->setFixedSize(30, 30);
    boldButton->setToolTip(barText("文字加粗"));
    boldButton->setCursor(Qt::PointingHandCursor);
    boldButton->setStyleSheet(QStringLiteral("QToolButton { font-weight:700; font-size:13px; color:#c8d6e8; }"));
    fontLayout->addWidget(fontCombo);
    fontLayout->addWidget(boldButton);
    optionsLayout->addWidget(fontGroup);
    barLayout->addWidget(options);

    // Connected after the widgets are set up. setRange(1, 80) above moves the slider from its
    // default 0 to 1, which would otherwise reach setAnnotationSize and overwrite the canvas's
    // size.
    connect(sizeSlider, &QSlider::valueChanged, this, [this](int v) { setAnnotationSize(v); });
    connect(fontCombo, &QFontComboBox::currentFontChanged, this, [this](QFont const& f) { setTextFont(f); });
    connect(boldButton, &QToolButton::toggled, this, [this](bool b) { setTextBold(b); });
    addSeparator();

    // The lambdas write this->canvas because plain canvas would name the constructor's parameter,
    // which they do not capture.
    addActionButton(17, barText("撤销  Ctrl+Z"), [this] { this->canvas->undo(); });
    addActionButton(18, barText("重做  Ctrl+Shift+Z"), [this] { this->canvas->redo(); });
    addActionButton(19, barText("清空标注"), [this] { this->canvas->clearAnnotations(); });

    // Clicks on the bar leave the keyboard where it was, so the window's keys keep working.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        button->setFocusPolicy(Qt::NoFocus);
    sizeSlider->setFocusPolicy(Qt::NoFocus);
    // A font combo box is editable by default; this removes the line edit, which could take the
    // keyboard.
    fontCombo->setEditable(false);
    fontCombo->setFocusPolicy(Qt::NoFocus);

    // Hidden before the sync, so the sync skips the overlay layout.
    hide();
    syncAnnotationBar();
}

RecordingAnnotationBar::~RecordingAnnotationBar() = default;

QToolButton* RecordingAnnotationBar::addSegmentButton(QButtonGroup* group, int glyph, QString const& text, QString const& tooltip)
{
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("recSegment"));
    button->setIcon(makeRecordingIcon(glyph, 16, kIconOff, Qt::white));
    button->setIconSize(QSize(16, 16));
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(30);
    group->addButton(button);
    barLayout->addWidget(button);
    return button;
}

void RecordingAnnotationBar::addSeparator()
{
    auto* separator = new QWidget(this);
    separator->setFixedSize(1, 20);
    separator->setStyleSheet(QStringLiteral("background:rgba(255,255,255,0.14);"));
    barLayout->addWidget(separator);
}

QToolButton* RecordingAnnotationBar::makeIconButton(int glyph, QString const& tooltip)
{
    auto* button = new QToolButton(this);
    button->setIcon(makeRecordingIcon(glyph, 18, kIconOff, Qt::white));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(32, 30);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    barLayout->addWidget(button);
    return button;
}

// Records the tool beside its button, so syncAnnotationBar can find which button to check whenever
// the canvas's tool changes.
QToolButton* RecordingAnnotationBar::addToolButton(QButtonGroup* group, int tool, int glyph, QString const& tooltip)
{
    QToolButton* button = makeIconButton(glyph, tooltip);
    button->setCheckable(true);
    group->addButton(button);
    toolButtons.append({tool, button});
    connect(button, &QToolButton::clicked, this, [this, tool] { selectAnnotationTool(tool); });
    return button;
}

void RecordingAnnotationBar::addActionButton(int glyph, QString const& tooltip, std::function<void()> action)
{
    QToolButton* button = makeIconButton(glyph, tooltip);
    connect(button, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
}

// Picking a tool also turns annotating on if the owner reports it off.
void RecordingAnnotationBar::selectAnnotationTool(int tool)
{
    if (annotationMode && !annotationMode() && setAnnotationMode)
        setAnnotationMode(true);
    // Runs while the canvas still holds the old tool, so pending text is committed before the
    // switch.
    canvas->commitTextInput();
    canvas->tool = static_cast<AnnotationTool>(tool);
    canvas->updateCursor();
    syncAnnotationBar();
}

// Copies the canvas's state into the widgets; call it after changing the canvas's tool or colour
// from code.
void RecordingAnnotationBar::syncAnnotationBar()
{
    if (!canvas || !sizeSlider || !sizeValueLabel)
        return;
    const int tool = toolValue(canvas->tool);
    for (ToolButton const& entry : toolButtons) {
        const QSignalBlocker blocker(entry.button);
        // An exclusive group refuses to uncheck its checked button, so the old one may stay
        // checked until the loop checks the new one, which releases it.
        entry.button->setChecked(entry.tool == tool);
    }
    const bool text = canvas->tool == AnnotationTool::Text;
    const bool sized = canvas->tool == AnnotationTool::Arrow || canvas->tool == AnnotationTool::Pen
        || canvas->tool == AnnotationTool::Mosaic || canvas->tool == AnnotationTool::Eraser
        || canvas->tool == AnnotationTool::Highlighter;
    sizeGroup->setVisible(sized);
    fontGroup->setVisible(text);
    if (text) {
        // Without these blockers, showing the canvas's font and weight would run setTextFont and
        // setTextBold and write the settings again.
        const QSignalBlocker fontBlocker(fontCombo);
        const QSignalBlocker boldBlocker(boldButton);
        fontCombo->setCurrentFont(canvas->textFont);
        boldButton->setChecked(canvas->textBold);
    }
    const AnnotationSizeRule rule = annotationSizeRule(tool);
    const int value = canvasSize(canvas);
    {
        // setRange clamps the old value and would signal it. Going from Pen at 3 to Eraser, the
        // minimum of 4 would send 4 to setAnnotationSize and overwrite brushSize before the real
        // value is set.
        const QSignalBlocker blocker(sizeSlider);
        sizeSlider->setRange(rule.minimum, rule.maximum);
        sizeSlider->setValue(value);
    }
    sizeValueLabel->setText(QStringLiteral("%1 %2").arg(value).arg(QStringLiteral("px")));
    colorButton->setIcon(colorSwatchPixmap(canvas->color, 18, 2));
    if (isVisible() && layoutOverlays)
        layoutOverlays();
}

void RecordingAnnotationBar::showMode(bool annotating)
{
    (annotating ? annotateButton : operateButton)->setChecked(true);
}

// Toggles the picker, which is created on first use as a child of the window, not the bar, so that
// it can extend beyond the bar's edges.
void RecordingAnnotationBar::showRecordingColorPicker()
{
    if (!colorPicker) {
        colorPicker = new ColorPicker(window);
        colorPicker->onColorChosen = [this](QColor c) { applyPickedColor(c); };
    }
    colorPicker->setColor(canvas->color);
    if (colorPicker->isVisible()) {
        colorPicker->hide();
    } else {
        // The placement below depends on the picker's size, so that is settled first.
        colorPicker->adjustSize();
        // Mapped to window coordinates, the ones the picker is moved in.
        const QRect button(colorButton->mapTo(window, QPoint(0, 0)), colorButton->size());
        colorPicker->move(RecordingWindowGeometry::placeColorPicker(button, colorPicker->size(), window->size()));
        colorPicker->show();
        colorPicker->raise();
    }
    if (updateInputMask)
        updateInputMask();
}

// An invalid colour changes nothing and leaves the picker open.
void RecordingAnnotationBar::applyPickedColor(QColor colour)
{
    if (!colour.isValid())
        return;
    canvas->color = colour;
    canvas->refreshTextStyle();
    if (colorPicker)
        colorPicker->hide();
    syncAnnotationBar();
    if (updateInputMask)
        updateInputMask();
}

// Stores a slider value in the field of the current tool. At 40, Eraser sets brushSize and saves
// it, while Pen sets lineWidth without saving.
void RecordingAnnotationBar::setAnnotationSize(int value)
{
    const AnnotationSizeRule rule = annotationSizeRule(toolValue(canvas->tool));
    switch (canvas->tool) {
    case AnnotationTool::Text:
        canvas->textSize = value;
        canvas->refreshTextStyle();
        break;
    case AnnotationTool::Mosaic:
    case AnnotationTool::Eraser:
        canvas->brushSize = value;
        canvas->updateCursor();
        break;
    case AnnotationTool::Highlighter: canvas->highlighterWidth = value; break;
    default: canvas->lineWidth = value; break;
    }
    if (!rule.settingKey.isEmpty())
        writeBarSetting(rule.settingKey, value);
    // Updated here because this path does not go through syncAnnotationBar.
    sizeValueLabel->setText(QStringLiteral("%1 px").arg(value));
}

// The canvas gets the whole font, but the settings keep just its family; weight is stored
// separately by setTextBold.
void RecordingAnnotationBar::setTextFont(QFont const& font)
{
    canvas->textFont = font;
    canvas->refreshTextStyle();
    writeBarSetting(QStringLiteral("textFont"), font.family());
}

void RecordingAnnotationBar::setTextBold(bool bold)
{
    canvas->textBold = bold;
    canvas->refreshTextStyle();
    writeBarSetting(QStringLiteral("textBold"), bold);
}
