/*
 * Builds a message box on the stack, styles it and runs it modally, so the two public show
 * functions return only after the box is closed. They differ just in the icon they pass on. The
 * styling is a function of its own and can also be applied to a box built elsewhere.
 */
#include "app/message_box.h"

#include <QMessageBox>

namespace {

// Where two rules match equally the later one wins, so :default stands after :hover; the rule
// naming both states outranks either.
constexpr char kMessageBoxStyle[] =
    "QMessageBox#kvMessageBox {background:#182231;}"
    "QMessageBox#kvMessageBox QLabel {color:#e6eefb;background:transparent;font-size:13px;}"
    "QMessageBox#kvMessageBox QPushButton {background:#26364a;color:#e6eefb;border:1px solid #3d4f68;"
    "border-radius:7px;padding:6px 20px;min-width:64px;font-size:12px;}"
    "QMessageBox#kvMessageBox QPushButton:hover {background:#334d6b;}"
    "QMessageBox#kvMessageBox QPushButton:pressed {background:#1f2c3d;}"
    "QMessageBox#kvMessageBox QPushButton:default {background:#2563eb;border-color:#3b82f6;font-weight:600;}"
    "QMessageBox#kvMessageBox QPushButton:default:hover {background:#1d4ed8;}";

void showMessage(QWidget* parent, QMessageBox::Icon icon, QString const& title, QString const& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    styleMessageBox(&box);
    box.exec();
}

}

void styleMessageBox(QMessageBox* box)
{
    // Each selector in the style sheet asks for this name; without it no rule would match the box.
    box->setObjectName(QStringLiteral("kvMessageBox"));
    box->setTextFormat(Qt::PlainText);
    box->setStyleSheet(QString::fromLatin1(kMessageBoxStyle));
    // After the style sheet: a style change resets the flags to the style's default.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void showWarningMessage(QWidget* parent, QString const& title, QString const& text)
{
    showMessage(parent, QMessageBox::Warning, title, text);
}

void showInformation(QWidget* parent, QString const& title, QString const& text)
{
    showMessage(parent, QMessageBox::Information, title, text);
}
