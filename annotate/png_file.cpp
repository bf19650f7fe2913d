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
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (!image.save(&file, "PNG", -1)) {
        // After a failed write the file only says "Unknown error"; committing a file that already
        // failed discards it and reports the device's own reason ("No space left on device").
        if (file.error() != QFileDevice::NoError && !file.commit() && file.error() != QFileDevice::NoError)
            return file.errorString();
        file.cancelWriting();
        return QStringLiteral("PNG");
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
