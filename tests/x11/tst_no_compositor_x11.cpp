// Our translucent windows seen from outside, on a root window of one known colour under openbox:
// without a compositing manager every pixel they do not draw shows what lies below them (X11 has
// no per-pixel alpha there, so anything else would be black), and with xcompmgr they look as they
// always did: shadows, the dimmed area and translucent cards. The floating toolbar of the real
// program follows a compositor that starts and stops while it is shown; the recording window,
// opaque when opened without one, stays cut to its outline when one starts.
#include "annotate/color_picker.h"
#include "app/kv_toast.h"
#include "capture/desktop_snapshot.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/screen_recording_window.h"
#include "scroll/long_capture_session.h"
#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <memory>

namespace {

const QColor kWallpaper(0x3a, 0x6e, 0xa5);
const QColor kFixtureColour(0x20, 0xa0, 0x50);
const QRect kFixture(200, 150, 600, 400);
const QRect kRegion(300, 250, 301, 201);

xcb_connection_t* qtConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_screen_t* firstScreen()
{
    return xcb_setup_roots_iterator(xcb_get_setup(qtConnection())).data;
}

xcb_atom_t atom(char const* name)
{
    xcb_connection_t* c = qtConnection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    free(reply);
    return value;
}

// The root window in one colour, also for xcompmgr, which paints the pixmap named by
// _XROOTPMAP_ID (and grey without one). The pixmap lives as long as this process's connection.
void setWallpaper(QColor colour)
{
    xcb_connection_t* c = qtConnection();
    xcb_screen_t* screen = firstScreen();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 8, 8);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t foreground = colour.rgb() & 0xffffff;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t all {0, 0, 8, 8};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom("_XROOTPMAP_ID"), XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_flush(c);
}

bool compositorRunning()
{
    xcb_connection_t* c = qtConnection();
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom("_NET_WM_CM_S0")), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    free(reply);
    return owned;
}

QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage wallpaperScreen()
{
    QImage image(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
    image.fill(kWallpaper);
    return image;
}

QColor colourAt(QImage const& image, QPoint point)
{
    return QColor::fromRgb(image.pixel(point));
}

// Pixels of the screen, outside what the windows may draw, that are not what lies below them.
struct Strays {
    int count = 0;
    QString first;
};

Strays straysOutside(QImage const& shot, QImage const& below, QRegion const& drawn)
{
    Strays strays;
    for (int y = 0; y < shot.height(); ++y) {
        const auto* seen = reinterpret_cast<QRgb const*>(shot.constScanLine(y));
        const auto* expected = reinterpret_cast<QRgb const*>(below.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            if ((seen[x] & 0xffffff) == (expected[x] & 0xffffff) || drawn.contains(QPoint(x, y)))
                continue;
            if (strays.count++ == 0)
                strays.first = QStringLiteral("(%1, %2) is %3, not %4")
                                   .arg(x).arg(y).arg(QColor(seen[x]).name(), QColor(expected[x]).name());
        }
    }
    return strays;
}

// Polls until no pixel outside `drawn` differs from `below`.
// Pixels in `area` that we changed to the black X11 shows for translucent pixels without a compositor.
int blackPixels(QImage const& shot, QImage const& below, QRegion const& area)
{
    int count = 0;
    for (QRect const& rect : area) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb pixel = shot.pixel(x, y);
                if (pixel != below.pixel(x, y) && std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) < 12)
                    ++count;
            }
        }
    }
    return count;
}

QString waitForNoStrays(QImage const& below, QRegion const& drawn, int timeoutMs = 5000)
{
    Strays strays;
    const bool settled = QTest::qWaitFor([&] {
        strays = straysOutside(grabScreen(), below, drawn);
        return strays.count == 0;
    }, timeoutMs);
    return settled ? QString() : QStringLiteral("%1 stray pixels, first %2").arg(strays.count).arg(strays.first);
}

// A shadow or a dimming: darker than what is below, but not black.
bool shadedOver(QColor seen, QColor below)
{
    return seen != below && seen.lightness() < below.lightness() && seen.lightness() > below.lightness() / 5;
}

QRect globalGeometry(QWidget const* child)
{
    return QRect(child->mapToGlobal(QPoint(0, 0)), child->size());
}

// A recording card's painted body, without its shadow margin.
QRect cardBody(QWidget const* card)
{
    return globalGeometry(card).adjusted(8, 8, -8, -8);
}

QList<QPoint> corners(QRect rect)
{
    return {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()};
}

// The real program's floating toolbar (the only visible window named "Kavelo" without a tray).
quint64 toolbarWindow()
{
    quint64 found = 0;
    static_cast<void>(QTest::qWaitFor([&found] {
        for (quint64 id : x11test::visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")})) {
            if (x11test::windowGeometry(id).width() > 100)
                found = id;
        }
        return found != 0;
    }, 10000));
    return found;
}

// The window's area on the root window (xdotool reports a managed window at its frame's origin).
QRect clientRect(quint64 window)
{
    const QString info = runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    auto value = [&info](QString const& label) {
        const QRegularExpressionMatch match = QRegularExpression(label + QStringLiteral(":\\s+(-?\\d+)")).match(info);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    return {value(QStringLiteral("Absolute upper-left X")), value(QStringLiteral("Absolute upper-left Y")),
            value(QStringLiteral("Width")), value(QStringLiteral("Height"))};
}

// The window manager's frame around a client (its title changes colour with the focus).
QRegion decorationOf(quint64 window)
{
    const QRect client = clientRect(window);
    const QString extents = runCommand(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_FRAME_EXTENTS")});
    const QStringList numbers = extents.mid(extents.indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
    if (numbers.size() != 4)
        return {};
    const QRect frame = client.adjusted(-numbers[0].trimmed().toInt(), -numbers[2].trimmed().toInt(),
                                        numbers[1].trimmed().toInt(), numbers[3].trimmed().toInt());
    return QRegion(frame) - QRegion(client);
}

// What the recording window may draw around `region`: the frame from `inside` px within its edge
// to `outside` px beyond, with its handles, and the cards: only their bodies without a compositor,
// their shadows too with one.
QRegion recordingWindowDrawing(ScreenRecordingWindow const* window, QRect region, int inside, int outside, bool compositing)
{
    QRegion drawn = QRegion(region.adjusted(-outside, -outside, outside, outside)) - QRegion(region.adjusted(inside, inside, -inside, -inside));
    for (QWidget const* card : {static_cast<QWidget const*>(window->controlPanel()), static_cast<QWidget const*>(window->annotationToolBar())}) {
        if (card->isVisible())
            drawn += compositing ? globalGeometry(card) : cardBody(card);
    }
    return drawn;
}

// Whether another client could take the pointer now: not while a window holds it grabbed.
bool pointerIsFree()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([c] { xcb_disconnect(c); });
    if (xcb_connection_has_error(c))
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_pointer_reply_t* reply = xcb_grab_pointer_reply(
        c, xcb_grab_pointer(c, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME), nullptr);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (free)
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    return free;
}

// The top-level window (the root's child) that takes the pointer once it is at `point`.
quint64 topLevelTakingThePointerAt(QPoint point)
{
    if (!x11test::moveTo(point))
        return 0;
    xcb_connection_t* c = qtConnection();
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, firstScreen()->root), nullptr);
    const quint64 child = reply ? reply->child : 0;
    std::free(reply);
    return child;
}

// The root's child that holds the window: the window itself, or its window manager's frame.
quint64 topLevelOf(quint64 window)
{
    xcb_connection_t* c = qtConnection();
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(window)), nullptr);
        if (!tree)
            return 0;
        const quint64 parent = tree->parent;
        const bool atRoot = parent == tree->root;
        std::free(tree);
        if (atRoot)
            return window;
        window = parent;
    }
    return 0;
}

int scrollOffset(quint64 window)
{
    const QString text = runCommand(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window),
                                                              QStringLiteral("KAVELO_SCROLL_OFFSET")});
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    return equals < 0 ? -1 : text.mid(equals + 1).trimmed().toInt();
}

}

class NoCompositorX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    Openbox openbox;
    Compositor compositor;

    void addCompositorRows()
    {
        QTest::addColumn<bool>("compositing");
        QTest::newRow("no compositor") << false;
        QTest::newRow("xcompmgr") << true;
    }

    // A window of one colour under the region, shown: the screen as it is then, and the window
    // manager's frame round the window. No window when it could not be shown.
    struct FixtureBelow {
        std::unique_ptr<FixtureWindow> window;
        QImage screen;
        QRegion decoration;
    };
    FixtureBelow showFixtureUnderTheRegion()
    {
        FixtureBelow fixture;
        auto window = std::make_unique<FixtureWindow>(QStringList {
            QStringLiteral("--geometry"), QStringLiteral("%1x%2+%3+%4").arg(kFixture.width()).arg(kFixture.height()).arg(kFixture.x()).arg(kFixture.y()),
            QStringLiteral("--color"), kFixtureColour.name().mid(1)});
        if (window->id() == 0 || !QTest::qWaitFor([] { return colourAt(grabScreen(), kRegion.center()) == kFixtureColour; }, 5000))
            return fixture;
        fixture.screen = grabScreen();
        fixture.decoration = decorationOf(window->id());
        if (!fixture.decoration.isEmpty())
            fixture.window = std::move(window);
        return fixture;
    }

    // The toolbar's card in global coordinates, and its window, once the card is on the screen.
    QRect shownToolbarCard(quint64 window)
    {
        const QRect card = x11test::windowGeometry(window).adjusted(16, 16, -16, -16);
        static_cast<void>(QTest::qWaitFor([&card] { return colourAt(grabScreen(), card.center()) != kWallpaper; }, 5000));
        return card;
    }

    // Without a compositor only the rounded card covers the screen; with one, its shadow shows.
    QString toolbarLooksRight(QRect card, bool compositing)
    {
        if (compositing) {
            const QPoint shadow(card.center().x(), card.bottom() + 8);
            if (!QTest::qWaitFor([&] { return shadedOver(colourAt(grabScreen(), shadow), kWallpaper); }, 5000))
                return QStringLiteral("no shadow under the card: %1").arg(colourAt(grabScreen(), shadow).name());
            return {};
        }
        QRegion drawn = QRegion(card);
        for (QPoint const& corner : corners(card))
            drawn -= QRegion(corner.x(), corner.y(), 1, 1);
        const QString problem = waitForNoStrays(wallpaperScreen(), drawn);
        if (!problem.isEmpty())
            return problem;
        const int black = blackPixels(grabScreen(), wallpaperScreen(), drawn);
        return black == 0 ? QString() : QStringLiteral("%1 black pixels on the card").arg(black);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        setWallpaper(kWallpaper);
        QVERIFY(openbox.start());
        QVERIFY(!compositorRunning());
    }

    void cleanup() { QVERIFY(compositor.stop()); }

    void toolbarAtStartShowsOnlyItsCard_data() { addCompositorRows(); }
    void toolbarAtStartShowsOnlyItsCard()
    {
        QFETCH(bool, compositing);
        if (compositing)
            QVERIFY(compositor.start());
        QTemporaryDir root;
        KaveloProcess program(KaveloProcess::makeDirs(root), {QStringLiteral("--show")});
        QVERIFY(program.start());
        const quint64 window = toolbarWindow();
        QVERIFY(window != 0);
        const QRect card = shownToolbarCard(window);
        const QString problem = toolbarLooksRight(card, compositing);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void toolbarFollowsTheCompositor()
    {
        QTemporaryDir root;
        KaveloProcess program(KaveloProcess::makeDirs(root), {QStringLiteral("--show")});
        QVERIFY(program.start());
        const quint64 window = toolbarWindow();
        QVERIFY(window != 0);
        const QRect card = shownToolbarCard(window);
        QString problem = toolbarLooksRight(card, false);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QVERIFY(compositor.start());
        problem = toolbarLooksRight(card, true);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after xcompmgr started: ") + problem));

        QVERIFY(compositor.stop());
        problem = toolbarLooksRight(card, false);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after xcompmgr stopped: ") + problem));
    }

    void toastShowsOnlyItsCard_data() { addCompositorRows(); }
    void toastShowsOnlyItsCard()
    {
        QFETCH(bool, compositing);
        if (compositing)
            QVERIFY(compositor.start());
        KvToast::show(QStringLiteral("截图已复制到剪贴板"), false, QRect());
        QPointer<KvToast> toast = KvToast::current();
        QVERIFY(toast);
        QVERIFY(QTest::qWaitForWindowExposed(toast));
        const QRect card = toast->frameGeometry();
        // Left of the text, inside the card.
        const QPoint inside(card.left() + 6, card.center().y());
        QTRY_VERIFY(colourAt(grabScreen(), inside) != kWallpaper);
        QVERIFY(colourAt(grabScreen(), inside) != QColor(Qt::black));
        QRegion drawn = QRegion(card);
        for (QPoint const& corner : corners(card))
            drawn -= QRegion(corner.x(), corner.y(), 1, 1);
        const QString problem = waitForNoStrays(wallpaperScreen(), drawn, 2000);
        const int black = blackPixels(grabScreen(), wallpaperScreen(), drawn);
        // Still the same toast, not a screen it has left.
        QVERIFY(toast && toast->isVisible());
        delete toast.data();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(black, 0);
    }

    void recordingWindowLeavesTheRegionAndItsSurroundingsVisible_data()
    {
        QTest::addColumn<bool>("compositing");
        QTest::addColumn<bool>("compositorLater");
        QTest::newRow("no compositor") << false << false;
        QTest::newRow("xcompmgr") << true << false;
        // Opened opaque without a compositor, the window stays cut to its outline when one starts.
        QTest::newRow("xcompmgr started while shown") << false << true;
    }
    void recordingWindowLeavesTheRegionAndItsSurroundingsVisible()
    {
        QFETCH(bool, compositing);
        QFETCH(bool, compositorLater);
        if (compositing)
            QVERIFY(compositor.start());
        const FixtureBelow fixture = showFixtureUnderTheRegion();
        QVERIFY(fixture.window);
        const QImage& below = fixture.screen;
        const QRegion& decoration = fixture.decoration;

        bool done = false;
        QPointer<ScreenRecordingWindow> window = new ScreenRecordingWindow(
            QGuiApplication::primaryScreen(), kRegion, dir.filePath(QStringLiteral("no-compositor.mp4")),
            [&done](bool, QString const&, QString const&, QRect const&) { done = true; });
        const auto closeAtEnd = qScopeGuard([&window] { delete window.data(); });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(colourAt(grabScreen(), cardBody(window->controlPanel()).center()) != colourAt(below, cardBody(window->controlPanel()).center()));

        auto drawnWhile = [&](int inside, int outside) {
            return recordingWindowDrawing(window, kRegion, inside, outside, compositing) + decoration;
        };
        QString problem = waitForNoStrays(below, drawnWhile(9, 9));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("adjusting: ") + problem));
        if (compositorLater) {
            QVERIFY(compositor.start());
            // xcompmgr draws a window only once it has been damaged after the redirection: until
            // the fixture repaints, a loaded machine shows the wallpaper in its place (over 10 s
            // once, on two cores shared with eight busy loops).
            QTRY_COMPARE_WITH_TIMEOUT(colourAt(grabScreen(), kRegion.center()), kFixtureColour, 30000);
            problem = waitForNoStrays(below, drawnWhile(9, 9));
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after xcompmgr started: ") + problem));
        }
        QCOMPARE(colourAt(grabScreen(), kRegion.center()), kFixtureColour);
        const QRect body = cardBody(window->controlPanel());
        if (compositing) {
            const QPoint shadow(body.center().x(), body.bottom() + 4);
            QVERIFY(shadedOver(colourAt(grabScreen(), shadow), colourAt(below, shadow)));
        } else {
            for (QPoint const& corner : corners(body))
                QCOMPARE(colourAt(grabScreen(), corner), colourAt(below, corner));
        }

        // The frame moves the region, and so does its inside: without a compositor an invisible
        // window takes the pointer there.
        auto dragFrom = [](QPoint from, int dx) {
            const QString y = QString::number(from.y());
            return runXdotool({QStringLiteral("mousemove"), QString::number(from.x()), y, QStringLiteral("mousedown"), QStringLiteral("1"),
                               QStringLiteral("mousemove"), QString::number(from.x() + dx / 2), y,
                               QStringLiteral("mousemove"), QString::number(from.x() + dx), y, QStringLiteral("mouseup"), QStringLiteral("1")});
        };
        for (QPoint const& from : {QPoint(kRegion.left() + 2, kRegion.center().y() + 40), kRegion.center()}) {
            QVERIFY(dragFrom(from, 30));
            QTRY_COMPARE(window->regionInWindow(), kRegion.translated(30, 0));
            QVERIFY(dragFrom(from + QPoint(30, 0), -30));
            QTRY_COMPARE(window->regionInWindow(), kRegion);
        }
        problem = waitForNoStrays(below, drawnWhile(9, 9));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after moving: ") + problem));
        const quint64 fixtureTopLevel = topLevelOf(fixture.window->id());
        QVERIFY(fixtureTopLevel != 0);
        QVERIFY(topLevelTakingThePointerAt(kRegion.center()) != fixtureTopLevel);

        window->startRecording();
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 5000);
        QTRY_VERIFY(window->annotationToolBar()->isVisible());
        // The running frame lies 2 to 9 px outside the region.
        const QPoint frame(kRegion.left() - 5, kRegion.center().y());
        QTRY_VERIFY(colourAt(grabScreen(), frame) != colourAt(below, frame));
        problem = waitForNoStrays(below, drawnWhile(0, 10));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("recording: ") + problem));
        QCOMPARE(colourAt(grabScreen(), kRegion.center()), kFixtureColour);
        // Clicks inside the region reach the window below while it is recorded.
        QTRY_COMPARE(topLevelTakingThePointerAt(kRegion.center()), fixtureTopLevel);

        // The annotation bar's colour picker: a rounded card of its own.
        window->annotationToolBar()->showRecordingColorPicker();
        QWidget const* picker = window->annotationToolBar()->colorPicker;
        QVERIFY(picker && picker->isVisible());
        const QRect pickerRect = globalGeometry(picker);
        QTRY_VERIFY(colourAt(grabScreen(), pickerRect.center()) != colourAt(below, pickerRect.center()));
        QRegion withPicker = drawnWhile(0, 10) + pickerRect;
        // Its antialiased border touches the corner pixels a little, which only a compositor shows.
        for (QPoint const& corner : corners(pickerRect))
            withPicker -= compositing ? QRegion() : QRegion(corner.x(), corner.y(), 1, 1);
        problem = waitForNoStrays(below, withPicker);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("colour picker: ") + problem));

        window->stopRecording(true);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }

    // openbox frames the recording window and gives its frame the window's shape, a moment late on
    // a busy machine; until then the frame's black shows wherever the window has just left the shape.
    // Dragging the region must not make the shape jump: here openbox is held from the moment the
    // drag ends until the screen is checked.
    void draggingTheRegionLeavesNothingBehindForALateWindowManager_data() { addCompositorRows(); }
    void draggingTheRegionLeavesNothingBehindForALateWindowManager()
    {
        QFETCH(bool, compositing);
        if (compositing)
            QVERIFY(compositor.start());
        const FixtureBelow fixture = showFixtureUnderTheRegion();
        QVERIFY(fixture.window);

        QPointer<ScreenRecordingWindow> window = new ScreenRecordingWindow(
            QGuiApplication::primaryScreen(), kRegion, dir.filePath(QStringLiteral("late-window-manager.mp4")),
            [](bool, QString const&, QString const&, QRect const&) {});
        const auto closeAtEnd = qScopeGuard([&window] { delete window.data(); });
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto drawnAround = [&](QRect region) {
            return recordingWindowDrawing(window, region, 9, 9, compositing) + fixture.decoration;
        };
        QString problem = waitForNoStrays(fixture.screen, drawnAround(kRegion));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("adjusting: ") + problem));

        // Held on the frame and moved in two jumps, each beyond the frame's few pixels: the window
        // keeps the pointer by its grab.
        const QPoint onFrame(kRegion.left() + 2, kRegion.center().y() + 40);
        const QString y = QString::number(onFrame.y());
        QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(onFrame.x()), y, QStringLiteral("mousedown"), QStringLiteral("1"),
                            QStringLiteral("mousemove"), QString::number(onFrame.x() + 20), y,
                            QStringLiteral("mousemove"), QString::number(onFrame.x() + 40), y}));
        const QRect moved = kRegion.translated(40, 0);
        QTRY_COMPARE(window->regionInWindow(), moved);
        problem = waitForNoStrays(fixture.screen, drawnAround(moved));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("dragging: ") + problem));

        QVERIFY(openbox.hold());
        const auto releaseAtEnd = qScopeGuard([this] { openbox.release(); });
        QVERIFY(runXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY(pointerIsFree());
        problem = waitForNoStrays(fixture.screen, drawnAround(moved), 3000);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("after the drag: ") + problem));
        QCOMPARE(window->regionInWindow(), moved);

        // Hidden while another capture runs, the window leaves the region's inside to the window
        // below, and takes it again when it comes back.
        QVERIFY(openbox.release());
        const quint64 fixtureTopLevel = topLevelOf(fixture.window->id());
        QVERIFY(fixtureTopLevel != 0);
        QTRY_VERIFY(topLevelTakingThePointerAt(moved.center()) != fixtureTopLevel);
        window->hide();
        QTRY_COMPARE(topLevelTakingThePointerAt(moved.center()), fixtureTopLevel);
        window->show();
        QTRY_VERIFY(topLevelTakingThePointerAt(moved.center()) != fixtureTopLevel);
    }

    void scrollingCaptureLeavesTheScreenAroundTheRegionLive_data() { addCompositorRows(); }
    void scrollingCaptureLeavesTheScreenAroundTheRegionLive()
    {
        QFETCH(bool, compositing);
        if (compositing)
            QVERIFY(compositor.start());
        FixtureWindow fixture({QStringLiteral("--title"), QStringLiteral("scroll page"), QStringLiteral("--geometry"),
                               QStringLiteral("500x640+300+120"), QStringLiteral("--scroll-page"), QStringLiteral("3000")});
        QVERIFY(fixture.id() != 0);
        QRect page;
        QTRY_VERIFY((page = clientRect(fixture.id())).size() == QSize(500, 640));
        QTRY_VERIFY(colourAt(grabScreen(), page.center()) != kWallpaper);
        QTest::qWait(300);
        const QImage below = grabScreen();
        const QRegion decoration = decorationOf(fixture.id());
        QVERIFY(!decoration.isEmpty());

        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect region(page.x() + 60, page.y() + 80, 320, 300);
        bool ended = false;
        int forwarded = 0;
        LongCapturePlatform counted;
        counted.forwardWheel = [&forwarded](QWidget* own, QPoint const& global, int lines, Qt::Orientation orientation) {
            ++forwarded;
            forwardWheelBelow(own, global, lines, orientation);
        };
        QPointer<LongCaptureSession> session = new LongCaptureSession(
            captureDesktop({screen}), screen, region, [&ended](QImage const&) { ended = true; }, [&ended] { ended = true; },
            counted);
        const auto closeAtEnd = qScopeGuard([&session] { delete session.data(); });
        QVERIFY(QTest::qWaitForWindowExposed(session));
        session->startCapture();
        QTRY_VERIFY((session->phase() == LongCapturePhase::Running));

        // Outside the region: the screen as it is (no compositor) or dimmed (xcompmgr).
        const QPoint wallpaper(100, 900);
        if (compositing) {
            QTRY_VERIFY(shadedOver(colourAt(grabScreen(), wallpaper), kWallpaper));
        } else {
            const QRegion frame = QRegion(region.adjusted(-3, -3, 3, 3)) - QRegion(region);
            QRegion drawn = frame + decoration;
            if (session->panel()->isVisible())
                drawn += globalGeometry(session->panel());
            const QString problem = waitForNoStrays(below, drawn);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(blackPixels(grabScreen(), below, frame), 0);
        }

        // A wheel turn over the page outside the region scrolls it: straight through our window
        // without a compositor, passed on by us with one.
        const QPoint outside(page.x() + 20, page.y() + 20);
        QVERIFY(x11test::moveTo(outside));
        QTest::qWait(300); // the window list is cached for 250 ms
        QVERIFY(runXdotool({QStringLiteral("click"), QStringLiteral("5")}));
        QTRY_VERIFY(scrollOffset(fixture.id()) > 0);
        QCOMPARE(forwarded > 0, compositing);
        session->cancelCapture();
        QVERIFY(ended);
    }
};

QTEST_MAIN(NoCompositorX11Test)
#include "tst_no_compositor_x11.moc"
