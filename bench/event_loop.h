#pragma once

// Waiting inside a benchmark that drives widgets.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace bench {

// Runs the event loop until the condition holds or the time is up.
template <typename Condition>
bool waitFor(Condition const& condition, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The same, sleeping between events and waking at least every 5 ms to look: a recorder measured
// in this process must not share its CPU with a loop that spins meanwhile.
template <typename Condition>
bool idleUntil(Condition const& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    look.start(5);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}
