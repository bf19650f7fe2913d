/*
 * Builds the editor's button bar piece by piece: make() creates the styled bar with an empty row
 * layout, and each addButton() or addSeparator() call appends to the end of that row. The order of
 * calls is therefore the order on screen, and the bar passed in must already have a layout, as
 * make() gives it.
 */
#include "annotate/editor_toolbar.h"

#include "annotate/annotation_icons.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

namespace EditorToolbar {

QWidget* make(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("annotationPanel"));
    bar->setAttribute(Qt::WA_StyledBackground);
    // The green style applies to a button whose object name is "finish"; addButton() sets no name,
    // so the caller has to.
    bar->setStyleSheet(QStringLiteral(
        "QWidget#annotationPanel {background:#182231;border:1px solid #37465c;border-radius:12px;}"
        "QToolButton {border:0;border-radius:7px;background:transparent;padding:0;}"
        "QToolButton:hover {background:#33445c;} QToolButton:checked {background:#2563eb;}"
        "QToolButton#finish {background:#167d68;} QToolButton#finish:hover {background:#219b82;}"
        "QToolTip {background:#182231;color:#edf3ff;border:1px solid #44536a;padding:6px;}"));
    auto* shadow = new QGraphicsDropShadowEffect(bar);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 5);
    shadow->setColor(QColor(0, 0, 0, 100));
    bar->setGraphicsEffect(shadow);
    auto* layout = new QHBoxLayout(bar);
    // With these margins and the spacing below, two buttons take 8 + 36 + 4 + 36 + 8 = 92 px of
    // width.
    layout->setContentsMargins(8, 7, 8, 7);
    layout->setSpacing(4);
    return bar;
}

QToolButton* addButton(QWidget* bar, int iconKind, QString const& tooltip)
{
    auto* button = new QToolButton(bar);
    button->setIcon(makeAnnotationIcon(iconKind));
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(36, 36);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    bar->layout()->addWidget(button);
    return button;
}

void addSeparator(QWidget* bar)
{
    auto* separator = new QWidget(bar);
    separator->setFixedSize(1, 22);
    separator->setAttribute(Qt::WA_StyledBackground);
    separator->setStyleSheet(QStringLiteral("background:#3a4658;"));
    bar->layout()->addWidget(separator);
}

}
