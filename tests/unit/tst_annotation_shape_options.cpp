/*
 * Tests the shape options panel against a real annotation canvas: which controls show for a tool
 * or a selected item, and how an edit reaches the item, the canvas's current style and the undo
 * history. The fixture links the two through the canvas's state callback, so a change there makes
 * the panel load its controls again. Items go straight into the canvas's list, which adds no undo
 * step, and are then selected by a simulated click. Each test builds its own fixture, so nothing
 * carries over between them.
 */
#include "annotate/annotation_canvas.h"
#include "annotate/annotation_shape_options.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

using Tool = AnnotationTool;

// One item of a kind, placed so that a click at hitPoint() selects it.
Annotation makeItem(Tool kind, int number = 1)
{
    // The positions here and in hitPoint() belong together: moving an item means moving its click
    // point too. All of them must also fit the fixture's 300 x 160 canvas.
    Annotation item;
    item.kind = kind;
    item.color = QColor(QStringLiteral("#ef4444"));
    item.width = 3;
    switch (kind) {
    case Tool::Pen:
    case Tool::Highlighter:
        item.p1 = QPointF(30, 100);
        item.p2 = QPointF(170, 100);
        item.path.moveTo(item.p1);
        item.path.lineTo(item.p2);
        item.width = kind == Tool::Highlighter ? 20 : 3;
        break;
    case Tool::NumberMarker:
        // Markers stand 40 pixels apart with a diameter of 32, which leaves a gap of 8, so a click
        // on one centre cannot land on its neighbour. Marker 5 is centred at x = 200.
        item.p1 = item.p2 = QPointF(40.0 * number, 40);
        item.size = 32;
        item.number = number;
        break;
    case Tool::Text:
        item.p1 = QPointF(30, 90);
        item.text = QStringLiteral("note");
        item.font = QFont(QStringLiteral("Microsoft YaHei"));
        item.font.setPixelSize(24);
        break;
    case Tool::Rectangle:
    case Tool::Ellipse:
        item.p1 = QPointF(30, 60);
        item.p2 = QPointF(170, 140);
        break;
    default:
        // The remaining kinds get a level line from x = 30 to 170, like the strokes above, so
        // (100, 100) is its middle.
        item.p1 = QPointF(30, 100);
        item.p2 = QPointF(170, 100);
        break;
    }
    return item;
}

// Returns a canvas position at which a click lands on an item from makeItem(). For text that is a
// little inside its starting corner, at (36, 98).
QPoint hitPoint(Annotation const& item)
{
    if (item.kind == Tool::Text)
        return (item.p1 + QPointF(6, 8)).toPoint();
    if (item.kind == Tool::NumberMarker)
        return item.p1.toPoint();
    // The box spans x 30 to 170 and y 60 to 140, so (30, 100) is the middle of the rectangle's
    // left edge and also the leftmost point of the ellipse.
    if (item.kind == Tool::Rectangle || item.kind == Tool::Ellipse)
        return QPoint(30, 100); // on the outline: an unfilled box is not hit inside
    return QPoint(100, 100);
}

// A canvas with the panel bound to it and re-synced on every state change, as the owners do.
struct PanelFixture {
    // The host is the Qt parent of the canvas and the panel and deletes both when the fixture goes
    // away. The two pointers below own nothing and must not be deleted by a test.
    QWidget host;
    AnnotationCanvas* canvas;
    AnnotationShapeOptions* panel;

    // The canvas has to exist before the panel, which takes it as an argument. The callback comes
    // last, because it uses the panel.
    PanelFixture()
    {
        QPixmap image(300, 160);
        image.fill(Qt::white);
        canvas = new AnnotationCanvas(image, false);
        canvas->setParent(&host);
        panel = new AnnotationShapeOptions(canvas, &host);
        // The lambda holds the fixture's address, so the fixture has to stay in place for as long
        // as the canvas can report changes.
        canvas->onStateChanged = [this] { panel->syncFromCanvas(); };
    }
    // Finds a control by object name and type. The names are a contract with the panel: if one is
    // renamed there, findChild returns null and the callers below use that pointer unchecked.
    template <typename T>
    T* control(char const* name)
    {
        return panel->findChild<T*>(QLatin1String(name));
    }
    QSpinBox* width() { return control<QSpinBox>("shapeLineWidth"); }
    QComboBox* lineStyle() { return control<QComboBox>("shapeLineStyle"); }
    QCheckBox* fill() { return control<QCheckBox>("shapeFillEnabled"); }
    QComboBox* arrow() { return control<QComboBox>("shapeArrowStyle"); }
    QSpinBox* number() { return control<QSpinBox>("shapeNumberValue"); }
    QSpinBox* diameter() { return control<QSpinBox>("shapeNumberSize"); }
    // The label in front of a control in the row.
    QLabel* labelBefore(QWidget* w)
    {
        // Walks the panel's children in order and remembers the latest label until it meets the
        // control. This works as long as the panel adds each label before its control. A control
        // without a label of its own would get the one of an earlier control, and a widget that is
        // not a direct child gives null.
        QLabel* previous = nullptr;
        for (QObject* child : panel->children()) {
            if (child == w)
                return previous;
            if (auto* label = qobject_cast<QLabel*>(child))
                previous = label;
        }
        return nullptr;
    }
    // The host window is not shown in these tests, so isVisible() would be false for all its
    // children. isHidden() reports whether the widget itself was hidden.
    bool shown(QWidget* w) { return !w->isHidden(); }

    void useTool(Tool tool)
    {
        // The tool is assigned directly, so the panel is synced by hand afterwards instead of
        // relying on the callback.
        canvas->tool = tool;
        canvas->updateCursor();
        panel->syncFromCanvas();
    }
    // Adds the item and selects it with a select-tool click, which also adopts its style.
    void addAndSelect(Annotation const& item)
    {
        // Appending to the list skips the canvas's own editing, so the undo count stays at 0 and
        // tests can count their own steps from there.
        canvas->items.append(item);
        canvas->rerender();
        useTool(Tool::Select);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, hitPoint(item));
        // The new item is the last in the list, so this proves that the click hit it and not an
        // older one.
        QCOMPARE(canvas->selectedIndex, canvas->items.size() - 1);
    }
    void typeInto(QSpinBox* spin, QString const& digits)
    {
        spin->setFocus();
        // Selecting the old text makes the first digit replace it. Otherwise typing 12 into a
        // field that shows 3 could add to the old number.
        spin->selectAll();
        // Digits arrive one key at a time, so the field passes through shorter numbers first, 1
        // before 12. Return then finishes the entry.
        QTest::keyClicks(spin, digits);
        QTest::keyClick(spin, Qt::Key_Return);
    }
};

}

// The tests drive the controls in two ways: through their setters, and through typed keys, where
// half-typed numbers could leave traces.
class TestAnnotationShapeOptions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The label texts compared below are Chinese, so the language has
    // to be set before any panel is created.
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    // Each row lists what must show either for a drawing tool or, with the select tool, for a
    // selected item of some kind. An item's kind asks for the same controls as the tool that draws
    // it.
    void rowsByKind_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("selected"); // kind of the selected item with the select tool, -1 none
        QTest::addColumn<bool>("panel");
        QTest::addColumn<QString>("widthRow"); // label text, empty when hidden
        QTest::addColumn<int>("widthMax");
        QTest::addColumn<bool>("lineStyle");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<bool>("arrow");
        QTest::addColumn<bool>("marker");
        // The same row has two captions: this one for outlines and lines, the next one for the
        // highlighter, which also has its own range.
        const QString line = QStringLiteral("线宽");
        const QString brush = QStringLiteral("笔宽");
        const int select = int(Tool::Select);
        // clang-format off
        QTest::newRow("rectangle tool")       << int(Tool::Rectangle)    << -1 << true  << line  << 80  << true  << true  << false << false;
        QTest::newRow("ellipse tool")         << int(Tool::Ellipse)      << -1 << true  << line  << 80  << true  << true  << false << false;
        QTest::newRow("arrow tool")           << int(Tool::Arrow)        << -1 << true  << line  << 80  << true  << false << true  << false;
        QTest::newRow("pen tool")             << int(Tool::Pen)          << -1 << true  << line  << 80  << true  << false << false << false;
        QTest::newRow("line tool")            << int(Tool::Line)         << -1 << true  << line  << 80  << true  << false << false << false;
        QTest::newRow("highlighter tool")     << int(Tool::Highlighter)  << -1 << true  << brush << 120 << false << false << false << false;
        QTest::newRow("marker tool")          << int(Tool::NumberMarker) << -1 << true  << ""    << 0   << false << false << false << true;
        QTest::newRow("text tool")            << int(Tool::Text)         << -1 << false << ""    << 0   << false << false << false << false;
        QTest::newRow("mosaic tool")          << int(Tool::Mosaic)       << -1 << false << ""    << 0   << false << false << false << false;
        QTest::newRow("eraser tool")          << int(Tool::Eraser)       << -1 << false << ""    << 0   << false << false << false << false;
        // With the select tool and no selection there is nothing to set, so the whole panel is
        // hidden.
        QTest::newRow("select, nothing")      << select << -1                      << false << ""    << 0   << false << false << false << false;
        QTest::newRow("selected rectangle")   << select << int(Tool::Rectangle)    << true  << line  << 80  << true  << true  << false << false;
        QTest::newRow("selected ellipse")     << select << int(Tool::Ellipse)      << true  << line  << 80  << true  << true  << false << false;
        QTest::newRow("selected arrow")       << select << int(Tool::Arrow)        << true  << line  << 80  << true  << false << true  << false;
        QTest::newRow("selected pen")         << select << int(Tool::Pen)          << true  << line  << 80  << true  << false << false << false;
        QTest::newRow("selected line")        << select << int(Tool::Line)         << true  << line  << 80  << true  << false << false << false;
        QTest::newRow("selected highlighter") << select << int(Tool::Highlighter)  << true  << brush << 120 << false << false << false << false;
        QTest::newRow("selected marker")      << select << int(Tool::NumberMarker) << true  << ""    << 0   << false << false << false << true;
        QTest::newRow("selected text")        << select << int(Tool::Text)         << false << ""    << 0   << false << false << false << false;
        // clang-format on
    }
    void rowsByKind()
    {
        QFETCH(int, tool);
        QFETCH(int, selected);
        QFETCH(bool, panel);
        QFETCH(QString, widthRow);
        QFETCH(int, widthMax);
        QFETCH(bool, lineStyle);
        QFETCH(bool, fill);
        QFETCH(bool, arrow);
        QFETCH(bool, marker);

        PanelFixture f;
        // -1 means no selection, so the row's tool is activated directly. Otherwise addAndSelect()
        // leaves the select tool active, which matches the tool column of those rows.
        if (selected >= 0)
            f.addAndSelect(makeItem(Tool(selected)));
        else
            f.useTool(Tool(tool));
        QCOMPARE(f.canvas->tool, Tool(tool));

        QCOMPARE(f.shown(f.panel), panel);
        // Once the whole panel is hidden, the state of its single controls no longer matters, so
        // the test ends here.
        if (!panel)
            return;
        QCOMPARE(f.shown(f.width()), !widthRow.isEmpty());
        QCOMPARE(f.shown(f.labelBefore(f.width())), !widthRow.isEmpty());
        if (!widthRow.isEmpty()) {
            QCOMPARE(f.labelBefore(f.width())->text(), widthRow);
            QCOMPARE(f.width()->maximum(), widthMax);
            // The highlighter, known by its maximum of 120, starts at 4. The other widths run from
            // 1 to 80.
            QCOMPARE(f.width()->minimum(), widthMax == 120 ? 4 : 1);
        }
        QCOMPARE(f.shown(f.lineStyle()), lineStyle);
        QCOMPARE(f.shown(f.labelBefore(f.lineStyle())), lineStyle);
        QCOMPARE(f.shown(f.fill()), fill);
        QCOMPARE(f.shown(f.arrow()), arrow);
        QCOMPARE(f.shown(f.labelBefore(f.arrow())), arrow);
        QCOMPARE(f.shown(f.number()), marker);
        QCOMPARE(f.shown(f.labelBefore(f.number())), marker);
        QCOMPARE(f.shown(f.diameter()), marker);
        QCOMPARE(f.shown(f.labelBefore(f.diameter())), marker);
    }

    void loadsTheSelectedItem()
    {
        PanelFixture f;
        Annotation rect = makeItem(Tool::Rectangle);
        // Width, dash style and fill are changed from what makeItem() sets, so the controls cannot
        // show the right values unless they were loaded from this item.
        rect.width = 9;
        rect.penStyle = Qt::DashLine;
        rect.fillColor = QColor(0, 128, 0, 90);
        f.addAndSelect(rect);
        QCOMPARE(f.width()->value(), 9);
        QCOMPARE(f.lineStyle()->currentText(), QStringLiteral("虚线"));
        QVERIFY(f.fill()->isChecked());
        // Loading sets the controls from code, which makes them send the same change signals as a
        // user's edit. Those must not be written back to the item, or merely selecting it would
        // add an undo step.
        QCOMPARE(f.canvas->undoCount(), 0); // loading wrote nothing back

        PanelFixture h;
        Annotation stroke = makeItem(Tool::Highlighter);
        // A second fixture repeats this for the highlighter, whose width has a range and a stored
        // style value of its own.
        stroke.width = 44;
        h.addAndSelect(stroke);
        QCOMPARE(h.width()->value(), 44);
        QCOMPARE(h.canvas->undoCount(), 0);
    }

    // Every control changes the selected item with exactly one undo step per change.
    void oneUndoStepPerChange_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("control");
        QTest::newRow("rectangle width") << int(Tool::Rectangle) << "width";
        QTest::newRow("ellipse line style") << int(Tool::Ellipse) << "lineStyle";
        QTest::newRow("rectangle fill") << int(Tool::Rectangle) << "fill";
        QTest::newRow("arrow style") << int(Tool::Arrow) << "arrow";
        QTest::newRow("pen width") << int(Tool::Pen) << "width";
        QTest::newRow("highlighter width") << int(Tool::Highlighter) << "width";
        QTest::newRow("marker diameter") << int(Tool::NumberMarker) << "diameter";
        QTest::newRow("marker number") << int(Tool::NumberMarker) << "number";
    }
    void oneUndoStepPerChange()
    {
        QFETCH(int, kind);
        QFETCH(QString, control);
        PanelFixture f;
        f.addAndSelect(makeItem(Tool(kind)));
        // The values are copied before any edit, for comparison after the changes and again after
        // the undos.
        const Annotation before = f.canvas->items.at(0);

        // Each control is changed twice, and the undo count must equal the step number after each
        // change. That catches a change that records nothing, one that records twice, and two
        // changes merged into one. The values differ between passes, because Qt controls send no
        // signal when set to the value they already have.
        for (int step = 1; step <= 2; ++step) {
            if (control == QLatin1String("width"))
                f.width()->setValue(f.width()->value() + 5);
            else if (control == QLatin1String("lineStyle"))
                f.lineStyle()->setCurrentIndex(step);
            else if (control == QLatin1String("fill"))
                f.fill()->setChecked(step == 1);
            else if (control == QLatin1String("arrow"))
                f.arrow()->setCurrentIndex(step);
            else if (control == QLatin1String("diameter"))
                f.diameter()->setValue(f.diameter()->value() + 8);
            else
                f.number()->setValue(step + 10);
            QCOMPARE(f.canvas->undoCount(), step);
        }

        const Annotation after = f.canvas->items.at(0);
        if (control == QLatin1String("width")) {
            // Two steps of 5 make 10: a rectangle goes from 3 to 13, a highlighter from 20 to 30.
            QCOMPARE(after.width, before.width + 10);
            // An edit to a selected item also becomes the style for the next drawing. The
            // highlighter keeps its width apart from the other tools.
            const int stored = kind == int(Tool::Highlighter) ? f.canvas->highlighterWidth : f.canvas->lineWidth;
            QCOMPARE(stored, after.width);
        } else if (control == QLatin1String("lineStyle")) {
            // The second pass chose index 2, so this also fixes the order of the list: index 2 is
            // the dotted line. For the arrow styles below, index 2 is the double open head.
            QCOMPARE(after.penStyle, int(Qt::DotLine));
        } else if (control == QLatin1String("fill")) {
            QCOMPARE(after.fillColor.alpha(), 0);
        } else if (control == QLatin1String("arrow")) {
            QCOMPARE(after.arrowStyle, ArrowHeadStyle::DoubleOpen);
        } else if (control == QLatin1String("diameter")) {
            QCOMPARE(after.size, before.size + 16);
        } else {
            QCOMPARE(after.number, 12);
        }
        // Two undos for two changes must bring back the starting values.
        f.canvas->undo();
        f.canvas->undo();
        QCOMPARE(f.canvas->items.at(0).width, before.width);
        QCOMPARE(f.canvas->items.at(0).size, before.size);
        QCOMPARE(f.canvas->items.at(0).number, before.number);
        QCOMPARE(f.canvas->items.at(0).penStyle, before.penStyle);
        QCOMPARE(f.canvas->items.at(0).arrowStyle, before.arrowStyle);
    }

    void drawingToolChangesOnlyTheStyle()
    {
        PanelFixture f;
        // This rectangle is in the list but not selected. It is there to show that an edit with a
        // drawing tool active leaves existing items alone.
        f.canvas->items.append(makeItem(Tool::Rectangle));
        f.useTool(Tool::Rectangle);
        f.width()->setValue(11);
        QCOMPARE(f.canvas->lineWidth, 11);
        QCOMPARE(f.canvas->items.at(0).width, 3);
        // A change of style alone is not an edit of the drawing, so it adds no undo step.
        QCOMPARE(f.canvas->undoCount(), 0);

        // Switching fill on takes over the canvas's current colour, so that colour is set first.
        // Switching it off is stored as a fill with alpha 0.
        f.canvas->color = QColor(QStringLiteral("#ef4444"));
        f.fill()->setChecked(true);
        QCOMPARE(f.canvas->fillColor, QColor(QStringLiteral("#ef4444")));
        f.fill()->setChecked(false);
        QCOMPARE(f.canvas->fillColor.alpha(), 0);
        QCOMPARE(f.canvas->undoCount(), 0);
    }

    void typedNumbers_data()
    {
        QTest::addColumn<int>("markers");  // markers 1..n exist
        QTest::addColumn<int>("selected"); // selected marker's number, 0 none (marker tool)
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("undoSteps");
        // Typing 12 passes through 1, a number that marker 1 already has. If the panel reacted to
        // the half-typed value and reloaded the field, the 2 would not complete 12. Choosing the
        // next number changes no item, hence no undo step.
        QTest::newRow("next number 12 over markers 1-5") << 5 << 0 << "12" << 0;
        QTest::newRow("next number 7 over markers 1-2") << 2 << 0 << "7" << 0;
        QTest::newRow("renumber marker 2 to 12") << 2 << 2 << "12" << 1;
        QTest::newRow("renumber marker 2 to 7") << 2 << 2 << "7" << 1;
        // 345 passes through 3, which marker 3 already has, and then 34. The whole entry must
        // still count as one step.
        QTest::newRow("renumber marker 1 to 345") << 3 << 1 << "345" << 1;
    }
    void typedNumbers()
    {
        QFETCH(int, markers);
        QFETCH(int, selected);
        QFETCH(QString, typed);
        QFETCH(int, undoSteps);
        PanelFixture f;
        for (int n = 1; n <= markers; ++n)
            f.canvas->items.append(makeItem(Tool::NumberMarker, n));
        f.canvas->rerender();
        if (selected > 0) {
            f.useTool(Tool::Select);
            // Markers are numbered from 1 and the list from 0, so marker n is at index n - 1.
            QTest::mouseClick(f.canvas, Qt::LeftButton, {}, hitPoint(f.canvas->items.at(selected - 1)));
            QCOMPARE(f.number()->value(), selected);
        } else {
            f.useTool(Tool::NumberMarker);
            // The markers were put straight into the list, so the suggested number has to come
            // from the items present: with markers 1 to 5 the field shows 6.
            QCOMPARE(f.number()->value(), markers + 1);
        }

        f.typeInto(f.number(), typed);
        QCOMPARE(f.number()->value(), typed.toInt());
        QCOMPARE(f.canvas->undoCount(), undoSteps);
        // With a selection the typed number belongs to that marker. Without one it becomes the
        // number for the next marker.
        if (selected > 0)
            QCOMPARE(f.canvas->items.at(selected - 1).number, typed.toInt());
        else
            QCOMPARE(f.canvas->nextNumber, typed.toInt());
    }

    // Typing 12 passes through a width of 1. The item and the stored style must both end at 12
    // with one undo step, not one for each digit.
    void typedWidthIsOneStep()
    {
        PanelFixture f;
        f.addAndSelect(makeItem(Tool::Rectangle));
        f.typeInto(f.width(), QStringLiteral("12"));
        QCOMPARE(f.canvas->items.at(0).width, 12);
        QCOMPARE(f.canvas->lineWidth, 12);
        QCOMPARE(f.canvas->undoCount(), 1);
    }
};

// Widgets need a QApplication, which this main function creates before it runs the tests.
QTEST_MAIN(TestAnnotationShapeOptions)
#include "tst_annotation_shape_options.moc"
