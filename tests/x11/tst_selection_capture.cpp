// The region capture under a real X server: shared-memory grabs, the overlay over a frozen
// snapshot, an xdotool drag reaching the editor, Escape, a window manager and QT_SCALE_FACTOR=2.
#include "support/build_paths.h"
#include "annotate/capture_editor.h"
#include "app/kavelo_application.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"
#include "platform/screen_grabber.h"
#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <xcb/xcb.h>
#include <memory>

namespace {

// The fixture, another X client: an outer area of one colour with an inner area of another, so
// that an image of any rectangle across their border shows where it was taken.
const QRect kFixtureOuter(200, 100, 600, 500);
// Lies 100 pixels inside the outer rectangle on each side, so a ring of the outer colour surrounds
// it. The expected picture in dragReachesTheEditor is worked out from its top-left corner.
const QRect kFixtureInner(300, 200, 400, 300);
const QColor kOuterColour(0, 160, 80);
const QColor kInnerColour(220, 40, 160);

// Paints in window coordinates from the two screen rectangles, so it matches them only while the
// window stands exactly at kFixtureOuter.
class FixtureWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), kOuterColour);
        // From screen to window coordinates: (300, 200) less (200, 100) puts the inner area at
        // (100, 100).
        painter.fillRect(kFixtureInner.translated(-kFixtureOuter.topLeft()), kInnerColour);
    }
};

// The child's side of the "--fixture" start: it shows the window, says "ready" once it is exposed,
// then runs its event loop until cleanupTestCase kills the process. An exit code of 1 means the
// window never became exposed.
int runFixture(int argc, char* argv[])
{
    QApplication app(argc, argv);
    FixtureWindow window;
    // Bypassing the window manager keeps the place and size exact in the openbox rows too, with no
    // frame added.
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(kFixtureOuter);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::puts("ready");
    // Standard output is a pipe here and so is buffered in full: without the flush the line would
    // stay in this process and initTestCase would time out.
    std::fflush(stdout);
    return app.exec();
}

// Checks run in a child started with QT_SCALE_FACTOR=2; it reports through its exit code.
int runScaledChecks(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    auto fail = [](char const* what) {
        std::fprintf(stderr, "%s\n", what);
        return 1;
    };
    // The 1920 x 1080 server screen at a factor of 2 is 960 x 540 in logical units. The sizes
    // below all rest on this.
    if (screen->geometry() != QRect(0, 0, 960, 540) || screen->devicePixelRatio() != 2.0)
        return fail("unexpected logical screen");
    if (grabScreenImage(screen).size() != QSize(1920, 1080))
        return fail("the grab is not in device pixels");
    // The area is given in logical units and the picture comes in device pixels: 10 x 20 gives 20
    // x 40.
    if (grabScreenImage(screen, QRect(100, 50, 10, 20)).size() != QSize(20, 40))
        return fail("an area grab is not in device pixels");
    DesktopSnapshot snapshot = captureDesktop({screen});
    if (snapshot.geometry != QRect(0, 0, 960, 540) || snapshot.pixmap.size() != QSize(1920, 1080))
        return fail("unexpected snapshot");
    QRect chosen;
    // The snapshot is moved into the overlay, so the checks on it have to come first. The callback
    // writes to a local of this function, which the wait below then watches.
    auto* overlay = new SelectionOverlay(std::move(snapshot), [&chosen](QRect rect) { chosen = rect; }, SelectionOptions());
    if (!QTest::qWaitForWindowExposed(overlay))
        return fail("overlay not shown");
    // The server knows nothing of Qt's scaling, so the window's geometry there is in device
    // pixels.
    if (x11test::windowGeometry(overlay->winId()) != QRect(0, 0, 1920, 1080))
        return fail("the overlay does not cover the screen in device pixels");
    // Device pixels (200, 100) to (400, 300) are logical (100, 50) to (200, 150).
    runXdotool({"mousemove", "200", "100", "mousedown", "1", "mousemove", "300", "200", "mousemove", "400", "300", "mouseup", "1"});
    // A default QRect is not valid, so a valid one means that the callback has run.
    if (!QTest::qWaitFor([&chosen] { return chosen.isValid(); }, 5000))
        return fail("no selection");
    // Both corners belong to the selection: 100 to 200 is 101 columns and 50 to 150 is 101 rows.
    if (chosen != QRect(100, 50, 101, 101)) {
        std::fprintf(stderr, "selection %d,%d %dx%d\n", chosen.x(), chosen.y(), chosen.width(), chosen.height());
        return 1;
    }
    return 0;
}

}

class TestSelectionCapture : public QObject {
    Q_OBJECT

public:
    explicit TestSelectionCapture(QString dataDirectory)
        : dataDirectory(std::move(dataDirectory))
    {
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sharedMemoryGrabMatchesTheServer();
    void dragReachesTheEditor_data();
    void dragReachesTheEditor();
    void escapeRestoresOwnWindows_data();
    void escapeRestoresOwnWindows();
    void keyboardStaysWithTheOverlay_data();
    void keyboardStaysWithTheOverlay();
    void scaleFactorTwo();

private:
    // Starts openbox for the rows that want a window manager, then shows the toolbar.
    void showToolbarUnder(bool windowManager, std::unique_ptr<OpenboxSession>& openbox);
    // Null when no overlay is shown in time, so callers check the result before using it.
    SelectionOverlay* waitForOverlay();

    QString dataDirectory;
    QProcess fixture;
    std::unique_ptr<KaveloApplication> kavelo;
};

void TestSelectionCapture::initTestCase()
{
    setTestLanguage(QStringLiteral("zh_CN"));
    fixture.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fixture")});
    QVERIFY(fixture.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([this] { return fixture.readAllStandardOutput().contains("ready"); }, 10000));
    kavelo = std::make_unique<KaveloApplication>(dataDirectory);
    // The fixture is drawn once the server shows its colours.
    QTRY_COMPARE_WITH_TIMEOUT(grabScreenImage(QGuiApplication::primaryScreen()).pixelColor(kFixtureInner.center()),
                              kInnerColour, 5000);
}

void TestSelectionCapture::cleanupTestCase()
{
    // The application object goes first, while main's QApplication still lives. The fixture is
    // killed because nothing asks its event loop to end.
    kavelo.reset();
    fixture.kill();
    fixture.waitForFinished(3000);
}

void TestSelectionCapture::sharedMemoryGrabMatchesTheServer()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(sharedMemoryGrabAvailable());
    const QImage grabbed = grabScreenImage(screen);
    QCOMPARE(grabbed.size(), QSize(1920, 1080));
    // At a ratio of 1, screen positions serve directly as pixel positions in the checks below.
    QCOMPARE(grabbed.devicePixelRatio(), 1.0);
    QCOMPARE(grabbed.pixelColor(kFixtureInner.topLeft()), kInnerColour);
    // The pixel at (299, 199), diagonally next to the inner corner, still has the outer colour; a
    // grab shifted by one pixel towards the inside fails here.
    QCOMPARE(grabbed.pixelColor(kFixtureInner.topLeft() - QPoint(1, 1)), kOuterColour);
    // Qt's own grab of the same screen gives the same pixels, opaque.
    const QImage reference = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    // The reference has passed through RGB32 and so has full alpha; comparing as ARGB32 makes the
    // alpha of the grabbed picture count as well.
    QCOMPARE(grabbed.convertToFormat(QImage::Format_ARGB32), reference.convertToFormat(QImage::Format_ARGB32));
    // An area, and the same area again through the kept segment.
    const QRect area(kFixtureInner.x() - 10, kFixtureInner.y() - 5, 30, 20);
    // The area starts at (290, 195), so the inner corner falls on its pixel (10, 5) and a read
    // from a shifted place shows.
    for (int round = 0; round < 2; ++round) {
        const QImage part = grabScreenImage(screen, area);
        QCOMPARE(part, grabbed.copy(area));
    }
}

SelectionOverlay* TestSelectionCapture::waitForOverlay()
{
    SelectionOverlay* overlay = nullptr;
    if (!QTest::qWaitFor([&] {
            // The same pointer later holds the editor, so the cast tells which stage the capture
            // has reached; it gives null for the editor and for no window.
            overlay = dynamic_cast<SelectionOverlay*>(kavelo->currentCaptureWindow.data());
            return overlay && overlay->isVisible();
        }, 5000))
        return nullptr;
    return QTest::qWaitForWindowExposed(overlay) ? overlay : nullptr;
}

// A failed QVERIFY here leaves only this helper, so each caller asks currentTestFailed() before
// going on. The session is handed to the caller's pointer and lives as long as the caller keeps
// it.
void TestSelectionCapture::showToolbarUnder(bool windowManager, std::unique_ptr<OpenboxSession>& openbox)
{
    if (windowManager) {
        // Started before the toolbar is shown, so the toolbar is mapped with the window manager
        // already running.
        openbox = std::make_unique<OpenboxSession>();
        QVERIFY(openbox->isRunning());
    }
    kavelo->toolbar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&kavelo->toolbar));
}

// The rows also serve the Escape and keyboard tests, whose data functions call this one.
void TestSelectionCapture::dragReachesTheEditor_data()
{
    QTest::addColumn<bool>("windowManager");
    QTest::newRow("no window manager") << false;
    QTest::newRow("openbox") << true;
}

void TestSelectionCapture::dragReachesTheEditor()
{
    QFETCH(bool, windowManager);
    std::unique_ptr<OpenboxSession> openbox;
    showToolbarUnder(windowManager, openbox);
    if (QTest::currentTestFailed())
        return;

    kavelo->take(true);
    // Checked without waiting: take() has to mark the capture as busy before it returns.
    QVERIFY(kavelo->captureBusy);
    SelectionOverlay* overlay = waitForOverlay();
    QVERIFY(overlay);
    QVERIFY(!kavelo->toolbar.isVisible());
    // The whole screen, also under openbox: no frame and no shifted placement.
    QCOMPARE(x11test::windowGeometry(overlay->winId()), QRect(0, 0, 1920, 1080));

    // From the outer colour into the inner one: (280, 180) to (420, 330), corners included.
    QVERIFY(runXdotool({"mousemove", "280", "180", "mousedown", "1", "mousemove", "350", "250", "mousemove", "420", "330",
                      "mouseup", "1"}));
    CaptureEditor* editor = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        editor = dynamic_cast<CaptureEditor*>(kavelo->currentCaptureWindow.data());
        return editor && editor->isVisible();
    }, 5000));
    // The key press below goes to whichever window has the focus, so the editor must be active
    // first.
    QVERIFY(QTest::qWaitForWindowActive(editor));

    // Copy and finish hands the selected pixels to the application.
    kavelo->latestCapture = QPixmap();
    QVERIFY(runXdotool({"key", "Return"}));
    QTRY_VERIFY_WITH_TIMEOUT(!kavelo->latestCapture.isNull(), 5000);
    const QImage image = kavelo->latestCapture.toImage().convertToFormat(QImage::Format_RGB32);
    // Corners included: 420 - 280 + 1 = 141 wide and 330 - 180 + 1 = 151 high.
    QCOMPARE(image.size(), QSize(141, 151));
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(kOuterColour);
    // The inner area starts 300 - 280 = 20 columns and 200 - 180 = 20 rows in, leaving 121 x 131.
    // The temporary painter ends with the statement, before the image is compared.
    QPainter(&expected).fillRect(QRect(20, 20, 121, 131), kInnerColour);
    QCOMPARE(image, expected);

    QTRY_VERIFY_WITH_TIMEOUT(!kavelo->captureBusy, 5000);
    QTRY_VERIFY(kavelo->toolbar.isVisible());
}

void TestSelectionCapture::escapeRestoresOwnWindows_data()
{
    dragReachesTheEditor_data();
}

void TestSelectionCapture::escapeRestoresOwnWindows()
{
    QFETCH(bool, windowManager);
    std::unique_ptr<OpenboxSession> openbox;
    showToolbarUnder(windowManager, openbox);
    if (QTest::currentTestFailed())
        return;
    kavelo->take(true);
    // A QPointer turns null when the overlay is destroyed, which is what the wait after Escape
    // looks for.
    QPointer<SelectionOverlay> overlay = waitForOverlay();
    QVERIFY(overlay);
    QVERIFY(!kavelo->toolbar.isVisible());
    QVERIFY(QTest::qWaitForWindowActive(overlay));
    QVERIFY(runXdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), 5000);
    // No wait here: the capture must already be over by the time the overlay is gone.
    QVERIFY(!kavelo->captureBusy);
    QVERIFY(kavelo->currentCaptureWindow.isNull());
    QTRY_VERIFY(kavelo->toolbar.isVisible());
}

void TestSelectionCapture::keyboardStaysWithTheOverlay_data()
{
    dragReachesTheEditor_data();
}

// A window that maps and takes the focus while the overlay is up must not swallow Escape; once the
// overlay is gone the keyboard is free for others again.
void TestSelectionCapture::keyboardStaysWithTheOverlay()
{
    QFETCH(bool, windowManager);
    std::unique_ptr<OpenboxSession> openbox;
    showToolbarUnder(windowManager, openbox);
    if (QTest::currentTestFailed())
        return;
    // A connection of its own makes this a separate client to the server; a grab from the
    // overlay's own client would not be refused.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    QVERIFY(other && !xcb_connection_has_error(other));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    // Another client's keyboard grab succeeds only while the overlay holds none.
    auto tryGrab = [other, root] {
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool granted = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        // A granted grab is given back at once, so that probing does not itself keep the keyboard
        // from the overlay.
        if (granted)
            xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
        // The ungrab has no reply to wait for and would otherwise stay in the connection's buffer.
        xcb_flush(other);
        return granted;
    };

    kavelo->take(true);
    QPointer<SelectionOverlay> overlay = waitForOverlay();
    QVERIFY(overlay);
    // The overlay is up once it holds the keyboard (on a busy machine that takes a while).
    QVERIFY(waitUntil([&] { return !tryGrab(); }, 10000));

    // Another program's window, mapped while the overlay is up.
    QProcess intruder;
    intruder.start(fixtureWindowProgram(),
                   {QStringLiteral("--title"), QStringLiteral("Intruder"), QStringLiteral("--geometry"), QStringLiteral("300x200+50+50")});
    QVERIFY(QTest::qWaitFor([&intruder] { return intruder.canReadLine(); }, 5000));
    // The first line the program prints is taken as its window id and later compared as text with
    // xdotool's answer.
    const QString intruderId = QString::fromLatin1(intruder.readLine().trimmed());
    // The focus is requested again on each try, until the server names the intruder as its holder.
    QVERIFY(waitUntil([&] {
        runXdotool({"windowfocus", intruderId});
        return runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}) == intruderId;
    }));
    QVERIFY(!overlay.isNull());
    // The focus now lies with the intruder, so Escape reaches the overlay only through its
    // keyboard grab.
    QVERIFY(runXdotool({"key", "Escape"}));
    QTRY_VERIFY_WITH_TIMEOUT(overlay.isNull(), 5000);
    QTRY_VERIFY(!kavelo->captureBusy);

    // Once the overlay is gone the keyboard is free for others again.
    QVERIFY(waitUntil(tryGrab, 5000));
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_disconnect(other);
    intruder.kill();
    intruder.waitForFinished(2000);
}

void TestSelectionCapture::scaleFactorTwo()
{
    // Qt reads the scale factor when the application object starts, so this process cannot change
    // its own; a child runs the checks.
    QProcess child;
    // Starting from the current environment keeps the rest, such as the display to connect to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scaled")});
    QVERIFY(child.waitForFinished(30000));
    // The child's error output names the check that failed and becomes the message here.
    QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
}

int main(int argc, char* argv[])
{
    // The child roles branch off before the test's QApplication and settings are set up, and each
    // builds a QApplication of its own.
    if (argc > 1 && qstrcmp(argv[1], "--fixture") == 0)
        return runFixture(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--scaled") == 0)
        return runScaledChecks(argc, argv);

    // Declared before the application and the test object, so the directory is removed only after
    // both are gone.
    QTemporaryDir dataDirectory;
    if (!dataDirectory.isValid())
        return 2;
    useSettingsDirectory(dataDirectory.path());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelo"));
    QApplication::setOrganizationName(QStringLiteral("kavelo"));
    // The toolbar is hidden during a capture, so closing the overlay could count as closing the
    // last window and make Qt quit in the middle of a test.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TestSelectionCapture test(dataDirectory.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_selection_capture.moc"
