/*
 * Checks how windows of other processes are listed, looked up, raised and named as active, with no
 * manager, with openbox running, and with only its root properties left behind. Each test first
 * calls enter(), because the Openbox object and the server's root properties outlast a single row.
 * Fixture processes then supply windows with chosen properties, and the answers are polled where
 * the server or the manager needs time. The last test plays the window manager itself over its own
 * xcb connection.
 */
#include "support/build_paths.h"
#include "platform/window_list.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <xcb/xcb.h>

namespace {

// Stale is a server whose manager has exited but whose root properties still announce one.
enum class Manager { None, Openbox, Stale };

// openbox's frame around a client: left, right, top, bottom.
constexpr int kFrameLeft = 1, kFrameRight = 1, kFrameTop = 20, kFrameBottom = 5;

// One fixture window and what the list should say of it. listedBare also holds for the stale
// state, since no manager runs there either.
struct FixtureCase {
    char const* name;
    QStringList options;
    bool listedBare;
    bool listedManaged;
    QString title;
    QString owner;
};

QStringList at(int index, QString const& size = QStringLiteral("200x150"))
{
    // Each index moves the window by 50 and 30 pixels, so at(10, "20x20") asks for 20x20+540+340,
    // the place the bounds check at the end of filterAndOrder() expects.
    return {QStringLiteral("--geometry"), QStringLiteral("%1+%2+%3").arg(size).arg(40 + index * 50).arg(40 + index * 30)};
}

// A braced list can't stand on the right of a plus by itself, which is why the table below spells
// out the initializer_list type. The row with ourPid holds a QString and uses a QStringList
// instead.
QStringList operator+(QStringList a, std::initializer_list<char const*> b)
{
    for (char const* item : b)
        a.append(QString::fromUtf8(item));
    return a;
}

// The owner expected of a fixture that gives a pid but no class: its program name, cut short.
QString fixtureProcessName()
{
    return QStringLiteral("kavelo_fixture_"); // /proc/<pid>/comm keeps 15 characters
}

}

class TestWindowList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filterAndOrder_data();
    void filterAndOrder();
    void lookUp_data();
    void lookUp();
    void raise_data();
    void raise();
    void unmanagedFrames();

private:
    void addManagerRows();
    bool enter(Manager manager);
    Openbox openbox;
};

void TestWindowList::initTestCase()
{
    // When this fails, QTest runs none of the tests, instead of letting each one fail on a window
    // id of 0.
    QVERIFY(QFile::exists(fixtureWindowProgram()));
}

void TestWindowList::addManagerRows()
{
    QTest::addColumn<Manager>("manager");
    QTest::newRow("bare") << Manager::None;
    QTest::newRow("openbox") << Manager::Openbox;
    QTest::newRow("stale properties") << Manager::Stale;
}

bool TestWindowList::enter(Manager manager)
{
    switch (manager) {
    case Manager::None:
        openbox.stop();
        // Removed after the stop, since a running openbox could write them again and an exited one
        // leaves them in place.
        removeRootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK"));
        removeRootProperty(QStringLiteral("_NET_CLIENT_LIST_STACKING"));
        removeRootProperty(QStringLiteral("_NET_ACTIVE_WINDOW"));
        return true;
    case Manager::Openbox:
        return openbox.start();
    case Manager::Stale:
        // Starting and stopping openbox is what leaves the properties. An openbox still running
        // from an earlier row serves as well, as start() then returns true at once.
        if (!openbox.start())
            return false;
        openbox.stop();
        // Confirms that the leftover is really there; without it this row would just repeat the
        // bare one.
        return rootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QLatin1String("window id"));
    }
    return false;
}

void TestWindowList::filterAndOrder_data()
{
    addManagerRows();
}

void TestWindowList::filterAndOrder()
{
    QFETCH(Manager, manager);
    QVERIFY(enter(manager));
    // Stale properties must change nothing: that row shares its expectations with the bare one.
    const bool managed = manager == Manager::Openbox;
    const QString ourPid = QString::number(QCoreApplication::applicationPid());

    // The rows also fix where names come from. A class gives the owner name even when there is a
    // pid, a pid alone gives the process name, and neither gives a null owner. A window needs a
    // title or an owner to be listed, and a title of blanks counts as none. An unusable
    // _NET_WM_NAME falls back to WM_NAME, trimmed.
    const QList<FixtureCase> cases = {
        {"plain", at(0) + std::initializer_list<char const*>{"--title", "Plain", "--class", "plain,Plain"}, true, true,
         "Plain", "Plain"},
        {"no pid", at(1) + std::initializer_list<char const*>{"--title", "NoPid", "--no-pid"}, true, true, "NoPid", {}},
        {"our pid", at(2) + QStringList{"--title", "Ours", "--pid", ourPid}, false, false, {}, {}},
        {"opacity 0", at(3) + std::initializer_list<char const*>{"--title", "Clear", "--opacity", "0"}, false, false, {}, {}},
        {"opacity 0.5", at(4) + std::initializer_list<char const*>{"--title", "Half", "--opacity", "0.5"}, true, true,
         "Half", fixtureProcessName()},
        {"dock", at(5) + std::initializer_list<char const*>{"--title", "Dock", "--type", "dock"}, false, false, {}, {}},
        {"dialog", at(6) + std::initializer_list<char const*>{"--title", "Dialog", "--type", "dialog"}, true, true,
         "Dialog", fixtureProcessName()},
        {"utility", at(7) + std::initializer_list<char const*>{"--title", "Tool", "--type", "utility"}, false, false, {}, {}},
        {"override-redirect", at(8) + std::initializer_list<char const*>{"--title", "Popup", "--override-redirect"},
         false, false, {}, {}},
        // The frame counts: openbox's borders make a 19-pixel client 21 wide.
        {"19 x 400", at(9, "19x400") + std::initializer_list<char const*>{"--title", "Narrow"}, false, true, "Narrow",
         fixtureProcessName()},
        {"20 x 20", at(10, "20x20") + std::initializer_list<char const*>{"--title", "Square"}, true, true, "Square",
         fixtureProcessName()},
        {"class only", at(11) + std::initializer_list<char const*>{"--class", "onlyclass,OnlyClass", "--no-pid"}, true,
         true, {}, "OnlyClass"},
        {"process name only", at(12), true, true, {}, fixtureProcessName()},
        {"nameless", at(13) + std::initializer_list<char const*>{"--no-pid"}, false, false, {}, {}},
        {"blank title", at(14) + std::initializer_list<char const*>{"--title", "   ", "--no-pid"}, false, false, {}, {}},
        {"bad _NET_WM_NAME", at(15) + std::initializer_list<char const*>{"--bad-net-name", "--wm-name", " Fallback ", "--no-pid"},
         true, true, "Fallback", {}},
        // Desktops only count while a manager runs.
        {"other desktop", at(16) + std::initializer_list<char const*>{"--title", "Away", "--desktop", "1"}, true, false,
         "Away", fixtureProcessName()},
    };

    // A visible, titled window of the test's own process, large enough to be listed if it belonged
    // to another one.
    QWidget own;
    own.setWindowTitle(QStringLiteral("Kavelo own window"));
    own.setGeometry(900, 600, 200, 200);
    own.show();
    QVERIFY(QTest::qWaitForWindowExposed(&own));

    // Keeps the processes alive to the end of the test, in the order of the cases, so that
    // fixtures[i] belongs to cases[i]. FixtureWindow can't be copied, hence the pointers.
    std::vector<std::unique_ptr<FixtureWindow>> fixtures;
    QList<quint64> expectedOrder; // front to back
    QSet<quint64> fixtureIds;
    for (FixtureCase const& c : cases) {
        fixtures.push_back(std::make_unique<FixtureWindow>(c.options));
        QVERIFY2(fixtures.back()->id() != 0, c.name);
        fixtureIds.insert(fixtures.back()->id());
        // A newer window is stacked above the older ones, so the last listed case comes first.
        if (managed ? c.listedManaged : c.listedBare)
            expectedOrder.prepend(fixtures.back()->id());
    }

    // Leaves out windows that are not fixtures but keeps the order of the list.
    auto listedFixtures = [&] {
        QList<quint64> ids;
        for (MacWindowInfo const& info : kvMacListWindows()) {
            if (fixtureIds.contains(info.windowId))
                ids.append(info.windowId);
        }
        return ids;
    };
    QTRY_COMPARE_WITH_TIMEOUT(listedFixtures(), expectedOrder, 5000);

    // Taken once, so that the names and bounds below come from the same listing.
    const QList<MacWindowInfo> windows = kvMacListWindows();
    for (MacWindowInfo const& info : windows) {
        QVERIFY(info.windowId != own.winId());
        QVERIFY(info.ownerPid != QCoreApplication::applicationPid());
        QVERIFY(info.onScreen);
    }
    for (qsizetype i = 0; i < cases.size(); ++i) {
        FixtureCase const& c = cases[i];
        const auto found = std::find_if(windows.begin(), windows.end(),
                                        [&](MacWindowInfo const& w) { return w.windowId == fixtures[i]->id(); });
        // Which cases are listed was settled by the order check above, so an absent one is skipped
        // here.
        if (found == windows.end())
            continue;
        QVERIFY2(found->title == c.title, c.name);
        QVERIFY2(found->ownerName == c.owner, c.name);
        // QString's == treats a null string and an empty one as equal, so whether a name is null
        // has to be compared separately.
        QVERIFY2(found->title.isNull() == c.title.isNull() && found->ownerName.isNull() == c.owner.isNull(), c.name);
    }

    // Bounds take the frame in: openbox puts the frame where the client asked to be.
    auto boundsOf = [&](quint64 id) {
        for (MacWindowInfo const& info : windows) {
            if (info.windowId == id)
                return info.bounds;
        }
        return QRect();
    };
    const QRect plain = boundsOf(fixtures[0]->id());
    // Index 10 is the "20 x 20" row: a case inserted above it shifts this number and the expected
    // position.
    const QRect square = boundsOf(fixtures[10]->id());
    if (managed) {
        // The frame adds 2 to the width and 25 to the height: the plain window becomes 202x175,
        // the square 22x45.
        QCOMPARE(plain, QRect(40, 40, 200 + kFrameLeft + kFrameRight, 150 + kFrameTop + kFrameBottom));
        QCOMPARE(square, QRect(540, 340, 20 + kFrameLeft + kFrameRight, 20 + kFrameTop + kFrameBottom));
    } else {
        QCOMPARE(plain, QRect(40, 40, 200, 150));
        QCOMPARE(square, QRect(540, 340, 20, 20));
    }
}

void TestWindowList::lookUp_data()
{
    addManagerRows();
}

void TestWindowList::lookUp()
{
    QFETCH(Manager, manager);
    QVERIFY(enter(manager));
    const bool managed = manager == Manager::Openbox;

    FixtureWindow shown({"--title", "Shown", "--no-pid", "--geometry", "300x200+200+150"});
    FixtureWindow away({"--title", "Away", "--desktop", "1", "--geometry", "300x200+600+150"});
    QVERIFY(shown.id() != 0);
    QVERIFY(away.id() != 0);

    MacWindowInfo info;
    QTRY_VERIFY(kvMacWindowInfo(shown.id(), &info) && info.onScreen);
    QCOMPARE(info.windowId, shown.id());
    // A window that names no process reports pid 0.
    QCOMPARE(info.ownerPid, 0);
    QCOMPARE(info.title, QStringLiteral("Shown"));
    // The size is left out because it would include openbox's frame.
    QCOMPARE(info.bounds.topLeft(), QPoint(200, 150));

    // The lookup still finds a window on another desktop, which the list leaves out under a
    // manager; onScreen tells the difference.
    QVERIFY(kvMacWindowInfo(away.id(), &info));
    QCOMPARE(info.onScreen, !managed);
    QVERIFY(info.ownerPid > 0);
    // Not on screen: not raised, and the user's desktop stays where it is.
    if (managed) {
        QVERIFY(!kvMacRaiseWindow(away.id()));
        QVERIFY(rootProperty(QStringLiteral("_NET_CURRENT_DESKTOP")).contains(QLatin1String("= 0")));
    }

    const quint64 gone = shown.id();
    shown.close();
    // A failed lookup must not write to its argument; the title set here would show it.
    MacWindowInfo kept;
    kept.title = QStringLiteral("untouched");
    // Polled, because the server drops the window only after it has noticed that the killed
    // process is gone.
    QTRY_VERIFY(!kvMacWindowInfo(gone, &kept));
    QCOMPARE(kept.title, QStringLiteral("untouched"));
    QCOMPARE(kept.windowId, quint64(0));
    QVERIFY(!kvMacWindowInfo(0, &kept));
    // X window ids have 32 bits. This value would be cut to 0, so it has to be refused rather than
    // shortened.
    QVERIFY(!kvMacWindowInfo(quint64(1) << 40, &kept));
    QVERIFY(!kvMacRaiseWindow(gone));
}

void TestWindowList::raise_data()
{
    addManagerRows();
}

void TestWindowList::raise()
{
    QFETCH(Manager, manager);
    QVERIFY(enter(manager));

    FixtureWindow back({"--title", "Back", "--geometry", "400x300+100+100", "--color", "0000ff"});
    FixtureWindow front({"--title", "Front", "--geometry", "400x300+200+150", "--color", "00ff00"});
    QVERIFY(back.id() != 0);
    QVERIFY(front.id() != 0);
    // Gives 0 for an empty list, so the polling goes on instead of calling first() on nothing.
    auto frontMost = [] {
        const QList<MacWindowInfo> windows = kvMacListWindows();
        return windows.isEmpty() ? quint64(0) : windows.first().windowId;
    };
    QTRY_COMPARE(frontMost(), front.id());

    QVERIFY(kvMacRaiseWindow(back.id()));
    // A window manager may drop a request that races with its own bookkeeping; the window
    // capture re-raises while it waits, and so does this check.
    QElapsedTimer sinceRaise;
    sinceRaise.start();
    // This check has a side effect: while the window isn't active, it raises it again whenever
    // more than a second has passed since the last raise. The same lambda and clock serve both
    // waits below.
    auto backIsActive = [&] {
        if (kvMacActiveWindow() == back.id())
            return true;
        if (sinceRaise.elapsed() > 1000) {
            kvMacRaiseWindow(back.id());
            sinceRaise.restart();
        }
        return false;
    };
    QVERIFY(waitUntil(backIsActive, 10000));
    QTRY_COMPARE(frontMost(), back.id());

    // The fixture names its own process, which is what the frontmost process is then. A loaded
    // window manager may still hand the focus to the newer window late: the raise is repeated.
    MacWindowInfo info;
    QVERIFY(kvMacWindowInfo(back.id(), &info));
    QVERIFY2(waitUntil([&] { return backIsActive() && kvMacFrontmostPid() == info.ownerPid; }, 10000),
             qPrintable(QStringLiteral("frontmost %1, back's %2").arg(kvMacFrontmostPid()).arg(info.ownerPid)));

    MacWindowInfo frontInfo;
    // Only the pid is handed over next, and this fixture's process has one window, so that window
    // must come forward.
    QVERIFY(kvMacWindowInfo(front.id(), &frontInfo));
    QVERIFY(kvMacActivatePid(uint(frontInfo.ownerPid)));
    QTRY_COMPARE(kvMacActiveWindow(), front.id());
    QTRY_COMPARE(frontMost(), front.id());
    // 0 is what a window without a pid reports, so it must not match a process.
    QVERIFY(!kvMacActivatePid(0));
}

// Without a live manager: a window's own _NET_FRAME_EXTENTS are not believed, and under a manager
// that frames windows without EWMH the active window is the client inside the focused frame.
void TestWindowList::unmanagedFrames()
{
    QVERIFY(enter(Manager::None));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QVERIFY(c && !xcb_connection_has_error(c));
    // The 0 asks the server to create a missing atom. A failed request gives XCB_ATOM_NONE, and
    // the caller has to free the reply.
    auto atom = [c](char const* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t id = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return id;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    FixtureWindow boasting({"--title", "Boasting", "--geometry", "200x150+300+200"});
    QVERIFY(boasting.id() != 0);
    // If these extents were believed, the 200x150 window at (300,200) would be reported as
    // 2248x2198 at (-724,-824).
    const uint32_t claimed[4] = {1024, 1024, 1024, 1024};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(boasting.id()), atom("_NET_FRAME_EXTENTS"),
                        XCB_ATOM_CARDINAL, 32, 4, claimed);
    // xcb queues its requests; without the flush the claim might not have reached the server, and
    // the check would prove nothing.
    xcb_flush(c);
    MacWindowInfo info;
    QVERIFY(kvMacWindowInfo(boasting.id(), &info));
    QCOMPARE(info.bounds, QRect(300, 200, 200, 150));

    FixtureWindow client({"--title", "Framed", "--geometry", "200x150+100+100"});
    QVERIFY(client.id() != 0);
    const xcb_window_t frame = xcb_generate_id(c);
    // The frame starts at (99,80) and the client goes in at (1,20), so the client stays at
    // (100,100) on the screen. The size leaves one pixel at the right and at the bottom: 1 + 200 +
    // 1 by 20 + 150 + 1.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, root, 99, 80, 202, 171, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_reparent_window(c, xcb_window_t(client.id()), frame, 1, 20);
    // By ICCCM a manager sets WM_STATE on the client window, not on its frame; 1 is the normal
    // state, with no icon window.
    const uint32_t normalState[2] = {1, XCB_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(client.id()), atom("WM_STATE"), atom("WM_STATE"), 32, 2,
                        normalState);
    xcb_map_window(c, frame);
    xcb_map_window(c, xcb_window_t(client.id()));
    // The server refuses the focus to a window that isn't viewable, so both the frame and the
    // client must be mapped before this.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(client.id()), XCB_CURRENT_TIME);
    xcb_flush(c);

    // enter() has removed _NET_ACTIVE_WINDOW and no manager sets it again, so the answer has to
    // come from the input focus.
    QTRY_COMPARE(kvMacActiveWindow(), client.id());
    QVERIFY(kvMacWindowInfo(client.id(), &info));
    QVERIFY(info.ownerPid > 0);
    QCOMPARE(kvMacFrontmostPid(), info.ownerPid);

    // Focus on the frame itself also names the client.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, frame, XCB_CURRENT_TIME);
    xcb_flush(c);
    QTRY_COMPARE(kvMacActiveWindow(), client.id());

    // The server destroys the client window along with its parent; the fixture's process is ended
    // by FixtureWindow's destructor.
    xcb_destroy_window(c, frame);
    xcb_disconnect(c);
}

QTEST_MAIN(TestWindowList)
#include "tst_window_list.moc"
