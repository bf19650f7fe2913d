// The scrolling capture under a real X server and openbox: the tray item starts it, xdotool
// selects a region over another program's page, Space starts, wheel clicks scroll the page, Return
// finishes, and the history holds the page's rows byte for byte. A wheel click over the dimmed
// area is passed on to the window below exactly once.
#include "app/kavelo_application.h"
#include "capture/desktop_snapshot.h"
#include "capture/selection_overlay.h"
#include "platform/hotkey_registry.h"
#include "platform/screen_grabber.h"
#include "scroll/long_capture_session.h"
#include "scroll/long_result_window.h"
#include "scroll/long_stitch_state.h"
#include "support/living_page.h"
#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"
#include "x11/x11_test_helpers.h"

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

constexpr int kPageLength = 3000;
constexpr int kStep = 40;
const QSize kFixtureSize(500, 640);

// The page as the fixture draws it, in stitch orientation (rows along the scrolling direction).
QImage pageImage(int across)
{
    const std::vector<uint32_t> pixels = scrollpage::makePage(across, kPageLength, 11);
    QImage image(across, kPageLength, QImage::Format_RGB32);
    for (int y = 0; y < kPageLength; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(across), size_t(across) * 4);
    return image;
}

// The window's area on the root window (xdotool reports a managed window at its frame's origin).
QRect clientRect(quint64 window)
{
    const QString text = runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    auto value = [&text](QString const& label) {
        const QRegularExpressionMatch match = QRegularExpression(label + QStringLiteral(":\\s+(-?\\d+)")).match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {value(QStringLiteral("Absolute upper-left X")), value(QStringLiteral("Absolute upper-left Y")),
            value(QStringLiteral("Width")), value(QStringLiteral("Height"))};
}

// A number the fixture publishes in a window property, -1 when it is not there.
int fixtureNumber(quint64 window, QString const& property)
{
    const QString text = runCommand(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    return equals < 0 ? -1 : text.mid(equals + 1).trimmed().toInt();
}

int scrollOffset(quint64 window)
{
    return fixtureNumber(window, QStringLiteral("KAVELO_SCROLL_OFFSET"));
}

QString point(int value)
{
    return QString::number(value);
}

// Where the 400 x 380 region sits in a 480 x 420 page window.
const QRect kRegionInPage(40, 20, 400, 380);

// That region on the screen once the page window `window` shows its first rows there; empty when
// the window or its page did not come.
QRect pageRegionOnScreen(quint64 window)
{
    QRect page;
    if (!QTest::qWaitFor([&] { return (page = clientRect(window)).size() == QSize(480, 420); }, 5000))
        return {};
    const QRect region = kRegionInPage.translated(page.topLeft());
    const bool shown = QTest::qWaitFor([&] {
        return grabScreenRegion(QGuiApplication::primaryScreen(), region).convertToFormat(QImage::Format_RGB32)
               == pageImage(480).copy(kRegionInPage);
    }, 10000);
    return shown ? region : QRect();
}

// Turns the wheel `notches` notches down over the page `window` under the pointer, one at a time:
// each waits for the page to scroll its step, then up to `stitchWaitMs` for `session` to grow by it
// from `startLength`. A wrong or refused stitch may never get there: the caller's comparison of the
// result says what went wrong.
void scrollNotchByNotch(quint64 window, LongCaptureSession* session, int notches, int startLength, int stitchWaitMs)
{
    for (int notch = 1; notch <= notches; ++notch) {
        runXdotool({"click", "5"});
        QVERIFY2(QTest::qWaitFor([&] { return scrollOffset(window) == notch * kStep; }, 8000),
                 qPrintable(QStringLiteral("notch %1: the page at %2 (%3)").arg(notch).arg(scrollOffset(window)).arg(session->statusText())));
        static_cast<void>(QTest::qWaitFor([&] { return session->stitch().length >= startLength + notch * kStep; }, stitchWaitMs));
    }
}

// A page drawn like a busy X11 program draws it: in 32-row bands with a pause after each, so
// that a grab can land between two bands.
struct BandPaintedPage {
    static constexpr int kBandRows = 32;
    std::unique_ptr<FixtureWindow> fixture;
    QRect area;

    explicit BandPaintedPage(int bandDelayMs)
    {
        fixture = std::make_unique<FixtureWindow>(QStringList {
            QStringLiteral("--title"), QStringLiteral("banded page"), QStringLiteral("--geometry"),
            QStringLiteral("600x500+300+120"), QStringLiteral("--scroll-page"), point(kPageLength),
            QStringLiteral("--scroll-step"), point(kStep), QStringLiteral("--band-rows"), point(kBandRows),
            QStringLiteral("--band-delay"), point(bandDelayMs)});
        if (fixture->id() != 0)
            static_cast<void>(QTest::qWaitFor([&] { return (area = clientRect(fixture->id())).size() == QSize(600, 500); }, 5000));
    }
    bool shown() const
    {
        return grabScreenRegion(QGuiApplication::primaryScreen(), area).convertToFormat(QImage::Format_RGB32) == expected(area, area.height());
    }
    // The page's rows [0, length) under the region, as the capture must return them.
    QImage expected(QRect const& region, int length) const
    {
        return pageImage(area.width()).copy(region.x() - area.x(), region.y() - area.y(), region.width(), length);
    }
};

// A session on the whole primary screen with `region` (global = window coordinates here).
struct SessionOnScreen {
    QPointer<LongCaptureSession> session;
    QImage finished;

    explicit SessionOnScreen(QRect const& region)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        session = new LongCaptureSession(captureDesktop({screen}), screen, region,
                                         [this](QImage const& image) { finished = image; }, [] {});
    }
    ~SessionOnScreen()
    {
        if (session)
            session->cancelCapture();
    }
};


// The real program's scrolling capture, driven as a user drives it: the tray item, a region
// dragged with xdotool, Space, and at the end Return and a copy into the history.
struct DrivenCapture {
    QTemporaryDir folder;
    std::unique_ptr<KaveloApplication> app;
    QPointer<LongCaptureSession> session;

    ~DrivenCapture()
    {
        if (session)
            session->cancelCapture();
    }

    // False when the capture window did not open over `region`.
    bool open(QRect const& region)
    {
        useSettingsDirectory(folder.path());
        app = std::make_unique<KaveloApplication>(folder.path());
        for (QAction* action : app->trayMenu.actions()) {
            if (action->text() == QStringLiteral("长截图…") && action->isEnabled())
                action->trigger();
        }
        if (!QTest::qWaitFor([&] { return dynamic_cast<SelectionOverlay*>(app->currentCaptureWindow.data()); }, 5000)
            || !QTest::qWaitForWindowExposed(app->currentCaptureWindow.data()))
            return false;
        runXdotool({"mousemove", point(region.left()), point(region.top()), "mousedown", "1", "mousemove",
                    point(region.center().x()), point(region.center().y()), "mousemove", point(region.right()),
                    point(region.bottom()), "mouseup", "1"});
        return QTest::qWaitFor([&] {
                   session = dynamic_cast<LongCaptureSession*>(app->currentCaptureWindow.data());
                   return !session.isNull();
               }, 5000)
               && QTest::qWaitForWindowExposed(session) && session->selection() == region;
    }
    bool start()
    {
        runXdotool({"key", "space"});
        return QTest::qWaitFor([&] { return session->phase() == LongCapturePhase::Running; }, 10000);
    }
    // Opens the capture over `region`, starts it and puts the pointer over the region's centre;
    // false unless the first frame is the region's view.
    bool startOn(QRect const& region)
    {
        if (!open(region) || !start() || session->stitch().length != region.height())
            return false;
        x11test::moveTo(region.center());
        return true;
    }
    // Return, then the result window's copy; the image the history stored, null when none.
    QImage finish()
    {
        runXdotool({"key", "Return"});
        if (!QTest::qWaitFor([&] { return !app->captureBusy; }, 3000))
            return {};
        const QList<LongResultWindow*> results = topLevelWindowsOf<LongResultWindow>();
        if (results.size() != 1)
            return {};
        const std::unique_ptr<LongResultWindow> closeAtEnd(results.first());
        results.first()->copyResult();
        // The history writes its file on a worker thread.
        QImage stored;
        static_cast<void>(QTest::qWaitFor([&] {
            stored = app->history.entries().isEmpty() ? QImage() : QImage(app->history.entries().first().path);
            return !stored.isNull();
        }, 10000));
        return stored.convertToFormat(QImage::Format_RGB32);
    }
};

// Paints into `expected` the fixture's moving elements as `stored` shows them, row by row: each row
// of an element must show one of its states across the element (a grab may come between two
// strips of its redraw). False when a row shows anything else. `tops` are the elements' top rows
// in the images, `left` their left column.
bool takeElementStates(QImage& expected, QImage const& stored, QList<int> const& tops, int left)
{
    QPainter painter(&expected);
    for (int top : tops) {
        for (int y = std::max(0, top); y < std::min(top + scrollpage::kMovingElementSize, stored.height()); ++y) {
            const QRgb state = stored.pixel(left, y);
            if (std::find(std::begin(scrollpage::kMovingElementColours), std::end(scrollpage::kMovingElementColours), state)
                == std::end(scrollpage::kMovingElementColours))
                return false;
            painter.fillRect(QRect(left, y, scrollpage::kMovingElementSize, 1), QColor::fromRgb(state));
        }
    }
    return true;
}

// The first row where two images differ, -1 when none does.
int firstDifferingRow(QImage const& a, QImage const& b)
{
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        if (!imageRowsEqual(a, y, b, y, 1))
            return y;
    }
    return a.height() == b.height() ? -1 : std::min(a.height(), b.height());
}

// xterm (from Debian) running less on a file, 120 x 45 characters, with wheel notches turned into
// lines for less (five a notch).
struct LessInTerminal {
    QProcess terminal;
    quint64 window = 0;
    QRect client;
    // Pixel rows per line of text.
    int lineRows = 0;

    explicit LessInTerminal(QString const& file)
    {
        terminal.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("kavelo log terminal"), QStringLiteral("-xrm"),
                                                 QStringLiteral("XTerm*alternateScroll: true"), QStringLiteral("-geometry"),
                                                 QStringLiteral("120x45+300+100"), QStringLiteral("-e"), QStringLiteral("less"), file});
        QStringList windows;
        if (!QTest::qWaitFor([&] { return !(windows = visibleWindowsNamed(QStringLiteral("kavelo log terminal"))).isEmpty(); }, 20000))
            return;
        window = windows.first().toULongLong();
        client = clientRect(window);
        // xterm's lines are its client height less a 2-pixel border at the top and bottom, over 45 rows.
        lineRows = (client.height() - 4) / 45;
    }
    ~LessInTerminal()
    {
        terminal.kill();
        terminal.waitForFinished(3000);
    }
    // The usual region: 650 x 420 near the top left, clear of less's prompt line.
    QRect region() const { return QRect(client.x() + 10, client.y() + 30, 650, 420); }
    bool fits() const
    {
        return window != 0 && lineRows >= 8 && client.contains(region()) && region().bottom() < client.bottom() - 2 * lineRows;
    }
    QImage shown() const { return grabScreenRegion(QGuiApplication::primaryScreen(), region()).convertToFormat(QImage::Format_RGB32); }
    // Whether less has drawn the file: the region's first line holds text and the region holds still.
    bool drawn() const
    {
        QImage before;
        return QTest::qWaitFor([&] {
            const QImage now = shown();
            const bool settled = !now.isNull() && now == before;
            before = now;
            return settled && !std::all_of(reinterpret_cast<QRgb const*>(now.constBits()),
                                           reinterpret_cast<QRgb const*>(now.constScanLine(lineRows)),
                                           [&](QRgb pixel) { return pixel == now.pixel(0, 0); });
        }, 10000);
    }
};

// A file of `lines` lines made by `line` (1 for the first).
bool writeLines(QString const& path, int lines, std::function<QString(int)> const& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int number = 1; number <= lines; ++number)
        file.write((line(number) + QLatin1Char('\n')).toLatin1());
    return true;
}

// Rows [first, first + count) of a generated bar or page as an image.
QImage rowsOf(std::vector<uint32_t> const& pixels, int across, int first, int count)
{
    QImage image(across, count, QImage::Format_RGB32);
    for (int y = 0; y < count; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(first + y) * size_t(across), size_t(across) * 4);
    return image;
}

}

class TestLongCaptureX11 : public QObject {
    Q_OBJECT

public:
    explicit TestLongCaptureX11(QString dataDirectory)
        : dataDirectory(std::move(dataDirectory))
    {
    }

private Q_SLOTS:
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
        openbox = std::make_unique<OpenboxSession>();
        QVERIFY(openbox->isRunning());
    }
    void cleanupTestCase() { openbox.reset(); }
    void stitchesTheScrolledPage_data();
    void stitchesTheScrolledPage();
    void wholeScreenRegionLeavesTheScreenVisible();
    void firstFrameWaitsForASlowRepaint();
    void stitchesABandPaintedPage();
    void largeRegionKeepsTheUserInControl();
    void capturesPagesThatLiveOnTheirOwn_data();
    void capturesPagesThatLiveOnTheirOwn();
    void firstFrameIsNeverAPageNotYetPainted_data();
    void firstFrameIsNeverAPageNotYetPainted();
    void notchRightAfterStartComesAfterTheFirstFrame_data();
    void notchRightAfterStartComesAfterTheFirstFrame();
    void panelAnswersBeforeTheFirstFrame();
    void severalMovingAreasKeepTheStartScreen();
    void keysReachThePageWhileCapturing();
    void capturesALogInATerminal();
    void linesThatLookAlikeSayTheyScrolled_data();
    void linesThatLookAlikeSayTheyScrolled();
    void clickRightAfterStartReachesItsWindow_data();
    void clickRightAfterStartReachesItsWindow();
    void returnEndsACaptureThatNeverSettles();
    void stitchesAPageThatScrollsSmoothly();

private:
    QString dataDirectory;
    std::unique_ptr<OpenboxSession> openbox;
};

void TestLongCaptureX11::stitchesTheScrolledPage_data()
{
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::newRow("vertical") << Qt::Vertical;
    QTest::newRow("horizontal") << Qt::Horizontal;
}

void TestLongCaptureX11::stitchesTheScrolledPage()
{
    QFETCH(Qt::Orientation, orientation);
    const bool vertical = orientation == Qt::Vertical;
    QStringList options {QStringLiteral("--title"), QStringLiteral("scroll page"), QStringLiteral("--geometry"),
                         QStringLiteral("%1x%2+300+120").arg(kFixtureSize.width()).arg(kFixtureSize.height()),
                         QStringLiteral("--scroll-page"), point(kPageLength), QStringLiteral("--scroll-step"), point(kStep)};
    if (!vertical)
        options << QStringLiteral("--horizontal");
    FixtureWindow fixture(options);
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] {
        page = clientRect(fixture.id());
        return page.size() == kFixtureSize;
    }, 5000));
    QTest::qWait(300);

    QTemporaryDir folder;
    useSettingsDirectory(folder.path());
    KaveloApplication app(folder.path());
    QAction* trayItem = nullptr;
    for (QAction* action : app.trayMenu.actions()) {
        if (action->text() == QStringLiteral("长截图…"))
            trayItem = action;
    }
    QVERIFY(trayItem && trayItem->isEnabled());
    trayItem->trigger();
    QVERIFY(QTest::qWaitFor([&] { return dynamic_cast<SelectionOverlay*>(app.currentCaptureWindow.data()); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(app.currentCaptureWindow.data()));

    // A region inside the page, away from its edges.
    const QRect region(page.x() + 60, page.y() + 80, vertical ? 320 : 360, vertical ? 300 : 280);
    runXdotool({"mousemove", point(region.left()), point(region.top()), "mousedown", "1", "mousemove",
                point(region.center().x()), point(region.center().y()), "mousemove", point(region.right()),
                point(region.bottom()), "mouseup", "1"});
    LongCaptureSession* session = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
        session = dynamic_cast<LongCaptureSession*>(app.currentCaptureWindow.data());
        return session != nullptr;
    }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(session));
    QCOMPARE(session->selection(), region);
    if (!vertical)
        session->panel()->directionButton()->click();
    QCOMPARE(session->direction(), orientation);

    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 3000));
    QCOMPARE(session->stitch().length, vertical ? region.height() : region.width());

    // Wheel clicks inside the region reach the page directly: the region is cut out of our window.
    const QString forward = vertical ? QStringLiteral("5") : QStringLiteral("7");
    int expectedLength = session->stitch().length;
    x11test::moveTo(region.center());
    for (int click = 0; click < 4; ++click) {
        runXdotool({"click", forward});
        expectedLength += kStep;
        QVERIFY2(QTest::qWaitFor([&] { return session->stitch().length == expectedLength; }, 3000),
                 qPrintable(QStringLiteral("click %1: %2 rows, %3").arg(click).arg(session->stitch().length).arg(session->statusText())));
    }
    QCOMPARE(scrollOffset(fixture.id()), 4 * kStep);

    // A click over the dimmed area, above the page, is passed on exactly once.
    const QPoint outside = vertical ? QPoint(page.x() + 440, page.bottom() - 30) : QPoint(page.right() - 40, page.bottom() - 20);
    QVERIFY(!region.contains(outside));
    x11test::moveTo(outside);
    QTest::qWait(300); // the window list is cached for 250 ms
    runXdotool({"click", forward});
    QVERIFY(QTest::qWaitFor([&] { return scrollOffset(fixture.id()) == 5 * kStep; }, 3000));
    expectedLength += kStep;
    QVERIFY(QTest::qWaitFor([&] { return session->stitch().length == expectedLength; }, 3000));
    QTest::qWait(300);
    QCOMPARE(scrollOffset(fixture.id()), 5 * kStep);

    runXdotool({"key", "Return"});
    QVERIFY(QTest::qWaitFor([&] { return !app.captureBusy; }, 3000));
    // The result window's copy puts the image into the history.
    LongResultWindow* result = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<LongResultWindow*>(widget))
            result = window;
    }
    QVERIFY(result);
    const std::unique_ptr<LongResultWindow> closeAtEnd(result);
    result->copyResult();
    QCOMPARE(app.history.entries().size(), 1);
    // The history writes its file on a worker thread.
    QImage stored;
    QVERIFY(QTest::qWaitFor([&] {
        stored = QImage(app.history.entries().first().path).convertToFormat(QImage::Format_RGB32);
        return !stored.isNull();
    }, 10000));
    const int across = vertical ? kFixtureSize.width() : kFixtureSize.height();
    const QPoint inPage = region.topLeft() - page.topLeft();
    const QImage rows = vertical ? pageImage(across).copy(inPage.x(), inPage.y(), region.width(), expectedLength)
                                 : transposeImage(pageImage(across).copy(inPage.y(), inPage.x(), region.height(), expectedLength));
    QCOMPARE(stored.size(), rows.size());
    QVERIFY(imageRowsEqual(stored, 0, rows, 0, rows.height()));
}

// A region over the whole screen leaves no pixel for the window: it must vanish while sampling,
// not cover the region (Qt takes an empty mask for none), and come back when sampling stops.
void TestLongCaptureX11::wholeScreenRegionLeavesTheScreenVisible()
{
    // Green under the panel, which sits inside the region's top-right corner.
    FixtureWindow fixture({QStringLiteral("--title"), QStringLiteral("green"), QStringLiteral("--color"),
                           QStringLiteral("00ff00"), QStringLiteral("--geometry"), QStringLiteral("700x900+1200+40")});
    QVERIFY(fixture.id() != 0);
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(QTest::qWaitFor([&] { return clientRect(fixture.id()).width() == 700; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return grabScreenImage(screen).pixelColor(clientRect(fixture.id()).center()) == QColor(0, 255, 0); }, 20000));

    int cancels = 0;
    QPointer<LongCaptureSession> session = new LongCaptureSession(
        captureDesktop({screen}), screen, QRect(QPoint(0, 0), screen->geometry().size()), [](QImage const&) {},
        [&cancels] { ++cancels; });
    QVERIFY(QTest::qWaitForWindowExposed(session.data()));
    const QPoint underPanel = session->panel()->geometry().center();
    QVERIFY(clientRect(fixture.id()).contains(underPanel));
    auto greenUnderPanel = [&] { return grabScreenImage(screen).pixelColor(underPanel) == QColor(0, 255, 0); };
    QVERIFY(QTest::qWaitFor([&] { return !greenUnderPanel(); }, 3000));
    session->startCapture();
    QVERIFY(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 3000));
    QVERIFY(QTest::qWaitFor(greenUnderPanel, 3000));
    QCOMPARE(session->stitch().length, screen->geometry().height());
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return !(session->phase() == LongCapturePhase::Running); }, 3000));
    QVERIFY(QTest::qWaitFor([&] { return !greenUnderPanel(); }, 3000));
    runXdotool({"key", "Escape"});
    QVERIFY(QTest::qWaitFor([&] { return session.isNull(); }, 3000));
    QCOMPARE(cancels, 1);
}

// The window repaints its exposed region more slowly than the first frame's delay: the first
// frame is taken only once the region stops changing, not half painted.
void TestLongCaptureX11::firstFrameWaitsForASlowRepaint()
{
    BandPaintedPage page(20);
    QVERIFY(page.fixture->id() != 0);
    QVERIFY(QTest::qWaitFor([&] { return page.shown(); }, 5000));
    SessionOnScreen capture(page.area);
    QVERIFY(QTest::qWaitForWindowExposed(capture.session.data()));
    capture.session->startCapture();
    QVERIFY(QTest::qWaitFor([&] { return (capture.session->phase() == LongCapturePhase::Running); }, 5000));
    QCOMPARE(capture.session->stitch().length, 500);
    QVERIFY(imageRowsEqual(capture.session->stitch().resultImage(), 0, page.expected(page.area, 500), 0, 500));
}

// Ten wheel notches over a page that repaints in bands: frames grabbed part-way through a repaint
// (new rows on top, old rows below) are never stitched in, so the result is the page itself.
void TestLongCaptureX11::stitchesABandPaintedPage()
{
    BandPaintedPage page(8);
    QVERIFY(page.fixture->id() != 0);
    QVERIFY(QTest::qWaitFor([&] { return page.shown(); }, 5000));
    // The whole 600 x 500 page: at 500 rows the fine pass samples every other row, and the page's
    // glyphs sit on a 2-pixel grid.
    const QRect region = page.area;
    SessionOnScreen capture(region);
    LongCaptureSession* session = capture.session.data();
    QVERIFY(QTest::qWaitForWindowExposed(session));
    session->startCapture();
    QVERIFY(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 5000));
    x11test::moveTo(region.center());
    scrollNotchByNotch(page.fixture->id(), session, 10, session->stitch().length, 5000);
    if (QTest::currentTestFailed())
        return;
    session->finishCapture();
    const int expectedLength = region.height() + 10 * kStep;
    QCOMPARE(capture.finished.height(), expectedLength);
    QVERIFY(imageRowsEqual(capture.finished.convertToFormat(QImage::Format_RGB32), 0, page.expected(region, expectedLength), 0, expectedLength));
}

// A region that leaves the panel no room (1800 x 800 on 1920 x 1080): its buttons stay beside the
// region, a click into the page below (which takes the focus from us) leaves the keys working,
// and the tray icon stays clickable over the dimmed screen.
void TestLongCaptureX11::largeRegionKeepsTheUserInControl()
{
    TrayHost tray;
    QVERIFY(tray.isRunning());
    FixtureWindow fixture({QStringLiteral("--title"), QStringLiteral("big page"), QStringLiteral("--geometry"),
                           QStringLiteral("1840x900+40+100"), QStringLiteral("--scroll-page"), point(kPageLength)});
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == QSize(1840, 900); }, 5000));

    QTemporaryDir folder;
    useSettingsDirectory(folder.path());
    KaveloApplication app(folder.path());
    QVERIFY(app.trayIcon.isVisible());
    QRect trayIcon;
    QVERIFY(QTest::qWaitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
                trayIcon = x11test::windowGeometry(widget->winId());
        }
        return trayIcon.width() > 8 && trayIcon.width() == trayIcon.height();
    }, 5000));
    for (QAction* action : app.trayMenu.actions()) {
        if (action->text() == QStringLiteral("长截图…"))
            action->trigger();
    }
    QVERIFY(QTest::qWaitFor([&] { return dynamic_cast<SelectionOverlay*>(app.currentCaptureWindow.data()); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(app.currentCaptureWindow.data()));
    const QRect region(60, 140, 1800, 800);
    runXdotool({"mousemove", point(region.left()), point(region.top()), "mousedown", "1", "mousemove",
                point(region.center().x()), point(region.center().y()), "mousemove", point(region.right()),
                point(region.bottom()), "mouseup", "1"});
    LongCaptureSession* session = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (session = dynamic_cast<LongCaptureSession*>(app.currentCaptureWindow.data())); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(session));
    QCOMPARE(session->selection(), region);

    runXdotool({"key", "space"});
    QVERIFY2(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 5000), qPrintable(QStringLiteral("%1 %2").arg((session->phase() == LongCapturePhase::Starting)).arg(session->statusText())));
    QVERIFY(session->panel()->isVisible());
    QVERIFY(!session->panel()->geometry().intersects(region));

    // The tray icon answers a click over the dimmed screen.
    QSignalSpy trayClicks(&app.trayIcon, &QSystemTrayIcon::activated);
    x11test::moveTo(trayIcon.center());
    runXdotool({"click", "1"});
    QVERIFY(QTest::qWaitFor([&] { return trayClicks.count() > 0; }, 3000));

    // A click into the page gives it the focus; the keys still reach the capture.
    x11test::moveTo(region.center());
    runXdotool({"click", "1"});
    QVERIFY(QTest::qWaitFor([&] { return runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).toULongLong() == fixture.id(); }, 3000));
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return !(session->phase() == LongCapturePhase::Running); }, 3000));
    QCOMPARE(session->statusText(), QStringLiteral("已停止，可继续调整选区"));
    // Started again, then finished from the keyboard after another click into the page.
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 5000));
    runXdotool({"click", "1"});
    QVERIFY(QTest::qWaitFor([&] { return runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).toULongLong() == fixture.id(); }, 3000));
    runXdotool({"key", "Return"});
    QVERIFY(QTest::qWaitFor([&] { return !app.captureBusy; }, 3000));
    const QList<LongResultWindow*> results = topLevelWindowsOf<LongResultWindow>();
    QCOMPARE(results.size(), 1);
    delete results.first();
}

// Pages that real programs show: fixed bars at the top and bottom of the region, an element that
// changes by itself all the time, and a program that sleeps 80 ms between the bands of a repaint.
// The capture is the page: the bars once, the moving element in one of its states.
void TestLongCaptureX11::capturesPagesThatLiveOnTheirOwn_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("header");
    QTest::addColumn<int>("footer");
    QTest::addColumn<int>("movingRow");
    QTest::newRow("moving element") << QStringList {"--moving-element", "150"} << 0 << 0 << 150;
    QTest::newRow("slow painter") << QStringList {"--band-rows", "32", "--band-delay", "80"} << 0 << 0 << -1;
    QTest::newRow("fixed header and footer") << QStringList {"--fixed-header", "40", "--fixed-footer", "24"} << 40 << 24 << -1;
    QTest::newRow("fixed header") << QStringList {"--fixed-header", "40"} << 40 << 0 << -1;
    QTest::newRow("fixed footer") << QStringList {"--fixed-footer", "24"} << 0 << 24 << -1;
}

void TestLongCaptureX11::capturesPagesThatLiveOnTheirOwn()
{
    QFETCH(QStringList, options);
    QFETCH(int, header);
    QFETCH(int, footer);
    QFETCH(int, movingRow);
    const QSize size(480, 420);
    FixtureWindow fixture(QStringList {"--title", "living page", "--geometry",
                                       QStringLiteral("%1x%2+300+120").arg(size.width()).arg(size.height()),
                                       "--scroll-page", point(kPageLength), "--scroll-step", point(kStep)}
                          + options);
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == size; }, 5000));
    // The whole height of the window, bars included, and most of its width.
    const QRect region(page.x() + 40, page.y(), 400, size.height());
    const int viewport = size.height() - header - footer;
    auto onScreen = [&] {
        const QImage shown = grabScreenRegion(QGuiApplication::primaryScreen(), region).convertToFormat(QImage::Format_RGB32);
        // The rows above the moving element.
        return !shown.isNull() && imageRowsEqual(shown, header, pageImage(size.width()).copy(40, 0, 400, 100), 0, 100);
    };
    QVERIFY(QTest::qWaitFor(onScreen, 10000));

    DrivenCapture capture;
    QVERIFY(capture.open(region));
    QVERIFY(capture.start());
    LongCaptureSession* session = capture.session.data();
    QCOMPARE(session->stitch().length, region.height());
    constexpr int kNotches = 5;
    x11test::moveTo(region.center());
    scrollNotchByNotch(fixture.id(), session, kNotches, region.height(), 8000);
    if (QTest::currentTestFailed())
        return;
    const QString status = session->statusText();
    const QImage stored = capture.finish();
    QVERIFY2(!stored.isNull(), qPrintable(status));

    // Header, the page's rows, footer; columns 40..439 of the window.
    const int pageRows = viewport + kNotches * kStep;
    QImage expected(400, header + pageRows + footer, QImage::Format_RGB32);
    copyImageRows(expected, header, pageImage(size.width()).copy(40, 0, 400, pageRows), 0, pageRows);
    if (header > 0)
        copyImageRows(expected, 0, rowsOf(scrollpage::makeBar(size.width(), header, scrollpage::kHeaderSeed), size.width(), 0, header).copy(40, 0, 400, header), 0, header);
    if (footer > 0)
        copyImageRows(expected, header + pageRows, rowsOf(scrollpage::makeBar(size.width(), footer, scrollpage::kFooterSeed), size.width(), 0, footer).copy(40, 0, 400, footer), 0, footer);
    QVERIFY2(stored.size() == expected.size(), qPrintable(QStringLiteral("%1x%2 instead of %3x%4 (%5)")
                                                               .arg(stored.width()).arg(stored.height())
                                                               .arg(expected.width()).arg(expected.height()).arg(status)));
    // The element shows its states; everything around it is the page.
    if (movingRow >= 0)
        QVERIFY(takeElementStates(expected, stored, {header + movingRow}, size.width() / 2 - scrollpage::kMovingElementSize / 2 - 40));
    const int firstWrong = firstDifferingRow(stored, expected);
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 differs").arg(firstWrong)));
}

// A program that repaints what our window uncovers late shows the server's blank background
// first, or paints the uncovered part out of order (its last rows first, then nothing for a
// while): the first frame waits for the page the region showed before Start.
void TestLongCaptureX11::firstFrameIsNeverAPageNotYetPainted_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("blank for 150 ms") << QStringList {"--expose-delay", "150"};
    QTest::newRow("only the last rows for 1.5 s") << QStringList {"--expose-bottom-first", "12", "--expose-delay", "1500"};
}

void TestLongCaptureX11::firstFrameIsNeverAPageNotYetPainted()
{
    QFETCH(QStringList, options);
    FixtureWindow fixture(QStringList {"--title", "late painter", "--geometry", "480x420+300+120", "--scroll-page",
                                       point(kPageLength), "--color", "ffffff"}
                          + options);
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == QSize(480, 420); }, 5000));
    // Down to the window's last row.
    const QRect region(page.x() + 40, page.y() + 20, 400, 400);
    const QImage expected = pageImage(480).copy(40, 20, 400, 400);
    QVERIFY(QTest::qWaitFor([&] {
        return grabScreenRegion(QGuiApplication::primaryScreen(), region).convertToFormat(QImage::Format_RGB32) == expected;
    }, 10000));
    // Opened straight on the region: the program has repainted everything before our window
    // uncovers the region, so what it shows then is its answer to that uncovering alone.
    SessionOnScreen capture(region);
    QVERIFY(QTest::qWaitForWindowExposed(capture.session.data()));
    capture.session->startCapture();
    QVERIFY(QTest::qWaitFor([&] { return capture.session->phase() == LongCapturePhase::Running; }, 10000));
    const int firstWrong = firstDifferingRow(capture.session->stitch().resultImage().convertToFormat(QImage::Format_RGB32), expected);
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 differs").arg(firstWrong)));
}

// A wheel notch right after Start, before the first frame is in, over the region or over the page
// beside it (without a compositor our window leaves the screen around the region live): the page
// moves only after that frame, so the result begins with the rows the region showed at Start, and
// the notch is stitched like any other.
void TestLongCaptureX11::notchRightAfterStartComesAfterTheFirstFrame_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("over the region") << QPoint(240, 210);
    QTest::newRow("over the page beside the region") << QPoint(20, 210);
}

void TestLongCaptureX11::notchRightAfterStartComesAfterTheFirstFrame()
{
    QFETCH(QPoint, pointer);
    FixtureWindow fixture({"--title", "quick notch", "--geometry", "480x420+300+120", "--scroll-page",
                           point(kPageLength), "--scroll-step", point(kStep)});
    QVERIFY(fixture.id() != 0);
    const QRect region = pageRegionOnScreen(fixture.id());
    QVERIFY(!region.isEmpty());
    DrivenCapture capture;
    QVERIFY(capture.open(region));
    x11test::moveTo(region.topLeft() - kRegionInPage.topLeft() + pointer);
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return capture.session->phase() != LongCapturePhase::Adjusting; }, 5000));
    // The first frame takes two grabs at least: it cannot be in yet.
    QCOMPARE(capture.session->phase(), LongCapturePhase::Starting);
    runXdotool({"click", "5"});
    QVERIFY(QTest::qWaitFor([&] { return scrollOffset(fixture.id()) == kStep; }, 5000));
    // A wrong start may never reach the length; the comparison below says what went wrong.
    static_cast<void>(QTest::qWaitFor([&] { return capture.session->stitch().length >= 380 + kStep; }, 8000));
    const QString status = capture.session->statusText();
    const QImage stored = capture.finish();
    const QImage expected = pageImage(480).copy(40, 20, 400, 380 + kStep);
    QVERIFY2(stored.size() == expected.size(), qPrintable(QStringLiteral("%1 rows (%2)").arg(stored.height()).arg(status)));
    const int firstWrong = firstDifferingRow(stored, expected);
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 differs").arg(firstWrong)));
}

// While the first frame is awaited the pointer is held everywhere but on the panel: its stop
// button still answers a click.
void TestLongCaptureX11::panelAnswersBeforeTheFirstFrame()
{
    FixtureWindow fixture({"--title", "slow to repaint", "--geometry", "480x420+300+120", "--scroll-page",
                           point(kPageLength), "--expose-delay", "3000", "--color", "ffffff"});
    QVERIFY(fixture.id() != 0);
    const QRect region = pageRegionOnScreen(fixture.id());
    QVERIFY(!region.isEmpty());
    SessionOnScreen capture(region);
    LongCaptureSession* session = capture.session.data();
    QVERIFY(QTest::qWaitForWindowExposed(session));
    session->startCapture();
    QPushButton* stop = session->panel()->startStopButton();
    QVERIFY(stop->isVisible());
    x11test::moveTo(stop->mapToGlobal(stop->rect().center()));
    runXdotool({"click", "1"});
    QVERIFY(QTest::qWaitFor([&] { return session->phase() == LongCapturePhase::Adjusting; }, 2500));
    QCOMPARE(session->statusText(), QStringLiteral("已停止"));
}

// A page with an element that changes by itself on every screen (two, 700 rows apart, in a
// 900-row region): the capture starts at once from the screen shown at Start, even when the user
// scrolls before the first frame. The result is the page, or, where the frames cannot be
// stitched, that first screen alone; never a screen from further down.
void TestLongCaptureX11::severalMovingAreasKeepTheStartScreen()
{
    const QSize size(480, 900);
    const QList<int> elements {100, 800};
    FixtureWindow fixture({"--title", "spinners", "--geometry", QStringLiteral("%1x%2+300+60").arg(size.width()).arg(size.height()),
                           "--scroll-page", point(kPageLength), "--scroll-step", point(kStep), "--moving-element",
                           QStringLiteral("%1,%2").arg(elements[0]).arg(elements[1])});
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == size; }, 5000));
    const QRect region(page.x() + 40, page.y(), 400, size.height());
    QVERIFY(QTest::qWaitFor([&] {
        const QImage shown = grabScreenRegion(QGuiApplication::primaryScreen(), region).convertToFormat(QImage::Format_RGB32);
        return !shown.isNull() && imageRowsEqual(shown, 0, pageImage(size.width()).copy(40, 0, 400, 100), 0, 100);
    }, 10000));

    DrivenCapture capture;
    QVERIFY(capture.open(region));
    LongCaptureSession* session = capture.session.data();
    x11test::moveTo(region.center());
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return session->phase() != LongCapturePhase::Adjusting; }, 5000));
    constexpr int kNotches = 5;
    scrollNotchByNotch(fixture.id(), session, kNotches, region.height(), 3000);
    if (QTest::currentTestFailed())
        return;
    const QString status = session->statusText();
    const QImage stored = capture.finish();
    QVERIFY2(stored.width() == 400 && (stored.height() == region.height() + kNotches * kStep || stored.height() == region.height()),
             qPrintable(QStringLiteral("%1x%2 (%3)").arg(stored.width()).arg(stored.height()).arg(status)));
    QImage expected = pageImage(size.width()).copy(40, 0, 400, stored.height());
    QVERIFY(takeElementStates(expected, stored, elements, size.width() / 2 - scrollpage::kMovingElementSize / 2 - 40));
    const int firstWrong = firstDifferingRow(stored, expected);
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 differs (%2 rows, %3)").arg(firstWrong).arg(stored.height()).arg(status)));
}

// While capturing, only the capture's own keys are taken: another key reaches the page that has
// the focus, and a global shortcut still fires; Space still stops the capture.
void TestLongCaptureX11::keysReachThePageWhileCapturing()
{
    FixtureWindow fixture({"--title", "keyed page", "--geometry", "480x420+300+120", "--scroll-page",
                           point(kPageLength), "--key-scroll"});
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == QSize(480, 420); }, 5000));
    DrivenCapture capture;
    QVERIFY(capture.open(QRect(page.x() + 40, page.y() + 20, 400, 380)));
    int shortcutPresses = 0;
    QVERIFY(KvMacHotkey::registerHotkey(9001, Qt::Key_K, unsigned(Qt::ControlModifier | Qt::ShiftModifier),
                                         [&shortcutPresses] { ++shortcutPresses; }, nullptr));
    const auto unregister = qScopeGuard([] { KvMacHotkey::unregisterHotkey(9001); });
    QVERIFY(capture.start());
    // A click into the page gives it the focus.
    x11test::moveTo(page.center());
    runXdotool({"click", "1"});
    QVERIFY(QTest::qWaitFor([&] { return runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).toULongLong() == fixture.id(); }, 3000));
    runXdotool({"key", "Down"});
    QVERIFY(QTest::qWaitFor([&] { return scrollOffset(fixture.id()) == kStep; }, 3000));
    runXdotool({"key", "ctrl+shift+k"});
    QVERIFY(QTest::qWaitFor([&] { return shortcutPresses == 1; }, 3000));
    // Space is the capture's: it stops, and the page never sees it (the fixture scrolls on any key
    // it gets, the shortcut's modifiers too).
    const int offset = scrollOffset(fixture.id());
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return capture.session->phase() == LongCapturePhase::Adjusting; }, 3000));
    QTest::qWait(200);
    QCOMPARE(scrollOffset(fixture.id()), offset);
    runXdotool({"key", "Escape"});
    QVERIFY(QTest::qWaitFor([&] { return !capture.app->captureBusy; }, 3000));
}

// xterm (from Debian) running less on a log whose lines differ only in their number: the region
// of 650 x 420, a dozen wheel notches (xterm turns each into five lines for less), Return. The
// result is the log as the terminal shows it, with as many rows as less scrolled through.
void TestLongCaptureX11::capturesALogInATerminal()
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("long.log"));
    QVERIFY(writeLines(log, 400, [](int line) {
        return QStringLiteral("line %1 of the long file: the quick brown fox jumps over the lazy dog").arg(line, 4, 10, QLatin1Char('0'));
    }));
    LessInTerminal terminal(log);
    QVERIFY2(terminal.fits(), qPrintable(QStringLiteral("client %1x%2").arg(terminal.client.width()).arg(terminal.client.height())));
    const quint64 window = terminal.window;
    const int lineRows = terminal.lineRows;
    const QRect region = terminal.region();
    auto shown = [&] { return terminal.shown(); };
    QVERIFY(terminal.drawn());

    DrivenCapture capture;
    QVERIFY(capture.startOn(region));
    LongCaptureSession* session = capture.session.data();
    constexpr int kNotches = 12;
    for (int notch = 1; notch <= kNotches; ++notch) {
        const int length = session->stitch().length;
        runXdotool({"click", "5"});
        // Every third notch comes right behind the one before, as a quick flick of the wheel does.
        if (notch % 3 == 0)
            continue;
        // A capture that appends nothing never grows; the comparison below says what went wrong.
        static_cast<void>(QTest::qWaitFor([&] { return session->stitch().length > length; }, 4000));
    }
    // The view stops where less stopped: the last frame the capture stitched shows it.
    QImage last;
    QVERIFY2(QTest::qWaitFor([&] {
        const QImage now = shown();
        const bool settled = now == last && imageRowsEqual(session->stitch().resultImage().convertToFormat(QImage::Format_RGB32),
                                                           session->stitch().length - region.height(), now, 0, region.height());
        last = now;
        return settled;
    }, 8000), qPrintable(QStringLiteral("the last view is not stitched: %1 rows, %2").arg(session->stitch().length).arg(session->statusText())));
    const QString status = session->statusText();
    const QImage stored = capture.finish();
    QVERIFY2(!stored.isNull(), qPrintable(status));

    // The log as the terminal shows it: less shows line t at the top after "tg", so the region's
    // views from lines 1, 21, 41... put together are the page under the region.
    // xterm ignores sent keys: the keys go to it as typed, once it has the focus. Each view
    // differs from the one before; it counts once two grabs in a row show it.
    QVERIFY(runXdotool({"windowactivate", "--sync", QString::number(window)}));
    QImage previous = last;
    auto viewFrom = [&](int topLine) {
        runXdotool({"type", QStringLiteral("%1g").arg(topLine)});
        QImage view;
        static_cast<void>(QTest::qWaitFor([&] {
            const QImage now = shown();
            const bool settled = now == view && now != previous;
            view = now;
            return settled;
        }, 5000));
        previous = view;
        return view;
    };
    constexpr int kViewLines = 20;
    const int scrolledRows = stored.height() - region.height();
    QVERIFY2(scrolledRows % lineRows == 0 && scrolledRows >= 3 * lineRows * kNotches,
             qPrintable(QStringLiteral("%1 rows scrolled (%2)").arg(scrolledRows).arg(status)));
    QImage expected(region.width(), region.height() + scrolledRows, QImage::Format_RGB32);
    for (int line = 1; (line - 1) * lineRows < expected.height(); line += kViewLines) {
        const int top = (line - 1) * lineRows;
        copyImageRows(expected, top, viewFrom(line), 0, std::min(region.height(), expected.height() - top));
    }
    // The capture ended on the view less scrolled to: as many rows as it stitched.
    QVERIFY(imageRowsEqual(expected, scrolledRows, last, 0, region.height()));
    int firstWrong = -1;
    for (int y = 0; y < expected.height() && firstWrong < 0; ++y) {
        if (!imageRowsEqual(stored, y, expected, y, 1))
            firstWrong = y;
    }
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 (line %2) differs").arg(firstWrong).arg(firstWrong / lineRows + 1)));
}

// less on a file whose lines all look alike in the region (equal lines, or numbered lines in a
// region that leaves the numbers out): the region scrolls without any change to see, and the
// status says so instead of waiting for a scroll that already came.
void TestLongCaptureX11::linesThatLookAlikeSayTheyScrolled_data()
{
    QTest::addColumn<bool>("numbered");
    QTest::newRow("equal lines") << false;
    QTest::newRow("numbers left out of the region") << true;
}

void TestLongCaptureX11::linesThatLookAlikeSayTheyScrolled()
{
    QFETCH(bool, numbered);
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("alike.log"));
    QVERIFY(writeLines(file, 400, [numbered](int line) {
        return QStringLiteral("line %1 of the long file: the quick brown fox jumps over the lazy dog")
            .arg(numbered ? line : 1, 4, 10, QLatin1Char('0'));
    }));
    LessInTerminal terminal(file);
    QVERIFY(terminal.fits());
    QVERIFY(terminal.drawn());
    // From the twelfth character on, 50 characters wide: "line 0001 " stays outside.
    const int characterWidth = (terminal.client.width() - 4) / 120;
    const QRect region = numbered ? QRect(terminal.client.x() + 2 + 12 * characterWidth, terminal.region().y(), 50 * characterWidth, 420)
                                  : terminal.region();
    DrivenCapture capture;
    QVERIFY(capture.open(region));
    QVERIFY(capture.start());
    LongCaptureSession* session = capture.session.data();
    QCOMPARE(session->statusText(), QStringLiteral("等待滚动…"));
    x11test::moveTo(region.center());
    for (int notch = 0; notch < 6; ++notch)
        runXdotool({"click", "5"});
    QVERIFY2(QTest::qWaitFor([&] {
        return session->statusText() == QStringLiteral("选区内容重复，无法分辨滚动了多少，请调整选区或滚到内容不同处");
    }, 8000), qPrintable(session->statusText()));
    QCOMPARE(session->statusLevel(), -1);
    QCOMPARE(session->stitch().length, region.height());
}

// A click on another window right after Space, while the first frame is awaited (the page takes
// a second to repaint what our window uncovered), reaches that window once the first frame is in,
// or when the capture is cancelled before.
void TestLongCaptureX11::clickRightAfterStartReachesItsWindow_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("first frame comes") << false;
    QTest::newRow("cancelled before the first frame") << true;
}

void TestLongCaptureX11::clickRightAfterStartReachesItsWindow()
{
    QFETCH(bool, cancel);
    FixtureWindow page({"--title", "late page", "--geometry", "480x420+300+120", "--scroll-page", point(kPageLength),
                        "--expose-delay", "1000", "--color", "ffffff"});
    QVERIFY(page.id() != 0);
    FixtureWindow other({"--title", "other window", "--geometry", "200x150+1300+700", "--color", "3060c0", "--count-clicks"});
    QVERIFY(other.id() != 0);
    QRect otherArea;
    QVERIFY(QTest::qWaitFor([&] { return (otherArea = clientRect(other.id())).width() == 200; }, 5000));
    const QRect region = pageRegionOnScreen(page.id());
    QVERIFY(!region.isEmpty());
    DrivenCapture capture;
    QVERIFY(capture.open(region));
    QVERIFY(!capture.session->panel()->geometry().intersects(otherArea));
    auto clicks = [&] { return fixtureNumber(other.id(), QStringLiteral("KAVELO_CLICKS")); };
    QCOMPARE(clicks(), 0);
    x11test::moveTo(otherArea.center());
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] { return capture.session->phase() != LongCapturePhase::Adjusting; }, 5000));
    // The page is blank for a second after Space: the first frame cannot be in yet.
    QCOMPARE(capture.session->phase(), LongCapturePhase::Starting);
    runXdotool({"click", "1"});
    if (cancel) {
        runXdotool({"key", "Escape"});
        QVERIFY(QTest::qWaitFor([&] { return !capture.app->captureBusy; }, 5000));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return capture.session->phase() == LongCapturePhase::Running; }, 10000));
    }
    QVERIFY2(QTest::qWaitFor([&] { return clicks() == 1; }, 5000), qPrintable(capture.session ? capture.session->statusText() : QString()));
    // Once.
    QTest::qWait(300);
    QCOMPARE(clicks(), 1);
}

// A page whose program redraws all of it whenever a spinner on it steps (as a browser does): the
// server reports drawing everywhere all the time. Return still ends the capture with a result.
void TestLongCaptureX11::returnEndsACaptureThatNeverSettles()
{
    FixtureWindow fixture({"--title", "repainting page", "--geometry", "480x420+300+120", "--scroll-page", point(kPageLength),
                           "--moving-element", "150", "--element-redraws-page"});
    QVERIFY(fixture.id() != 0);
    QRect page;
    QVERIFY(QTest::qWaitFor([&] { return (page = clientRect(fixture.id())).size() == QSize(480, 420); }, 5000));
    const QRect region = kRegionInPage.translated(page.topLeft());
    QVERIFY(QTest::qWaitFor([&] {
        const QImage shown = grabScreenRegion(QGuiApplication::primaryScreen(), region).convertToFormat(QImage::Format_RGB32);
        return !shown.isNull() && imageRowsEqual(shown, 0, pageImage(480).copy(40, 20, 400, 100), 0, 100);
    }, 10000));
    DrivenCapture capture;
    QVERIFY(capture.open(region));
    runXdotool({"key", "space"});
    QVERIFY(QTest::qWaitFor([&] {
        return capture.session->statusText() == QStringLiteral("画面一直在变化，等它静止后再拼接…");
    }, 5000));
    const QImage stored = capture.finish();
    QCOMPARE(stored.size(), region.size());
    QVERIFY(imageRowsEqual(stored, 0, pageImage(480).copy(40, 20, 400, 100), 0, 100));
}

// A page that scrolls smoothly, as browsers do: a notch of 120 rows is an animation of 150 ms, and
// the wheel turns a notch every 150 ms, so the page never stands still until the turn ends. The
// result is the page from the view at Start to the view where it stopped, every row once.
void TestLongCaptureX11::stitchesAPageThatScrollsSmoothly()
{
    constexpr int kSmoothStep = 120;
    constexpr int kNotches = 12;
    FixtureWindow fixture({"--title", "smooth page", "--geometry", "480x420+300+120", "--scroll-page",
                           point(kPageLength), "--scroll-step", point(kSmoothStep), "--smooth-scroll", "150"});
    QVERIFY(fixture.id() != 0);
    const QRect region = pageRegionOnScreen(fixture.id());
    QVERIFY(!region.isEmpty());
    DrivenCapture capture;
    QVERIFY(capture.startOn(region));
    LongCaptureSession* session = capture.session.data();
    // The turn takes about two seconds: the capture samples all along.
    QProcess wheel;
    wheel.start(QStringLiteral("xdotool"), {"click", "--repeat", point(kNotches), "--delay", "150", "5"});
    QVERIFY(QTest::qWaitFor([&] { return wheel.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(wheel.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return scrollOffset(fixture.id()) == kNotches * kSmoothStep; }, 10000));
    const int length = region.height() + kNotches * kSmoothStep;
    // Rows grabbed while the page moved count once a frame at rest shows them ("waiting for
    // scrolling" again). A wrong or refused stitch may never get there: the comparison below says
    // what went wrong.
    static_cast<void>(QTest::qWaitFor([&] {
        return session->stitch().length >= length && session->statusText() == QStringLiteral("等待滚动…");
    }, 5000));
    const QString status = session->statusText();
    const QImage stored = capture.finish();
    const QImage expected = pageImage(480).copy(kRegionInPage.x(), kRegionInPage.y(), region.width(), length);
    QVERIFY2(stored.size() == expected.size(),
             qPrintable(QStringLiteral("%1 rows of %2 (%3)").arg(stored.height()).arg(length).arg(status)));
    const int firstWrong = firstDifferingRow(stored, expected);
    QVERIFY2(firstWrong < 0, qPrintable(QStringLiteral("row %1 differs").arg(firstWrong)));
}

int main(int argc, char* argv[])
{
    QTemporaryDir dataDirectory;
    if (!dataDirectory.isValid())
        return 2;
    useSettingsDirectory(dataDirectory.path());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelo"));
    QApplication::setOrganizationName(QStringLiteral("kavelo"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TestLongCaptureX11 test(dataDirectory.path());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_capture_x11.moc"
