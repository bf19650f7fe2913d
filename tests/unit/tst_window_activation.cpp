/*
 * Checks the rule that classifies how far a target window has come to the front, and the waiter
 * that polls such a state until it settles. The rule gets a table of plain inputs. The waiter runs
 * against a scripted timeline and a clock moved by hand, so its finishing time can be compared to
 * the millisecond. The last test leaves the clock and the timer alone and lets the event loop
 * drive the polling.
 */
#include "capture/window_activation.h"

#include <QCoreApplication>
#include <QTest>

#include <vector>

using State = WindowActivationState;
Q_DECLARE_METATYPE(WindowActivationState)

namespace {

// States over time: each step holds from its start until the next step's start.
struct Step {
    qint64 from;
    State state;
};
using Timeline = std::vector<Step>;

// The last step already reached wins, so the steps must be sorted by start. With steps at 100, 150
// and 200, t = 175 gives the second one. Before the first step, or with no steps, the state is
// Pending.
State stateAt(Timeline const& timeline, qint64 t)
{
    State state = State::Pending;
    for (Step const& step : timeline) {
        if (t >= step.from)
            state = step.state;
    }
    return state;
}

MacWindowInfo window(quint64 id, int pid, bool onScreen = true)
{
    MacWindowInfo info;
    info.windowId = id;
    info.ownerPid = pid;
    info.onScreen = onScreen;
    return info;
}

}
// Stays outside the unnamed namespace: the macro specialises a Qt template and has to be used at
// global scope.
Q_DECLARE_METATYPE(Timeline)

class TestWindowActivation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void state_data();
    void state();
    void waiter_data();
    void waiter();
    void waiterRunsOnItsTimer();
};

void TestWindowActivation::state_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<MacWindowInfo>("target");
    QTest::addColumn<quint64>("active");
    QTest::addColumn<int>("frontPid");
    QTest::addColumn<State>("expected");
    QTest::newRow("gone") << false << window(5, 10) << quint64(5) << 10 << State::WindowClosed;
    QTest::newRow("not on screen") << true << window(5, 10, false) << quint64(5) << 10 << State::WindowHidden;
    QTest::newRow("the active window") << true << window(5, 0) << quint64(5) << 0 << State::Activated;
    QTest::newRow("another window of the same process") << true << window(5, 10) << quint64(6) << 10
                                                         << State::Activated;
    // Both pids are 0 here, and that equality must not count as the same process. A matching
    // window id is enough even with pid 0, as the "the active window" row shows.
    QTest::newRow("unknown pids never match") << true << window(5, 0) << quint64(6) << 0 << State::Pending;
    QTest::newRow("another process in front") << true << window(5, 10) << quint64(6) << 11 << State::Pending;
    QTest::newRow("nothing active") << true << window(5, 10) << quint64(0) << 0 << State::Pending;
}

void TestWindowActivation::state()
{
    QFETCH(bool, found);
    QFETCH(MacWindowInfo, target);
    QFETCH(quint64, active);
    QFETCH(int, frontPid);
    QFETCH(State, expected);
    QCOMPARE(windowActivationState(found, target, active, frontPid), expected);
}

void TestWindowActivation::waiter_data()
{
    QTest::addColumn<Timeline>("timeline");
    QTest::addColumn<State>("expected");
    QTest::addColumn<qint64>("finishedAt");
    // The capture's limits: 3500 ms in all, 250 ms of stable activation, polls on a 25 ms grid.
    QTest::newRow("front after 100 ms and stays") << Timeline{{100, State::Activated}} << State::Activated << qint64(350);
    QTest::newRow("active from the start") << Timeline{{0, State::Activated}} << State::Activated << qint64(250);
    // The break at 150 discards the 50 ms gathered so far; counting starts again at 200, and 200 +
    // 250 = 450.
    QTest::newRow("flicker restarts the stable time")
        << Timeline{{100, State::Activated}, {150, State::Pending}, {200, State::Activated}} << State::Activated
        << qint64(450);
    QTest::newRow("closed while waiting") << Timeline{{300, State::WindowClosed}} << State::WindowClosed << qint64(300);
    QTest::newRow("hidden at the first poll") << Timeline{{0, State::WindowHidden}} << State::WindowHidden << qint64(0);
    QTest::newRow("never in front") << Timeline{} << State::TimedOut << qint64(3500);
    // 3400 + 250 = 3650 lies past the total limit, so the timeout at 3500 comes first.
    QTest::newRow("activation too late to become stable")
        << Timeline{{3400, State::Activated}} << State::TimedOut << qint64(3500);
}

void TestWindowActivation::waiter()
{
    QFETCH(Timeline, timeline);
    QFETCH(State, expected);
    QFETCH(qint64, finishedAt);

    qint64 now = 0;
    int calls = 0;
    State result = State::Pending;
    qint64 doneAt = -1;
    WindowActivationWaiter waiter(nullptr);
    waiter.setClock([&now] { return now; });
    waiter.start([&] { return stateAt(timeline, now); },
                 [&](State state) {
                     ++calls;
                     result = state;
                     doneAt = now;
                 },
                 3500, 250);
    // The clock moves before the poll, so the first poll here is at 25 ms. A row that finishes at
    // 0 therefore needs start() itself to poll. The bound of 10000 ends the loop if the waiter
    // never reports.
    while (calls == 0 && now < 10000) {
        now += 25;
        waiter.poll();
    }
    // Polling after the end must not report a second time.
    for (int i = 0; i < 5; ++i)
        waiter.poll();
    QCOMPARE(calls, 1);
    QCOMPARE(result, expected);
    QCOMPARE(doneAt, finishedAt);
}

void TestWindowActivation::waiterRunsOnItsTimer()
{
    int calls = 0;
    State result = State::Pending;
    WindowActivationWaiter waiter(nullptr);
    waiter.start([] { return State::Activated; },
                 [&](State state) {
                     ++calls;
                     result = state;
                 },
                 3500, 50);
    // The state is Activated from the start, but the 50 ms of stability must still pass, so
    // start() may not report at once. QTRY_COMPARE then runs the event loop, which lets the timer
    // fire.
    QCOMPARE(calls, 0);
    QTRY_COMPARE(calls, 1);
    QCOMPARE(result, State::Activated);
}

QTEST_MAIN(TestWindowActivation)
#include "tst_window_activation.moc"
