#pragma once

#include <QString>

class QToolButton;
class QWidget;

// The capture editor's bar of icon buttons: a dark rounded panel holding one row of 36 x 36
// buttons and thin separators.
namespace EditorToolbar {

// The empty bar (object name "annotationPanel"), a child of `parent`.
QWidget* make(QWidget* parent);
// A new 36 x 36 button with a 24 x 24 annotation icon at the end of the bar; its accessible name
// is its tooltip.
QToolButton* addButton(QWidget* bar, int iconKind, QString const& tooltip);
void addSeparator(QWidget* bar);

}
