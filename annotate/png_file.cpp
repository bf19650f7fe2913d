#include "annotate/png_file.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPalette>
#include <QImage>
#include <QSaveFile>

SaveFileDialog::SaveFileDialog(QWidget* parent, SaveDialogRequest request)
    : QFileDialog(parent, request.caption, request.proposedPath, request.filter)
    , finalPath(std::move(request.finalPath))
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setDefaultSuffix(request.suffix);
    keepDialogReadable(this);
}

QString SaveFileDialog::ask()
{
    if (exec() != QDialog::Accepted)
        return {};
    return selectedFiles().value(0);
}

void SaveFileDialog::accept()
{
    const QString chosen = selectedFiles().value(0);
    if (finalPath && !chosen.isEmpty() && !QFileInfo(chosen).isDir()) {
        const QString target = finalPath(chosen);
        if (target != chosen) {
            // selectFile() clears the list's selection (which would win over the typed name) but
            // leaves a focused name field alone.
            selectFile(target);
            if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QFileInfo(target).fileName());
        }
    }
    // Qt's own accept asks before replacing the file that is now named.
    QFileDialog::accept();
}

SaveDialogRequest pngSaveRequest(QString const& caption, QString const& defaultPath)
{
    return {caption, defaultPath, QStringLiteral("PNG (*.png)"), QStringLiteral("png"), {}};
}

QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath)
{
    return SaveFileDialog(parent, pngSaveRequest(caption, defaultPath)).ask();
}

void keepDialogReadable(QWidget* dialog)
{
    // Our own rules are the nearest ones, so they win over any rule of the windows above.
    const QPalette palette = QApplication::palette();
    dialog->setPalette(palette);
    dialog->setStyleSheet(QStringLiteral("QDialog{background:%1;color:%2;}"
                                         "QLabel,QCheckBox,QRadioButton,QGroupBox{color:%2;background:transparent;}")
                              .arg(palette.color(QPalette::Window).name(), palette.color(QPalette::WindowText).name()));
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
