/*
 * Builds the editor's two option panels as hidden child widgets and hands back pointers to the
 * controls in them. Both builders take the same path: makePanel gives the styled container, a
 * horizontal layout takes the controls from left to right, and adjustSize settles the final size.
 * Values are filled in before the caller can connect anything, so it sees no change signals from
 * the filling. The widgets belong to `parent` through the panel; the returned structs own nothing.
 */
#include "annotate/editor_option_panels.h"

#include "annotate/annotation_icons.h"
#include "annotate/open_list_keys.h"
#include "app/kavelo_i18n.h"

#include <QAbstractItemView>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

namespace {

// The font list keeps dark text on white whatever the platform palette says.
QPalette lightListPalette(QPalette palette)
{
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Text, QColor("#0f172a"));
    palette.setColor(QPalette::WindowText, QColor("#0f172a"));
    palette.setColor(QPalette::Highlight, QColor("#2563eb"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

// `name` must match the QWidget#... selector in the style sheet, or the panel loses its background
// and border.
QWidget* makePanel(QWidget* parent, QString const& name, QString const& styleSheet)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(styleSheet);
    // A child hidden explicitly stays hidden when its parent is shown, so the panel waits until it
    // is shown itself.
    panel->hide();
    return panel;
}

// A pixel-size spin box up to 160 px.
QSpinBox* makePixelSpin(QWidget* parent, QString const& name, int minimum, int value)
{
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    // The range comes before the value because a spin box starts with 0 to 99 and clamps: a size
    // of 120 set first would end up as 99. Sizes outside the new range are clamped too, 200 to
    // 160.
    spin->setRange(minimum, 160);
    spin->setSuffix(QStringLiteral(" px"));
    spin->setValue(value);
    return spin;
}

}

TextOptionsPanel makeTextOptionsPanel(QWidget* parent, QFont const& font, int size, bool bold)
{
    TextOptionsPanel result;
    result.panel = makePanel(parent, QStringLiteral("textOptions"), QStringLiteral(
        "QWidget#textOptions {background:#182231;border:1px solid #37465c;border-radius:9px;} QLabel {color:#f1f5f9;} "
        "QComboBox,QSpinBox,QLineEdit {background:#f8fafc;color:#0f172a;border:1px solid #94a3b8;border-radius:4px;padding:4px;"
        "selection-background-color:#2563eb;selection-color:#ffffff;} "
        "QComboBox QAbstractItemView {background:#ffffff;color:#0f172a;selection-background-color:#2563eb;selection-color:#ffffff;outline:0;} "
        "QComboBox::drop-down {background:#dbeafe;border-left:1px solid #94a3b8;width:20px;} "
        "QSpinBox::up-button,QSpinBox::down-button {background:#dbeafe;border:1px solid #94a3b8;} "
        "QToolButton {color:#edf3ff;background:#334155;border-radius:4px;padding:5px;} QToolButton:checked {background:#2563eb;}"));
    auto* layout = new QHBoxLayout(result.panel);
    layout->setContentsMargins(10, 7, 10, 7);

    layout->addWidget(new QLabel(KaveloI18n::tr("Editor", "字体"), result.panel));

    result.font = new QFontComboBox(result.panel);
    result.font->setObjectName(QStringLiteral("textFont"));
    keepEscapeInOpenList(result.font);
    result.font->setFixedWidth(160);
    result.font->setCurrentFont(font);
    result.font->setPalette(lightListPalette(result.font->palette()));
    // The list is a widget with a palette of its own, so it is set in addition to the combo box's.
    result.font->view()->setPalette(lightListPalette(result.font->view()->palette()));
    layout->addWidget(result.font);

    result.size = makePixelSpin(result.panel, QStringLiteral("textSize"), 8, size);
    layout->addWidget(result.size);

    result.bold = new QToolButton(result.panel);
    result.bold->setObjectName(QStringLiteral("textBold"));
    result.bold->setText(QStringLiteral("B"));
    result.bold->setCheckable(true);
    result.bold->setChecked(bold);
    result.bold->setToolTip(KaveloI18n::tr("Editor", "粗体"));
    layout->addWidget(result.bold);

    result.color = new QToolButton(result.panel);
    result.color->setIcon(makeAnnotationIcon(IconColor));
    result.color->setToolTip(KaveloI18n::tr("Editor", "文字颜色"));
    layout->addWidget(result.color);

    // A hidden panel has not been laid out yet; this gives it its real size, so it can be placed
    // before it is shown.
    result.panel->adjustSize();
    return result;
}

BrushOptionsPanel makeBrushOptionsPanel(QWidget* parent, int size)
{
    BrushOptionsPanel result;
    result.panel = makePanel(parent, QStringLiteral("brushOptions"), QStringLiteral(
        "QWidget#brushOptions {background:#182231;border:1px solid #64748b;border-radius:8px;} QLabel {color:#edf3ff;} "
        "QSpinBox {background:#f8fafc;color:#0f172a;padding:4px;border-radius:4px;}"));
    auto* layout = new QHBoxLayout(result.panel);
    layout->addWidget(new QLabel(KaveloI18n::tr("Editor", "笔刷直径"), result.panel));

    result.slider = new QSlider(Qt::Horizontal, result.panel);
    // Same limits as the spin box below, so both show the same number for any `size`: 2 becomes 4
    // in each. Linking the two is left to the caller.
    result.slider->setRange(4, 160);
    result.slider->setFixedWidth(170);
    result.slider->setValue(size);
    layout->addWidget(result.slider);

    result.diameter = makePixelSpin(result.panel, QStringLiteral("brushDiameter"), 4, size);
    layout->addWidget(result.diameter);

    result.panel->adjustSize();
    return result;
}
