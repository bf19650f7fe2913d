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
    const bool encoded = image.save(&file, "PNG", -1);
    // A write the disk refused (a full disk) leaves its reason on the device even where the encoder
    // went on to report success, and QSaveFile would then commit what it had: an empty file.
    if (file.error() != QFileDevice::NoError) {
        // Where the failed bytes are still buffered, a second try names the device's own reason
        // ("File too large") instead of "Unknown error".
        file.flush();
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!encoded) {
        file.cancelWriting();
        return QStringLiteral("PNG");
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
