/*
 * Carries a signal out of its handler into ordinary code: the handler writes to one end of a
 * socket pair, and a notifier on the other end runs the callback from the event loop.
 */
#include "app/termination_signals.h"

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t writeEnd = -1;

// Only async-signal-safe work here: one byte through the pipe wakes the event loop.
void forwardSignal(int)
{
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

}

TerminationSignals::TerminationSignals(std::function<void()> handler)
    : onSignal(std::move(handler))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipe) != 0)
        return;
    writeEnd = pipe[0];
    notifier = std::make_unique<QSocketNotifier>(pipe[1], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Empties the non-blocking socket, so signals that piled up, say three, cause one call.
        while (::read(pipe[1], bytes, sizeof(bytes)) > 0) {
        }
        if (onSignal)
            onSignal();
    });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // Default handlers return before the descriptors close, so no later signal writes to a closed
    // one.
    for (int signal : kSignals)
        std::signal(signal, SIG_DFL);
    writeEnd = -1;
    notifier.reset();
    for (int fd : pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}
