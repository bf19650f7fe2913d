/*
 * Takes the OCR dialog through its states: preparing, recognising, finished, failed, copied and
 * closed. Most tests pass in a FakeRecognizer, so they choose when a result arrives and what it
 * holds. The dialog starts recognition from the event loop, so a test waits for `calls` to reach 1
 * before it delivers. parts() gives access to the widgets, whose Chinese texts need the language
 * set in initTestCase().
 */
#include "annotate/ocr_dialog.h"

#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

namespace {

// Records the request and lets the test deliver the result whenever it likes.
struct FakeRecognizer {
    int calls = 0;
    // Set only when the dialog asks for a recognition. It stays here after the dialog is gone,
    // which makes a late delivery possible.
    OcrResultCallback deliver;
    // The dialog gets a copy of this shared pointer, so a cancel it stores is seen here too.
    OcrCancelToken token = std::make_shared<std::atomic_bool>(false);

    OcrRecognizer function()
    {
        // The lambda holds `this`, so the fake has to outlive the dialog; the tests declare it
        // first for that.
        return [this](QImage const&, OcrResultCallback callback) {
            ++calls;
            deliver = std::move(callback);
            return token;
        };
    }
};

QImage someImage()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

struct DialogParts {
    QLabel* status;
    QProgressBar* progress;
    QTextEdit* text;
    QPushButton* copy;
    QPushButton* close;
};

// Finds the close button by exclusion, as the push button not named ocrCopy. With a third push
// button in the dialog, the last one found would win.
DialogParts parts(QWidget* dialog)
{
    QPushButton* close = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->objectName() != QLatin1String("ocrCopy"))
            close = button;
    }
    return {dialog->findChild<QLabel*>(QStringLiteral("ocrStatus")), dialog->findChild<QProgressBar*>(),
            dialog->findChild<QTextEdit*>(QStringLiteral("ocrText")),
            dialog->findChild<QPushButton*>(QStringLiteral("ocrCopy")), close};
}

}

class TestOcrDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }
    void workingState();
    void finishedStates_data();
    void finishedStates();
    void nullImageFailsWithoutRecognising();
    void onePixelImageHasNoText();
    void copyPutsShownText();
    void closingCancelsAndDropsLateResult();
    void openIgnoresNullImage();
};

void TestOcrDialog::workingState()
{
    FakeRecognizer fake;
    LocalOcrDialog dialog(someImage(), nullptr, fake.function());
    const DialogParts ui = parts(&dialog);
    QCOMPARE(ui.status->text(), QStringLiteral("正在准备本地识别…"));
    // Construction alone doesn't call the recogniser; that happens while QTRY_COMPARE runs the
    // event loop.
    QCOMPARE(fake.calls, 0);
    QTRY_COMPARE(fake.calls, 1);
    QCOMPARE(ui.status->text(), QStringLiteral("正在本地识别简体中文与英文 · 图片不会上传"));
    QCOMPARE(ui.close->text(), QStringLiteral("取消识别"));
    QVERIFY(!ui.copy->isEnabled());
    // This dialog is never shown, so isVisible() would be false in any state; isHidden() tells
    // whether the bar itself was hidden.
    QVERIFY(!ui.progress->isHidden());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavelo · 本地 OCR"));
}

void TestOcrDialog::finishedStates_data()
{
    // `text` and `error` go into the callback; the other columns are what the dialog must then
    // show. With both empty the result is a success that leaves nothing to copy.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("copyEnabled");

    QTest::newRow("text found") << QStringLiteral("Hello\n世界") << QString()
                                << QStringLiteral("识别完成 · 简体中文 + 英文 · 本地处理") << QStringLiteral("Hello\n世界")
                                << true;
    QTest::newRow("no text is a success") << QString() << QString() << QStringLiteral("识别完成，没有检测到文字。")
                                          << QString() << false;
    QTest::newRow("engine failure is shown as one")
        << QString() << QStringLiteral("cannot load Tesseract language data (eng)")
        << QStringLiteral("OCR 引擎运行失败：cannot load Tesseract language data (eng)") << QString() << false;
}

void TestOcrDialog::finishedStates()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(bool, copyEnabled);
    FakeRecognizer fake;
    LocalOcrDialog dialog(someImage(), nullptr, fake.function());
    QTRY_COMPARE(fake.calls, 1);
    // The checks follow without waiting, so the dialog must have taken in the result before this
    // call returns.
    fake.deliver(text, error);
    const DialogParts ui = parts(&dialog);
    QCOMPARE(ui.status->text(), status);
    QCOMPARE(ui.text->toPlainText(), shown);
    QCOMPARE(ui.copy->isEnabled(), copyEnabled);
    QCOMPARE(ui.close->text(), QStringLiteral("关闭"));
    QVERIFY(ui.progress->isHidden());
}

void TestOcrDialog::nullImageFailsWithoutRecognising()
{
    FakeRecognizer fake;
    LocalOcrDialog dialog(QImage(), nullptr, fake.function());
    const DialogParts ui = parts(&dialog);
    QTRY_COMPARE(ui.status->text(), QStringLiteral("没有可识别的图片。"));
    // Checked after the final status has appeared, so zero can't mean that the call is still to
    // come.
    QCOMPARE(fake.calls, 0);
    QVERIFY(!ui.copy->isEnabled());
    QCOMPARE(ui.close->text(), QStringLiteral("关闭"));
}

// The real recogniser: an image far too small for any text is no engine failure.
void TestOcrDialog::onePixelImageHasNoText()
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::black);
    // Without a recogniser argument the dialog uses its own, which gets up to 30 seconds to
    // answer.
    LocalOcrDialog dialog(pixel, nullptr);
    const DialogParts ui = parts(&dialog);
    QTRY_COMPARE_WITH_TIMEOUT(ui.status->text(), QStringLiteral("识别完成，没有检测到文字。"), 30000);
    QVERIFY(ui.text->toPlainText().isEmpty());
    QVERIFY(!ui.copy->isEnabled());
}

void TestOcrDialog::copyPutsShownText()
{
    FakeRecognizer fake;
    LocalOcrDialog dialog(someImage(), nullptr, fake.function());
    QTRY_COMPARE(fake.calls, 1);
    fake.deliver(QStringLiteral("第一行\nsecond line"), QString());
    const DialogParts ui = parts(&dialog);
    // Removes earlier clipboard content, so the text found below must come from the click.
    QApplication::clipboard()->clear();
    ui.copy->click();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("第一行\nsecond line"));
    QCOMPARE(ui.status->text(), QStringLiteral("识别文本已复制到剪贴板"));
}

void TestOcrDialog::closingCancelsAndDropsLateResult()
{
    FakeRecognizer fake;
    QWidget owner;
    // On the heap because closing deletes the dialog; the QPointer turns null once that has
    // happened.
    QPointer<LocalOcrDialog> dialog = new LocalOcrDialog(someImage(), &owner, fake.function());
    dialog->show();
    QTRY_COMPARE(fake.calls, 1);
    parts(dialog).close->click();
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(fake.token->load());
    // The callback has now outlived its dialog. Nothing is compared afterwards: the point is that
    // a late result gets through without a crash.
    fake.deliver(QStringLiteral("late"), QString());
}

void TestOcrDialog::openIgnoresNullImage()
{
    QWidget owner;
    openLocalOcrDialog(QImage(), &owner);
    // An opened dialog would be a child of `owner`, so an empty list means that none was made.
    QVERIFY(owner.findChildren<LocalOcrDialog*>().isEmpty());
}

QTEST_MAIN(TestOcrDialog)
#include "tst_ocr_dialog.moc"
