#pragma once

#include "platform/text_recognition.h"

#include <QDialog>
#include <QImage>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// Starts a recognition and returns its cancel token; the result arrives on the GUI thread.
using OcrRecognizer = std::function<OcrCancelToken(QImage const&, OcrResultCallback)>;

// Recognises the text of one image on a worker and shows it with copy and close buttons.
class LocalOcrDialog : public QDialog {
public:
    LocalOcrDialog(QImage const& image, QWidget* parent, OcrRecognizer recognizer = kvMacRecognizeTextAsync);
    ~LocalOcrDialog() override;

private:
    void startRecognition();
    void handleResult(QString const& text, QString const& error);
    void showFailure(QString const& message);
    void copyText();

    QImage image;
    OcrRecognizer recognizer;
    OcrCancelToken cancel;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QTextEdit* textEdit = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* closeButton = nullptr;
    bool failureShown = false;
};

// Opens the dialog (owned by parent, deleted when closed); nothing happens for a null image.
void openLocalOcrDialog(QImage const& image, QWidget* parent);
