// The ways out of the capture editor and its keyboard shortcuts.
#include "annotate/capture_editor.h"

#include "annotate/annotation_canvas.h"
#include "annotate/annotation_icons.h"
#include "annotate/color_picker.h"
#include "annotate/ocr_dialog.h"
#include "annotate/pin_window.h"
#include "annotate/png_file.h"
#include "app/app_settings.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

// The keys named in the tooltips are only text; addShortcuts binds the real ones, so a changed key
// has to be changed in both places.
void CaptureEditor::addActionButtons()
{
    addActionButton(IconFinish, KaveloI18n::tr("Editor", "复制并完成  Ctrl+C / Enter"), [this](QToolButton* button) {
        button->setObjectName(QStringLiteral("finish"));
        connect(button, &QToolButton::clicked, this, [this] { copyAndFinish(); });
    });
    addActionButton(IconSave, KaveloI18n::tr("Editor", "保存 PNG  Ctrl+S"), [this](QToolButton* button) {
        connect(button, &QToolButton::clicked, this, [this] { savePng(); });
    });
    addActionButton(IconTextRecognition, KaveloI18n::tr("Editor", "离线识别文字（简体中文 + 英文）"), [this](QToolButton* button) {
        connect(button, &QToolButton::clicked, this, [this] { recognizeText(); });
    });
    addActionButton(IconPin, KaveloI18n::tr("Editor", "贴到桌面"), [this](QToolButton* button) {
        connect(button, &QToolButton::clicked, this, [this] { pinResult(); });
    });
    addActionButton(IconCancel, KaveloI18n::tr("Editor", "取消  Esc"), [this](QToolButton* button) {
        // Cancelling goes straight to close, so neither onFinished nor the clipboard is touched.
        connect(button, &QToolButton::clicked, this, &QWidget::close);
    });
}

void CaptureEditor::addShortcut(QKeySequence const& keys, std::function<void()> const& action)
{
    // The editor is the parent, so the shortcut goes away with it. A window shortcut fires
    // wherever the focus lies within the editor.
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
}

void CaptureEditor::addShortcuts()
{
    addShortcut(QKeySequence::Undo, [this] { canvas->undo(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { canvas->redo(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { canvas->redo(); });
    // While a text is being typed, Delete leaves the selected annotation alone.
    addShortcut(QKeySequence(Qt::Key_Delete), [this] {
        if (!canvas->textInput)
            canvas->deleteSelected();
    });
    addShortcut(QKeySequence::Copy, [this] { copyAndFinish(); });
    addShortcut(QKeySequence::Save, [this] { savePng(); });
    // Enter serves the innermost thing that is open: first the colour panel, then a text being
    // typed, and only then the whole capture. findChild takes the first push button it meets,
    // which works because the picker has just one, Apply; a second one there would make this
    // ambiguous.
    addShortcut(QKeySequence(Qt::Key_Return), [this] {
        if (colorPicker && !colorPicker->isHidden()) {
            if (auto* apply = colorPicker->findChild<QPushButton*>())
                apply->click();
        } else if (canvas->textInput) {
            canvas->commitTextInput();
        } else {
            copyAndFinish();
        }
    });
    addShortcut(QKeySequence(Qt::Key_Escape), [this] {
        // The panel call comes first because it also hides the panel, and one press must do no
        // more than that. During text input this handler does nothing, so the editor stays open.
        if (!closeOpenColorPanel(colorPicker) && !canvas->textInput)
            close();
    });
}

void CaptureEditor::copyAndFinish()
{
    // Text still being typed is committed before renderedPixmap is read; the other ways out keep
    // the same order.
    canvas->commitTextInput();
    const QPixmap image = canvas->renderedPixmap;
    if (onFinished)
        onFinished(image);
    QGuiApplication::clipboard()->setPixmap(image, QClipboard::Clipboard);
    close();
}

void CaptureEditor::savePng()
{
    canvas->commitTextInput();
    // Without a remembered directory a bare file name is suggested; otherwise the name carries the
    // time down to the second, so saves at different seconds are offered different names.
    const QString suggested = saveDirectory.isEmpty()
        ? QStringLiteral("Kavelo.png")
        : QDir(saveDirectory).filePath(QStringLiteral("Kavelo-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = askPngSavePath(this, KaveloI18n::tr("Editor", "保存截图"), suggested);
    // An empty path ends the save without onFinished or close, so the user returns to the editor.
    // A failed write does the same after its warning.
    if (path.isEmpty())
        return;
    const QPixmap image = canvas->renderedPixmap;
    // The device's reason: a name too long or a full disk is no question of permissions.
    const QString error = writePngFile(image.toImage(), path);
    if (!error.isEmpty()) {
        showWarningMessage(this, QStringLiteral("Kavelo"), KaveloI18n::tr("Editor", "保存失败：%1").arg(error));
        return;
    }
    // The directory is remembered only once a file has been written there, and sync stores it now
    // rather than at some later moment.
    const auto settings = openKaveloSettings();
    setSaveDirectory(*settings, QFileInfo(path).absolutePath());
    settings->sync();
    if (onFinished)
        onFinished(image);
    close();
}

void CaptureEditor::pinResult()
{
    canvas->commitTextInput();
    const QPixmap image = canvas->renderedPixmap;
    if (onFinished)
        onFinished(image);
    // The pin is a window of its own and deletes itself when closed.
    new PinWindow(image, nullptr);
    close();
}

// Unlike the other actions this one neither calls onFinished nor closes the editor, so work can go
// on afterwards.
void CaptureEditor::recognizeText()
{
    canvas->commitTextInput();
    openLocalOcrDialog(canvas->renderedPixmap.toImage(), this);
}
