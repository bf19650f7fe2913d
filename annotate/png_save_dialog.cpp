/*
 * Runs a modal save dialog built on the stack and returns its first selected path; value(0) turns
 * an empty selection into an empty string.
 */
#include "annotate/png_save_dialog.h"

#include <QFileDialog>

QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath)
{
    QFileDialog dialog(parent, caption, defaultPath, QStringLiteral("PNG (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}
