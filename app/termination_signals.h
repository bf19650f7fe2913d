#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

// SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C) turned into a call on the GUI thread, so they
// end the program the way its Quit item does: captures still being written are saved first.
// One instance at a time; the default handlers return when it goes.
class TerminationSignals : public QObject {
public:
    explicit TerminationSignals(std::function<void()> onSignal);
    ~TerminationSignals() override;

private:
    std::function<void()> onSignal;
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};
