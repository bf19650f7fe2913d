// A recording end to end with the real program under openbox and xcompmgr: started from the tray,
// a region dragged over another client's window, Start, stop, and the file in the save folder;
// Escape before Start leaving nothing; quitting or SIGTERM while recording keeping the file and
// exiting 0;
// a microphone that cannot be reopened on resume keeping what was recorded before the pause;
// annotating over a window that changes all the time keeping the recording live; Return pressed the
// moment the recording window exists, or with the drag's release, starting the run.
#include "app/kavelo_application.h"
#include "platform/screen_grabber.h"
#include "record/screen_recording_window.h"
#include "support/media_probe.h"
#include "support/pulse_server.h"
#include "support/test_support.h"
#include "support/video_frames.h"
#include "x11/window_fixtures.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <memory>

using Phase = RecordingWindowGeometry::Phase;

namespace {

const QColor kFixtureColour(0x20, 0xa0, 0x50);
// openbox puts the client area of a window asked at (200, 150) at (201, 170).
const QString kFixtureGeometry = QStringLiteral("600x400+200+150");
// Taller than the panel, so the panel goes right of the region and leaves the tray icon free.
const QPoint kDragFrom(300, 180);
const QPoint kDragTo(600, 540);
// The recording panel's status line, right of the region: a click there focuses the window.
const QPoint kStatusLine(kDragTo.x() + 15 + 120, kDragFrom.y() + 22);

QRect trayIconGeometry(quint64 iconWindow)
{
    return x11test::windowGeometry(iconWindow);
}

QList<quint64> programWindows()
{
    return x11test::visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")});
}

bool click(QPoint point, char const* button = "1")
{
    return x11test::moveTo(point) && runXdotool({QStringLiteral("click"), QString::fromLatin1(button)});
}

// A drag, and `then` (further xdotool commands) at once after its release.
bool drag(QPoint from, QPoint to, QStringList const& then = {})
{
    return runXdotool(QStringList {QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                                   QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                                   QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                                   QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                                   QStringLiteral("mouseup"), QStringLiteral("1")}
                      + then);
}

// Whether the process has the recording module mapped: the program records through it.
bool recordingModuleLoaded(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libkavelo_record.so");
}

QStringList recordingsIn(QString const& folder)
{
    return QDir(folder).entryList({QStringLiteral("Kavelo-recording-*")}, QDir::Files, QDir::Name);
}

// The checked segment button of the recording's annotation bar below `region`, as the screen shows
// it: the first run of the checked blue on the first row below the region that has one (the bar
// lists its two segments first; a checked tool further right is blue too).
QRect checkedSegmentBelow(QRect region)
{
    const QColor checked(0x25, 0x63, 0xeb);
    const QImage screen = grabScreenImage(QGuiApplication::primaryScreen());
    for (int y = region.bottom() + 1; y < std::min(screen.height(), region.bottom() + 120); ++y) {
        int left = -1;
        for (int x = 0; x < screen.width(); ++x) {
            const bool blue = nearColour(screen.pixelColor(x, y), checked, 8);
            if (blue && left < 0)
                left = x;
            if (!blue && left >= 0) {
                if (x - left >= 20)
                    return QRect(left, y, x - left, 1);
                left = -1;
            }
        }
    }
    return {};
}

// Where the ticker fixture's band shows on a row of a frame: its first column / 8, -1 when elsewhere.
int tickerBandAt(QImage const& frame, int row)
{
    for (int x = 0; x < frame.width(); x += 2) {
        if (nearColour(frame.pixelColor(x, row), QColor(0xf0, 0x80, 0x20), 30))
            return x / 8;
    }
    return -1;
}

// The real program with a data folder and a save folder ("<name>-save") of its own.
struct TrayProgram {
    TrayProgram(QTemporaryDir const& root, QString const& name)
        : dirs(KaveloProcess::makeDirs(root, name))
        , saveFolder(QDir(root.path()).filePath(name + QStringLiteral("-save")))
        , process(dirs)
    {
    }
    KaveloProcess::Dirs dirs;
    QString saveFolder;
    KaveloProcess process;
    // Its tray icon, once started.
    quint64 iconWindow = 0;
};

xcb_connection_t* testConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window named `title` as soon as it exists, shown or not yet: xdotool's search takes tens of
// milliseconds a call under load, this asks for the whole tree (frames and their clients) in two
// round trips. 0 when there is none.
quint64 windowNamed(QByteArray const& title)
{
    xcb_connection_t* c = testConnection();
    if (!c)
        return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    static const xcb_atom_t netWmName = [c] {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_NET_WM_NAME"), nullptr), &std::free);
        return atom ? atom->atom : xcb_atom_t(XCB_NONE);
    }();
    QList<xcb_window_t> level {root};
    for (int depth = 0; depth < 2; ++depth) {
        QList<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t window : level)
            trees.append(xcb_query_tree(c, window));
        QList<xcb_window_t> children;
        for (xcb_query_tree_cookie_t cookie : trees) {
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, cookie, nullptr), &std::free);
            if (tree)
                children.append(QList<xcb_window_t>(xcb_query_tree_children(tree.get()),
                                                    xcb_query_tree_children(tree.get()) + xcb_query_tree_children_length(tree.get())));
        }
        QList<xcb_get_property_cookie_t> asked;
        for (xcb_window_t window : children)
            asked.append(xcb_get_property(c, 0, window, netWmName, XCB_ATOM_ANY, 0, 64));
        quint64 found = 0;
        for (int i = 0; i < asked.size(); ++i) {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
                xcb_get_property_reply(c, asked[i], nullptr), &std::free);
            if (name && QByteArray(static_cast<char const*>(xcb_get_property_value(name.get())),
                              xcb_get_property_value_length(name.get())) == title)
                found = children[i];
        }
        if (found)
            return found;
        level = children;
    }
    return 0;
}

// Presses and releases Return through XTest at once: starting xdotool takes longer than the
// window manager under load takes to focus a new window.
bool pressReturn()
{
    xcb_connection_t* c = testConnection();
    if (!c)
        return false;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_Return);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    if (code == 0)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
    return true;
}

}

class RecordingSessionX11Test : public QObject {
    Q_OBJECT
public:
    enum class End { Escape, Quit, Terminate };
    Q_ENUM(End)

private:
    QTemporaryDir root;
    // The microphone of the resume test; started before anything in this process uses audio.
    std::unique_ptr<PrivatePulseServer> pulse = std::make_unique<PrivatePulseServer>();
    bool pulseRunning = false;
    Openbox openbox;
    QProcess compositor;
    std::unique_ptr<TrayHost> trayHost;
    std::unique_ptr<FixtureWindow> fixture;
    // Where the tray menu's items sit inside the menu: the program builds the same menu.
    QPoint recordItemOffset;
    int quitItemFromBottom = 0;

    // Opens the tray menu of the program whose icon is `iconWindow` and returns its rectangle. The
    // menu is the program's new window that the window manager leaves alone, as it does popups: a
    // window opening late (the preview) is not taken for it.
    QRect openTrayMenu(quint64 iconWindow)
    {
        const QList<quint64> before = programWindows();
        if (!click(trayIconGeometry(iconWindow).center(), "3"))
            return {};
        quint64 menu = 0;
        if (!waitUntil([&] {
                for (quint64 id : programWindows()) {
                    if (!before.contains(id) && x11test::isOverrideRedirect(id))
                        menu = id;
                }
                return menu != 0;
            }))
            return {};
        // Placed once it keeps its place.
        QRect previous;
        QRect now;
        if (!waitUntil([&] {
                previous = std::exchange(now, x11test::windowGeometry(menu));
                return now.isValid() && now == previous;
            }))
            return {};
        return now;
    }

    // The program's visible window titled `title`, once there is one; 0 when none came.
    static quint64 waitForProgramWindow(QString const& title, int timeoutMs = 10000)
    {
        quint64 found = 0;
        waitUntil([&] {
            const QList<quint64> named = x11test::visibleWindows({QStringLiteral("--name"), QStringLiteral("^%1$").arg(title)});
            const QList<quint64> ours = programWindows();
            for (quint64 id : named) {
                if (ours.contains(id))
                    found = id;
            }
            return found != 0;
        }, timeoutMs);
        return found;
    }

    // Clicks `point` until `window` has the keyboard: on a busy machine a click made while the
    // window manager is still taking the window in is lost.
    static bool focusByClicking(quint64 window, QPoint point)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (x11test::activeWindow() == window)
                return true;
            if (!click(point))
                return false;
            if (waitUntil([window] { return x11test::activeWindow() == window; }, 2000))
                return true;
        }
        return false;
    }

    // Starts `program` to the tray, saving into its save folder, and sets its icon window once the
    // tray has placed the icon.
    static void startToTray(TrayProgram& program)
    {
        QVERIFY(QDir().mkpath(program.saveFolder));
        KaveloProcess::writeSettings(program.dirs.dataDirectory, {{QStringLiteral("startToTray"), true},
                                                                  {QStringLiteral("saveDirectory"), program.saveFolder}});
        QVERIFY(program.process.start());
        QTRY_COMPARE_WITH_TIMEOUT(programWindows().size(), 1, 10000);
        program.iconWindow = programWindows().first();
        QTRY_VERIFY(trayIconGeometry(program.iconWindow).width() > 8);
    }

    // The tray menu's record item, then the overlay that covers the screen a moment later: once it
    // is viewable, a drag goes to it.
    void openRecordingOverlay(quint64 iconWindow)
    {
        const QRect menu = openTrayMenu(iconWindow);
        QVERIFY(menu.isValid());
        QVERIFY(click(menu.topLeft() + recordItemOffset));
        const quint64 overlay = waitForProgramWindow(QStringLiteral("Kavelo · 选择截图区域"));
        QVERIFY(overlay != 0);
        QVERIFY(waitUntil([overlay] { return x11test::windowGeometry(overlay).size() == QSize(1920, 1080); }));
    }

    // Starts `program` to the tray and records from there: the record item, the region dragged, a
    // click on the recording panel's status line (right of the region) that gives the recording
    // window the keyboard, and Return, which starts the run. Sets `recordingWindow`.
    void recordFromTray(TrayProgram& program, quint64& recordingWindow)
    {
        startToTray(program);
        if (QTest::currentTestFailed())
            return;
        openRecordingOverlay(program.iconWindow);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(drag(kDragFrom, kDragTo));
        recordingWindow = waitForProgramWindow(QStringLiteral("Kavelo · 屏幕录制"));
        QVERIFY(recordingWindow != 0);
        QVERIFY(focusByClicking(recordingWindow, kStatusLine));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    }

    // The recording ran at least `minSeconds` and at most the time between Return and the end the
    // test asked for (`maxSeconds`, measured: on a busy machine the tray menu takes a while).
    void checkVideo(QString const& path, double minSeconds, double maxSeconds)
    {
        const DecodedVideo video = decodeVideoFile(path);
        QCOMPARE(video.size, QSize(300, 360));
        QVERIFY2(video.durationSeconds > minSeconds && video.durationSeconds < maxSeconds + 0.5,
                 qPrintable(QStringLiteral("%1 s, asked to end after %2 s").arg(video.durationSeconds).arg(maxSeconds)));
        QVERIFY(!video.frames.isEmpty());
        QVERIFY(nearColour(video.frames.last().pixelColor(150, 180), kFixtureColour));
        QVERIFY(bordersAre(video.frames.first(), kFixtureColour));
        QVERIFY(bordersAre(video.frames.last(), kFixtureColour));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        pulseRunning = pulse->start() && pulse->waitUntilAudioFlows();
        setTestLanguage(QStringLiteral("zh_CN"));
        QVERIFY(openbox.start());
        compositor.setStandardErrorFile(QProcess::nullDevice());
        compositor.start(QStringLiteral("xcompmgr"), {});
        QVERIFY(compositor.waitForStarted(5000));
        trayHost = std::make_unique<TrayHost>();
        QVERIFY(trayHost->isRunning());
        fixture = std::make_unique<FixtureWindow>(QStringList {QStringLiteral("--geometry"), kFixtureGeometry,
                                                               QStringLiteral("--color"), kFixtureColour.name().mid(1)});
        QVERIFY(fixture->id() != 0);

        const QString data = QDir(root.path()).filePath(QStringLiteral("layout"));
        useSettingsDirectory(data);
        KaveloApplication layout(data);
        QMenu& menu = layout.trayMenu;
        menu.ensurePolished();
        menu.adjustSize();
        for (QAction* action : menu.actions()) {
            if (action->text() == QStringLiteral("屏幕录制…"))
                recordItemOffset = menu.actionGeometry(action).center();
            if (action->text() == QStringLiteral("退出 Kavelo"))
                quitItemFromBottom = menu.height() - menu.actionGeometry(action).center().y();
        }
        QVERIFY(!recordItemOffset.isNull());

        QVERIFY(quitItemFromBottom > 0);
    }

    void cleanupTestCase()
    {
        fixture.reset();
        trayHost.reset();
        compositor.terminate();
        compositor.waitForFinished(3000);
        openbox.stop();
    }

    void escapeBeforeStartLeavesNoFileAndNoToast()
    {
        const QString data = QDir(root.path()).filePath(QStringLiteral("inprocess"));
        const QString saveFolder = QDir(root.path()).filePath(QStringLiteral("inprocess-save"));
        QVERIFY(QDir().mkpath(saveFolder));
        useSettingsDirectory(data);
        KaveloApplication app(data);
        app.settings.store.setValue(QStringLiteral("saveDirectory"), saveFolder);
        QAction* record = nullptr;
        for (QAction* action : app.trayMenu.actions()) {
            if (action->text() == QStringLiteral("屏幕录制…"))
                record = action;
        }
        QVERIFY(record && record->isEnabled());
        record->trigger();
        QVERIFY(app.captureBusy);
        QTRY_VERIFY_WITH_TIMEOUT(app.currentCaptureWindow && app.currentCaptureWindow->isVisible(), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(app.currentCaptureWindow));
        QVERIFY(drag(kDragFrom, kDragTo));
        QPointer<QWidget> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = app.currentCaptureWindow) && window->objectName() == QStringLiteral("screenRecordingSession"), 5000);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 5000);
        QTRY_VERIFY(!app.captureBusy);
        QVERIFY(visibleToastText().isEmpty());
        QVERIFY(recordingsIn(saveFolder).isEmpty());
    }

    void trayRecordingIsSavedToTheSaveFolder_data()
    {
        QTest::addColumn<End>("end");
        QTest::newRow("stopped with Escape") << End::Escape;
        QTest::newRow("program quit while recording") << End::Quit;
        QTest::newRow("SIGTERM while recording") << End::Terminate;
    }

    void trayRecordingIsSavedToTheSaveFolder()
    {
        QFETCH(End, end);
        const bool quitWhileRecording = end != End::Escape;
        const QString name = QStringList {QStringLiteral("stop"), QStringLiteral("quit"), QStringLiteral("term")}.at(int(end));
        TrayProgram kavelo(root, name);
        quint64 recordingWindow = 0;
        recordFromTray(kavelo, recordingWindow);
        if (QTest::currentTestFailed())
            return;
        // The run's recorder makes the file with the first frame.
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY(waitUntil([&kavelo] { return recordingsIn(kavelo.saveFolder).size() == 1; }, 10000));
        QVERIFY(recordingModuleLoaded(kavelo.process.raw().processId()));
        // The length of the recording.
        QTest::qWait(2500);
        double askedToEndAfter = 0;
        if (!quitWhileRecording) {
            QCOMPARE(x11test::activeWindow(), recordingWindow);
            QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            askedToEndAfter = sinceStart.elapsed() / 1000.0;
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(QDir(kavelo.saveFolder).filePath(recordingsIn(kavelo.saveFolder).value(0))).size() > 0, 10000);
            // The preview opens on the finished file.
            QVERIFY(waitForProgramWindow(QStringLiteral("Kavelo · 录像回放"), 15000) != 0);
        } else {
            QCOMPARE(recordingsIn(kavelo.saveFolder).size(), 1);
        }
        if (end == End::Terminate) {
            kavelo.process.raw().terminate();
            askedToEndAfter = sinceStart.elapsed() / 1000.0;
        } else {
            const QRect quitMenu = openTrayMenu(kavelo.iconWindow);
            QVERIFY(quitMenu.isValid());
            QVERIFY(click({quitMenu.center().x(), quitMenu.bottom() + 1 - quitItemFromBottom}));
            if (quitWhileRecording)
                askedToEndAfter = sinceStart.elapsed() / 1000.0;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!kavelo.process.isRunning(), 15000);
        QCOMPARE(kavelo.process.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(kavelo.process.exitCode(), 0);
        const QStringList files = recordingsIn(kavelo.saveFolder);
        QCOMPARE(files.size(), 1);
        checkVideo(QDir(kavelo.saveFolder).filePath(files.first()), end == End::Quit ? 2.5 : 2.0, askedToEndAfter);
    }

    // The real program records a region over a window that changes all the time (a band stepping
    // across it); "标注" on the bar, a pen stroke, three seconds, "操作", Escape: every second of
    // the annotate span shows the band moving, and the stroke is in the video.
    void annotatingInTheProgramKeepsTheRecordingLive()
    {
        FixtureWindow ticker({QStringLiteral("--geometry"), kFixtureGeometry, QStringLiteral("--color"), kFixtureColour.name().mid(1),
                              QStringLiteral("--ticker"), QStringLiteral("60")});
        QVERIFY(ticker.id() != 0);
        TrayProgram kavelo(root, QStringLiteral("annotate"));
        auto killAtEnd = qScopeGuard([&kavelo] { kavelo.process.kill(); });
        quint64 recordingWindow = 0;
        recordFromTray(kavelo, recordingWindow);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitUntil([&kavelo] { return recordingsIn(kavelo.saveFolder).size() == 1; }, 10000));
        // The file starts with the first frame.
        QElapsedTimer recorded;
        recorded.start();
        const QRect region(kDragFrom, kDragTo - QPoint(1, 1));
        QRect operate;
        QVERIFY(waitUntil([&] { return (operate = checkedSegmentBelow(region)).isValid(); }, 5000));
        QTest::qWait(1000);

        // The annotate segment lies right of the operate one, as wide.
        const QPoint annotatePoint(operate.right() + 3 + operate.width() / 2, operate.y());
        QVERIFY(click(annotatePoint));
        QVERIFY(waitUntil([&] { return checkedSegmentBelow(region).left() > operate.right(); }, 5000));
        const qint64 annotatingFrom = recorded.elapsed();
        const int strokeRow = 120;
        QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(region.left() + 40), QString::number(region.top() + strokeRow),
                            QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"), QString::number(region.left() + 150),
                            QString::number(region.top() + strokeRow), QStringLiteral("mousemove"), QString::number(region.left() + 260),
                            QString::number(region.top() + strokeRow), QStringLiteral("mouseup"), QStringLiteral("1")}));
        QVERIFY(waitUntil([&] { return recorded.elapsed() >= annotatingFrom + 3000; }, 10000));
        QVERIFY(click(operate.center()));
        QVERIFY(waitUntil([&] { return checkedSegmentBelow(region).left() == operate.left(); }, 5000));
        const qint64 annotatingTo = recorded.elapsed();
        QTest::qWait(500);
        QVERIFY(focusByClicking(recordingWindow, kStatusLine));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QVERIFY(waitForProgramWindow(QStringLiteral("Kavelo · 录像回放"), 15000) != 0);

        const DecodedVideo video = decodeVideoFile(QDir(kavelo.saveFolder).filePath(recordingsIn(kavelo.saveFolder).value(0)));
        QCOMPARE(video.size, QSize(300, 360));
        const int fps = 24;
        // The clock here started a little after the first frame: the span's edges are left out.
        for (qint64 second = annotatingFrom + 300; second + 1000 <= annotatingTo - 200; second += 1000) {
            QSet<int> places;
            for (qint64 i = second * fps / 1000; i < (second + 1000) * fps / 1000 && i < video.frames.size(); ++i)
                places.insert(tickerBandAt(video.frames[i], 20));
            QVERIFY2(places.size() >= 3, qPrintable(QStringLiteral("%1 place(s) of the band in the second from %2 ms")
                                                        .arg(places.size()).arg(second)));
        }
        // The stroke (the pen's thin default line) stands on the last frame: neither the window's
        // green nor the band's orange there.
        const QImage last = video.frames.last();
        int marked = 0;
        for (int x = 60; x <= 240; x += 20) {
            bool stroke = false;
            for (int y = strokeRow - 2; y <= strokeRow + 2; ++y) {
                const QColor pixel = last.pixelColor(x, y);
                stroke = stroke || (!nearColour(pixel, kFixtureColour, 30) && !nearColour(pixel, QColor(0xf0, 0x80, 0x20), 30));
            }
            marked += stroke ? 1 : 0;
        }
        QVERIFY2(marked >= 8, qPrintable(QString::number(marked)));
    }

    // Return pressed right after the drag, with no click first, starts the run: pressed as the
    // recording window comes into existence (before the window manager has shown and focused it),
    // or at once with the drag's release (before the window exists: on the program's first
    // recording the recording window comes late).
    void returnRightAfterTheDragStarts_data()
    {
        QTest::addColumn<bool>("atTheRelease");
        QTest::newRow("Return the moment the window exists") << false;
        QTest::newRow("Return with the drag's release") << true;
    }
    void returnRightAfterTheDragStarts()
    {
        QFETCH(bool, atTheRelease);
        TrayProgram kavelo(root, atTheRelease ? QStringLiteral("release-return") : QStringLiteral("return"));
        startToTray(kavelo);
        if (QTest::currentTestFailed())
            return;
        for (int round = 0; round < 3; ++round) {
            openRecordingOverlay(kavelo.iconWindow);
            if (QTest::currentTestFailed())
                return;
            // The last round's window is gone, not merely hidden.
            QVERIFY(waitUntil([] { return windowNamed("Kavelo · 屏幕录制") == 0; }, 10000));
            const QStringList before = recordingsIn(kavelo.saveFolder);
            QVERIFY(drag(kDragFrom, kDragTo, atTheRelease ? QStringList {QStringLiteral("key"), QStringLiteral("Return")} : QStringList()));
            quint64 recordingWindow = 0;
            QDeadlineTimer created(10000);
            while (!(recordingWindow = windowNamed("Kavelo · 屏幕录制")) && !created.hasExpired())
                ;
            QVERIFY(recordingWindow != 0);
            if (!atTheRelease)
                QVERIFY(pressReturn());
            // The run makes its file with its first frame.
            QVERIFY2(waitUntil([&] { return recordingsIn(kavelo.saveFolder) != before && !recordingsIn(kavelo.saveFolder).isEmpty(); }, 10000),
                     qPrintable(QStringLiteral("round %1: Return did not start the run").arg(round)));
            // Stopped, the run opens the preview, or says it was too short; either way the next round
            // starts once the recording window is gone and the preview closed.
            QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QVERIFY(waitUntil([recordingWindow] { return !programWindows().contains(recordingWindow); }, 15000));
            if (const quint64 preview = waitForProgramWindow(QStringLiteral("Kavelo · 录像回放"), 3000)) {
                // openbox's Alt+F4 closes it.
                QVERIFY(waitUntil([preview] { return x11test::activeWindow() == preview; }, 10000));
                QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));
                QVERIFY(waitUntil([preview] { return !programWindows().contains(preview); }, 10000));
            }
        }
    }

    // Four seconds with the microphone, a pause, the sound server gone, resume: what was recorded up
    // to the pause stays in the save folder, nothing of the pause or the failed resume is added, and
    // the message says why the recording ended.
    void resumeFailureKeepsWhatWasRecorded()
    {
        if (!pulseRunning)
            QSKIP("pulseaudio is not installed or did not start");
        const QString data = QDir(root.path()).filePath(QStringLiteral("resume"));
        const QString saveFolder = QDir(root.path()).filePath(QStringLiteral("resume-save"));
        QVERIFY(QDir().mkpath(saveFolder));
        useSettingsDirectory(data);
        KaveloApplication app(data);
        app.settings.store.setValue(QStringLiteral("saveDirectory"), saveFolder);
        app.settings.store.setValue(QStringLiteral("recording/format"), QStringLiteral("mkv-h264-aac"));
        app.settings.store.setValue(QStringLiteral("recording/microphone"), true);
        app.settings.store.sync();
        QAction* record = nullptr;
        for (QAction* action : app.trayMenu.actions()) {
            if (action->text() == QStringLiteral("屏幕录制…"))
                record = action;
        }
        QVERIFY(record);
        record->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(app.currentCaptureWindow && app.currentCaptureWindow->isVisible(), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(app.currentCaptureWindow));
        QVERIFY(drag(kDragFrom, kDragTo));
        QPointer<ScreenRecordingWindow> window;
        QTRY_VERIFY_WITH_TIMEOUT(app.currentCaptureWindow && app.currentCaptureWindow->objectName() == QStringLiteral("screenRecordingSession"), 5000);
        window = static_cast<ScreenRecordingWindow*>(app.currentCaptureWindow.data());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(window && window->recordedMicros() >= 4'000'000, 15000);
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(window && window->phase() == Phase::Paused, 5000);
        // The pause lands when the key arrives, which a loaded machine can delay by seconds.
        const double recorded = window->recordedMicros() / 1e6;
        pulse.reset();
        pulseRunning = false;
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 25000);
        QTRY_VERIFY(!app.captureBusy);
        const QString toast = visibleToastText();
        QVERIFY2(toast.startsWith(QStringLiteral("录像已保存，但…恢复音频采集失败：")), qPrintable(toast));
        const QStringList files = recordingsIn(saveFolder);
        QCOMPARE(files.size(), 1);
        const MediaInfo info = probeMediaFile(QDir(saveFolder).filePath(files.first()));
        QVERIFY(info.opened && info.audio.present);
        QVERIFY2(info.video.durationSeconds >= recorded - 0.2 && info.video.durationSeconds <= recorded + 0.2,
                 qPrintable(QStringLiteral("video %1 s, recorded %2 s").arg(info.video.durationSeconds).arg(recorded)));
    }
};

QTEST_MAIN(RecordingSessionX11Test)
#include "tst_recording_session_x11.moc"
