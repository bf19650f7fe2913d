/*
 * Runs one text recognition for one image and shows its progress and outcome in a window. The
 * constructor builds the widgets and queues startRecognition(); the recogniser's callback leads to
 * handleResult(), which fills in the text or passes an error to showFailure(). Either end hides
 * the progress bar and turns the cancel button into a close button. Closing the window deletes the
 * dialog, and the destructor sets the cancel token, so closing is also how a running recognition
 * is cancelled.
 */
#include "annotate/ocr_dialog.h"

#include "app/kavelo_i18n.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The #names are the object names set in the constructor; change both together.
const char kDialogStyle[] =
    "QDialog { background:#111827; color:#e5edf7; }"
    "QLabel#ocrTitle { color:#f8fafc; font-size:16px; font-weight:600; }"
    "QLabel#ocrStatus { color:#aab8ca; }"
    "QTextEdit { background:#f8fafc; color:#111827; border:1px solid #64748b;  border-radius:6px; padding:8px; "
    "selection-background-color:#2563eb; selection-color:white; }"
    "QPushButton { background:#26364a; color:#f8fafc; border:1px solid #52657d;  border-radius:6px; padding:7px 14px; }"
    "QPushButton:hover { background:#334d6b; }"
    "QPushButton#ocrCopy { background:#2563eb; border-color:#3b82f6; }"
    "QPushButton#ocrCopy:hover { background:#1d4ed8; }";

const char kProgressStyle[] = "QProgressBar { background:#26364a; border:0; border-radius:2px; }"
                              "QProgressBar::chunk { background:#38bdf8; border-radius:2px; }";

}

LocalOcrDialog::LocalOcrDialog(QImage const& image, QWidget* parent, OcrRecognizer recognizer)
    : QDialog(parent)
    , image(image)
    , recognizer(std::move(recognizer))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setWindowTitle(KaveloI18n::tr("OCR", "Kavelo · 本地 OCR"));
    setMinimumSize(500, 360);
    resize(620, 440);
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    auto* title = new QLabel(KaveloI18n::tr("OCR", "文字识别"), this);
    title->setObjectName(QStringLiteral("ocrTitle"));
    layout->addWidget(title);

    statusLabel = new QLabel(KaveloI18n::tr("OCR", "正在准备本地识别…"), this);
    statusLabel->setObjectName(QStringLiteral("ocrStatus"));
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(statusLabel);

    progressBar = new QProgressBar(this);
    // An empty range turns the bar into a busy indicator, as the recogniser's callback brings a
    // result but no progress.
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(5);
    progressBar->setStyleSheet(QString::fromLatin1(kProgressStyle));
    layout->addWidget(progressBar);

    textEdit = new QTextEdit(this);
    textEdit->setObjectName(QStringLiteral("ocrText"));
    textEdit->setReadOnly(true);
    textEdit->setPlaceholderText(KaveloI18n::tr("OCR", "识别结果会显示在这里"));
    layout->addWidget(textEdit, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    copyButton = new QPushButton(KaveloI18n::tr("OCR", "复制识别文本"), this);
    copyButton->setObjectName(QStringLiteral("ocrCopy"));
    // Stays off until handleResult() has some text, so an empty result leaves nothing to copy.
    copyButton->setEnabled(false);
    closeButton = new QPushButton(KaveloI18n::tr("OCR", "取消识别"), this);
    buttons->addWidget(copyButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(copyButton, &QPushButton::clicked, this, [this] { copyText(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    // Deferred to the event loop, so the constructor and the caller's show() finish before the
    // work starts. With `this` as context, the call is dropped if the dialog is gone by then.
    QTimer::singleShot(0, this, [this] { startRecognition(); });
}

// The token is null when no recognition was started: for a null image, or when the dialog goes
// before the timer fires.
LocalOcrDialog::~LocalOcrDialog()
{
    // A recognition nobody will see stops instead of running to the end.
    if (cancel)
        cancel->store(true);
}

void LocalOcrDialog::startRecognition()
{
    if (image.isNull()) {
        showFailure(KaveloI18n::tr("OCR", "没有可识别的图片。"));
        return;
    }
    statusLabel->setText(KaveloI18n::tr("OCR", "正在本地识别简体中文与英文 · 图片不会上传"));
    // The result may arrive after the dialog is deleted; the guard is then null and the result is
    // dropped.
    QPointer<LocalOcrDialog> guard(this);
    cancel = recognizer(image, [guard](QString const& text, QString const& error) {
        if (guard)
            guard->handleResult(text, error);
    });
}

// An error wins over any text. Empty text without an error counts as a success that found nothing,
// with its own status line.
void LocalOcrDialog::handleResult(QString const& text, QString const& error)
{
    if (!error.isEmpty()) {
        showFailure(KaveloI18n::tr("OCR", "OCR 引擎运行失败：%1").arg(error));
        return;
    }
    textEdit->setPlainText(text);
    progressBar->hide();
    closeButton->setText(KaveloI18n::tr("OCR", "关闭"));
    copyButton->setEnabled(!text.isEmpty());
    statusLabel->setText(text.isEmpty() ? KaveloI18n::tr("OCR", "识别完成，没有检测到文字。")
                                        : KaveloI18n::tr("OCR", "识别完成 · 简体中文 + 英文 · 本地处理"));
}

// The first failure's message stays; a later one does not replace it.
void LocalOcrDialog::showFailure(QString const& message)
{
    if (failureShown)
        return;
    failureShown = true;
    progressBar->hide();
    statusLabel->setText(message);
    closeButton->setText(KaveloI18n::tr("OCR", "关闭"));
}

void LocalOcrDialog::copyText()
{
    // Clipboard mode means the regular clipboard, not the X11 mouse selection.
    QGuiApplication::clipboard()->setText(textEdit->toPlainText(), QClipboard::Clipboard);
    statusLabel->setText(KaveloI18n::tr("OCR", "识别文本已复制到剪贴板"));
}

// Returns at once without waiting for the dialog. No pointer is kept, since the dialog deletes
// itself on closing or goes with its parent.
void openLocalOcrDialog(QImage const& image, QWidget* parent)
{
    if (image.isNull())
        return;
    auto* dialog = new LocalOcrDialog(image, parent);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}
