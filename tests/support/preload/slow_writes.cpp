// Loaded with LD_PRELOAD by tests: makes the files under one folder behave like a slow disk (a USB
// stick, a network share), and can end the process at a chosen positioned write, as a kill does.
//   KAVELO_SLOW_WRITES_DIR     the folder (a prefix of the files' paths); nothing else is touched
//   KAVELO_SLOW_WRITES_RATE    bytes per second that write()/pwrite() take there
//   KAVELO_KILL_AT_PWRITE      n > 0: the process gets SIGKILL at its n-th pwrite() there, before it
// The variables are read at every call, so a test can change them as it goes.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<long> pwritesThere {0};

bool underSlowFolder(int fd)
{
    const char* folder = std::getenv("KAVELO_SLOW_WRITES_DIR");
    if (!folder || !*folder)
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const int saved = errno;
    const ssize_t length = readlink(link, target, sizeof target - 1);
    errno = saved;
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strncmp(target, folder, std::strlen(folder)) == 0;
}

// Takes as long as the slow disk would for `bytes`.
void throttle(ssize_t bytes)
{
    const char* rate = std::getenv("KAVELO_SLOW_WRITES_RATE");
    const double bytesPerSecond = rate ? std::atof(rate) : 0.0;
    if (bytes <= 0 || bytesPerSecond <= 0)
        return;
    const double seconds = double(bytes) / bytesPerSecond;
    timespec pause {time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    const int saved = errno;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    errno = saved;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}

extern "C" {

ssize_t write(int fd, const void* data, size_t count)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t written = real(fd, data, count);
    if (underSlowFolder(fd))
        throttle(written);
    return written;
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (underSlowFolder(fd)) {
        const char* killAtText = std::getenv("KAVELO_KILL_AT_PWRITE");
        const long killAt = killAtText ? std::atol(killAtText) : 0;
        if (killAt > 0 && ++pwritesThere >= killAt)
            raise(SIGKILL);
        const ssize_t written = real(fd, data, count, offset);
        throttle(written);
        return written;
    }
    return real(fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset)
{
    return pwrite(fd, data, count, offset);
}

}
