#pragma once

// Waiting inside a benchmark that drives widgets.

#include <QCoreApplication>
#include <QElapsedTimer>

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

}
