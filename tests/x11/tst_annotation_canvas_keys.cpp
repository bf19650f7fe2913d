/*
 * Checks which widget gets a key in an annotating window: the focused one, or the window around
 * it. The first test uses Qt Test events to type into the canvas's text field inside a small owner
 * window, whose counters must stay at zero. The second opens a capture editor or large-image
 * window, draws one rectangle, opens a panel or list and presses Escape twice through xdotool, so
 * the keys pass through the X server. Both wait for the window to become active before sending
 * input.
 */
#include "annotate/annotation_canvas.h"
#include "annotate/capture_editor.h"
#include "annotate/color_picker.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// An owning window with the shortcuts an editor window has, counting what reaches it.
class Owner : public QWidget {
public:
    // Ctrl+Y and the platform's Redo must be different sequences here: two enabled shortcuts on
    // one sequence are ambiguous in Qt and would not emit activated(). The handler also redoes, so
    // a stolen key leaves a trace in the canvas as well as in the count.
    Owner()
    {
        QPixmap image(400, 200);
        image.fill(Qt::white);
        canvas = new AnnotationCanvas(image, false);
        canvas->setParent(this);
        resize(400, 200);
        for (QKeySequence sequence : {QKeySequence(QKeySequence::Redo), QKeySequence(Qt::CTRL | Qt::Key_Y),
                                      QKeySequence(QKeySequence::Undo), QKeySequence(Qt::Key_Escape),
                                      QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Delete)}) {
            auto* shortcut = new QShortcut(sequence, this);
            connect(shortcut, &QShortcut::activated, this, [this] {
                ++shortcuts;
                canvas->redo(); // what an owner's redo does: closes the editor without committing
            });
        }
    }
    AnnotationCanvas* canvas;
    int shortcuts = 0;
    int keys = 0;

protected:
    // A key press reaches this handler when the focused child ignores it and Qt passes it up to
    // the parent. Keys taken as shortcuts do not come through here, so the two counters cover
    // separate ways of losing a key.
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift) // QTest presses the modifiers on their own
            ++keys;
    }
};

// Takes screen coordinates. The stop halfway gives the canvas a move with the button held before
// the final one: from (100, 100) to (220, 190) it is at (160, 145).
bool dragOnScreen(QPoint from, QPoint to)
{
    return runXdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()), QStringLiteral("mousedown"),
                       QStringLiteral("1"), QStringLiteral("mousemove"), QString::number((from.x() + to.x()) / 2),
                       QString::number((from.y() + to.y()) / 2), QStringLiteral("mousemove"), QString::number(to.x()),
                       QString::number(to.y()), QStringLiteral("mouseup"), QStringLiteral("1")});
}

bool clickOnScreen(QWidget* widget)
{
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return runXdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                       QStringLiteral("1")});
}

QAction* actionNamed(QWidget* window, QString const& name)
{
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

// An annotating window, whatever its kind, with what the test does in it.
struct AnnotatingWindow {
    // Guarded, since closing may delete the window; the pointer then reads as null and the test
    // can still ask about it.
    QPointer<QWidget> window;
    AnnotationCanvas* canvas = nullptr;
    std::function<void()> chooseRectangle;
    std::function<void()> openColourPanel;
};

} // namespace

class AnnotationCanvasKeysTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;

    // Any kind other than "capture editor" gives the large-image window. The two differ in how a
    // tool is chosen and how the colour button is found, and the callbacks hide this from the
    // test.
    static AnnotatingWindow openAnnotatingWindow(QString const& kind)
    {
        AnnotatingWindow opened;
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        if (kind == QLatin1String("capture editor")) {
            QPixmap snapshot(desktop.size());
            snapshot.fill(QColor(0x40, 0x70, 0xa0));
            auto* editor = new CaptureEditor(nullptr, snapshot, QRect(100, 100, 400, 300), {}, {}, QString(), QColor("#ef4444"), 24,
                                             QStringLiteral("DejaVu Sans"), 24, false, desktop);
            opened.window = editor;
            opened.canvas = childOf<AnnotationCanvas>(editor);
            opened.chooseRectangle = [editor] { editor->selectTool(0); };
            opened.openColourPanel = [editor] {
                // The button is known by its tooltip. If none matches, nothing is clicked and the
                // test fails later, while waiting for the picker.
                for (QToolButton* button : editor->findChildren<QToolButton*>()) {
                    if (button->toolTip() == QStringLiteral("标注颜色"))
                        QVERIFY(clickOnScreen(button));
                }
            };
        } else {
            QImage image(600, 500, QImage::Format_RGB32);
            image.fill(QColor(0x40, 0x70, 0xa0));
            auto* window = new LongResultWindow(image, QGuiApplication::primaryScreen(), QString(), {}, QStringLiteral("长截图"));
            opened.window = window;
            opened.canvas = window->canvas()->annotationCanvas;
            opened.chooseRectangle = [window] { actionNamed(window, QStringLiteral("longTool0"))->trigger(); };
            opened.openColourPanel = [window] {
                QAction* colour = actionNamed(window, QStringLiteral("longAnnotationColor"));
                for (QToolButton* button : window->findChildren<QToolButton*>()) {
                    if (button->defaultAction() == colour)
                        QVERIFY(clickOnScreen(button));
                }
            };
        }
        return opened;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        useSettingsDirectory(settingsDir.path());
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Why this runs under xcb: here Redo is Ctrl+Shift+Z alone.
        QVERIFY(!QKeySequence::keyBindings(QKeySequence::Redo).contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
    }

    void editorKeepsItsKeys_data()
    {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("textAfter");
        QTest::addColumn<bool>("stillOpen");
        // The typed "abc" is undone to an empty field before the key is sent, so getting "abc"
        // back shows that the redo happened in the editor.
        QTest::newRow("Ctrl+Y redoes in the editor") << int(Qt::Key_Y) << int(Qt::ControlModifier) << "abc" << true;
        QTest::newRow("Ctrl+Shift+Z redoes in the editor")
            << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier) << "abc" << true;
        QTest::newRow("Delete deletes a character") << int(Qt::Key_Delete) << 0 << "" << true;
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << 0 << "" << false;
        QTest::newRow("Return commits") << int(Qt::Key_Return) << 0 << "" << false;
    }
    void editorKeepsItsKeys()
    {
        QFETCH(int, keyCode);
        QFETCH(int, modifiers);
        QFETCH(QString, textAfter);
        QFETCH(bool, stillOpen);
        Owner owner;
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));

        owner.canvas->tool = AnnotationTool::Text;
        QTest::mouseClick(owner.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
        QLineEdit* editor = owner.canvas->textInput;
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClicks(editor, "abc");
        // Return and Escape act on the typed text, so it is left in place: with "abc" in the
        // field, Return must leave one item on the canvas and Escape none.
        if (keyCode != Qt::Key_Return && keyCode != Qt::Key_Escape) {
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); // the editor's own undo
            QCOMPARE(editor->text(), QString());
        }
        if (keyCode == Qt::Key_Delete)
            QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key(keyCode), Qt::KeyboardModifiers(modifiers));

        // Qt offers a key to the focused widget as a shortcut override before it fires a shortcut.
        // Zero shortcuts means the field claimed the key; zero keys means it also accepted the
        // press that followed.
        QCOMPARE(owner.shortcuts, 0);
        QCOMPARE(owner.keys, 0);
        // The editor pointer was taken before the key and may dangle once the field closes, so its
        // text is read only in the branch where it is still open.
        QCOMPARE(owner.canvas->textInput != nullptr, stillOpen);
        if (stillOpen) {
            QCOMPARE(editor->text(), textAfter);
            QVERIFY(owner.canvas->items.isEmpty());
        } else {
            QCOMPARE(owner.canvas->items.size(), keyCode == Qt::Key_Return ? 1 : 0);
        }
    }

    // Escape pressed in an annotating window's open colour panel, or in an open list of its shape
    // options, closes that and nothing more: the window and its annotations stay, and the next
    // Escape is the window's again.
    void escapeClosesTheOpenPanelFirst_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("panel");
        for (char const* window : {"capture editor", "large-image window"}) {
            QTest::addRow("%s, colour panel", window) << window << "colour";
            QTest::addRow("%s, line style list", window) << window << "line style";
        }
    }
    void escapeClosesTheOpenPanelFirst()
    {
        QFETCH(QString, window);
        QFETCH(QString, panel);
        AnnotatingWindow opened = openAnnotatingWindow(window);
        QVERIFY(opened.window && opened.canvas);
        QVERIFY(QTest::qWaitForWindowActive(opened.window));
        opened.chooseRectangle();
        const QPoint corner = opened.canvas->mapToGlobal(QPoint(30, 30));
        QVERIFY(dragOnScreen(corner, corner + QPoint(120, 90)));
        QTRY_COMPARE(opened.canvas->items.size(), 1);

        QPointer<QWidget> open;
        if (panel == QLatin1String("colour")) {
            opened.openColourPanel();
            // QVERIFY inside the callback returns from the callback alone, so a failed click has
            // to be noticed here.
            if (QTest::currentTestFailed())
                return;
            // The assignment sits in the condition so that each retry looks the picker up again,
            // as it may not exist yet on the first try.
            QTRY_VERIFY((open = childOf<ColorPicker>(opened.window)) && open->isVisible());
            // The key is typed in the panel: its hex field has the focus.
            auto* hex = open->findChild<QLineEdit*>(QStringLiteral("hexColorInput"));
            QVERIFY(clickOnScreen(hex));
            QTRY_VERIFY(hex->hasFocus());
        } else {
            auto* lineStyle = opened.window->findChild<QComboBox*>(QStringLiteral("shapeLineStyle"));
            QTRY_VERIFY(lineStyle && lineStyle->isVisible());
            QVERIFY(clickOnScreen(lineStyle));
            // The list's view sits in a popup window of its own; that window, not the view, is
            // what has to close.
            QTRY_VERIFY((open = lineStyle->view()->window()) && open->isVisible());
        }

        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        // The key is handled in one go: whatever else it did is done once the panel is closed.
        QTRY_VERIFY(!open || !open->isVisible());
        QCoreApplication::processEvents();
        // The canvas is a plain pointer into the window, so the window must be known to exist
        // before the items are counted.
        QVERIFY2(opened.window && opened.window->isVisible(), "the window closed and took its annotations");
        QCOMPARE(opened.canvas->items.size(), 1);

        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        // Deleted and merely hidden both count as closed. Deleting a null pointer does nothing, so
        // the cleanup below fits both cases.
        QTRY_VERIFY(!opened.window || !opened.window->isVisible());
        delete opened.window;
    }
};

QTEST_MAIN(AnnotationCanvasKeysTest)
#include "tst_annotation_canvas_keys.moc"
