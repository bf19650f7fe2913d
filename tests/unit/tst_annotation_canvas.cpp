/*
 * Drives the annotation canvas with synthetic mouse and key events and checks its items, undo
 * history, cursor, callbacks and pixels. The main oracle is fullRender, which draws the current
 * items one by one over the base image; the canvas's own rendered picture must equal it after
 * moves, edits and frame changes. Strokes in progress are compared with a tolerance instead,
 * because their antialiased edges may differ slightly while they are drawn in pieces. Each test
 * builds its own canvas, so no state passes from one to the next.
 */
#include "annotate/annotation_canvas.h"

#include <QLineEdit>
#include <QPainter>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// The fixed seed makes two pictures of the same size identical, and noise makes a shift by even
// one pixel show up in a comparison. The alpha is forced to opaque.
QPixmap noisePixmap(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return QPixmap::fromImage(image);
}

// Delivers the event directly, so the canvas has handled it when this returns. `buttons` is the
// state after the event and `button` the one that changed: a release passes no held buttons, and a
// move names no changed button.
void send(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void press(QWidget* w, QPointF p) { send(w, QEvent::MouseButtonPress, p, Qt::LeftButton); }
void drag(QWidget* w, QPointF p) { send(w, QEvent::MouseMove, p, Qt::LeftButton, Qt::NoButton); }
void hover(QWidget* w, QPointF p) { send(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
void release(QWidget* w, QPointF p) { send(w, QEvent::MouseButtonRelease, p, Qt::NoButton); }

// Draws one item with a press, two moves and a release, in widget coordinates. The tool stays
// selected afterwards, so a test that wants to select must set Select again.
void stroke(AnnotationCanvas& canvas, AnnotationTool tool, QPointF from, QPointF to)
{
    canvas.tool = tool;
    press(&canvas, from);
    drag(&canvas, (from + to) / 2);
    drag(&canvas, to);
    release(&canvas, to);
}

void key(QWidget* widget, int code, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, mods);
    QCoreApplication::sendEvent(widget, &event);
}

// What a full rerender gives for the canvas's current items.
QImage fullRender(AnnotationCanvas const& canvas)
{
    // Works on a copy, so the base image stays as it is. Items are drawn in list order, later ones
    // on top.
    QPixmap image = canvas.baseImage.copy();
    for (Annotation const& item : canvas.items)
        canvas.drawAnnotation(image, item);
    return image.toImage();
}

// How two pictures differ: the largest channel difference (premultiplied) and how many pixels away
// from the edge of `edges` (its pixels of partial alpha) differ by more than the faint seams where
// two antialiased pieces of one stroke meet.
struct Difference {
    int largest = 0;
    int offEdge = 0;
};

// Antialiasing differs on the pixels the outline crosses and on their neighbours.
bool nearEdge(QImage const& edges, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (!edges.valid(x + dx, y + dy))
                continue;
            // Partial coverage in the pixel or one of its eight neighbours counts as an edge;
            // neighbours outside the image are skipped.
            const int coverage = qAlpha(edges.pixel(x + dx, y + dy));
            if (coverage > 0 && coverage < 255)
                return true;
        }
    }
    return false;
}

Difference compare(QImage a, QImage b, QImage const& edges)
{
    // Both sides get the same format first, so that their channels can be compared number by
    // number whatever format they came in.
    a = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    b = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference difference;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        const auto* p = reinterpret_cast<QRgb const*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<QRgb const*>(b.constScanLine(y));
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const int d = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                    std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
            difference.largest = std::max(difference.largest, d);
            // A difference of up to 24 is taken as a seam and not counted; a larger one counts
            // only away from the edges. `largest` covers all the compared pixels, edges included.
            difference.offEdge += d > 24 && !nearEdge(edges, x, y);
        }
    }
    return difference;
}

// The pixels that the item's outline covers only in part.
QImage strokeEdges(AnnotationCanvas const& canvas, Annotation item)
{
    QPixmap coverage(canvas.baseImage.size());
    coverage.fill(Qt::transparent);
    // Drawn as an opaque black pen on a transparent picture, so the alpha of each pixel is just
    // how much the outline covers it, whatever the item's own colour. The item is a copy, so the
    // canvas's own is not changed.
    item.kind = AnnotationTool::Pen;
    item.color = Qt::black;
    canvas.drawAnnotation(coverage, item);
    return coverage.toImage();
}

// A pointer path that crosses itself several times: a loop drawn twice over in small steps, then
// two long strides across it.
QList<QPointF> loopingPath()
{
    QList<QPointF> points;
    // The angle runs from 0 to 12.8, a little over two turns (12.57), while the horizontal radius
    // grows from 50 to 82. The second round thus crosses the first instead of hiding it, and the
    // points stay inside the 220 × 150 picture used with them.
    for (int i = 0; i <= 160; ++i) {
        const double a = i * 0.08;
        points << QPointF(100 + std::cos(a) * (50 + i * 0.2), 70 + std::sin(a * 1.5) * 45);
    }
    return points << QPointF(200, 135) << QPointF(20, 125);
}

struct Counters {
    int state = 0;
    int image = 0;
    void attach(AnnotationCanvas& canvas)
    {
        // Replaces any callback set before and points back at this object, which must therefore
        // stay in place while the canvas is being changed.
        canvas.onStateChanged = [this] { ++state; };
        canvas.onImageChanged = [this](QPixmap const&) { ++image; };
    }
};

} // namespace

// QTest runs each private slot as a test of its own; a slot ending in _data supplies the rows for
// the slot of the same name.
class AnnotationCanvasTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each of the 101 strokes adds one snapshot, one more than the history keeps. The 100 undos
    // that remain lead back to the state after the first stroke, whose rectangle starts at (0,
    // 10), and not to an empty canvas.
    void undoKeepsAtMostHundredSteps()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(300, 200)), false);
        for (int i = 0; i < 101; ++i)
            stroke(canvas, AnnotationTool::Rectangle, QPointF(i, 10), QPointF(i + 50, 60));
        QCOMPARE(canvas.items.size(), 101);
        QCOMPARE(canvas.undoCount(), 100);
        for (int i = 0; i < 100; ++i)
            canvas.undo();
        QCOMPARE(canvas.items.size(), 1); // the oldest snapshot (no items) was dropped
        QCOMPARE(canvas.items[0].p1, QPointF(0, 10));
        // With the history used up, another undo must leave both the items and the redo list
        // alone.
        canvas.undo();
        QCOMPARE(canvas.items.size(), 1);
        QCOMPARE(canvas.redoCount(), 100);
    }

    // Three strokes and two undos leave one item and two redo steps; one redo makes it two items
    // and one step. The new line then has to throw away that last step, or a redo could bring back
    // a state from another branch of the history.
    void newChangeClearsRedo()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(200, 200)), false);
        for (int i = 0; i < 3; ++i)
            stroke(canvas, AnnotationTool::Pen, QPointF(10, 10 + 20 * i), QPointF(150, 10 + 20 * i));
        canvas.undo();
        canvas.undo();
        QCOMPARE(canvas.redoCount(), 2);
        canvas.redo();
        QCOMPARE(canvas.items.size(), 2);
        stroke(canvas, AnnotationTool::Line, QPointF(5, 190), QPointF(190, 190));
        QCOMPARE(canvas.redoCount(), 0);
        QCOMPARE(canvas.items.size(), 3);
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
    }

    // The rectangle is item 1 of 5, with one mosaic below it and a mosaic, a highlighter and an
    // eraser stroke above. Moving it means that the layers above must be drawn again over both its
    // old and its new place, which the comparison with fullRender checks.
    void dragIsOneStepAndRendersLikeFullRerender()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(320, 240)), false);
        canvas.brushSize = 40;
        stroke(canvas, AnnotationTool::Mosaic, QPointF(0, 60), QPointF(320, 70));
        stroke(canvas, AnnotationTool::Rectangle, QPointF(40, 40), QPointF(120, 100));
        canvas.brushSize = 30;
        stroke(canvas, AnnotationTool::Mosaic, QPointF(100, 0), QPointF(110, 240));
        stroke(canvas, AnnotationTool::Highlighter, QPointF(0, 90), QPointF(320, 95));
        stroke(canvas, AnnotationTool::Eraser, QPointF(60, 0), QPointF(60, 240));
        Counters count;
        count.attach(canvas);
        const int steps = canvas.undoCount();

        canvas.tool = AnnotationTool::Select;
        press(&canvas, QPointF(40, 70)); // the rectangle's left edge
        QCOMPARE(canvas.selectedIndex, 1);
        drag(&canvas, QPointF(40.2, 70.2)); // under half a pixel: nothing yet
        QCOMPARE(canvas.undoCount(), steps);
        drag(&canvas, QPointF(140, 130));
        // The pointer went from (40, 70) to (140, 130), so the corner moves by (100, 60) from (40,
        // 40).
        QCOMPARE(canvas.items[1].p1, QPointF(140, 100));
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
        drag(&canvas, QPointF(40, 70)); // and back to the start
        // The owner is not told during the drag; the release reports the image once.
        QCOMPARE(count.image, 0);
        release(&canvas, QPointF(40, 70));
        // The whole drag is one undo step, and it is kept even though the rectangle ended where it
        // began.
        QCOMPARE(canvas.undoCount(), steps + 1);
        QCOMPARE(count.image, 1);
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));

        // A press without movement changes nothing and records nothing.
        press(&canvas, QPointF(40, 70));
        drag(&canvas, QPointF(40.3, 70.1));
        release(&canvas, QPointF(40.3, 70.1));
        QCOMPARE(canvas.undoCount(), steps + 1);
        QCOMPARE(canvas.items[1].p1, QPointF(40, 40));
    }

    // Pulls the left handle of a box from 50 to 100 past its right edge. The right edge must stay
    // fixed and the box must not turn inside out.
    void handleResizeStopsAtFourPixels()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(200, 200)), false);
        stroke(canvas, AnnotationTool::Rectangle, QPointF(50, 50), QPointF(100, 100));
        canvas.tool = AnnotationTool::Select;
        press(&canvas, QPointF(50, 75)); // on the outline: selects
        release(&canvas, QPointF(50, 75));
        QCOMPARE(canvas.selectedIndex, 0);
        press(&canvas, QPointF(46, 75)); // the left handle, 4 outside the box
        for (double x = 60; x <= 130; x += 5)
            drag(&canvas, QPointF(x, 75));
        release(&canvas, QPointF(130, 75));
        const QRectF box = canvas.itemBounds(canvas.items[0]);
        // A range rather than an exact width: the moves come 5 pixels apart and need not land on
        // the minimum.
        QVERIFY(box.width() >= 4 && box.width() < 10);
        QCOMPARE(box.right(), 100.0);
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
    }

    // At a scale of 0.5 one widget pixel is two image pixels, which shows which radius is measured
    // in which unit. The box corner at image (100, 100) is at widget (50, 50), and its handle, 4
    // image pixels further out, at widget (48, 48).
    void handleRadiiAtHalfScale()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(400, 400)), false);
        canvas.displayScale = 0.5;
        stroke(canvas, AnnotationTool::Rectangle, QPointF(50, 50), QPointF(100, 100)); // image 100..200
        stroke(canvas, AnnotationTool::Line, QPointF(150, 20), QPointF(190, 20));      // image 300..380, y 40
        canvas.tool = AnnotationTool::Select;
        // Rectangle handles: 10 image pixels, 5 widget pixels at this scale.
        canvas.selectedIndex = 0;
        // 4.5 widget pixels are 9 image pixels, just within the handle's 10.
        press(&canvas, QPointF(48 - 4.5, 48));
        release(&canvas, QPointF(48 - 4.5, 48));
        QCOMPARE(canvas.selectedIndex, 0); // top-left handle pressed: stays selected
        canvas.selectedIndex = 0;
        // 5.5 widget pixels are 11 image pixels on each axis, so the press misses the handle and
        // the item, and clears the selection.
        press(&canvas, QPointF(48 - 5.5, 48 - 5.5));
        release(&canvas, QPointF(48 - 5.5, 48 - 5.5));
        QCOMPARE(canvas.selectedIndex, -1);
        // Line endpoints: 10 widget pixels.
        canvas.selectedIndex = 1;
        // 9.5 widget pixels are 19 image pixels: the press would miss if the endpoint's radius
        // were measured in the image as the handles' is.
        press(&canvas, QPointF(150 - 9.5, 20));
        drag(&canvas, QPointF(140, 30));
        release(&canvas, QPointF(140, 30));
        // The endpoint goes to the pointer itself, (140, 30) divided by 0.5, without keeping the
        // 9.5 pixels by which the press was off. The other end stays.
        QCOMPARE(canvas.items[1].p1, QPointF(280, 60));
        QCOMPARE(canvas.items[1].p2, QPointF(380, 40));
    }

    void cursorFollowsHover()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(200, 100)), false);
        // The fill makes the inside of the rectangle part of the item, so a hover at (50, 50) is
        // over it and not over the empty frame.
        canvas.fillColor = Qt::blue;
        stroke(canvas, AnnotationTool::Rectangle, QPointF(20, 20), QPointF(80, 80));
        canvas.tool = AnnotationTool::Select;
        hover(&canvas, QPointF(150, 50));
        QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor); // no frame to move
        // Setting these callbacks is what tells the canvas that it sits in a frame that can be
        // moved and resized; the same hover then gives another cursor.
        canvas.onFrameMoveBegin = [](QPointF) {};
        canvas.onFrameResizeBegin = [](int, QPointF) {};
        hover(&canvas, QPointF(150, 50));
        QCOMPARE(canvas.cursor().shape(), Qt::SizeAllCursor);
        hover(&canvas, QPointF(50, 50));
        QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor);
        hover(&canvas, QPointF(190, 95)); // 12.04 from the bottom-right handle
        QCOMPARE(canvas.cursor().shape(), Qt::SizeFDiagCursor);
        hover(&canvas, QPointF(110, 2)); // top handle at (99, 0)
        QCOMPARE(canvas.cursor().shape(), Qt::SizeVerCursor);

        QList<bool> shown;
        canvas.onBrushCursor = [&](QPointF, bool visible) { shown << visible; };
        canvas.tool = AnnotationTool::Mosaic;
        canvas.updateCursor();
        hover(&canvas, QPointF(150, 50));
        // Under a brush tool the system cursor is hidden and the owner is told where to show the
        // brush circle.
        QCOMPARE(canvas.cursor().shape(), Qt::BlankCursor);
        QCOMPARE(shown.last(), true);
        // Leaving the widget must report the circle as hidden, or the owner would keep showing it
        // at the last place.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&canvas, &leave);
        QCOMPARE(shown.last(), false);
    }

    // Over an edge handle the brush circle must be repainted where the pointer is, or it is missing
    // or half drawn there.
    void brushCircleRepaintsOverFrameHandles()
    {
        // Gathers the regions of all paint events, as one hover may cause several. Returning false
        // lets the canvas still handle the event.
        struct PaintRecorder : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } recorder;
        AnnotationCanvas canvas(noisePixmap(QSize(200, 100)), false);
        canvas.onFrameResizeBegin = [](int, QPointF) {};
        canvas.tool = AnnotationTool::Mosaic;
        canvas.brushSize = 24;
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // Installed only after the window is exposed, and the first hover is flushed before the
        // loop, so the early full paints do not hide a missing repaint.
        canvas.installEventFilter(&recorder);
        hover(&canvas, QPointF(150, 50));
        QCoreApplication::processEvents();
        for (QPointF point : {QPointF(190, 92), QPointF(192, 95), QPointF(100, 3)}) {
            recorder.painted = QRegion();
            hover(&canvas, point);
            QTRY_VERIFY(!recorder.painted.isEmpty());
            // A brush of 24 reaches 12 pixels each way: around (190, 92) the circle spans x 178 to
            // 202 and y 80 to 104, cut here to the 200 × 100 widget, as nothing outside it can be
            // painted.
            const QRect circle = QRectF(point - QPointF(12, 12), QSizeF(24, 24)).toAlignedRect() & canvas.rect();
            // What is left of the circle after taking away the painted region was not repainted.
            QVERIFY2((QRegion(circle) - recorder.painted).isEmpty(), qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
        }
    }

    // Three presses give the markers 1, 2 and 3. Changing the third to 5 makes the next one 6, so
    // numbering goes on from the changed marker and not from the number of markers.
    void markerNumbering()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(300, 100)), false);
        canvas.tool = AnnotationTool::NumberMarker;
        for (int x : {20, 60, 100}) {
            press(&canvas, QPointF(x, 50));
            release(&canvas, QPointF(x, 50));
        }
        canvas.tool = AnnotationTool::Select;
        canvas.selectedIndex = 2;
        canvas.setSelectedNumber(5);
        QCOMPARE(canvas.items[2].number, 5);
        canvas.tool = AnnotationTool::NumberMarker;
        press(&canvas, QPointF(140, 50));
        release(&canvas, QPointF(140, 50));
        QCOMPARE(canvas.items.last().number, 6);
        QCOMPARE(canvas.items.last().p1, QPointF(140, 50));
        canvas.selectedIndex = 2;
        canvas.deleteSelected(); // marker 5 goes
        // Taken straight out of the list, without an undo step. Markers 1 and 2 remain, so the
        // next one is 3 again.
        canvas.items.removeLast(); // and 6 with it
        press(&canvas, QPointF(180, 50));
        release(&canvas, QPointF(180, 50));
        QCOMPARE(canvas.items.last().number, 3);
        canvas.setSelectedNumber(10); // nothing selected: sets the next number
        QCOMPARE(canvas.nextNumber, 10);
        press(&canvas, QPointF(220, 50));
        release(&canvas, QPointF(220, 50));
        QCOMPARE(canvas.items.last().number, 10);
    }

    void textCommitCancelAndDelete()
    {
        AnnotationCanvas canvas(noisePixmap(QSize(400, 200)), false);
        canvas.textSize = 20;
        canvas.tool = AnnotationTool::Text;
        press(&canvas, QPointF(20.5, 30.4));
        // A QPointer follows the editor's life apart from the canvas's own pointer, so the test
        // can tell a released editor from a deleted one.
        QPointer<QLineEdit> editor = canvas.textInput;
        QVERIFY(editor);
        QCOMPARE(editor->objectName(), QStringLiteral("inlineTextInput"));
        // The editor sits on whole pixels, so (20.5, 30.4) rounds to (21, 30), while the item
        // keeps the exact position, as checked further down.
        QCOMPARE(editor->pos(), QPoint(21, 30));
        QTest::keyClicks(editor, "hi");
        key(editor, Qt::Key_Return);
        // Hidden at once, deleted only after its own handler has returned.
        QVERIFY(!canvas.textInput);
        QVERIFY(editor);
        QVERIFY(editor->isHidden());
        // Carries out the pending deletion now; without a running event loop it would stay queued.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!editor);
        QCOMPARE(canvas.items.size(), 1);
        QCOMPARE(canvas.items[0].text, QStringLiteral("hi"));
        QCOMPARE(canvas.items[0].p1, QPointF(20.5, 30.4));
        QCOMPARE(canvas.items[0].font.pixelSize(), 20);
        QCOMPARE(canvas.selectedIndex, 0);
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));

        // Escape cancels: nothing recorded.
        press(&canvas, QPointF(200, 100));
        QTest::keyClicks(canvas.textInput, "gone");
        key(canvas.textInput, Qt::Key_Escape);
        QVERIFY(!canvas.textInput);
        QCOMPARE(canvas.items.size(), 1);
        // Still the single step of the first text.
        QCOMPARE(canvas.undoCount(), 1);

        // Emptying an existing text deletes it in one step.
        canvas.tool = AnnotationTool::Select;
        // The text starts at (20.5, 30.4) with a size of 20, so this point lies on it and opens it
        // for editing with its old content.
        QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(25, 40));
        QVERIFY(canvas.textInput);
        QCOMPARE(canvas.textInput->text(), QStringLiteral("hi"));
        canvas.textInput->clear();
        key(canvas.textInput, Qt::Key_Return);
        QVERIFY(canvas.items.isEmpty());
        // Emptying the text adds one step, and a single undo brings the item back.
        QCOMPARE(canvas.undoCount(), 2);
        canvas.undo();
        QCOMPARE(canvas.items.size(), 1);
    }

    void stateChangedFires_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("fires");
        // The row's place in the list is the action number that the switch in stateChangedFires
        // uses, so rows and cases must keep the same order.
        int n = 0;
        for (auto [name, fires] : std::initializer_list<std::pair<char const*, bool>>{
                 {"drawn item committed", true},
                 {"select press on an item", true},
                 {"double-click opens a text", true},
                 {"text committed", true},
                 {"undo", true},
                 {"redo", true},
                 {"delete selected", true},
                 {"clear with items", true},
                 {"clear with nothing", false},
                 {"set number, no marker selected", true},
                 {"item moved", false},
                 {"arrow-key nudge", false},
                 {"restyle", false},
                 {"renumber selected marker", false},
                 {"shape options", false},
                 {"reset image", false},
                 {"replace base image", false},
             })
            QTest::newRow(name) << n++ << fires;
    }
    void stateChangedFires()
    {
        QFETCH(int, action);
        QFETCH(bool, fires);
        AnnotationCanvas canvas(noisePixmap(QSize(300, 200)), false);
        // Every action starts from the same three items: 0 a rectangle, 1 a text, 2 a number
        // marker, with the rectangle selected.
        stroke(canvas, AnnotationTool::Rectangle, QPointF(20, 20), QPointF(80, 80));
        canvas.textSize = 20;
        canvas.tool = AnnotationTool::Text;
        press(&canvas, QPointF(150, 20));
        QTest::keyClicks(canvas.textInput, "note");
        canvas.commitTextInput();
        canvas.tool = AnnotationTool::NumberMarker;
        press(&canvas, QPointF(250, 150));
        release(&canvas, QPointF(250, 150));
        canvas.tool = AnnotationTool::Select;
        canvas.selectedIndex = 0;
        // What an action needs is done before the callback is set, so that only the action itself
        // is counted: a redo needs something undone, and clearing nothing needs an empty canvas.
        if (action == 5)
            canvas.undo();
        if (action == 8)
            canvas.clearAnnotations();
        if (action == 11 || action == 12 || action == 14 || action == 10)
            canvas.selectedIndex = 0;
        if (action == 13)
            canvas.selectedIndex = 2;
        // Pressing on an item fires by itself, as the row for the select press expects. Done here,
        // it leaves only the move and the release to be counted.
        if (action == 10)
            press(&canvas, QPointF(20, 50));
        if (action == 9)
            canvas.selectedIndex = -1;
        // Opening the text fires too, so it is opened ahead and only the commit counts.
        if (action == 3) {
            QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(155, 30));
            QVERIFY(canvas.textInput);
        }

        int fired = 0;
        canvas.onStateChanged = [&] { ++fired; };
        switch (action) {
        case 0: stroke(canvas, AnnotationTool::Ellipse, QPointF(100, 100), QPointF(140, 140)); break;
        case 1: press(&canvas, QPointF(20, 50)); break;
        case 2: QTest::mouseDClick(&canvas, Qt::LeftButton, Qt::NoModifier, QPoint(155, 30)); break;
        case 3: key(canvas.textInput, Qt::Key_Return); break;
        case 4: canvas.undo(); break;
        case 5: canvas.redo(); break;
        case 6: canvas.deleteSelected(); break;
        case 7: canvas.clearAnnotations(); break;
        case 8: canvas.clearAnnotations(); break;
        case 9: canvas.setSelectedNumber(4); break;
        case 10: drag(&canvas, QPointF(30, 60)); release(&canvas, QPointF(30, 60)); break;
        case 11: key(&canvas, Qt::Key_Left, Qt::ShiftModifier); break;
        case 12: canvas.color = Qt::green; canvas.refreshTextStyle(); break;
        case 13: canvas.setSelectedNumber(7); break;
        case 14: canvas.lineWidth = 9; canvas.applyOptionsToSelection(); break;
        case 15: canvas.resetImage(noisePixmap(QSize(100, 100))); break;
        case 16: canvas.replaceBaseImage(noisePixmap(QSize(300, 200)), 5, 5); break;
        }
        // Checks whether the callback fired, not how often.
        QCOMPARE(fired > 0, fires);
        // These actions change an item without reporting a new state, but the rendered picture
        // must still follow.
        if (action >= 10 && action <= 14)
            QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
    }

    // The offset passed along is how far the frame moved over the desktop, so items move the
    // opposite way to stay on the same spot: with 10 to the right, the rectangle's x goes from 60
    // to 50 and the pen's from 50 to 40.
    void replaceBaseImageMovesItemsAndSnapshots()
    {
        // The new base image is always the same desktop seen through the moved frame.
        const QPixmap desktop = noisePixmap(QSize(300, 200));
        AnnotationCanvas canvas(desktop.copy(20, 20, 200, 100), false);
        stroke(canvas, AnnotationTool::Pen, QPointF(50, 50), QPointF(90, 60));
        stroke(canvas, AnnotationTool::Rectangle, QPointF(60, 20), QPointF(100, 40));
        canvas.replaceBaseImage(desktop.copy(30, 20, 200, 100), 10, 0);
        QCOMPARE(canvas.items[1].p1, QPointF(50, 20));
        QCOMPARE(canvas.items[0].path.elementAt(0).x, 40.0);
        canvas.replaceBaseImage(desktop.copy(35, 18, 180, 100), 5, -2);
        QCOMPARE(canvas.renderedPixmap.size(), QSize(180, 100));
        QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
        canvas.undo();
        QCOMPARE(canvas.items.size(), 1);
        // The snapshot was taken before either move, yet it must have both applied: (50, 50) less
        // (15, -2) is (35, 52). Otherwise an undo would put items back at places of the old frame.
        QCOMPARE(canvas.items[0].p1, QPointF(35, 52));
        QCOMPARE(canvas.items[0].path.elementAt(0).x, 35.0);
        canvas.redo();
        // Redo states move along as well: (100, 40) becomes (85, 42).
        QCOMPARE(canvas.items[1].p2, QPointF(85, 42));
    }

    void frameDragRendersLikeFullRerender()
    {
        const QPixmap desktop = noisePixmap(QSize(400, 300));
        QPoint origin(50, 40);
        const QSize crop(240, 180);
        AnnotationCanvas canvas(desktop.copy(QRect(origin, crop)), false);
        canvas.brushSize = 36;
        stroke(canvas, AnnotationTool::Pen, QPointF(10, 10), QPointF(200, 150));
        stroke(canvas, AnnotationTool::Mosaic, QPointF(0, 90), QPointF(240, 100));
        stroke(canvas, AnnotationTool::Highlighter, QPointF(30, 0), QPointF(40, 180));
        stroke(canvas, AnnotationTool::Eraser, QPointF(120, 0), QPointF(120, 180));
        stroke(canvas, AnnotationTool::Arrow, QPointF(200, 20), QPointF(60, 160));
        // Small and large steps in different directions, some along a single axis. The crop stays
        // inside the 400 × 300 desktop throughout, so each new base image is real desktop content.
        // Comparing after every step catches an error before later steps can cover it.
        for (QPoint step : {QPoint(3, -2), QPoint(1, 0), QPoint(-7, 5), QPoint(0, 13), QPoint(-30, -20)}) {
            origin += step;
            canvas.replaceBaseImage(desktop.copy(QRect(origin, crop)), step.x(), step.y());
            QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
        }
    }

    // A frame resize keeps what the old and new crops share and draws only what came into view.
    void frameResizeRendersLikeFullRerender()
    {
        const QPixmap desktop = noisePixmap(QSize(400, 300));
        QRect crop(50, 40, 240, 180);
        AnnotationCanvas canvas(desktop.copy(crop), false);
        canvas.brushSize = 36;
        stroke(canvas, AnnotationTool::Pen, QPointF(10, 10), QPointF(200, 150));
        stroke(canvas, AnnotationTool::Mosaic, QPointF(0, 90), QPointF(240, 100));
        stroke(canvas, AnnotationTool::Highlighter, QPointF(30, 0), QPointF(40, 180));
        stroke(canvas, AnnotationTool::Arrow, QPointF(200, 20), QPointF(60, 160));
        // The margins are left, top, right and bottom; positive ones grow the crop and negative
        // ones shrink it. {-4, 0, 0, -9} moves the left edge in by 4 and the bottom up by 9. The
        // last step shrinks two sides while the other two grow.
        const QList<QMargins> steps {{0, 0, 7, 3}, {-4, 0, 0, -9}, {5, 6, 0, 0}, {0, -3, -20, 0}, {-12, -10, 40, 30}};
        for (QMargins const& step : steps) {
            const QRect next = crop.marginsAdded(step);
            // Only a moved left or top edge shifts the items: growing to the right by 7 and down
            // by 3 passes an offset of 0, 0.
            canvas.replaceBaseImage(desktop.copy(next), next.x() - crop.x(), next.y() - crop.y());
            crop = next;
            QCOMPARE(canvas.renderedPixmap.size(), crop.size());
            QCOMPARE(canvas.renderedPixmap.toImage(), fullRender(canvas));
        }
    }

    // An overlay canvas leaves showing the picture to its owner when it has no background, so
    // strokes must reach the owner through onImageChanged, both while they are drawn and when they
    // are committed.
    void overlayWithoutBackgroundStillReportsStrokes()
    {
        QPixmap transparent(120, 80);
        transparent.fill(Qt::transparent);
        AnnotationCanvas canvas(transparent, true);
        QList<QPixmap> images;
        canvas.onImageChanged = [&](QPixmap const& image) { images << image; };
        canvas.tool = AnnotationTool::Pen;
        press(&canvas, QPointF(10, 40));
        drag(&canvas, QPointF(100, 40));
        QCOMPARE(images.size(), 1); // the live preview
        QCOMPARE(images[0].toImage().pixelColor(50, 40), QColor("#ef4444"));
        release(&canvas, QPointF(100, 40));
        QCOMPARE(images.size(), 2);
        QImage shown(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        // With no render flags, neither the window background nor child widgets are drawn, so
        // whatever lands on the image comes from the canvas's own painting.
        canvas.render(&shown, QPoint(), QRegion(), QWidget::RenderFlags());
        QCOMPARE(shown.pixelColor(50, 40).alpha(), 0); // paints nothing
        stroke(canvas, AnnotationTool::Eraser, QPointF(50, 0), QPointF(50, 80));
        // The base is transparent, so erasing must bring back transparency where the red line was.
        QCOMPARE(canvas.renderedPixmap.toImage().pixelColor(50, 40).alpha(), 0);
    }

    void strokeLooksAsItsItem_data()
    {
        // The translucent rows matter most for drawing in pieces: where two pieces overlap, a
        // colour with an alpha of 128 would be blended twice and come out stronger.
        QTest::addColumn<int>("tool");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("penStyle");
        QTest::addColumn<bool>("overlay");
        QTest::newRow("pen") << int(AnnotationTool::Pen) << QColor("#ef4444") << 1 << false;
        QTest::newRow("translucent pen") << int(AnnotationTool::Pen) << QColor(37, 99, 235, 128) << 1 << false;
        QTest::newRow("dashed pen") << int(AnnotationTool::Pen) << QColor("#16a34a") << 2 << false;
        QTest::newRow("dotted pen") << int(AnnotationTool::Pen) << QColor("#16a34a") << 3 << false;
        QTest::newRow("highlighter") << int(AnnotationTool::Highlighter) << QColor("#facc15") << 1 << false;
        QTest::newRow("overlay pen") << int(AnnotationTool::Pen) << QColor("#ef4444") << 1 << true;
        QTest::newRow("overlay highlighter") << int(AnnotationTool::Highlighter) << QColor("#ef4444") << 1 << true;
    }

    // A stroke in progress is drawn piece by piece; what it shows must be what its item draws, and
    // what it commits must be exactly the item drawn at once.
    void strokeLooksAsItsItem()
    {
        QFETCH(int, tool);
        QFETCH(QColor, color);
        QFETCH(int, penStyle);
        QFETCH(bool, overlay);
        QPixmap base = noisePixmap(QSize(220, 150));
        if (overlay)
            base.fill(Qt::transparent);
        AnnotationCanvas canvas(base, overlay);
        // Same seed and size as the picture used without an overlay, so both kinds of row show
        // their stroke over the same noise.
        if (overlay)
            canvas.setBackgroundImage(noisePixmap(base.size()).toImage());
        QList<QImage> previews;
        canvas.onImageChanged = [&](QPixmap const& image) { previews << image.toImage(); };
        stroke(canvas, AnnotationTool::Rectangle, QPointF(30, 30), QPointF(180, 120)); // something under it
        canvas.tool = AnnotationTool(tool);
        canvas.color = color;
        canvas.penStyle = penStyle;
        canvas.lineWidth = 5;
        const QList<QPointF> points = loopingPath();
        auto verifyLooks = [&](QImage const& actual, QImage const& wanted, char const* what) {
            // Uses the item in progress for the edges, so it must be called between the press and
            // the release. Off the edges no difference above 24 is allowed, and on them none above
            // 96. A failed QVERIFY2 leaves only this lambda, so the test runs on but is marked as
            // failed.
            const Difference difference = compare(actual, wanted, strokeEdges(canvas, canvas.current));
            QVERIFY2(difference.offEdge == 0 && difference.largest <= 96,
                     qPrintable(QStringLiteral("%1: largest %2, off the edge %3")
                                    .arg(QLatin1String(what)).arg(difference.largest).arg(difference.offEdge)));
        };
        // The rendered image with the item in progress drawn at once.
        auto drawnAtOnce = [&] {
            // The rendered picture does not yet hold the stroke in progress, so it is drawn onto a
            // copy in one go.
            QPixmap drawn = canvas.renderedPixmap.copy();
            canvas.drawAnnotation(drawn, canvas.current);
            return drawn.toImage();
        };
        press(&canvas, points.first());
        for (int i = 1; i < points.size(); ++i) {
            drag(&canvas, points[i]);
            // The owner gets a fresh picture on every move; the last few show each one.
            if (overlay && i + 3 >= points.size())
                verifyLooks(previews.last(), drawnAtOnce(), "live preview");
        }

        QImage expected = drawnAtOnce();
        if (overlay) {
            // With a background set, the widget shows the picture on top of it, so the expected
            // image has to be combined in the same way.
            QImage under = canvas.backgroundImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter(&under).drawImage(0, 0, expected);
            expected = under;
        }
        verifyLooks(canvas.grab().toImage(), expected, "widget");
        const QRect part(60, 20, 70, 60); // a repaint of part of the widget
        QImage partShown(expected.size(), QImage::Format_ARGB32_Premultiplied);
        partShown.fill(Qt::transparent);
        // Pasted back at its own place in a full-size picture, so that its coordinates match those
        // of the stroke's edges.
        QPainter(&partShown).drawImage(part.topLeft(), canvas.grab(part).toImage());
        QImage partExpected = partShown;
        // Starts from a copy of the shown part and covers it with the expected pixels, which are
        // opaque. Outside the part both pictures are thus equal, and only the repainted area is
        // really compared.
        QPainter(&partExpected).drawImage(part.topLeft(), expected.copy(part));
        verifyLooks(partShown, partExpected, "part of the widget");

        release(&canvas, points.last());
        Annotation item;
        item.kind = AnnotationTool(tool);
        item.p1 = points.first();
        item.p2 = points.last();
        item.path = QPainterPath(points.first());
        for (QPointF point : points.mid(1))
            item.path.lineTo(point);
        item.path.lineTo(points.last());
        item.color = color;
        // The highlighter has a width of its own and ignores the line width set above.
        item.width = tool == int(AnnotationTool::Highlighter) ? canvas.highlighterWidth : 5;
        item.penStyle = penStyle;
        QCOMPARE(canvas.items.size(), 2);
        QCOMPARE(canvas.items.last().path, item.path);
        QPixmap direct = base.copy();
        canvas.drawAnnotation(direct, canvas.items.first());
        canvas.drawAnnotation(direct, item);
        // No tolerance here: whatever the live view showed in pieces, the committed picture must
        // match the item drawn at once, pixel for pixel, and the owner must have been sent that
        // same picture last.
        QCOMPARE(canvas.renderedPixmap.toImage(), direct.toImage());
        QCOMPARE(previews.last(), direct.toImage());
    }

    // A scale of 0 cannot be divided by, and a null pixmap has no size to work from; placing,
    // restyling and committing a text must still work with both.
    void zeroScaleAndEmptyImageAreGuarded()
    {
        AnnotationCanvas canvas{QPixmap(), false};
        canvas.displayScale = 0;
        canvas.tool = AnnotationTool::Text;
        press(&canvas, QPointF(3, 4));
        QVERIFY(canvas.textInput);
        QCOMPARE(canvas.textInput->height(), 18 + 14);
        canvas.refreshTextStyle();
        QVERIFY(canvas.textInput->font().pixelSize() >= 8);
        QTest::keyClicks(canvas.textInput, "x");
        canvas.commitTextInput();
        QCOMPARE(canvas.items.size(), 1);
        // The item is where the press was, so a scale of 0 leaves positions as they are instead of
        // turning them into infinities.
        QCOMPARE(canvas.items[0].p1, QPointF(3, 4));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AnnotationCanvasTest)
#include "tst_annotation_canvas.moc"
