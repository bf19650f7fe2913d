#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Modal message boxes with one Ok button (also the default, so Enter closes them) in the shared
// dark style. Texts are shown as plain text: an error string holding "<…>" is not markup.
void styleMessageBox(QMessageBox* box);
inline void styleMessageBox(QMessageBox& box)
{
    styleMessageBox(&box);
}
void showWarningMessage(QWidget* parent, QString const& title, QString const& text);
void showInformation(QWidget* parent, QString const& title, QString const& text);
