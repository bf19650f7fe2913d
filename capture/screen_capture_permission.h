#pragma once

#include <QString>

class QWidget;

// True when the program runs from a disk image or a translocated copy.
bool isAppTranslocated();
// Warning box with one accept button and Cancel; true only when the accept button was clicked.
bool confirmWarning(QWidget* parent, QString const& title, QString const& text, QString const& buttonText);
