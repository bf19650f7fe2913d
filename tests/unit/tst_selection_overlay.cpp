// The selection overlay's rules (tables) and the widget driven by synthetic mouse and key events.
#include "app/kavelo_i18n.h"
#include "capture/selection_geometry.h"
#include "capture/selection_overlay.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

const QRect kDesktop(0, 0, 400, 300);
const QColor kDesktopColour(90, 160, 220);

// scale enlarges the pixmap only, while the geometry stays in logical pixels. With scale 2, a 400
// x 300 desktop gets an 800 x 600 pixmap, which is how a high-density screen is imitated here.
DesktopSnapshot makeSnapshot(QRect const& geometry = kDesktop, int scale = 1)
{
    DesktopSnapshot snapshot;
    snapshot.geometry = geometry;
    snapshot.pixmap = QPixmap(geometry.size() * scale);
    snapshot.pixmap.fill(kDesktopColour);
    return snapshot;
}

// What the overlay's callback has reported. calls stays 0 for a refused or cancelled selection,
// and counting rather than setting a flag lets a test catch a second call.
struct Outcome {
    int calls = 0;
    QRect rect;
};

// The callback holds a reference to outcome, so outcome must outlive the overlay. The overlay
// shows itself, as no test calls show(). It also deletes itself once a selection is accepted or
// cancelled; in the other cases the test has to delete it.
SelectionOverlay* openOverlay(Outcome& outcome, bool smart, QList<WindowCandidate> windows = {},
                              DesktopSnapshot snapshot = makeSnapshot())
{
    SelectionOptions options;
    options.smartSelection = smart;
    options.windows = std::move(windows);
    return new SelectionOverlay(std::move(snapshot), [&outcome](QRect rect) {
        ++outcome.calls;
        outcome.rect = rect;
    }, std::move(options));
}

// Qt drops synthetic moves to where the pointer already is; deliver them straight to the widget.
void moveTo(QWidget* widget, QPoint const& point)
{
    // The buttons are the application's current ones, so a move sent after QTest::mousePress
    // carries the button still held, as in a real drag. The local and global positions must agree,
    // hence the mapping.
    QMouseEvent move(QEvent::MouseMove, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::NoButton,
                     QGuiApplication::mouseButtons(), Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Closing only queues the deletion, and ordinary event processing may leave a deferred deletion
// waiting for an outer event loop. It is therefore carried out here by hand, and the QPointer
// turns null if the overlay was among the objects deleted.
bool deleted(QPointer<SelectionOverlay> const& overlay)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.isNull();
}

// Lets QPainter do the blending, so the expected value carries the same rounding as the overlay's
// own painting. Black at alpha 110 keeps 145/255 of each channel: (90, 160, 220) becomes about
// (51, 91, 125). The alpha has to match the one the overlay dims with.
QColor dimmed(QColor const& colour)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 110));
    painter.end();
    return image.pixelColor(0, 0);
}

}

class TestSelectionOverlay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void dragRect_data();
    void dragRect();
    void releaseRect_data();
    void releaseRect();
    void hoverTarget_data();
    void hoverTarget();
    void pickControl_data();
    void pickControl();
    void infoPosition_data();
    void infoPosition();
    void hintPosition();
    void repaintRegion();

    void dragTable_data();
    void dragTable();
    void cancels_data();
    void cancels();
    void callbackAtMostOnce();
    void windowCoversSnapshot();
    void infoLabelShowsPlainTitleAndPixelSize();
    void infoLabelElidesLongTitles();
    void hintSwitchesWhenScanFinishes();
    void leavingClearsHover();
    void partialRepaintsLeaveNoStaleFrame();
};

void TestSelectionOverlay::initTestCase()
{
    // Some tests compare label text with Chinese literals, so the language must not follow the
    // machine's locale.
    setTestLanguage(QStringLiteral("zh_CN"));
    // The click and drag rows are worked out for a distance of 4, counted as horizontal plus
    // vertical travel. The platform's own default could turn their clicks into drags or the
    // reverse.
    QApplication::setStartDragDistance(4);
}

void TestSelectionOverlay::init()
{
    // Keep the pointer off the overlays so that no window is hovered at construction.
    QCursor::setPos(790, 590);
}

// Both corner pixels belong to the rectangle, so 50 to 100 is 100 - 50 + 1 = 51 wide. Clipping
// keeps to the pixels 0 to 399 and 0 to 299: from (350, 250) outwards that leaves 50 each way, and
// from (20, 30) towards the origin it leaves 21 x 31.
void TestSelectionOverlay::dragRect_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QRect>("rect");

    QTest::newRow("down right") << QPoint(50, 50) << QPoint(100, 100) << QRect(50, 50, 51, 51);
    QTest::newRow("up left") << QPoint(100, 100) << QPoint(50, 50) << QRect(50, 50, 51, 51);
    QTest::newRow("up right") << QPoint(50, 100) << QPoint(100, 50) << QRect(50, 50, 51, 51);
    QTest::newRow("single pixel") << QPoint(10, 10) << QPoint(10, 10) << QRect(10, 10, 1, 1);
    QTest::newRow("clipped right and bottom") << QPoint(350, 250) << QPoint(500, 400) << QRect(350, 250, 50, 50);
    QTest::newRow("clipped left and top") << QPoint(20, 30) << QPoint(-40, -10) << QRect(0, 0, 21, 31);
}

void TestSelectionOverlay::dragRect()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, current);
    QFETCH(QRect, rect);
    QCOMPARE(selectionDragRect(press, current, kDesktop.size()), rect);
}

void TestSelectionOverlay::releaseRect_data()
{
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<QRect>("rect");

    // Press at (10, 10), drag distance 4, the window under the press is (0, 0, 200, 100).
    QTest::newRow("click below the distance takes the window") << false << QPoint(11, 11) << QRect(0, 0, 200, 100);
    // The travel is 2 + 2 = 4, which reaches the limit exactly and so is no longer a click.
    // Measured as a straight line it would be under 3 and the window would be taken instead.
    QTest::newRow("release at the distance is a drag") << false << QPoint(12, 12) << QRect(10, 10, 3, 3);
    // The release is only 2 away from the press, but a drag once begun is not turned back into a
    // click. The result is the small rectangle from 10 to 11, not the window.
    QTest::newRow("a drag that came back stays a drag") << true << QPoint(11, 11) << QRect(10, 10, 2, 2);
}

void TestSelectionOverlay::releaseRect()
{
    QFETCH(bool, dragging);
    QFETCH(QPoint, release);
    QFETCH(QRect, rect);
    QCOMPARE(selectionReleaseRect(dragging, QPoint(10, 10), release, 4, QRect(0, 0, 200, 100), kDesktop.size()), rect);
}

void TestSelectionOverlay::hoverTarget_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QPoint>("local");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("name");

    // Candidates, front to back: "front" (100, 100, 200, 100), "back" (50, 50, 300, 300).
    QTest::newRow("overlap goes to the front window") << kDesktop << QPoint(150, 150) << QRect(100, 100, 200, 100) << "front";
    // The window covers y 50 to 349 and the desktop ends at 299, so 250 rows are left. Its
    // columns, 50 to 349, all fit.
    QTest::newRow("back window where alone, clipped to the desktop") << kDesktop << QPoint(60, 60) << QRect(50, 50, 300, 250)
                                                                     << "back";
    QTest::newRow("empty desktop") << kDesktop << QPoint(10, 10) << QRect() << QString();
    QTest::newRow("outside the overlay") << kDesktop << QPoint(-1, 60) << QRect() << QString();
    // Adding the desktop's origin turns local (70, 70) into (110, 110), which lies in "front". The
    // window's corner (100, 100) goes the other way and comes back as (60, 60).
    QTest::newRow("offset desktop maps to local") << QRect(40, 40, 400, 300) << QPoint(70, 70) << QRect(60, 60, 200, 100)
                                                  << "front";
}

void TestSelectionOverlay::hoverTarget()
{
    QFETCH(QRect, desktop);
    QFETCH(QPoint, local);
    QFETCH(QRect, rect);
    QFETCH(QString, name);
    const QList<WindowCandidate> windows {{1, "front", QRect(100, 100, 200, 100)}, {2, "back", QRect(50, 50, 300, 300)}};
    const HoverTarget target = selectionHoverTarget(local, desktop, windows, {}, "文本");
    QCOMPARE(target.rect, rect);
    QCOMPARE(target.name, name);
}

// picked is an index into controls, or -1 when none qualifies. Role is weighed before size: the 50
// x 50 button beats the 10 x 10 text. Among equal roles the smaller area wins, 400 against 2500
// pixels, and on equal areas the lower index stays.
void TestSelectionOverlay::pickControl_data()
{
    QTest::addColumn<QList<CaptureControl>>("controls");
    QTest::addColumn<int>("picked");

    const CaptureControl text {7, QRect(0, 0, 10, 10), "文本", "label"};
    const CaptureControl button {7, QRect(0, 0, 50, 50), "按钮", "ok"};
    const CaptureControl smallButton {7, QRect(0, 0, 20, 20), "按钮", "small"};
    const CaptureControl otherWindow {8, QRect(0, 0, 5, 5), "按钮", "elsewhere"};
    QTest::newRow("other roles before text, even when larger") << QList<CaptureControl> {text, button} << 1;
    QTest::newRow("smallest area among equals") << QList<CaptureControl> {button, smallButton} << 1;
    QTest::newRow("earlier wins a tie") << QList<CaptureControl> {smallButton, smallButton} << 0;
    QTest::newRow("text when nothing else") << QList<CaptureControl> {text} << 0;
    QTest::newRow("other windows do not count") << QList<CaptureControl> {otherWindow} << -1;
}

void TestSelectionOverlay::pickControl()
{
    QFETCH(QList<CaptureControl>, controls);
    QFETCH(int, picked);
    QCOMPARE(pickControlIndex(controls, 7, QPoint(5, 5), "文本"), picked);
}

// The label's usual place is 8 px above the rectangle, aligned with its left edge: for a top of
// 100 and a label height of 40 that gives 100 - 40 - 8 = 52.
void TestSelectionOverlay::infoPosition_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPoint>("position");

    // Label 120 x 40 on a 400 x 300 overlay.
    QTest::newRow("above the rectangle") << QRect(100, 100, 50, 50) << QPoint(100, 52);
    // Above the rectangle the label would start at 55 - 48 = 7, closer to the edge than 8 px, so
    // it moves inside to 55 + 8 = 63.
    QTest::newRow("near the top: inside the rectangle") << QRect(100, 55, 50, 50) << QPoint(100, 63);
    // Starting at 350, a label 120 wide would run past the overlay, so x is held at 400 - 120 - 8
    // = 272.
    QTest::newRow("kept 8 px from the right") << QRect(350, 100, 40, 40) << QPoint(272, 52);
    QTest::newRow("kept 8 px from the bottom") << QRect(10, 290, 5, 5) << QPoint(10, 242);
    // There is no room above, so y becomes 0 + 8. The left edge at 0 is raised to the 8 px margin.
    QTest::newRow("kept 8 px from the left and top") << QRect(0, 0, 30, 30) << QPoint(8, 8);
}

void TestSelectionOverlay::infoPosition()
{
    QFETCH(QRect, rect);
    QFETCH(QPoint, position);
    QCOMPARE(selectionInfoPosition(rect, QSize(120, 40), kDesktop.size()), position);
}

// The hint is centred near the bottom edge. For 201 x 40, x is 199 / 2 rounded down to 99, and y
// is 300 - 40 - 24 = 236. A hint too large for the overlay would come out at (-50, -14), and both
// values are raised to 8 so that its start stays readable.
void TestSelectionOverlay::hintPosition()
{
    QCOMPARE(selectionHintPosition(QSize(201, 40), QSize(400, 300)), QPoint(99, 236));
    QCOMPARE(selectionHintPosition(QSize(500, 290), QSize(400, 300)), QPoint(8, 8));
}

void TestSelectionOverlay::repaintRegion()
{
    QVERIFY(selectionRepaintRegion(QRect(10, 10, 100, 100), QRect(10, 10, 100, 100)).isEmpty());
    // Growing a drag by one pixel touches the two frame bands, not the whole rectangle.
    const QRegion grow = selectionRepaintRegion(QRect(10, 10, 1000, 800), QRect(10, 10, 1001, 801));
    // The old rectangle ends at x 1009, so this is the column that the wider one adds, in its full
    // new height.
    QVERIFY(grow.contains(QRect(1010, 10, 1, 801)));
    QVERIFY(grow.contains(QRect(10, 10, 1000, 2)));
    // The middle looks the same before and after. Repainting it on every mouse move is the cost
    // that the region is meant to avoid.
    QVERIFY(!grow.contains(QPoint(500, 400)));
    qint64 area = 0;
    // The rectangles of a QRegion do not overlap, so their areas add up to the area of the region.
    for (QRect const& rect : grow)
        area += qint64(rect.width()) * rect.height();
    // The whole rectangle is 1001 x 801, about 800000 pixels. Its outline is some 3600 long, so
    // this limit leaves room for bands up to about 8 px wide and nothing near a full repaint.
    QVERIFY(area < 30000);
    // From nothing to a rectangle: all of it.
    QVERIFY(selectionRepaintRegion(QRect(), QRect(5, 5, 20, 20)).contains(QRect(5, 5, 20, 20)));
}

// A path has at least two points, with moves only if it has more. In both modes a selection needs
// at least 2 x 2 pixels to be accepted. The drag distance matters in smart mode alone, where it
// separates taking the hovered window from drawing a free rectangle.
void TestSelectionOverlay::dragTable_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<QList<QPoint>>("path"); // press, moves, release
    QTest::addColumn<QRect>("result");       // null: nothing selected, the overlay stays open

    QTest::newRow("plain: drag down right") << false << QList<QPoint> {{50, 50}, {70, 70}, {100, 100}} << QRect(50, 50, 51, 51);
    QTest::newRow("plain: drag up left") << false << QList<QPoint> {{100, 100}, {70, 70}, {50, 50}} << QRect(50, 50, 51, 51);
    // The travel is only 2, but plain mode has no window to click on, so the size alone decides
    // and 2 x 2 is just enough.
    QTest::newRow("plain: 2 x 2 below the drag distance") << false << QList<QPoint> {{10, 10}, {11, 11}} << QRect(10, 10, 2, 2);
    QTest::newRow("plain: a click is refused") << false << QList<QPoint> {{10, 10}, {10, 10}} << QRect();
    // From x 10 to 60 on a single row is 51 x 1, which fails on height alone.
    QTest::newRow("plain: one pixel high is refused") << false << QList<QPoint> {{10, 10}, {60, 10}} << QRect();
    QTest::newRow("plain: clipped to the snapshot") << false << QList<QPoint> {{350, 250}, {450, 350}, {500, 400}}
                                                     << QRect(350, 250, 50, 50);
    // The release is 2 away from the press, below the distance of 4, so a slightly shaky click
    // still takes the window.
    QTest::newRow("smart: click selects the hovered window") << true << QList<QPoint> {{150, 150}, {151, 151}}
                                                             << QRect(100, 100, 200, 100);
    QTest::newRow("smart: click where two overlap takes the front one") << true << QList<QPoint> {{120, 120}, {120, 120}}
                                                                         << QRect(100, 100, 200, 100);
    // The window covers x 360 to 459 and y -50 to 49. The desktop keeps 360 to 399 and 0 to 49,
    // which is 40 x 50.
    QTest::newRow("smart: click on a window partly outside is clipped") << true << QList<QPoint> {{380, 20}, {380, 20}}
                                                                         << QRect(360, 0, 40, 50);
    QTest::newRow("smart: click on empty desktop is refused") << true << QList<QPoint> {{10, 290}, {10, 290}} << QRect();
    QTest::newRow("smart: drag over a window is a free rectangle") << true << QList<QPoint> {{150, 150}, {160, 160}, {170, 180}}
                                                                   << QRect(150, 150, 21, 31);
    QTest::newRow("smart: release at the drag distance is a drag") << true << QList<QPoint> {{150, 150}, {152, 152}}
                                                                   << QRect(150, 150, 3, 3);
    // The move to (160, 150) begins a drag, and coming back to (151, 150) does not undo it. The
    // result is 2 x 1, which is refused rather than replaced by the window under the pointer.
    QTest::newRow("smart: a drag under 2 x 2 is refused") << true << QList<QPoint> {{150, 150}, {160, 150}, {151, 150}}
                                                          << QRect();
}

void TestSelectionOverlay::dragTable()
{
    QFETCH(bool, smart);
    QFETCH(QList<QPoint>, path);
    QFETCH(QRect, result);

    const QList<WindowCandidate> windows {
        {1, "front", QRect(100, 100, 200, 100)},
        {2, "back", QRect(50, 50, 300, 200)},
        {3, "half outside", QRect(360, -50, 100, 100)},
    };
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, smart, windows);
    // A real pointer is already over the spot when the button goes down. This move gives smart
    // mode its hovered window before the press.
    moveTo(overlay, path.first());
    QTest::mousePress(overlay, Qt::LeftButton, {}, path.first());
    for (int i = 1; i < path.size() - 1; ++i)
        moveTo(overlay, path[i]);
    // There is no move to the last point, so the overlay has to use the position of the release
    // itself. In a path of two points, it gets no move at all between press and release.
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, path.last());

    if (result.isNull()) {
        QCOMPARE(outcome.calls, 0);
        // Pending deletions are flushed before the check, so an overlay that had closed itself
        // would be gone by now and not merely hidden.
        QVERIFY(!deleted(overlay));
        QVERIFY(overlay->isVisible());
        delete overlay;
        return;
    }
    QCOMPARE(outcome.calls, 1);
    QCOMPARE(outcome.rect, result);
    QVERIFY(deleted(overlay));
}

void TestSelectionOverlay::cancels_data()
{
    QTest::addColumn<bool>("smart");
    QTest::addColumn<bool>("escape");
    QTest::newRow("plain, Escape") << false << true;
    QTest::newRow("plain, right button") << false << false;
    QTest::newRow("smart, Escape") << true << true;
    QTest::newRow("smart, right button during a drag") << true << false;
}

// In each row the left button is still held and the pointer has travelled 120 when the cancel
// comes. The overlay must then go away without calling back, so an unfinished rectangle is never
// reported.
void TestSelectionOverlay::cancels()
{
    QFETCH(bool, smart);
    QFETCH(bool, escape);
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, smart, {{1, "w", QRect(100, 100, 50, 50)}});
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    moveTo(overlay, QPoint(80, 80));
    if (escape)
        QTest::keyClick(overlay, Qt::Key_Escape);
    else
        QTest::mousePress(overlay, Qt::RightButton, {}, QPoint(80, 80));
    QVERIFY(deleted(overlay));
    QCOMPARE(outcome.calls, 0);
}

void TestSelectionOverlay::callbackAtMostOnce()
{
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, false);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(40, 40));
    // The overlay must still exist here, hidden but not yet destroyed, because its deletion is
    // only queued. That gap is what the rest of the test uses, so deleted() must not be called
    // before the second press and release.
    QVERIFY(overlay);
    QVERIFY(!overlay->isVisible());
    // Events that still arrive before the deferred deletion select nothing more.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(140, 140));
    QCOMPARE(outcome.calls, 1);
    // Still the first selection, 10 to 40 in both directions and so 31 x 31. The second one would
    // also have been 41 x 41, which would show here if it had been taken.
    QCOMPARE(outcome.rect, QRect(10, 10, 31, 31));
    QVERIFY(deleted(overlay));
}

void TestSelectionOverlay::windowCoversSnapshot()
{
    Outcome outcome;
    // An origin other than (0, 0) shows that the overlay takes its position from the snapshot and
    // not just its size.
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, true, {}, makeSnapshot(QRect(30, 40, 300, 200)));
    QCOMPARE(overlay->geometry(), QRect(30, 40, 300, 200));
    QCOMPARE(overlay->objectName(), QStringLiteral("selectionOverlay"));
    QCOMPARE(overlay->windowTitle(), KaveloI18n::tr("Selection", "Kavelo · 选择截图区域"));
    QVERIFY(overlay->testAttribute(Qt::WA_DeleteOnClose));
    // Bypassing the window manager keeps it from moving, resizing or decorating the overlay, which
    // has to lie exactly over the desktop it pictures.
    QVERIFY(overlay->windowFlags().testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint));
    QVERIFY(overlay->isVisible());
    delete overlay;
}

void TestSelectionOverlay::infoLabelShowsPlainTitleAndPixelSize()
{
    // A snapshot at ratio 2: 100 x 50 logical pixels are 200 x 100 snapshot pixels.
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, true, {{1, "<b>Title</b> & <i>co</i>", QRect(150, 120, 100, 50)}},
                                                     makeSnapshot(QRect(100, 100, 400, 300), 2));
    auto* info = overlay->findChild<QLabel*>(QStringLiteral("selectionPreviewInfo"));
    QVERIFY(info);
    QVERIFY(info->isHidden());
    moveTo(overlay, QPoint(60, 30));
    // The window's desktop position (150, 120) less the snapshot's origin (100, 100) gives (50,
    // 20) in the overlay.
    QCOMPARE(overlay->highlightedRect(), QRect(50, 20, 100, 50));
    QVERIFY(info->isVisible());
    // Window titles come from other programs. With QLabel's automatic format, the tags in this one
    // would be taken as markup and vanish from the text shown.
    QCOMPARE(info->textFormat(), Qt::PlainText);
    // W and H are in snapshot pixels, so 100 x 50 is doubled. X and Y are the logical desktop
    // position and are not scaled.
    QCOMPARE(info->text(), QStringLiteral("<b>Title</b> & <i>co</i>\nW 200 × H 100 px  |  X 150 · Y 120"));
    // The rectangle sits 20 px from the top: the label goes inside it, 8 px down.
    QCOMPARE(info->y(), 28);

    // While dragging the first line names the free selection.
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(60, 30));
    moveTo(overlay, QPoint(80, 60));
    // From (60, 30) to (80, 60) is 21 x 31 logical pixels, doubled to 42 x 62. The position is the
    // local corner plus the origin: 60 + 100 and 30 + 100.
    QCOMPARE(info->text(), QStringLiteral("自由框选\nW 42 × H 62 px  |  X 160 · Y 130"));
    delete overlay;
}

void TestSelectionOverlay::infoLabelElidesLongTitles()
{
    Outcome outcome;
    const QString title(300, QLatin1Char('x'));
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, true, {{1, title, QRect(100, 100, 100, 100)}});
    moveTo(overlay, QPoint(150, 150));
    auto* info = overlay->findChild<QLabel*>(QStringLiteral("selectionPreviewInfo"));
    // The title is only the first line. The second holds the size and position, and is not part of
    // what has to be shortened.
    const QString firstLine = info->text().section(QLatin1Char('\n'), 0, 0);
    QVERIFY(firstLine.endsWith(QChar(0x2026)));
    // Measured with the label's own font, so the check holds for any font installed. The title may
    // take the overlay's width of 400 less 40 px.
    QVERIFY(info->fontMetrics().horizontalAdvance(firstLine) <= 400 - 40);
    delete overlay;
}

void TestSelectionOverlay::hintSwitchesWhenScanFinishes()
{
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, true);
    auto* hint = overlay->findChild<QLabel*>(QStringLiteral("selectionPreviewHint"));
    QVERIFY(hint);
    // Read before any event loop has run. The second text then has to arrive while QTRY_COMPARE is
    // processing events.
    QCOMPARE(hint->text(), KaveloI18n::tr("Selection", "正在识别窗口控件 · 可悬停选择 · 拖动自由框选 · Esc / 右键取消"));
    QTRY_COMPARE(hint->text(), KaveloI18n::tr("Selection", "悬停识别窗口 · 单击选中 · 拖动自由框选 · Esc / 右键取消"));
    // The two texts differ in length, so changing the text is not enough: the label must also be
    // resized and centred again for its new size.
    QCOMPARE(hint->pos(), selectionHintPosition(hint->size(), overlay->size()));
    delete overlay;

    // Plain mode has no labels.
    QPointer<SelectionOverlay> plain = openOverlay(outcome, false);
    QVERIFY(plain->findChildren<QLabel*>().isEmpty());
    delete plain;
}

void TestSelectionOverlay::leavingClearsHover()
{
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, true, {{1, "w", QRect(100, 100, 50, 50)}});
    moveTo(overlay, QPoint(120, 120));
    QCOMPARE(overlay->highlightedRect(), QRect(100, 100, 50, 50));
    // init() parks the real pointer outside the overlay, so no Leave event would come by itself
    // and one is sent by hand.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(overlay, &leave);
    QVERIFY(overlay->highlightedRect().isNull());
    QVERIFY(overlay->findChild<QLabel*>(QStringLiteral("selectionPreviewInfo"))->isHidden());
    delete overlay;
}

void TestSelectionOverlay::partialRepaintsLeaveNoStaleFrame()
{
    // The offscreen platform grabs a window from its backing store: what a flush really shows.
    Outcome outcome;
    QPointer<SelectionOverlay> overlay = openOverlay(outcome, false);
    // Until the window is exposed nothing has been painted, and there would be no earlier frame to
    // leave traces.
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    moveTo(overlay, QPoint(200, 150));
    // Paints the first, larger rectangle. Without this the two moves would be merged into one
    // update, the old frame would never be drawn and the test could not fail.
    QCoreApplication::processEvents();
    moveTo(overlay, QPoint(120, 100));
    QCoreApplication::processEvents();
    const QImage shown = overlay->screen()->grabWindow(overlay->winId()).toImage();

    const QColor frame(QStringLiteral("#37b7ff"));
    // The rectangle now runs from (20, 20) to (120, 100), and its frame lies on its own outermost
    // pixels, so columns 20 and 120 both have the frame's colour.
    QCOMPARE(shown.pixelColor(20, 50), frame);   // the current frame, left edge
    QCOMPARE(shown.pixelColor(120, 50), frame);  // right edge
    QCOMPARE(shown.pixelColor(60, 60), kDesktopColour); // inside: undimmed
    QCOMPARE(shown.pixelColor(200, 60), dimmed(kDesktopColour)); // where the old right edge was
    QCOMPARE(shown.pixelColor(60, 150), dimmed(kDesktopColour)); // where the old bottom edge was
    QCOMPARE(shown.pixelColor(160, 130), dimmed(kDesktopColour)); // once selected, now outside
    delete overlay;
}

QTEST_MAIN(TestSelectionOverlay)
#include "tst_selection_overlay.moc"
