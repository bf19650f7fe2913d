/*
 * Drives the capture editor with synthetic mouse and key events, and checks the crop, the
 * annotations, the dialogs, the clipboard and the stored settings. main() sets up a virtual 1920 x
 * 1080 screen before the application object exists, and the pixel positions in the tests rely on
 * it. open() builds an editor over a patterned snapshot of that screen and collects the images it
 * hands over in the finished list. After each test function or table row, cleanup() deletes
 * leftover editors and the settings file, so the next one starts without stored values.
 */
#include "annotate/annotation_canvas.h"
#include "annotate/capture_editor.h"
#include "annotate/color_picker.h"
#include "annotate/editor_frame.h"
#include "annotate/ocr_dialog.h"
#include "annotate/pin_window.h"
#include "app/app_settings.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// Every pixel differs from its neighbours, so any off-by-one crop shows.
QPixmap patternSnapshot(QSize size)
{
    // Red and green hold the low eight bits of x and y, and blue holds the next four bits of each.
    // Pixel (300, 200) becomes (44, 200, 16), as 300 is 256 + 44. Each pixel is therefore unique
    // up to 4096 x 4096, which covers the 3840 x 2160 snapshot at ratio 2.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, ((x >> 8) << 4) | (y >> 8));
    }
    return QPixmap::fromImage(image);
}

// QImage equality also compares the format, so both sides of a comparison are brought to RGB32
// first.
QImage rgb(QPixmap const& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Sends one mouse event at a global position to whichever widget is meant to get it.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButtons buttons)
{
    // A move event names no button of its own and carries the held ones in buttons, while a
    // release names the left button with none still held. The local position is worked out for
    // each event, so it stays right when the widget moves during a drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Sends the whole gesture to one widget, even where the pointer leaves it, as a mouse grab would.
// The stop halfway makes the target handle more than one move, so an error that adds up between
// moves would show. Events are delivered synchronously, so the result can be checked on return.
void drag(QWidget* widget, QPoint fromGlobal, QPoint toGlobal)
{
    sendMouse(widget, QEvent::MouseButtonPress, fromGlobal, Qt::LeftButton);
    const QPoint middle = (fromGlobal + toGlobal) / 2;
    sendMouse(widget, QEvent::MouseMove, middle, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, toGlobal, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, toGlobal, Qt::NoButton);
}

std::unique_ptr<QSettings> kaveloSettings()
{
    return openKaveloSettings();
}

// Keys go to the widget that has the focus, as real typing does, so an open text input or colour
// panel gets them before the editor. Without a focus widget the editor gets the key directly.
void pressKey(QWidget* editor, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : editor;
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

}

class CaptureEditorTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;
    QString settingsPath;
    // Images received by the editor's callback since the last open(). Its size tells whether the
    // editor finished with a result or just closed.
    QList<QPixmap> finished;

    QRect desktop() const { return QGuiApplication::primaryScreen()->geometry(); }

    // Opens an editor whose selection is in logical pixels relative to the desktop's corner, while
    // the snapshot is ratio times larger: at 1.5 it has 2880 x 1620 pixels. The editor has no
    // parent. It deletes itself when closed, and cleanup() deletes one that a test leaves open, so
    // a test that expects closing holds it in a QPointer.
    CaptureEditor* open(QRect selection, double ratio = 1.0, QString const& saveDirectory = {})
    {
        finished.clear();
        const QSize size(qRound(desktop().width() * ratio), qRound(desktop().height() * ratio));
        QPixmap snapshot = patternSnapshot(size);
        snapshot.setDevicePixelRatio(ratio);
        auto* editor = new CaptureEditor(nullptr, snapshot, selection, {}, [this](QPixmap const& image) { finished << image; },
                                         saveDirectory, QColor("#ef4444"), 24, QStringLiteral("DejaVu Sans"), 24, false, desktop());
        return editor;
    }

    static AnnotationCanvas* canvasOf(CaptureEditor* editor) { return childOf<AnnotationCanvas>(editor); }

    // Returns the raw file so that a test can detect a change in it without knowing which key to
    // look for. A missing file gives an empty array, so a caller that compares contents should
    // first check that there are some.
    QByteArray settingsBytes() const
    {
        QFile file(settingsPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    // The language is fixed because some tests compare Chinese text: the tooltip of the colour
    // button and the warning shown after a failed save.
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
        useSettingsDirectory(dataDir.path());
        settingsPath = kaveloSettings()->fileName();
    }

    void cleanup()
    {
        // The editors are collected first and deleted afterwards, so the list being walked does
        // not change. QPointer turns null if deleting one editor takes another with it, and
        // deleting null does nothing.
        QList<QPointer<QWidget>> editors;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("captureEditor"))
                editors << widget;
        }
        qDeleteAll(editors);
        QFile::remove(settingsPath);
    }

    void cropsArePixelExactAfterResizeAndMove_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("ratio 1") << 1.0;
        QTest::newRow("ratio 2") << 2.0;
        // At this ratio region edges fall between image pixels, for example 101 * 1.5 = 151.5, so
        // the rounding of the crop is tested too.
        QTest::newRow("ratio 1.5") << 1.5;
    }
    void cropsArePixelExactAfterResizeAndMove()
    {
        QFETCH(double, ratio);
        CaptureEditor* editor = open(QRect(101, 83, 301, 203), ratio);
        AnnotationCanvas* canvas = canvasOf(editor);
        QVERIFY(canvas);
        const QImage whole = rgb(patternSnapshot(QSize(qRound(desktop().width() * ratio), qRound(desktop().height() * ratio))));
        const EditorFrame::Scale scale {ratio, ratio};
        // Compares the canvas position in logical pixels and its image in snapshot pixels. The
        // expected image is cut from a fresh copy of the pattern, so a crop that is off by a
        // single pixel differs.
        auto checkCrop = [&](QRect region) {
            QCOMPARE(canvas->geometry(), region);
            const QRect expected = EditorFrame::crop(region, scale, whole.size());
            QCOMPARE(rgb(canvas->renderedPixmap), whole.copy(expected));
        };
        checkCrop(QRect(101, 83, 301, 203));

        // Bottom-right handle, pressed on its outer half (outside the canvas).
        const QPoint origin = desktop().topLeft();
        // The last pixel inside the region is (401, 285), and the press lands 3 pixels beyond it.
        // Dragging by (57, 31) puts the corner at (458, 316), so the distance between pointer and
        // corner at the press must be kept and not added to the size.
        drag(editor, origin + QPoint(401 + 3, 285 + 3), origin + QPoint(401 + 3 + 57, 285 + 3 + 31));
        checkCrop(QRect(QPoint(101, 83), QPoint(458, 316)));

        // Left edge handle dragged right.
        drag(editor, origin + QPoint(101 - 4, 199), origin + QPoint(101 - 4 + 23, 199 + 40));
        // An edge handle changes one side only: the left edge goes from 101 to 124 and the 40
        // pixels of downward movement have no effect.
        checkCrop(QRect(QPoint(124, 83), QPoint(458, 316)));

        // Blank canvas with the select tool moves the region.
        drag(canvas, origin + QPoint(300, 200), origin + QPoint(300 - 77, 200 + 45));
        checkCrop(QRect(QPoint(124 - 77, 83 + 45), QPoint(458 - 77, 316 + 45)));

        // Pushed past the top-left corner it stops at the editor's edge.
        drag(canvas, origin + QPoint(100, 200), origin + QPoint(-500, -500));
        // The position is clamped to the corner but the size is not cut: the region keeps its 335
        // x 234 pixels.
        checkCrop(QRect(QPoint(0, 0), QSize(458 - 124 + 1, 316 - 83 + 1)));
    }

    // Items are kept in image pixels; moving the frame must keep them on the same screen spot,
    // also for the states that undo and redo bring back.
    void annotationsStayOnScreenAcrossFrameChangesAndUndo()
    {
        CaptureEditor* editor = open(QRect(100, 100, 300, 200), 2.0);
        AnnotationCanvas* canvas = canvasOf(editor);
        const QPoint origin = desktop().topLeft();
        // Turns an item's first point from image pixels into editor coordinates. At ratio 2 a
        // corner drawn at 150 in a canvas that starts at 100 is stored as 100, and 100 + 100 * 0.5
        // gives 150 again.
        auto screenPointOf = [&](int index) {
            return canvas->pos() + canvas->items.at(index).p1 * canvas->displayScale;
        };

        editor->selectTool(0);
        drag(canvas, origin + QPoint(150, 150), origin + QPoint(200, 190));
        QCOMPARE(canvas->items.size(), 1);
        QCOMPARE(screenPointOf(0), QPointF(150, 150));

        editor->selectTool(6);
        drag(canvas, origin + QPoint(300, 280), origin + QPoint(340, 250));
        // The frame moved by (40, -30), so the stored corner has to change from (100, 100) to (20,
        // 160) to stay on the same screen spot.
        QCOMPARE(canvas->pos(), QPoint(140, 70));
        QCOMPARE(canvas->items.size(), 1);
        QCOMPARE(screenPointOf(0), QPointF(150, 150));

        editor->selectTool(0);
        drag(canvas, origin + QPoint(300, 200), origin + QPoint(350, 240));
        QCOMPARE(canvas->items.size(), 2);

        // Resize from the top-left: the crop starts elsewhere again.
        drag(editor, origin + QPoint(140 - 5, 70 - 5), origin + QPoint(140 - 5 - 30, 70 - 5 + 20));
        // The press is 5 pixels outside the corner at (140, 70), and the drag of (-30, 20) moves
        // that corner to (110, 90). The opposite corner stays.
        QCOMPARE(canvas->pos(), QPoint(110, 90));
        QCOMPARE(screenPointOf(0), QPointF(150, 150));
        QCOMPARE(screenPointOf(1), QPointF(300, 200));

        // The state that undo restores dates from when the frame was at (140, 70). Brought back
        // unshifted, its corner (20, 160) would show at (120, 170) in the present frame, so saved
        // states must be moved along with each frame change.
        canvas->undo();
        QCOMPARE(canvas->items.size(), 1);
        QCOMPARE(screenPointOf(0), QPointF(150, 150));
        canvas->redo();
        QCOMPARE(canvas->items.size(), 2);
        QCOMPARE(screenPointOf(1), QPointF(300, 200));

        // The rendered crop shows the first rectangle's corner where it was drawn.
        const QPoint inImage = ((QPointF(150, 150) - QPointF(canvas->pos())) / canvas->displayScale).toPoint();
        // The corner falls on image pixel (80, 120), since 40 and 60 logical pixels are doubled.
        // It must have the annotation colour passed by open().
        QCOMPARE(canvas->renderedPixmap.toImage().pixelColor(inImage).name(), QStringLiteral("#ef4444"));
    }

    // A window manager may shift the full-desktop window; the region follows the pointer's global
    // position, which is what the user aims at on the real screen.
    void pointerIsMappedThroughGlobalCoordinates()
    {
        CaptureEditor* editor = open(QRect(100, 100, 300, 200));
        editor->move(desktop().topLeft() + QPoint(0, 20));
        QCOMPARE(editor->mapToGlobal(QPoint(0, 0)), desktop().topLeft() + QPoint(0, 20));
        const QPoint origin = desktop().topLeft();
        // The press is at global (403, 303), which is only (403, 283) inside the shifted editor.
        // Using that local position would miss the handle, whose corner is at (399, 299). The drag
        // adds 30 and 10 to the size.
        drag(editor, origin + QPoint(399 + 4, 299 + 4), origin + QPoint(399 + 4 + 30, 299 + 4 + 10));
        QCOMPARE(canvasOf(editor)->geometry(), QRect(100, 100, 330, 210));
    }

    void pressOnAnItemSelectsItInsteadOfMovingTheFrame()
    {
        CaptureEditor* editor = open(QRect(100, 100, 300, 200));
        AnnotationCanvas* canvas = canvasOf(editor);
        const QPoint origin = desktop().topLeft();
        editor->selectTool(0);
        drag(canvas, origin + QPoint(150, 150), origin + QPoint(250, 230));
        editor->selectTool(6);
        // The press hits the left side of the rectangle, at x = 150. On blank canvas the same drag
        // would move the frame by (20, 10).
        drag(canvas, origin + QPoint(150, 190), origin + QPoint(170, 200));
        QCOMPARE(canvas->pos(), QPoint(100, 100));
        QCOMPARE(canvas->selectedIndex, 0);
    }

    void otherToolsDrawOnBlankCanvasButHandlesStillResize()
    {
        CaptureEditor* editor = open(QRect(100, 100, 300, 200));
        AnnotationCanvas* canvas = canvasOf(editor);
        const QPoint origin = desktop().topLeft();
        editor->selectTool(2);
        drag(canvas, origin + QPoint(200, 200), origin + QPoint(260, 230));
        QCOMPARE(canvas->pos(), QPoint(100, 100));
        QCOMPARE(canvas->items.size(), 1);
        // The dimmed surroundings do nothing with a drawing tool.
        drag(editor, origin + QPoint(50, 50), origin + QPoint(80, 80));
        QCOMPARE(canvas->geometry(), QRect(100, 100, 300, 200));
        // Handles work whatever tool is active: the drag of (20, 10) enlarges the region from 300
        // x 200 to 320 x 210.
        drag(editor, origin + QPoint(399 + 4, 299 + 4), origin + QPoint(399 + 24, 299 + 14));
        QCOMPARE(canvas->geometry(), QRect(100, 100, 320, 210));
    }

    // What Return, Escape and Delete do depends on what is open, in this order: colour panel,
    // text input, then the editor itself.
    void returnEscapeDeletePriority_data()
    {
        // The state column says what is set up before the key is sent, and the others hold what
        // must be true afterwards. The items and typing columns are checked only while the editor
        // object still exists.
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("editorOpen");
        QTest::addColumn<int>("finishedCalls");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("typing");
        QTest::newRow("return finishes") << "plain" << int(Qt::Key_Return) << false << 1 << 0 << false;
        QTest::newRow("return applies the open colour panel") << "colour panel" << int(Qt::Key_Return) << true << 0 << 0 << false;
        QTest::newRow("return commits the text") << "typing" << int(Qt::Key_Return) << true << 0 << 1 << false;
        QTest::newRow("escape closes without finishing") << "plain" << int(Qt::Key_Escape) << false << 0 << 0 << false;
        QTest::newRow("escape cancels only the text") << "typing" << int(Qt::Key_Escape) << true << 0 << 0 << false;
        QTest::newRow("delete removes the selected item") << "item selected" << int(Qt::Key_Delete) << true << 0 << 0 << false;
        QTest::newRow("delete while typing edits the text") << "typing" << int(Qt::Key_Delete) << true << 0 << 0 << true;
        // Qt reports the keypad key as Key_Enter, apart from Key_Return, so here the editor must
        // stay open and unfinished.
        QTest::newRow("keypad enter is not bound") << "plain" << int(Qt::Key_Enter) << true << 0 << 0 << false;
    }
    void returnEscapeDeletePriority()
    {
        QFETCH(QString, state);
        QFETCH(int, key);
        QFETCH(bool, editorOpen);
        QFETCH(int, finishedCalls);
        QFETCH(int, items);
        QFETCH(bool, typing);
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200));
        // Keyboard focus depends on an active window, so the key must not be sent before the
        // window is active.
        QVERIFY(QTest::qWaitForWindowActive(editor));
        AnnotationCanvas* canvas = canvasOf(editor);
        const QPoint origin = desktop().topLeft();
        if (state == QLatin1String("colour panel")) {
            QToolButton* colour = nullptr;
            for (QToolButton* button : editor->findChildren<QToolButton*>()) {
                if (button->toolTip() == QStringLiteral("标注颜色"))
                    colour = button;
            }
            QVERIFY(colour);
            colour->click();
            QVERIFY(childOf<ColorPicker>(editor)->isVisible());
        } else if (state == QLatin1String("typing")) {
            editor->selectTool(3);
            QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(40, 40));
            QVERIFY(canvas->textInput);
            QTest::keyClicks(canvas->textInput, QStringLiteral("Hi"));
            // Puts the cursor between "H" and "i", so that Delete has a character to remove and
            // leaves "H".
            QTest::keyClick(canvas->textInput, Qt::Key_Left);
        } else if (state == QLatin1String("item selected")) {
            editor->selectTool(0);
            drag(canvas, origin + QPoint(150, 150), origin + QPoint(250, 230));
            editor->selectTool(6);
            // The click position is relative to the canvas: (50, 90) is (150, 190) in the editor,
            // on the left side of the rectangle just drawn.
            QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(50, 90));
            QCOMPARE(canvas->selectedIndex, 0);
        }

        pressKey(editor, key);
        QCoreApplication::processEvents();
        // A closed editor may still exist until its deferred deletion runs, so it counts as open
        // only if it both exists and is visible.
        QCOMPARE(bool(editor) && editor->isVisible(), editorOpen);
        QCOMPARE(finished.size(), finishedCalls);
        if (!editor)
            return;
        QCOMPARE(canvas->items.size(), items);
        QCOMPARE(bool(canvas->textInput), typing);
        if (typing)
            QCOMPARE(canvas->textInput->text(), QStringLiteral("H"));
        // The first Return went to the panel alone. With the panel closed, a second one must reach
        // the editor and finish it exactly once.
        if (state == QLatin1String("colour panel")) {
            QVERIFY(!childOf<ColorPicker>(editor)->isVisible());
            pressKey(editor, Qt::Key_Return);
            QTRY_VERIFY(!editor);
            QCOMPARE(finished.size(), 1);
        }
        // The first Escape dropped only the text being typed. The second closes the editor, and
        // still no image may be handed over.
        if (state == QLatin1String("typing") && key == Qt::Key_Escape) {
            pressKey(editor, Qt::Key_Escape);
            QTRY_VERIFY(!editor);
            QCOMPARE(finished.size(), 0);
        }
    }

    void copyPutsTheRenderedImageOnTheClipboardAndHandsItOver()
    {
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200));
        QVERIFY(QTest::qWaitForWindowActive(editor));
        AnnotationCanvas* canvas = canvasOf(editor);
        editor->selectTool(3);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::keyClicks(canvas->textInput, QStringLiteral("Hello"));
        // The text is still in its input widget here and not yet in the rendered image.
        // copyAndFinish() has to commit it first, which is why the copied image must differ from
        // this one.
        const QImage plain = rgb(canvas->renderedPixmap);
        editor->copyAndFinish();
        QTRY_VERIFY(!editor);
        QCOMPARE(finished.size(), 1);
        const QImage copied = rgb(finished.first());
        QCOMPARE(copied.size(), QSize(300, 200));
        QVERIFY(copied != plain);
        QCOMPARE(rgb(QApplication::clipboard()->pixmap()), copied);
    }

    void pinMakesAPinAndHandsTheImageOverButLeavesTheClipboard()
    {
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200));
        const QImage rendered = rgb(canvasOf(editor)->renderedPixmap);
        // Pins are counted relative to this number, so a pin left by another test would not
        // matter.
        const qsizetype pinsBefore = PinWindow::pins().size();
        editor->pinResult();
        QTRY_VERIFY(!editor);
        QCOMPARE(PinWindow::pins().size(), pinsBefore + 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(rgb(finished.first()), rendered);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        // The pin is a separate window that outlives the editor, and cleanup() looks for editors
        // only, so it is deleted here.
        delete PinWindow::pins().last();
    }

    void recognitionKeepsTheEditorOpenAndItsDialogGoesWithIt()
    {
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200));
        editor->recognizeText();
        QPointer<LocalOcrDialog> dialog = childOf<LocalOcrDialog>(editor);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(editor->isVisible());
        QVERIFY(finished.isEmpty());
        // Recognition must not count as finishing. The dialog belongs to the editor, so both
        // pointers have to be null once the editor has been deleted.
        editor->close();
        QTRY_VERIFY(!editor);
        QVERIFY(!dialog);
    }

    void save_data()
    {
        // The answer is a path relative to the temporary folder, or empty to cancel the dialog. An
        // empty warning means that no message box may appear.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("warning");
        QTest::newRow("success") << "shots/pick.png" << true << "";
        QTest::newRow("parent is a regular file") << "blocker/pick.png" << false << "保存失败：" + qt_error_string(ENOTDIR);
        // Each of the 17 folder names has 250 characters, within the usual limit of 255 for one
        // name. With the slashes they add up to 4267 characters, so it is the whole path that
        // exceeds Linux's PATH_MAX of 4096.
        QTest::newRow("path longer than PATH_MAX") << QString(QString(250, QLatin1Char('d')) + QLatin1Char('/')).repeated(17) + "pick.png"
                                                   << false << "保存失败：" + qt_error_string(ENAMETOOLONG);
        QTest::newRow("cancelled") << "" << false << "";
    }
    void save()
    {
        QFETCH(QString, answer);
        QFETCH(bool, written);
        QFETCH(QString, warning);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir("shots"));
        // An empty regular file stands where the second row expects a folder, so a path below it
        // fails with ENOTDIR.
        QFile blocker(folder.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString target = answer.isEmpty() ? QString() : folder.filePath(answer);

        QApplication::clipboard()->setText(QStringLiteral("before"));
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200), 1.0, folder.path());
        const QImage rendered = rgb(canvasOf(editor)->renderedPixmap);
        QString suggested;
        QString warned;
        // savePng() returns only after its modal dialogs are closed, so they must be answered from
        // inside their own event loop. The timer repeats because a failed save shows a message box
        // after the file dialog. It reads the suggested name before typing over it.
        QTimer answerDialogs;
        connect(&answerDialogs, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                suggested = dialog->selectedFiles().value(0);
                if (target.isEmpty()) {
                    dialog->reject();
                } else {
                    // Typed into the name field, as a user would.
                    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(target);
                    // accept() is protected in QFileDialog, so it is called by name through the
                    // meta-object system.
                    QMetaObject::invokeMethod(dialog, "accept");
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                warned = box->text();
                box->accept();
            }
        });
        answerDialogs.start(20);
        editor->savePng();
        answerDialogs.stop();

        // The suggested name carries eight digits, a dash and six digits, and it must lie in the
        // folder passed to open().
        QVERIFY(QRegularExpression(QStringLiteral("/Kavelo-\\d{8}-\\d{6}\\.png$")).match(suggested).hasMatch());
        QVERIFY(suggested.startsWith(folder.path()));
        QCoreApplication::processEvents();
        const auto settings = kaveloSettings();
        // Only a file that was really written may change the stored folder and close the editor.
        // After a failure or a cancel the editor stays open with its annotations, so the user can
        // try another path.
        if (written) {
            QTRY_VERIFY(!editor);
            QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), rendered);
            QCOMPARE(settings->value("saveDirectory").toString(), QFileInfo(target).absolutePath());
            QCOMPARE(finished.size(), 1);
            QCOMPARE(warned, QString());
            QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        } else {
            QVERIFY(editor);
            QVERIFY(editor->isVisible());
            QVERIFY(!settings->contains("saveDirectory"));
            QVERIFY(finished.isEmpty());
            // What went wrong, not a guess at permissions.
            QCOMPARE(warned, warning);
        }
    }

    // Filling the panels (including the font box with a family this machine lacks) must not reach
    // the settings: opening and closing the editor leaves the store as it was.
    void openingAndClosingWritesNoSetting()
    {
        {
            // The inner block destroys the settings object, which makes QSettings write its
            // changes to the file before the bytes are read.
            const auto seed = kaveloSettings();
            seed->setValue("textFont", "Microsoft YaHei");
            seed->setValue("brushSize", 48);
        }
        const QByteArray before = settingsBytes();
        QVERIFY(!before.isEmpty());

        // The colour, text size and bold flag given here have no key in the seeded file, so an
        // editor that stored one of them while filling its panels would change the bytes.
        QPointer<CaptureEditor> editor = new CaptureEditor(nullptr, patternSnapshot(desktop().size()), QRect(100, 100, 300, 200), {},
                                                           {}, QString(), QColor("#22c55e"), 48, QStringLiteral("Microsoft YaHei"), 30, true, desktop());
        editor->selectTool(3);
        editor->selectTool(4);
        editor->selectTool(6);
        editor->close();
        QTRY_VERIFY(!editor);
        QCOMPARE(settingsBytes(), before);
    }

    // Selecting a text item shows its style in the text panel without writing it as a setting.
    void selectedTextStyleIsShownNotStored()
    {
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 400, 300));
        AnnotationCanvas* canvas = canvasOf(editor);
        auto* size = editor->findChild<QSpinBox*>("textSize");
        editor->selectTool(3);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClicks(canvas->textInput, QStringLiteral("Small"));
        editor->selectTool(3);
        // The new size must apply to the second text only. The first one was typed at 24, the size
        // passed by open(), and this is checked further down.
        size->setValue(60);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(20, 150));
        QTest::keyClicks(canvas->textInput, QStringLiteral("Large"));
        editor->selectTool(6);
        QCOMPARE(canvas->items.size(), 2);
        const QByteArray chosen = settingsBytes();

        // Item bounds are in image pixels, so the centre is scaled to canvas coordinates before
        // the click.
        const QPointF small = canvas->itemBounds(canvas->items.first()).center() * canvas->displayScale;
        QTest::mouseClick(canvas, Qt::LeftButton, {}, small.toPoint());
        QCOMPARE(canvas->selectedIndex, 0);
        QVERIFY(editor->findChild<QWidget*>("textOptions")->isVisible());
        // The box shows 24, the size of the selected item, while the stored setting stays at 60,
        // the user's last choice. If showing a style went through the same path as choosing one,
        // selecting an old text would change the size of new ones.
        QCOMPARE(size->value(), 24);
        QCOMPARE(settingsBytes(), chosen);
        QCOMPARE(kaveloSettings()->value("textSize").toInt(), 60);
    }

    void panelChoicesWriteOneKeyEach()
    {
        QPointer<CaptureEditor> editor = open(QRect(100, 100, 300, 200));
        AnnotationCanvas* canvas = canvasOf(editor);
        editor->selectTool(4);
        auto* diameter = editor->findChild<QSpinBox*>("brushDiameter");
        QVERIFY(diameter && diameter->isVisibleTo(editor));
        // setValue() emits the same valueChanged signal as user input, so one call must update
        // both the canvas and the stored key.
        diameter->setValue(60);
        QCOMPARE(canvas->brushSize, 60);
        QCOMPARE(kaveloSettings()->value("brushSize").toInt(), 60);
        QVERIFY(!kaveloSettings()->contains("textSize"));

        editor->selectTool(3);
        editor->findChild<QSpinBox*>("textSize")->setValue(40);
        QCOMPARE(canvas->textSize, 40);
        QCOMPARE(kaveloSettings()->value("textSize").toInt(), 40);

        // The panel is opened from a tool button, and the last one found serves for that here.
        editor->showColorPanel(editor->findChildren<QToolButton*>().last());
        auto* picker = childOf<ColorPicker>(editor);
        QVERIFY(picker->isVisible());
        editor->setAnnotationColor(QColor("#123456"));
        QCOMPARE(canvas->color, QColor("#123456"));
        QCOMPARE(kaveloSettings()->value("annotationColor").value<QColor>(), QColor("#123456"));
        QVERIFY(!picker->isVisible());
        // An invalid colour is ignored, so the canvas keeps the last valid one.
        editor->setAnnotationColor(QColor());
        QCOMPARE(canvas->color, QColor("#123456"));
    }

    void wholeScreenRegionKeepsPanelsOnScreen()
    {
        CaptureEditor* editor = open(QRect(QPoint(0, 0), desktop().size()));
        const QRect bar = editor->findChild<QWidget*>("annotationPanel")->geometry();
        // The region fills the screen, so there is no room outside it and the bar has to sit
        // inside, 13 pixels above the bottom and 8 from the right. QRect::bottom() and right()
        // name the last pixel inside, hence the - 1.
        QCOMPARE(desktop().height() - 1 - bar.bottom(), 13);
        QCOMPARE(desktop().width() - 1 - bar.right(), 8);
        QCOMPARE(editor->findChild<QWidget*>("captureInfo")->pos(), QPoint(8, 8));
        const QRect hint = editor->findChild<QWidget*>("captureHint")->geometry();
        // The hint sits above the bar with a gap of 6 pixels, so the two never overlap here.
        QCOMPARE(hint.bottom() + 1 + 6, bar.top());
    }
};

// A desktop-sized screen: the tool bar is wider than the offscreen platform's default 800 x 600.
int main(int argc, char** argv)
{
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    // The screen starts at (0, 0), so desktop and global coordinates agree. Equal logical and base
    // DPI mean a scale of 1, so the ratio that open() sets on the snapshot is the only scaling in
    // the tests.
    file.write(R"({"screens":[{"name":"main","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96}]})");
    file.close();
    // QApplication loads the platform plugin when it is constructed, so the file must be written
    // and closed and this variable set before that.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.toLocal8Bit());
    QApplication app(argc, argv);
    // Declared after the application so that it is destroyed first: the pixmaps it holds need a
    // living QGuiApplication.
    CaptureEditorTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_capture_editor.moc"
