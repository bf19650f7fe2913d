/*
 * Lays out the inputs of a GIF export, seeds them from the duration and position it is given, and
 * hands the choices back through getters that read the widgets directly. The limits come from
 * shared rule functions, and the longest length depends on the chosen start. The start box is
 * therefore filled first, and each later change of it adjusts the length box.
 */
#include "record/gif_export_dialog.h"

#include "annotate/png_file.h"
#include "app/kavelo_i18n.h"
#include "record/recording_preview_rules.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QPushButton>

namespace {

QString exportText(char const* source)
{
    return KaveloI18n::tr("RecordingPreview", source);
}

QDoubleSpinBox* secondsBox(QWidget* parent)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(exportText(" 秒"));
    return box;
}

}

GifExportDialog::GifExportDialog(qint64 durationMs, qint64 positionMs, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(exportText("导出 GIF"));
    keepDialogReadable(this);
    setMinimumWidth(360);
    auto* form = new QFormLayout(this);

    startBox = secondsBox(this);
    startBox->setRange(0, gifStartMaximum(durationMs));
    startBox->setValue(gifStartValue(durationMs, positionMs));
    form->addRow(exportText("开始位置"), startBox);

    lengthBox = secondsBox(this);
    lengthBox->setRange(0.2, gifLengthMaximum(durationMs, startBox->value()));
    // Read back from the box, as setRange may have changed the limit: it rounds to one decimal and
    // never goes below the minimum of 0.2.
    lengthBox->setValue(gifLengthValue(lengthBox->maximum()));
    form->addRow(exportText("片段时长（最多 30 秒）"), lengthBox);
    // Lowering the maximum also pulls down a length that no longer fits; moving the start back
    // later does not bring the old length back.
    connect(startBox, &QDoubleSpinBox::valueChanged, this,
            [this, durationMs](double start) { lengthBox->setMaximum(gifLengthMaximum(durationMs, start)); });

    fpsBox = new QComboBox(this);
    for (int fps : {5, 10, 15})
        fpsBox->addItem(QStringLiteral("%1 FPS").arg(fps), fps);
    // Index 1 is 10 FPS. The number travels as item data, so the getter never parses the label.
    fpsBox->setCurrentIndex(1);
    form->addRow(exportText("帧率"), fpsBox);

    widthBox = new QComboBox(this);
    for (int width : {320, 480, 640})
        widthBox->addItem(exportText("%1 px 宽").arg(width), width);
    // Index 2 is 640.
    widthBox->setCurrentIndex(2);
    form->addRow(exportText("输出尺寸"), widthBox);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(exportText("继续"));
    buttons->button(QDialogButtonBox::Cancel)->setText(exportText("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

double GifExportDialog::startSeconds() const
{
    return startBox->value();
}

double GifExportDialog::lengthSeconds() const
{
    return lengthBox->value();
}

int GifExportDialog::framesPerSecond() const
{
    return fpsBox->currentData().toInt();
}

int GifExportDialog::frameWidth() const
{
    return widthBox->currentData().toInt();
}
