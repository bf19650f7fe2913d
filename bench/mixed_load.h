#pragma once

// The neighbours a busy desktop gives a recording, beyond busy loops: a second X client that draws
// without pause and reads the screen back (as a scrolling capture does), and a process that
// streams through memory (as text recognition or another X server does). Each runs as the
// benchmark program in another role, a child process, so that none of it counts as a recorder's,
// and in a session of its own, as programs started from a terminal are: with Linux's autogroup
// the scheduler shares the CPUs between sessions first, and busy loops in the recorder's own
// session would starve whatever else it holds instead of loading the machine.

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

// Role "--spin N": N busy loops (threads) until killed.
[[noreturn]] inline void spin(int loops)
{
    auto loop = [] {
        volatile unsigned long counter = 0;
        for (;;)
            counter = counter + 1;
    };
    for (int i = 1; i < loops; ++i)
        std::thread(loop).detach();
    volatile unsigned long counter = 0;
    for (;;)
        counter = counter + 1;
}

// Role "--stream-memory": two threads copying 256 MB back and forth until killed.
inline void streamMemory()
{
    constexpr size_t kBytes = size_t(128) << 20;
    auto copyForever = [] {
        std::vector<char> a(kBytes, 1);
        std::vector<char> b(kBytes, 2);
        for (;;) {
            std::memcpy(b.data(), a.data(), kBytes);
            std::memcpy(a.data(), b.data(), kBytes);
        }
    };
    std::thread second(copyForever);
    copyForever();
    second.join();
}

// Role "--scribble": a window over a quarter of the screen, repainted as fast as the X server
// takes it, and a read-back of another quarter every 100 ms, until killed.
inline int scribbleScreen(int argc, char* argv[])
{
    QApplication app(argc, argv);
    struct Scribble : QWidget {
        int frame = 0;
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            ++frame;
            for (int i = 0; i < 40; ++i) {
                p.fillRect(QRect((frame * 7 + i * 53) % width(), (i * 31 + frame * 3) % height(), 120, 60),
                           QColor::fromHsv((frame * 5 + i * 9) % 360, 180, 200));
            }
            p.drawText(20, 20 + frame % (height() - 40), QStringLiteral("neighbour %1").arg(frame));
            update();
        }
    } scribble;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    scribble.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    scribble.setGeometry(screen.x() + screen.width() / 2, screen.y() + screen.height() / 2, screen.width() / 4,
                         screen.height() / 4);
    scribble.show();
    QTimer readBack;
    QObject::connect(&readBack, &QTimer::timeout, &scribble, [&] {
        QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, screen.width() / 2, screen.height() / 2);
    });
    readBack.start(100);
    return app.exec();
}

// Starts the mixed load (busy loops, the scribbling X client, the memory streamer; or busy loops
// alone) as children of `program`, and ends them when it goes.
class MixedLoad {
public:
    MixedLoad(QString const& program, int busyLoops, bool neighbours = true)
    {
        launch(program, {QStringLiteral("--spin"), QString::number(busyLoops)});
        if (!neighbours)
            return;
        launch(program, {QStringLiteral("--scribble")});
        launch(program, {QStringLiteral("--stream-memory")});
    }

    ~MixedLoad()
    {
        for (auto& child : children) {
            child->kill();
            child->waitForFinished();
        }
    }

    // Four busy loops per core this process may run on, unless KAVELO_BENCH_BUSY_LOOPS says.
    static int defaultBusyLoops()
    {
        const int asked = qEnvironmentVariableIntValue("KAVELO_BENCH_BUSY_LOOPS");
        if (asked > 0)
            return asked;
        cpu_set_t set;
        CPU_ZERO(&set);
        return 4 * (sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1);
    }

    // The load named "mixed" (busy loops and the neighbours) or "busy" (busy loops alone), started
    // and given two seconds to get going; null for any other name (no load).
    static std::unique_ptr<MixedLoad> named(QString const& name, QString const& program)
    {
        if (name != QLatin1String("mixed") && name != QLatin1String("busy"))
            return nullptr;
        const int busyLoops = defaultBusyLoops();
        const bool neighbours = name == QLatin1String("mixed");
        std::printf("%s load: %d busy loops%s\n", qPrintable(name), busyLoops,
                    neighbours ? ", a second X client drawing, a memory streamer" : "");
        std::fflush(stdout);
        auto load = std::make_unique<MixedLoad>(program, busyLoops, neighbours);
        QThread::sleep(2);
        return load;
    }

    // The load KAVELO_BENCH_LOAD asks for ("mixed" or "busy"); null when none.
    static std::unique_ptr<MixedLoad> fromEnvironment(QString const& program)
    {
        return named(qEnvironmentVariable("KAVELO_BENCH_LOAD"), program);
    }

private:
    void launch(QString const& program, QStringList const& role)
    {
        auto child = std::make_unique<QProcess>();
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(program, role);
        child->waitForStarted();
        children.push_back(std::move(child));
    }

    std::vector<std::unique_ptr<QProcess>> children;
};

// The load roles' entry: true (with `status` set) when `argv` asked for one of them.
inline bool runsLoadRole(int argc, char* argv[], int& status)
{
    if (argc < 2)
        return false;
    const bool role = std::strcmp(argv[1], "--spin") == 0 || std::strcmp(argv[1], "--stream-memory") == 0
        || std::strcmp(argv[1], "--scribble") == 0;
    if (!role)
        return false;
    setsid();
    if (std::strcmp(argv[1], "--spin") == 0)
        spin(argc > 2 ? std::max(1, std::atoi(argv[2])) : 1);
    if (std::strcmp(argv[1], "--stream-memory") == 0) {
        streamMemory();
        return true;
    }
    if (std::strcmp(argv[1], "--scribble") != 0)
        return false;
    status = scribbleScreen(argc, argv);
    return true;
}

}
