#include "app/message_box.h"

#include <QMessageBox>

namespace {

void showMessage(QWidget* parent, QMessageBox::Icon icon, QString const& title, QString const& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    styleMessageBox(box);
    box.exec();
}

}

void styleMessageBox(QMessageBox& box)
{
    box.setObjectName(QStringLiteral("kvMessageBox"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void showWarningMessage(QWidget* parent, QString const& title, QString const& text)
{
    showMessage(parent, QMessageBox::Warning, title, text);
}

void showInformation(QWidget* parent, QString const& title, QString const& text)
{
    showMessage(parent, QMessageBox::Information, title, text);
}
