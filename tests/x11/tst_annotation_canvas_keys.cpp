#include "annotate/annotation_canvas.h"

#include <QLineEdit>
#include <QShortcut>
#include <QtTest>

namespace {

// An owning window with the shortcuts an editor window has, counting what reaches it.
class Owner : public QWidget {
public:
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
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift) // QTest presses the modifiers on their own
            ++keys;
    }
};

} // namespace

class AnnotationCanvasKeysTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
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
        if (keyCode != Qt::Key_Return && keyCode != Qt::Key_Escape) {
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier); // the editor's own undo
            QCOMPARE(editor->text(), QString());
        }
        if (keyCode == Qt::Key_Delete)
            QTest::keyClick(editor, Qt::Key_Home);
        QTest::keyClick(editor, Qt::Key(keyCode), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(owner.shortcuts, 0);
        QCOMPARE(owner.keys, 0);
        QCOMPARE(owner.canvas->textInput != nullptr, stillOpen);
        if (stillOpen) {
            QCOMPARE(editor->text(), textAfter);
            QVERIFY(owner.canvas->items.isEmpty());
        } else {
            QCOMPARE(owner.canvas->items.size(), keyCode == Qt::Key_Return ? 1 : 0);
        }
    }
};

QTEST_MAIN(AnnotationCanvasKeysTest)
#include "tst_annotation_canvas_keys.moc"
