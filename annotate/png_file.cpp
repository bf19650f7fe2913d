#include "annotate/png_file.h"

#include <QFileDialog>
#include <QImage>
#include <QSaveFile>

QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath)
{
    QFileDialog dialog(parent, caption, defaultPath, QStringLiteral("PNG (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("png"));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles().value(0);
}

QString writePngFile(QImage const& image, QString const& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG", -1) || !file.commit()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("PNG") : error;
    }
    return {};
}
