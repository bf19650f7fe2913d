/*
 * Tests the scrollable editor window for long images, from its sizing and zoom arithmetic to
 * saving, copying, pinning and the option bars. The pure geometry functions are checked from data
 * tables; the other tests open a real window, drive it through calls, synthetic events or named
 * child widgets, and read the results back from the annotation canvas, the export callback, the
 * clipboard or the settings. Expected positions and sizes rest on the single fake screen that
 * main() sets up before the application object exists. Each run gets its own settings directory,
 * and windows are deleted between runs, so no stored option or pinned window carries over.
 */
#include "scroll/long_result_window.h"

#include "annotate/annotation_canvas.h"
#include "annotate/annotation_shape_options.h"
#include "annotate/color_picker.h"
#include "annotate/ocr_dialog.h"
#include "annotate/pin_window.h"
#include "annotate/png_file.h"
#include "app/kavelo_application.h"
#include "scroll/long_result_bars.h"
#include "scroll/long_result_canvas.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFontComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>


namespace {

// One screen whose available area is 1440 x 900 logical pixels.
const char kScreens[] = R"({"screens":[
    {"name":"main","x":0,"y":0,"width":1440,"height":900,"logicalDpi":96,"logicalBaseDpi":96}]})";

// A solid fill in a format without alpha lets tests compare single pixels with exact colours.
QImage imageOf(int width, int height, QColor color = QColor(Qt::white))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Counts the export callback's calls and keeps the last image.
struct Exports {
    int count = 0;
    QPixmap last;
    // The returned function keeps a pointer to this object, so the Exports must stay alive and in
    // place for as long as the window may still export.
    std::function<void(QPixmap const&)> callback()
    {
        return [this](QPixmap const& image) {
            ++count;
            last = image;
        };
    }
};

// The window shows itself, so no caller calls show(). The returned pointer is not owned by the
// test: cleanup() deletes the window together with the other top-level widgets. Without an Exports
// the window gets an empty callback, which the tests that ignore exports rely on.
LongResultWindow* openWindow(QImage const& image, Exports* exports = nullptr, QString const& title = QString(),
                             QString const& folder = QString())
{
    auto* window = new LongResultWindow(image, QGuiApplication::primaryScreen(), folder,
                                        exports ? exports->callback() : nullptr, title);
    // Delivers the events posted while the window was built and shown, so that callers read
    // settled sizes.
    QCoreApplication::processEvents();
    return window;
}

AnnotationCanvas* canvasOf(LongResultWindow* window)
{
    return window->canvas()->annotationCanvas;
}

QScrollArea* scrollAreaOf(LongResultWindow* window)
{
    return window->findChild<QScrollArea*>(QStringLiteral("longResultScrollArea"));
}

// Picks a header button by its place among the header's push buttons, so the index depends on the
// order in which they were created. An index out of range gives null; index 0 is the button whose
// tool tip tells the current zoom.
QPushButton* headerButton(LongResultWindow* window, int index)
{
    return window->findChild<QWidget*>(QStringLiteral("longResultHeader"))->findChildren<QPushButton*>().value(index);
}

QAction* actionNamed(LongResultWindow* window, QString const& name)
{
    return window->findChild<QAction*>(name);
}

// Gives null when no descendant has both this type and this name, so a wrong type fails just as a
// wrong name does.
template <typename T>
T* childNamed(LongResultWindow* window, QString const& name)
{
    return window->findChild<T*>(name);
}

// Fills the fields for text, strokes and two-point shapes alike, so one helper serves whichever
// kind a test needs. Blue stands out from the white test images. The points are in image pixels,
// not in zoomed widget pixels.
Annotation item(AnnotationTool kind, QPointF p1, QPointF p2)
{
    Annotation result;
    result.kind = kind;
    result.p1 = p1;
    result.p2 = p2;
    result.color = QColor(Qt::blue);
    result.text = QStringLiteral("note");
    result.font.setPixelSize(30);
    result.path = QPainterPath(p1);
    result.path.lineTo(p2);
    return result;
}

// Delivers the event synchronously and keeps fractional positions, which matter when an image
// point is multiplied by the zoom. `buttons` is the state after the event: the left button for a
// press or a drag, none for a release. A move names no changed button, as Qt expects.
void sendMouse(QWidget* target, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Whether the target (or its event filter) took the wheel event; one left alone travels on to the
// scroll area when it comes from the window system.
bool sendWheel(QWidget* target, int delta, Qt::KeyboardModifiers modifiers)
{
    const QPointF inside(5, 5);
    QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    // Qt events start out accepted, so without this an event that nobody handled could count as
    // taken.
    event.setAccepted(false);
    return QApplication::sendEvent(target, &event) && event.isAccepted();
}

// Syncs before listing, so that values written through other settings objects are included.
QStringList storedKeys()
{
    const auto settings = openKaveloSettings();
    settings->sync();
    return settings->allKeys();
}

// Matches prefix, eight digits, six digits and ".png", anchored at both ends. The prefix goes into
// the expression unescaped, so it must hold no special characters; the hyphen in "Kavelo-long" is
// literal here.
QString fileNamePattern(QString const& prefix)
{
    return QStringLiteral("^%1-\\d{8}-\\d{6}\\.png$").arg(prefix);
}

// Answers the next modal dialog: types the name into a file dialog and accepts it, and answers
// an overwrite question with `replace`. Returns the texts of the questions asked.
class DialogAnswerer : public QObject {
public:
    // Must be created before the call that opens the dialog: that call blocks in a nested event
    // loop, and the timer firing inside that loop is the only way to reach the dialog.
    DialogAnswerer(QString name, bool replace)
        : name(std::move(name))
        , replace(replace)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start();
    }

    QStringList questions;
    // Counts how often the name was typed; answer() uses it to tell the first visit to the file
    // dialog from a return after a question.
    int filesTyped = 0;

private:
    // Runs on each timer tick and handles whatever modal widget is active. The message box is
    // looked for first, because the overwrite question is what has to be answered before the file
    // dialog can go on.
    void answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            box->done(replace ? QMessageBox::Yes : QMessageBox::No);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        // After a "No" the file dialog may be active again. Cancelling it here ends the blocked
        // call; typing the same name once more would only raise the same question.
        if (filesTyped > 0 && !questions.isEmpty() && !replace) {
            dialog->reject();
            return;
        }
        if (filesTyped == 0 || replace) {
            // "fileNameEdit" is the name field of Qt's own file dialog. If the dialog has no such
            // child, nothing is typed and the next tick tries again.
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                edit->setText(name);
                ++filesTyped;
                // Queued, so accept() starts after this timer slot has returned. Accepting may
                // open the overwrite question and block in it, and the question needs further
                // ticks to be answered. Calling by name also reaches accept() although QFileDialog
                // declares it protected.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
        }
    }

    QString name;
    bool replace;
    QTimer timer;
};

}

// Qt Test runs each private slot as a test, once per row of the _data slot with the same name,
// with init() before and cleanup() after each run.
class TestLongResultWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void initialSize_data();
    void initialSize();
    void fitZoom_data();
    void fitZoom();
    void zoomLimits_data();
    void zoomLimits();
    void optionGroups_data();
    void optionGroups();
    void popupPosition_data();
    void popupPosition();
    void opensCentredAndFitted_data();
    void opensCentredAndFitted();
    void zoomStopsAtLimitsAndEqualZoomRebuildsNothing();
    void zoomKeepsViewportCentre();
    void ctrlWheelZoomsAndPlainWheelScrolls();
    void keysZoomFitAndClose();
    void resizeRefitsOnlyInFitMode();
    void saveWritesThroughProvider_data();
    void saveWritesThroughProvider();
    void failedOrCancelledSaveChangesNothing();
    void saveDialogOwnsSuffixAndConfirmsReplace();
    void fileNameTitleIsShownAsItStands();
    void exportsOncePerCopySaveAndPin();
    void copyButtonTextReverts();
    void barsFollowToolAndSelection();
    void syncingWritesNoSetting();
    void textAndBrushChangesAreStored();
    void colorPopupTogglesAndStoresColour();
    void everyActionInReachAtAnyWidth_data();
    void everyActionInReachAtAnyWidth();
    void deleteWhileTypingKeepsTheItem();
    void headerDragMovesWindow();
    void emptyImageExportsNothing();
    void applicationOpensImagesAndKeepsExports();

private:
    // Holds the settings directory of the current run. It stays on disk through cleanup(), since
    // only the next init() or the end of the test object removes it.
    std::unique_ptr<QTemporaryDir> settingsDir;
};

// The new directory is created before the old one is deleted, so two runs in a row never share a
// path, and each test starts with no stored keys.
void TestLongResultWindow::init()
{
    settingsDir = std::make_unique<QTemporaryDir>();
    useSettingsDirectory(settingsDir->path());
}

// Deletes the windows first and then drains the event queue, while the settings directory of this
// run still exists.
void TestLongResultWindow::cleanup()
{
    deleteTopLevelWidgets();
    QCoreApplication::processEvents();
}

// On the 1440 x 900 area the upper bounds are 82 percent: 738 of 900, and 1181 of 1440 after
// rounding 1180.8. Below them the width is the image's plus 2 but at least 560, and the height is
// the image's plus 150 but at least 260: 500 gives 650, while 10 would give 160 and is raised to
// 260.
void TestLongResultWindow::initialSize_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("expected");
    const QRect laptop(0, 0, 1440, 900);
    QTest::newRow("tall and narrow") << QSize(300, 20000) << laptop << QSize(560, 738);
    QTest::newRow("wide and short") << QSize(4000, 500) << laptop << QSize(1181, 650);
    QTest::newRow("tiny keeps the minimum height") << QSize(10, 10) << laptop << QSize(560, 260);
    QTest::newRow("width 558 gets 560") << QSize(558, 300) << laptop << QSize(560, 450);
    QTest::newRow("width 559 gets two more") << QSize(559, 300) << laptop << QSize(561, 450);
    // Here 82 percent would be 246 x 164, so the lower bounds win and the window becomes larger
    // than the area itself.
    QTest::newRow("small area keeps 360 x 260") << QSize(4000, 4000) << QRect(0, 0, 300, 200) << QSize(360, 260);
}

void TestLongResultWindow::initialSize()
{
    QFETCH(QSize, image);
    QFETCH(QRect, available);
    QFETCH(QSize, expected);
    QCOMPARE(LongResultGeometry::initialWindowSize(image, available), expected);
}

// The width available to the image is the window's minus 18, and at least 80. A 98 px window just
// reaches that floor, 80 / 400 = 0.2, and a 99 px window is one pixel above it, 81 / 810 = 0.1.
// For the lower limit, 582 / 100000 would be about 0.006 and is raised to 0.05. A zero width must
// give 1.0 instead of a division by zero.
void TestLongResultWindow::fitZoom_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("imageWidth");
    QTest::addColumn<double>("expected");
    QTest::newRow("never above 1:1") << 560 << 300 << 1.0;
    QTest::newRow("wide image") << 1181 << 4000 << (1181 - 18) / 4000.0;
    QTest::newRow("narrow window fits against 80") << 98 << 400 << 0.2;
    QTest::newRow("99 uses the width") << 99 << 810 << 0.1;
    QTest::newRow("lower limit") << 600 << 100000 << 0.05;
    QTest::newRow("zero image width") << 600 << 0 << 1.0;
}

void TestLongResultWindow::fitZoom()
{
    QFETCH(int, windowWidth);
    QFETCH(int, imageWidth);
    QFETCH(double, expected);
    // QCOMPARE compares doubles with a small relative tolerance, so quotients such as 1163 / 4000
    // need not match to the last bit.
    QCOMPARE(LongResultGeometry::fitZoom(windowWidth, imageWidth), expected);
}

void TestLongResultWindow::zoomLimits_data()
{
    QTest::addColumn<double>("requested");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("expected");
    QTest::newRow("inside") << 1.5 << QSize(1920, 60000) << 1.5;
    QTest::newRow("above 4") << 5.0 << QSize(1920, 60000) << 4.0;
    QTest::newRow("below 0.05") << 0.01 << QSize(1920, 60000) << 0.05;
    // 1 x 67,108,864 is the largest image an import accepts.
    QTest::newRow("widget size limit") << 4.0 << QSize(1, 67108864) << double(QWIDGETSIZE_MAX) / 67108864;
}

void TestLongResultWindow::zoomLimits()
{
    QFETCH(double, requested);
    QFETCH(QSize, image);
    QFETCH(double, expected);
    QCOMPARE(LongResultGeometry::clampZoom(requested, image), expected);
}

// With the Select tool the selected item's kind decides which group shows; with a drawing tool the
// tool does. The two differ for mosaic: the tool offers a brush size, a finished mosaic item
// offers nothing.
void TestLongResultWindow::optionGroups_data()
{
    using T = AnnotationTool;
    QTest::addColumn<int>("tool");
    QTest::addColumn<int>("selected"); // -1: nothing selected
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("shape");
    QTest::addColumn<bool>("brush");
    QTest::newRow("select, nothing") << int(T::Select) << -1 << false << false << false;
    QTest::newRow("select, text item") << int(T::Select) << int(T::Text) << true << false << false;
    QTest::newRow("select, rectangle") << int(T::Select) << int(T::Rectangle) << false << true << false;
    QTest::newRow("select, marker") << int(T::Select) << int(T::NumberMarker) << false << true << false;
    QTest::newRow("select, mosaic item has no brush") << int(T::Select) << int(T::Mosaic) << false << false << false;
    QTest::newRow("text tool") << int(T::Text) << -1 << true << false << false;
    QTest::newRow("pen tool") << int(T::Pen) << -1 << false << true << false;
    QTest::newRow("highlighter tool") << int(T::Highlighter) << -1 << false << true << false;
    QTest::newRow("ellipse tool, line selected") << int(T::Ellipse) << int(T::Line) << false << true << false;
    QTest::newRow("mosaic tool") << int(T::Mosaic) << -1 << false << false << true;
    QTest::newRow("eraser tool") << int(T::Eraser) << -1 << false << false << true;
}

void TestLongResultWindow::optionGroups()
{
    QFETCH(int, tool);
    QFETCH(int, selected);
    QFETCH(bool, text);
    QFETCH(bool, shape);
    QFETCH(bool, brush);
    // Turns the table's -1 into an empty optional, the form in which longOptionGroups() is told
    // that nothing is selected.
    const auto kind = selected < 0 ? std::nullopt : std::optional(AnnotationTool(selected));
    const LongOptionGroups groups = longOptionGroups(AnnotationTool(tool), kind);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(groups, (LongOptionGroups{text, shape, brush}));
}

// The popup starts at the button's left edge and 4 px below the y value 89 that the test passes,
// so at 93. It is then pulled back to leave 4 px at the far edges: 1000 - 280 - 4 = 716 across,
// 400 - 330 - 4 = 66 down. Where that turns negative, as in 250 - 280 - 4 = -34, the near margin
// of 4 wins.
void TestLongResultWindow::popupPosition_data()
{
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("popup");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("under the button") << QRect(300, 50, 34, 34) << QSize(1000, 800) << QSize(280, 330) << QPoint(300, 93);
    QTest::newRow("kept inside on the right") << QRect(900, 50, 34, 34) << QSize(1000, 800) << QSize(280, 330)
                                              << QPoint(716, 93);
    QTest::newRow("wider than the window sticks to 4") << QRect(300, 50, 34, 34) << QSize(250, 800) << QSize(280, 330)
                                                      << QPoint(4, 93);
    QTest::newRow("short window moves it up") << QRect(300, 50, 34, 34) << QSize(1000, 400) << QSize(280, 330)
                                              << QPoint(300, 66);
    QTest::newRow("taller than the window sticks to 4") << QRect(300, 50, 34, 34) << QSize(1000, 300) << QSize(280, 330)
                                                       << QPoint(300, 4);
}

void TestLongResultWindow::popupPosition()
{
    QFETCH(QRect, button);
    QFETCH(QSize, window);
    QFETCH(QSize, popup);
    QFETCH(QPoint, expected);
    QCOMPARE(colorPopupPosition(button, 89, window, popup), expected);
}

// The centre of a 1440 x 900 QRect at the origin is (719, 449), because QRect rounds down. Half
// the window size is subtracted from it: 719 - 280 = 439 and 449 - 369 = 80 for the tall image,
// 719 - 590 = 129 and 449 - 325 = 124 for the wide one. The wide image's zoom of 0.29075 reads as
// 29 percent in the tool tip.
void TestLongResultWindow::opensCentredAndFitted_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("fitTip");
    QTest::addColumn<QString>("caption");
    QTest::newRow("tall scrolling capture") << QSize(300, 20000) << QString() << QRect(439, 80, 560, 738) << 1.0
                                            << QStringLiteral("当前 100%") << QStringLiteral("长截图 300 × 20000 px");
    QTest::newRow("wide opened file") << QSize(4000, 500) << QStringLiteral("photo.png") << QRect(129, 124, 1181, 650)
                                      << (1181 - 18) / 4000.0 << QStringLiteral("当前 29%")
                                      << QStringLiteral("photo.png 4000 × 500 px");
}

void TestLongResultWindow::opensCentredAndFitted()
{
    QFETCH(QSize, image);
    QFETCH(QString, title);
    QFETCH(QRect, geometry);
    QFETCH(double, zoom);
    QFETCH(QString, fitTip);
    QFETCH(QString, caption);
    LongResultWindow* window = openWindow(imageOf(image.width(), image.height()), nullptr, title);
    QVERIFY(window->isVisible());
    QCOMPARE(window->geometry(), geometry);
    QCOMPARE(window->zoom(), zoom);
    QCOMPARE(headerButton(window, 0)->toolTip(), fitTip);
    // Both canvases must have the rounded, zoomed image size, here 1163 x 145 for the wide file. A
    // difference between them would shift mouse positions against the picture.
    QCOMPARE(window->canvas()->size(), QSize(qRound(image.width() * zoom), qRound(image.height() * zoom)));
    QCOMPARE(canvasOf(window)->size(), window->canvas()->size());
    QCOMPARE(canvasOf(window)->displayScale, zoom);
    QCOMPARE(childNamed<QLabel>(window, QStringLiteral("longResultTitle"))->text(), caption);
    // The window title takes the caption's first word, which works because neither the default
    // caption nor "photo.png" holds a space before the size.
    QCOMPARE(window->windowTitle(), QStringLiteral("Kavelo · %1标注").arg(caption.section(QLatin1Char(' '), 0, 0)));
    // The annotation canvas must stay non-native: X11 windows stop at 32767 px.
    QVERIFY(!canvasOf(window)->testAttribute(Qt::WA_NativeWindow));
    QCOMPARE(scrollAreaOf(window)->verticalScrollBar()->value(), 0);
}

// The requests 9 and 0.001 end at 4 and 0.05, so an 800 x 3000 image is shown at 3200 x 12000 and
// at 40 x 150.
void TestLongResultWindow::zoomStopsAtLimitsAndEqualZoomRebuildsNothing()
{
    LongResultWindow* window = openWindow(imageOf(800, 3000));
    AnnotationCanvas* canvas = canvasOf(window);
    window->setZoom(9);
    QCOMPARE(window->zoom(), 4.0);
    QCOMPARE(window->canvas()->size(), QSize(3200, 12000));
    window->setZoom(0.001);
    QCOMPARE(window->zoom(), 0.05);
    QCOMPARE(window->canvas()->size(), QSize(40, 150));

    // An open text input is committed by a rebuild: an equal zoom leaves it open.
    window->setZoom(0.5);
    window->selectTool(int(AnnotationTool::Text));
    // Clicking with the text tool opens the input field, which stays out of `items` until it is
    // committed.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(20, 20));
    QVERIFY(canvas->textInput);
    canvas->textInput->setText(QStringLiteral("kept"));
    window->setZoom(0.5);
    QVERIFY(canvas->textInput);
    QVERIFY(canvas->items.isEmpty());
    // A zoom that really changes rebuilds the canvas, and the pending text becomes an item instead
    // of being lost.
    window->setZoom(0.6);
    QVERIFY(!canvas->textInput);
    QCOMPARE(canvas->items.size(), 1);
}

// Compares the image row in the middle of the viewport before and after zooming: scroll position
// plus half the viewport height, divided by the zoom.
void TestLongResultWindow::zoomKeepsViewportCentre()
{
    LongResultWindow* window = openWindow(imageOf(1000, 20000));
    QScrollBar* vertical = scrollAreaOf(window)->verticalScrollBar();
    QWidget* viewport = scrollAreaOf(window)->viewport();
    // An image 1000 px wide opens slightly below 1:1, so the zoom is set to exactly 1 before the
    // scroll position is chosen.
    window->showActualSize();
    vertical->setValue(9000);
    const double before = (vertical->value() + viewport->height() / 2) / window->zoom();
    window->setZoom(2.0);
    const double after = (vertical->value() + viewport->height() / 2) / window->zoom();
    // Scroll bars hold whole pixels, so the centre may move by a fraction of an image row; a whole
    // row or more counts as a jump.
    QVERIFY2(std::abs(after - before) < 1.0, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

// One wheel step of 120 multiplies the zoom by 1.25 and a step back by 0.8, so the pair returns to
// 1.0. The event is sent to the annotation canvas and to the widget around it, since the pointer
// may be over either.
void TestLongResultWindow::ctrlWheelZoomsAndPlainWheelScrolls()
{
    LongResultWindow* window = openWindow(imageOf(400, 20000));
    AnnotationCanvas* canvas = canvasOf(window);
    QScrollBar* vertical = scrollAreaOf(window)->verticalScrollBar();
    QCOMPARE(window->zoom(), 1.0);

    QVERIFY(sendWheel(canvas, 120, Qt::ControlModifier));
    QCOMPARE(window->zoom(), 1.25);
    QVERIFY(sendWheel(window->canvas(), -120, Qt::ControlModifier));
    QCOMPARE(window->zoom(), 1.0);

    // Without Ctrl both widgets must leave the event unaccepted, or the scroll area behind them
    // would never get to scroll.
    QVERIFY(!sendWheel(canvas, -120, Qt::NoModifier));
    QVERIFY(!sendWheel(window->canvas(), -120, Qt::NoModifier));
    QCOMPARE(window->zoom(), 1.0);
    // Zooming may have moved the scroll bar; starting from 0 makes any downward scroll visible as
    // a positive value.
    vertical->setValue(0);
    QVERIFY(sendWheel(scrollAreaOf(window)->viewport(), -120, Qt::NoModifier));
    QVERIFY(vertical->value() > 0);

    // Ctrl+wheel left fit mode: a resize keeps the zoom.
    window->resize(window->width() - 100, window->height());
    QCoreApplication::processEvents();
    QCOMPARE(window->zoom(), 1.0);
}

// The opening zoom of about 0.29 is far enough from the limits 0.05 and 4 that no step is clamped,
// so the plain products can be expected. The "=" key zooms in like "+".
void TestLongResultWindow::keysZoomFitAndClose()
{
    LongResultWindow* window = openWindow(imageOf(4000, 500));
    const double fitted = window->zoom();
    QTest::keyClick(window, Qt::Key_Plus);
    QCOMPARE(window->zoom(), fitted * 1.25);
    QTest::keyClick(window, Qt::Key_Equal);
    QCOMPARE(window->zoom(), fitted * 1.25 * 1.25);
    QTest::keyClick(window, Qt::Key_Minus);
    QCOMPARE(window->zoom(), fitted * 1.25 * 1.25 * 0.8);
    QTest::keyClick(window, Qt::Key_0);
    QCOMPARE(window->zoom(), fitted);

    QPointer<LongResultWindow> guard(window);
    QTest::keyClick(window, Qt::Key_Escape);
    // Escape leads to a deferred deletion, and no main event loop is running here to carry it out.
    // Sending those events by hand destroys the window, which the QPointer then shows by turning
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!guard);
}

// In fit mode a width of 818 gives (818 - 18) / 4000 = 0.2. After showActualSize() the window is
// out of fit mode: at 1018 fitting would give 0.25, but the zoom stays at 1.0.
void TestLongResultWindow::resizeRefitsOnlyInFitMode()
{
    LongResultWindow* window = openWindow(imageOf(4000, 500));
    window->resize(818, window->height());
    QCoreApplication::processEvents();
    QCOMPARE(window->zoom(), 0.2);
    QCOMPARE(headerButton(window, 0)->toolTip(), QStringLiteral("当前 20%"));

    window->showActualSize();
    window->resize(1018, window->height());
    QCoreApplication::processEvents();
    QCOMPARE(window->zoom(), 1.0);
}

// The title given at opening decides the proposed name: without one the image counts as a
// scrolling capture, with one as an opened image.
void TestLongResultWindow::saveWritesThroughProvider_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("scrolling capture") << QString() << QStringLiteral("Kavelo-long");
    QTest::newRow("opened image") << QStringLiteral("photo.png") << QStringLiteral("Kavelo-image");
}

void TestLongResultWindow::saveWritesThroughProvider()
{
    QFETCH(QString, title);
    QFETCH(QString, prefix);
    QTemporaryDir target;
    Exports exports;
    LongResultWindow* window = openWindow(imageOf(300, 5000, Qt::yellow), &exports, title, settingsDir->path());
    QStringList asked;
    const QString chosen = target.filePath(QStringLiteral("saved.png"));
    QWidget* askedParent = nullptr;
    // Replaces the modal dialog, so saveResult() runs straight through. The lambda refers to
    // locals of this test and is only called from the saveResult() calls below.
    window->chooseSavePath = [&](QWidget* parent, QString const& caption, QString const& defaultPath) {
        askedParent = parent;
        asked << caption << defaultPath;
        return chosen;
    };

    window->saveResult();
    QCOMPARE(askedParent, window);
    QCOMPARE(asked.value(0), QStringLiteral("保存标注图片"));
    // Nothing has been saved yet, so the proposal must lie in the folder that was passed when the
    // window was opened.
    QCOMPARE(QFileInfo(asked.value(1)).absolutePath(), QDir(settingsDir->path()).absolutePath());
    QVERIFY2(QRegularExpression(fileNamePattern(prefix)).match(QFileInfo(asked.value(1)).fileName()).hasMatch(),
             qPrintable(asked.value(1)));

    const QImage written(chosen);
    // The file has the image's own size, independent of the zoom in the window, and a pixel ten
    // rows from the bottom shows that the tall picture was written to its end.
    QCOMPARE(written.size(), QSize(300, 5000));
    QCOMPARE(written.pixelColor(10, 4990), QColor(Qt::yellow));
    QCOMPARE(exports.count, 1);
    QCOMPARE(exports.last.size(), QSize(300, 5000));
    QCOMPARE(openKaveloSettings()->value(QStringLiteral("saveDirectory")).toString(), target.path());

    // The next dialog proposes the folder of this save.
    asked.clear();
    window->saveResult();
    // The lambda appends to `asked`, so the list had to be cleared for index 1 to be the path of
    // this second call.
    QCOMPARE(QFileInfo(asked.value(1)).absolutePath(), QDir(target.path()).absolutePath());
}

void TestLongResultWindow::failedOrCancelledSaveChangesNothing()
{
    QTemporaryDir target;
    // A regular file used as if it were a folder makes the later write fail in a predictable way.
    QFile blocker(target.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Exports exports;
    LongResultWindow* window = openWindow(imageOf(300, 400), &exports, QString(), settingsDir->path());
    QLabel* title = childNamed<QLabel>(window, QStringLiteral("longResultTitle"));
    const QString caption = title->text();
    QString proposed;
    // Starts out empty, which is how the path chooser reports a cancelled dialog.
    QString answer;
    window->chooseSavePath = [&](QWidget*, QString const&, QString const& defaultPath) {
        proposed = defaultPath;
        return answer;
    };

    window->saveResult(); // cancelled
    QCOMPARE(title->text(), caption);

    answer = target.filePath(QStringLiteral("file/inside.png")); // the parent is a regular file
    window->saveResult();
    // The caption is replaced by the system's own text for ENOTDIR, so the comparison follows
    // whatever wording the platform uses.
    QCOMPARE(title->text(), QStringLiteral("保存失败：%1").arg(qt_error_string(ENOTDIR)));
    QCOMPARE(exports.count, 0);
    QVERIFY(!storedKeys().contains(QStringLiteral("saveDirectory")));
    QVERIFY(!QFileInfo::exists(answer));
    // Called again only to capture the proposed path: the failed attempt must not have moved it to
    // the unusable folder.
    window->saveResult();
    QCOMPARE(QFileInfo(proposed).absolutePath(), QDir(settingsDir->path()).absolutePath());

    // A later save that works takes the error away.
    answer = target.filePath(QStringLiteral("fine.png"));
    window->saveResult();
    QCOMPARE(exports.count, 1);
    QCOMPARE(title->text(), caption);
}

// Runs the real file dialog through askPngSavePath(), which only returns a path and writes
// nothing.
void TestLongResultWindow::saveDialogOwnsSuffixAndConfirmsReplace()
{
    QTemporaryDir target;
    const QString proposed = target.filePath(QStringLiteral("Kavelo-long.png"));
    {
        // Each answerer lives in its own block, so its timer has stopped before the next one
        // starts and two of them never answer the same dialog.
        DialogAnswerer answerer(QStringLiteral("shot"), true);
        QCOMPARE(askPngSavePath(nullptr, QStringLiteral("caption"), proposed), target.filePath(QStringLiteral("shot.png")));
        QVERIFY(answerer.questions.isEmpty());
    }
    // The first call created no file, so "shot.png" is made by hand to give the second call
    // something to replace.
    QFile existing(target.filePath(QStringLiteral("shot.png")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    {
        // Typed without the suffix, the name still meets the existing "shot.png": the user is asked.
        DialogAnswerer answerer(QStringLiteral("shot"), false);
        // The answerer says "No" and then cancels the file dialog, so the result is an empty
        // string, the same as for a plain cancel.
        QCOMPARE(askPngSavePath(nullptr, QStringLiteral("caption"), proposed), QString());
        QCOMPARE(answerer.questions.size(), 1);
        QVERIFY(answerer.questions.first().contains(QStringLiteral("shot.png")));
    }
}

// An imported file's name may hold markup: the title and its tool tip show the name, not markup.
void TestLongResultWindow::fileNameTitleIsShownAsItStands()
{
    const QString name = QStringLiteral("<b>bold</b><img src=\"x.png\">.png");
    LongResultWindow* window = openWindow(imageOf(300, 200), nullptr, name);
    QLabel* title = childNamed<QLabel>(window, QStringLiteral("longResultTitle"));
    // Works out what a user would read: plain text as it is, and text that Qt would take for
    // markup as rendered by a QTextDocument. The title may therefore pass either by using the
    // plain format or by escaping the name; tags that were interpreted would vanish and fail the
    // comparison.
    auto shown = [](QString const& text, Qt::TextFormat format) {
        if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
            return text;
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    };
    QCOMPARE(shown(title->text(), title->textFormat()), name + QStringLiteral(" 300 × 200 px"));
    // A tool tip has no format setting and detects markup by itself, hence AutoText. Only the
    // beginning is compared, so further text may follow.
    QVERIFY(shown(title->toolTip(), Qt::AutoText).startsWith(name + QStringLiteral(" 300 × 200 px")));
}

void TestLongResultWindow::exportsOncePerCopySaveAndPin()
{
    QTemporaryDir target;
    Exports exports;
    LongResultWindow* window = openWindow(imageOf(600, 3000), &exports);
    window->chooseSavePath = [&](QWidget*, QString const&, QString const&) { return target.filePath(QStringLiteral("a.png")); };
    AnnotationCanvas* canvas = canvasOf(window);
    canvas->items.append(item(AnnotationTool::Rectangle, QPointF(100, 2500), QPointF(300, 2700)));
    // Items appended directly bypass the canvas's own editing, so the rendered picture has to be
    // refreshed by hand.
    canvas->rerender();
    // The point (100, 2600) lies on the left edge of the rectangle from (100, 2500) to (300,
    // 2700), and it is read in image pixels, whatever the zoom.
    const QColor drawn = canvas->renderedPixmap.toImage().pixelColor(100, 2600);
    QCOMPARE(drawn, QColor(Qt::blue));

    window->copyResult();
    QCOMPARE(exports.count, 1);
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(600, 3000));
    QCOMPARE(copied.pixelColor(100, 2600), drawn);
    QCOMPARE(exports.last.toImage().pixelColor(100, 2600), drawn);

    // A later stroke, drawn straight onto the rendered picture, reaches neither exported image.
    window->selectTool(int(AnnotationTool::Rectangle));
    const double zoom = window->zoom();
    // Mouse positions are widget pixels, so the image points are multiplied by the zoom. The drag
    // makes a rectangle from (10, 10) to (50, 50), whose left edge passes through the pixel (10,
    // 30) checked below.
    sendMouse(canvas, QEvent::MouseButtonPress, QPointF(10, 10) * zoom, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseMove, QPointF(50, 50) * zoom, Qt::LeftButton);
    sendMouse(canvas, QEvent::MouseButtonRelease, QPointF(50, 50) * zoom, Qt::NoButton);
    QCOMPARE(canvas->items.size(), 2);
    QCOMPARE(canvas->renderedPixmap.toImage().pixelColor(10, 30), canvas->color);
    // The pixel is still white, so the exported pixmap does not share later changes with the
    // canvas.
    QCOMPARE(exports.last.toImage().pixelColor(10, 30), QColor(Qt::white));
    QCOMPARE(QGuiApplication::clipboard()->image().pixelColor(10, 30), QColor(Qt::white));

    window->saveResult();
    QCOMPARE(exports.count, 2);
    // The list of pins is shared by the whole program, so the test compares with the count before
    // the call.
    const int pinsBefore = int(PinWindow::pins().size());
    window->pinResult();
    QCOMPARE(exports.count, 3);
    QCOMPARE(int(PinWindow::pins().size()), pinsBefore + 1);
    QCOMPARE(PinWindow::pins().last()->image().size(), QSize(600, 3000));

    // Text recognition opens its dialog but is no export: the callback count must stay at 3.
    window->recognizeText();
    QCOMPARE(exports.count, 3);
    QVERIFY(childOf<LocalOcrDialog>(window));
}

// The flash has to last longer than one second and be over within about two. The waits are chosen
// around those bounds, so changing the flash time means changing them too.
void TestLongResultWindow::copyButtonTextReverts()
{
    LongResultWindow* window = openWindow(imageOf(300, 300));
    QPushButton* copy = childNamed<QPushButton>(window, QStringLiteral("copyLongResult"));
    QCOMPARE(copy->text(), QStringLiteral("复制"));
    window->copyResult();
    QCOMPARE(copy->text(), QStringLiteral("已复制"));
    QTest::qWait(1000);
    QCOMPARE(copy->text(), QStringLiteral("已复制"));
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("复制"), 1000);

    // Copying again while the flash shows keeps the button's own text for the end.
    window->copyResult();
    QTest::qWait(600);
    window->copyResult();
    // Now 1500 ms after the first copy but only 900 ms after the second: the flash still shows,
    // counted from the latest copy.
    QTest::qWait(900);
    QCOMPARE(copy->text(), QStringLiteral("已复制"));
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("复制"), 1000);
    // Waits a little longer to catch a leftover timer that would change the text again after it
    // has reverted.
    QTest::qWait(300);
    QCOMPARE(copy->text(), QStringLiteral("复制"));
}

// Triggers the numbered tool actions and checks which option groups are on screen, then does the
// same for a selected item while the Select tool is active.
void TestLongResultWindow::barsFollowToolAndSelection()
{
    LongResultWindow* window = openWindow(imageOf(800, 2000));
    AnnotationCanvas* canvas = canvasOf(window);
    QWidget* bar = childNamed<QWidget>(window, QStringLiteral("longAnnotationOptions"));
    QWidget* textGroup = childNamed<QWidget>(window, QStringLiteral("longTextOptions"));
    QWidget* brushGroup = childNamed<QWidget>(window, QStringLiteral("longBrushOptions"));
    auto* shapes = childOf<AnnotationShapeOptions>(window);
    QVERIFY(bar && textGroup && brushGroup && shapes);
    QVERIFY(actionNamed(window, QStringLiteral("longTool6"))->isChecked());
    QVERIFY(bar->isHidden());

    // Lists the visible parts as words. isVisible() is false for a child of a hidden bar, so a
    // hidden bar gives an empty string whatever its groups are set to.
    auto groups = [&] {
        return QStringList {bar->isVisible() ? "bar" : "", textGroup->isVisible() ? "text" : "",
                            shapes->isVisible() ? "shape" : "", brushGroup->isVisible() ? "brush" : ""}
            .join(QLatin1Char(' '))
            .simplified();
    };
    actionNamed(window, QStringLiteral("longTool5"))->trigger();
    QCOMPARE(canvas->tool, AnnotationTool::Eraser);
    QCOMPARE(groups(), QStringLiteral("bar brush"));
    actionNamed(window, QStringLiteral("longTool3"))->trigger();
    QCOMPARE(groups(), QStringLiteral("bar text"));
    actionNamed(window, QStringLiteral("longTool10"))->trigger();
    QCOMPARE(groups(), QStringLiteral("bar shape"));

    // Selecting a text item loads its style into the text group.
    Annotation text = item(AnnotationTool::Text, QPointF(100, 1500), QPointF(100, 1500));
    text.font = QFont(QStringLiteral("DejaVu Serif"));
    text.font.setPixelSize(44);
    text.font.setBold(true);
    canvas->items = {text, item(AnnotationTool::Mosaic, QPointF(100, 300), QPointF(400, 300))};
    canvas->rerender();
    actionNamed(window, QStringLiteral("longTool6"))->trigger();
    QCOMPARE(groups(), QString());
    // A point 10 px right of and below the text item's origin, scaled to widget pixels. The click
    // goes straight to the canvas, so the row need not be scrolled into view.
    const QPoint onText = (QPointF(110, 1510) * window->zoom()).toPoint();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, onText);
    QCOMPARE(canvas->selectedIndex, 0);
    QCOMPARE(groups(), QStringLiteral("bar text"));
    QCOMPARE(childNamed<QSpinBox>(window, QStringLiteral("longTextSize"))->value(), 44);
    QVERIFY(childNamed<QToolButton>(window, QStringLiteral("longTextBold"))->isChecked());
    QCOMPARE(childNamed<QFontComboBox>(window, QStringLiteral("longTextFont"))->currentFont().family(),
             QStringLiteral("DejaVu Serif"));
    // Loading the item's style sets the values of the controls, which can emit the same signals as
    // a user's change. Neither an undo step nor a stored setting may come of it.
    QCOMPARE(canvas->undoCount(), 0);
    QVERIFY(!storedKeys().contains(QStringLiteral("textSize")));
}

// The settings directory starts empty, so any key found at the end was written by switching tools,
// refreshing the bar or zooming, none of which is a user changing an option.
void TestLongResultWindow::syncingWritesNoSetting()
{
    LongResultWindow* window = openWindow(imageOf(800, 2000));
    for (int tool : {3, 5, 4, 0, 9, 6}) {
        window->selectTool(tool);
        window->syncOptionsBar();
    }
    window->setZoom(2);
    window->fitToWidth();
    QCOMPARE(storedKeys(), QStringList());
}

void TestLongResultWindow::textAndBrushChangesAreStored()
{
    LongResultWindow* window = openWindow(imageOf(800, 2000));
    AnnotationCanvas* canvas = canvasOf(window);
    auto* font = childNamed<QFontComboBox>(window, QStringLiteral("longTextFont"));
    window->selectTool(int(AnnotationTool::Text));

    // The default family is missing here: the box shows a substitute and a size change keeps the key unwritten.
    childNamed<QSpinBox>(window, QStringLiteral("longTextSize"))->setValue(40);
    QCOMPARE(canvas->textSize, 40);
    QCOMPARE(canvas->textFont.family(), QStringLiteral("Microsoft YaHei"));
    // A size change stores size and weight together but leaves out the font: storing the
    // substitute shown in the box would replace the user's default family.
    QCOMPARE(storedKeys(), (QStringList {QStringLiteral("textBold"), QStringLiteral("textSize")}));

    font->setCurrentFont(QFont(QStringLiteral("DejaVu Serif")));
    QCOMPARE(canvas->textFont.family(), QStringLiteral("DejaVu Serif"));
    childNamed<QToolButton>(window, QStringLiteral("longTextBold"))->click();
    QVERIFY(canvas->textBold);
    const auto settings = openKaveloSettings();
    QCOMPARE(settings->value(QStringLiteral("textFont")).toString(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(settings->value(QStringLiteral("textSize")).toInt(), 40);
    QCOMPARE(settings->value(QStringLiteral("textBold")).toBool(), true);

    window->selectTool(int(AnnotationTool::Mosaic));
    childNamed<QSpinBox>(window, QStringLiteral("longBrushDiameter"))->setValue(90);
    QCOMPARE(canvas->brushSize, 90);
    // The spin box and the slider show the same diameter, so a change in one has to reach the
    // other.
    QCOMPARE(window->findChild<QWidget*>(QStringLiteral("longBrushOptions"))->findChild<QSlider*>()->value(), 90);
    // This settings object was opened before the brush changed, so it is synced before the new
    // value is read.
    settings->sync();
    QCOMPARE(settings->value(QStringLiteral("brushSize")).toInt(), 90);

    // A second window reads its starting options from the stored settings, not from the first
    // window, which is still open.
    LongResultWindow* next = openWindow(imageOf(100, 100));
    QCOMPARE(canvasOf(next)->brushSize, 90);
    QCOMPARE(canvasOf(next)->textSize, 40);
    QCOMPARE(canvasOf(next)->textFont.family(), QStringLiteral("DejaVu Serif"));
    QVERIFY(canvasOf(next)->textBold);
}

void TestLongResultWindow::everyActionInReachAtAnyWidth_data()
{
    QTest::addColumn<int>("imageWidth");
    QTest::addColumn<int>("rows");
    QTest::newRow("narrow image: two rows") << 300 << 2;
    QTest::newRow("wide image: one row") << 1000 << 1;
}

// A narrow image opens a narrow window: the actions after the tools (colour, undo, redo, text
// recognition, pin) move to a second row instead of hiding behind the tool bar's overflow button.
void TestLongResultWindow::everyActionInReachAtAnyWidth()
{
    QFETCH(int, imageWidth);
    QFETCH(int, rows);
    LongResultWindow* window = openWindow(imageOf(imageWidth, 2000));
    // Button positions are final only once the window is on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        // This is the name Qt gives to a tool bar's overflow button; if it is visible, some action
        // does not fit.
        if (QWidget* overflow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
            QVERIFY2(!overflow->isVisible(), qPrintable(bar->objectName()));
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            QWidget* button = bar->widgetForAction(action);
            QVERIFY2(button && button->isVisible(), qPrintable(action->text()));
            // Translates the button into window coordinates, so that a button cut off at the
            // window's edge fails even if its tool bar contains it.
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            QVERIFY2(window->rect().contains(inWindow), qPrintable(action->text()));
        }
    }
    auto* tools = window->findChild<QToolBar*>(QStringLiteral("longAnnotationTools"));
    auto* actions = window->findChild<QToolBar*>(QStringLiteral("longAnnotationActions"));
    const QRect toolsArea(tools->mapTo(window, QPoint(0, 0)), tools->size());
    const QRect actionsArea(actions->mapTo(window, QPoint(0, 0)), actions->size());
    // Counts the rows from the bars' positions: if the actions start lower than the tools there
    // are two, otherwise one.
    QCOMPARE(actionsArea.top() > toolsArea.top() ? 2 : 1, rows);
    QVERIFY(!toolsArea.intersects(actionsArea));
    QVERIFY(actionNamed(window, QStringLiteral("localOcr")));
}

// The colour action opens and closes the popup in turn, and choosing a tool closes it as well.
void TestLongResultWindow::colorPopupTogglesAndStoresColour()
{
    LongResultWindow* window = openWindow(imageOf(300, 2000));
    QAction* color = actionNamed(window, QStringLiteral("longAnnotationColor"));
    color->trigger();
    auto* picker = childOf<ColorPicker>(window);
    QVERIFY(picker && picker->isVisible());
    QVERIFY(picker->x() >= 4 && picker->geometry().right() <= window->width() - 4);
    QVERIFY(picker->y() >= 4);
    color->trigger();
    QVERIFY(!picker->isVisible());
    color->trigger();
    QVERIFY(picker->isVisible());
    actionNamed(window, QStringLiteral("longTool0"))->trigger();
    QVERIFY(!picker->isVisible());

    color->trigger();
    // Calls the picker's handler directly in place of a click on a colour. One choice closes the
    // popup, recolours the canvas, marks the button and stores the value for the next window.
    picker->onColorChosen(QColor(0x12, 0x34, 0x56));
    QVERIFY(!picker->isVisible());
    QCOMPARE(canvasOf(window)->color, QColor(0x12, 0x34, 0x56));
    auto* button = window->findChild<QToolBar*>(QStringLiteral("longAnnotationActions"))->widgetForAction(color);
    QCOMPARE(button->styleSheet(), QStringLiteral("border-bottom:3px solid #123456;"));

    LongResultWindow* next = openWindow(imageOf(100, 100));
    QCOMPARE(canvasOf(next)->color, QColor(0x12, 0x34, 0x56));
}

// While text is being typed, Delete must act on the characters only. An item is kept selected all
// along, so a key press that reached the canvas would be noticed as a missing item.
void TestLongResultWindow::deleteWhileTypingKeepsTheItem()
{
    LongResultWindow* window = openWindow(imageOf(600, 600));
    // Key presses and focus depend on an active window, which the offscreen platform may not
    // provide by itself.
    QApplication::setActiveWindow(window);
    AnnotationCanvas* canvas = canvasOf(window);
    canvas->items = {item(AnnotationTool::Rectangle, QPointF(50, 50), QPointF(200, 200))};
    canvas->rerender();
    canvas->selectedIndex = 0;
    window->selectTool(int(AnnotationTool::Text));
    canvas->selectedIndex = 0;
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(300, 400));
    QVERIFY(canvas->textInput);
    // Set again after the click, because choosing the tool and opening the input may clear the
    // selection, and the check needs one.
    canvas->selectedIndex = 0;
    canvas->textInput->setText(QStringLiteral("abc"));
    // With the cursor at the start, Delete has a character to its right to remove: "abc" becomes
    // "bc".
    canvas->textInput->setCursorPosition(0);
    QTest::keyClick(canvas->textInput, Qt::Key_Delete);
    QCOMPARE(canvas->textInput->text(), QStringLiteral("bc"));
    QCOMPARE(canvas->items.size(), 1);

    // Return commits the text; Delete then removes the selected item.
    QTest::keyClick(canvas->textInput, Qt::Key_Return);
    QVERIFY(!canvas->textInput);
    QCOMPARE(canvas->items.size(), 2);
    // The committed text is the new selection at index 1, so the Delete below removes it and
    // leaves the rectangle.
    QCOMPARE(canvas->selectedIndex, 1);
    QTest::keyClick(canvas, Qt::Key_Delete);
    QCOMPARE(canvas->items.size(), 1);
}

// Drags the window by its header and checks that it follows the pointer only while the button is
// held.
void TestLongResultWindow::headerDragMovesWindow()
{
    LongResultWindow* window = openWindow(imageOf(600, 600));
    QWidget* header = childNamed<QWidget>(window, QStringLiteral("longResultHeader"));
    const QPoint start = window->pos();
    const QPoint grip = header->mapTo(window, QPoint(40, 20));
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    // Only the global position moves, by (30, 45), while the local one stays at the grip. That is
    // what a real drag looks like when the window keeps up with the pointer, so the distance has
    // to come from global positions.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip), QPointF(window->mapToGlobal(grip) + QPoint(30, 45)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    QCOMPARE(window->pos(), start + QPoint(30, 45));
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip);
    // A move without a pressed button after the release, 90 px further on both axes, must leave
    // the window where it is.
    QMouseEvent after(QEvent::MouseMove, QPointF(grip), QPointF(window->mapToGlobal(grip) + QPoint(90, 90)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &after);
    QCOMPARE(window->pos(), start + QPoint(30, 45));
}

// A null image still opens a window, with a 1 x 1 canvas, but copy, save and pin must stop early.
// Save must do so before it asks for a path.
void TestLongResultWindow::emptyImageExportsNothing()
{
    Exports exports;
    LongResultWindow* window = openWindow(QImage(), &exports);
    bool asked = false;
    window->chooseSavePath = [&](QWidget*, QString const&, QString const&) {
        asked = true;
        return QString();
    };
    const int pins = int(PinWindow::pins().size());
    window->copyResult();
    window->saveResult();
    window->pinResult();
    window->fitToWidth();
    QCOMPARE(exports.count, 0);
    QVERIFY(!asked);
    QCOMPARE(int(PinWindow::pins().size()), pins);
    QCOMPARE(window->canvas()->size(), QSize(1, 1));
}

void TestLongResultWindow::applicationOpensImagesAndKeepsExports()
{
    QTemporaryDir data;
    KaveloApplication app(data.path());
    auto openWindows = [] {
        QList<LongResultWindow*> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<LongResultWindow*>(widget))
                windows << window;
        }
        return windows;
    };
    const QImage image = imageOf(640, 2400, Qt::green);
    // While a capture is running, a request to open an image is dropped and not kept for later: no
    // window has appeared when the list is checked below. The null image opened afterwards is
    // refused too.
    app.captureBusy = true;
    app.openImageEditor(image, QStringLiteral("photo.png"));
    app.captureBusy = false;
    app.openImageEditor(QImage(), QStringLiteral("empty.png"));
    QVERIFY(openWindows().isEmpty());

    app.openImageEditor(image, QStringLiteral("photo.png"));
    QCOMPARE(openWindows().size(), 1);
    LongResultWindow* window = openWindows().first();
    QCOMPARE(window->windowTitle(), QStringLiteral("Kavelo · photo.png标注"));
    QVERIFY(window->acceptDrops());
    window->copyResult();
    // Copying in the window reaches the application through the export callback, which keeps the
    // picture as the latest capture and adds a history entry.
    QCOMPARE(app.latestCapture.size(), QSize(640, 2400));
    QCOMPARE(app.history.entries().size(), 1);
    // History files are written in the background, so reading the file before this could find it
    // missing or incomplete.
    app.history.waitForPendingWrites();
    QCOMPARE(QImage(app.history.entries().first().path).pixelColor(5, 2390), QColor(Qt::green));
    // Deleted here rather than in cleanup(), because `app` is destroyed at the end of this
    // function and the window would otherwise outlive the application object it exports to.
    delete window;
}

// Writes the screen description to a temporary file, which has to last as long as the application.
// The order matters: the file must be flushed and the environment variable set before QApplication
// is created, since that is when the platform plugin is loaded.
int main(int argc, char** argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-long-screens-XXXXXX.json"));
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    // The tests compare captions and tool tips with Chinese texts, so the language is fixed before
    // any window is opened.
    setTestLanguage(QStringLiteral("zh_CN"));
    TestLongResultWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_result_window.moc"
