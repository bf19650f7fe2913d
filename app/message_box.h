#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// Modal message boxes with one Ok button in the shared dark style.
void styleMessageBox(QMessageBox& box);
void showWarningMessage(QWidget* parent, QString const& title, QString const& text);
void showInformation(QWidget* parent, QString const& title, QString const& text);
