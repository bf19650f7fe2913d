/*
 * Builds a row of controls for the drawing options of one canvas and keeps the two in step.
 * Towards the panel, shapeOptionSubject finds the kind being edited, shapeOptionRows decides which
 * controls it shows, and loadControls fills them with signals blocked. Towards the canvas, a
 * change in a control writes one canvas field and calls applyOptionsToSelection; the marker number
 * goes through setSelectedNumber instead. The option values live in the canvas, which has to
 * outlive any use of the panel.
 */
#include "annotate/annotation_shape_options.h"

#include "annotate/annotation_canvas.h"
#include "annotate/open_list_keys.h"
#include "app/kavelo_i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <array>

namespace {

constexpr char kOptionsContext[] = "AnnotationOptions";

constexpr char kPanelStyle[] =
    "QWidget#shapeOptions {background:#182231;border:1px solid #475569;border-radius:7px;}"
    "QLabel {color:#edf3ff;} "
    "QSpinBox,QComboBox {background:#f8fafc;color:#0f172a;border:1px solid #94a3b8;border-radius:4px;padding:3px;}"
    "QComboBox QAbstractItemView {background:white;color:#0f172a;selection-background-color:#2563eb;"
    "selection-color:white;}"
    "QCheckBox {color:#edf3ff;spacing:5px;}";

// Labels are looked up once, when the controls are built. The width label is the exception, as
// loadControls sets it anew for each kind.
QString optionsText(char const* source)
{
    return KaveloI18n::tr(kOptionsContext, source);
}

// Typed values apply once, when editing finishes: per keystroke every digit would be an undo
// step, and the panel's re-sync between digits would corrupt the number being typed.
QSpinBox* makeSpin(char const* objectName, int minimum, int maximum, bool pixels, int width, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(objectName));
    spin->setRange(minimum, maximum);
    if (pixels)
        spin->setSuffix(QStringLiteral(" px"));
    spin->setFixedWidth(width);
    spin->setKeyboardTracking(false);
    return spin;
}

// The data value travels with the entry and is what gets stored and searched for, so entries can
// be reordered without changing stored options.
struct ComboEntry {
    char const* label;
    int data;
};

template <std::size_t N>
QComboBox* makeCombo(char const* objectName, std::array<ComboEntry, N> const& entries, int width, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(objectName));
    for (const ComboEntry& entry : entries)
        combo->addItem(optionsText(entry.label), entry.data);
    combo->setFixedWidth(width);
    keepEscapeInOpenList(combo);
    return combo;
}

void selectData(QComboBox* combo, int data)
{
    const int index = combo->findData(data);
    // A value without an entry leaves the combo as it was. Qt::DashDotLine, for one, is not
    // offered in the line style list.
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// The number the next marker gets: above every existing marker and never below nextNumber.
int nextMarkerNumber(AnnotationCanvas const& canvas)
{
    int highest = 0;
    for (const Annotation& item : canvas.items)
        if (item.kind == AnnotationTool::NumberMarker)
            highest = std::max(highest, item.number);
    // With nextNumber 3 and markers 1 and 7 the result is 8. With no markers and nextNumber 0 it
    // is 1.
    return std::max({canvas.nextNumber, 1, highest + 1});
}

// The pointer refers into canvas.items, so use it at once and do not keep it across a change to
// the list.
Annotation const* selectedItem(AnnotationCanvas const& canvas)
{
    if (canvas.selectedIndex < 0 || canvas.selectedIndex >= canvas.items.size())
        return nullptr;
    return &canvas.items.at(canvas.selectedIndex);
}

}

ShapeOptionRows shapeOptionRows(AnnotationTool kind)
{
    // Fields not named in a return stay false, so a kind without a case of its own gets no
    // controls at all.
    switch (kind) {
    case AnnotationTool::Rectangle:
    case AnnotationTool::Ellipse:
        return {.width = true, .lineStyle = true, .fill = true};
    case AnnotationTool::Arrow:
        return {.width = true, .lineStyle = true, .arrow = true};
    case AnnotationTool::Pen:
    case AnnotationTool::Line:
        return {.width = true, .lineStyle = true};
    case AnnotationTool::Highlighter:
        return {.width = true};
    case AnnotationTool::NumberMarker:
        return {.marker = true};
    default:
        return {};
    }
}

std::optional<AnnotationTool> shapeOptionSubject(AnnotationCanvas const& canvas)
{
    if (canvas.tool != AnnotationTool::Select)
        return canvas.tool;
    if (Annotation const* item = selectedItem(canvas))
        return item->kind;
    return std::nullopt;
}

AnnotationShapeOptions::AnnotationShapeOptions(AnnotationCanvas* canvas, QWidget* parent)
    : QWidget(parent)
    , canvas(canvas)
{
    setObjectName(QStringLiteral("shapeOptions"));
    // A plain QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kPanelStyle));

    widthLabel = new QLabel(optionsText("线宽"), this);
    widthSpin = makeSpin("shapeLineWidth", 1, 80, true, 78, this);
    lineStyleLabel = new QLabel(optionsText("线型"), this);
    lineStyleCombo = makeCombo("shapeLineStyle",
                               std::array<ComboEntry, 3>{{{"实线", Qt::SolidLine},
                                                          {"虚线", Qt::DashLine},
                                                          {"点线", Qt::DotLine}}},
                               72, this);
    fillBox = new QCheckBox(optionsText("填充"), this);
    fillBox->setObjectName(QStringLiteral("shapeFillEnabled"));
    arrowLabel = new QLabel(optionsText("箭头"), this);
    arrowCombo = makeCombo("shapeArrowStyle",
                           std::array<ComboEntry, 3>{{{"开口", int(ArrowHeadStyle::Open)},
                                                      {"实心", int(ArrowHeadStyle::Filled)},
                                                      {"双向", int(ArrowHeadStyle::DoubleOpen)}}},
                           68, this);
    numberLabel = new QLabel(optionsText("序号"), this);
    numberSpin = makeSpin("shapeNumberValue", 1, 9999, false, 72, this);
    sizeLabel = new QLabel(optionsText("直径"), this);
    sizeSpin = makeSpin("shapeNumberSize", 16, 160, true, 78, this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 5, 9, 5);
    row->setSpacing(6);
    // The list order is the order on screen. The layout gives hidden widgets no room, so the row
    // closes up around the controls a kind uses.
    for (QWidget* w : std::initializer_list<QWidget*>{widthLabel, widthSpin, lineStyleLabel, lineStyleCombo, fillBox,
                                                      arrowLabel, arrowCombo, numberLabel, numberSpin, sizeLabel,
                                                      sizeSpin})
        row->addWidget(w);

    connect(widthSpin, &QSpinBox::valueChanged, this, [this](int v) { applyLineWidth(v); });
    connect(lineStyleCombo, &QComboBox::currentIndexChanged, this, [this](int i) { applyLineStyle(i); });
    connect(fillBox, &QCheckBox::toggled, this, [this](bool on) { applyFill(on); });
    connect(arrowCombo, &QComboBox::currentIndexChanged, this, [this](int i) { applyArrowStyle(i); });
    connect(sizeSpin, &QSpinBox::valueChanged, this, [this](int v) { applyMarkerSize(v); });
    // `this->` is needed: a bare `canvas` would name the constructor's parameter, which the lambda
    // does not capture.
    connect(numberSpin, &QSpinBox::valueChanged, this, [this](int n) { this->canvas->setSelectedNumber(n); });

    // Runs last because it touches every control made above.
    syncFromCanvas();
}

AnnotationShapeOptions::~AnnotationShapeOptions() = default;

void AnnotationShapeOptions::syncFromCanvas()
{
    const std::optional<AnnotationTool> kind = shapeOptionSubject(*canvas);
    // The empty case has to be tested first, as reading an empty optional is undefined.
    if (!kind || !isShapeOptionKind(*kind)) {
        hide();
        return;
    }
    show();
    loadControls(*kind);
}

void AnnotationShapeOptions::loadControls(AnnotationTool kind)
{
    // Loading must not write back into the canvas.
    const QSignalBlocker widthBlock(widthSpin);
    const QSignalBlocker styleBlock(lineStyleCombo);
    const QSignalBlocker fillBlock(fillBox);
    const QSignalBlocker arrowBlock(arrowCombo);
    const QSignalBlocker numberBlock(numberSpin);
    const QSignalBlocker sizeBlock(sizeSpin);

    const ShapeOptionRows rows = shapeOptionRows(kind);
    const bool highlighter = kind == AnnotationTool::Highlighter;

    widthLabel->setText(optionsText(highlighter ? "笔宽" : "线宽"));
    widthLabel->setVisible(rows.width);
    widthSpin->setVisible(rows.width);
    // The range must change before the value is set. A highlighter width of 100 would be cut to 80
    // under the line range, and a line width of 2 raised to 4 under the highlighter range.
    if (highlighter)
        widthSpin->setRange(4, 120);
    else
        widthSpin->setRange(1, 80);
    widthSpin->setValue(highlighter ? canvas->highlighterWidth : canvas->lineWidth);

    lineStyleLabel->setVisible(rows.lineStyle);
    lineStyleCombo->setVisible(rows.lineStyle);
    selectData(lineStyleCombo, canvas->penStyle);

    fillBox->setVisible(rows.fill);
    // There is no separate on/off flag for the fill: a colour with alpha 0 means none.
    fillBox->setChecked(canvas->fillColor.alpha() > 0);

    arrowLabel->setVisible(rows.arrow);
    arrowCombo->setVisible(rows.arrow);
    selectData(arrowCombo, int(canvas->arrowStyle));

    numberLabel->setVisible(rows.marker);
    numberSpin->setVisible(rows.marker);
    Annotation const* item = selectedItem(*canvas);
    // A selected marker shows its own number. Otherwise the box previews the number the next
    // marker would get.
    numberSpin->setValue(item && item->kind == AnnotationTool::NumberMarker ? item->number
                                                                            : nextMarkerNumber(*canvas));

    sizeLabel->setVisible(rows.marker);
    sizeSpin->setVisible(rows.marker);
    sizeSpin->setValue(canvas->markerSize);

    // Has to follow the visibility changes, since hidden controls do not count towards the size.
    adjustSize();
}

void AnnotationShapeOptions::applyLineWidth(int v)
{
    // The highlighter keeps a width of its own, so a broad highlighter does not make the next line
    // broad. The subject is asked for again here because the same spin box serves both widths.
    if (shapeOptionSubject(*canvas) == AnnotationTool::Highlighter)
        canvas->highlighterWidth = v;
    else
        canvas->lineWidth = v;
    canvas->applyOptionsToSelection();
}

void AnnotationShapeOptions::applyLineStyle(int index)
{
    // The index is not the style: index 1 carries Qt::DashLine, which is 2.
    canvas->penStyle = lineStyleCombo->itemData(index).toInt();
    canvas->applyOptionsToSelection();
}

void AnnotationShapeOptions::applyFill(bool on)
{
    // The fill copies the drawing colour as it is at this moment. Transparent stands for off,
    // which loadControls reads back as an unticked box.
    canvas->fillColor = on ? canvas->color : QColor(Qt::transparent);
    canvas->applyOptionsToSelection();
}

void AnnotationShapeOptions::applyArrowStyle(int index)
{
    // The cast relies on the constructor having filled the list with ArrowHeadStyle values only.
    canvas->arrowStyle = ArrowHeadStyle(arrowCombo->itemData(index).toInt());
    canvas->applyOptionsToSelection();
}

void AnnotationShapeOptions::applyMarkerSize(int v)
{
    canvas->markerSize = v;
    canvas->applyOptionsToSelection();
}
