#pragma once

// Helpers for tests on a private X server: fixture windows of another process and an openbox that
// the test starts and stops.
#include "platform/compositor_watch.h"
#include "support/build_paths.h"
#include "support/test_support.h"
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <memory>

#include <signal.h>

// One kavelo_fixture_window process; id() is its window once the window is up, 0 when it never came.
class FixtureWindow {
public:
    explicit FixtureWindow(QStringList const& options, int timeoutMs = 5000)
    {
        process.setStandardErrorFile(QProcess::nullDevice());
        endWithThisProcess(process);
        process.start(fixtureWindowProgram(), options);
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && process.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
            process.waitForReadyRead(50);
        if (process.canReadLine())
            windowId = process.readLine().trimmed().toULongLong();
    }
    ~FixtureWindow() { close(); }
    FixtureWindow(FixtureWindow const&) = delete;
    FixtureWindow& operator=(FixtureWindow const&) = delete;

    quint64 id() const { return windowId; }
    bool running() const { return process.state() == QProcess::Running; }

    void close()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(2000);
    }

private:
    QProcess process;
    quint64 windowId = 0;
};

inline QString rootProperty(QString const& name)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), name});
    xprop.waitForFinished(2000);
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

inline void removeRootProperty(QString const& name)
{
    QProcess xprop;
    xprop.setStandardErrorFile(QProcess::nullDevice());
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-remove"), name});
    xprop.waitForFinished(2000);
}

// openbox on the test's display. It answers map requests only some time after it announced itself,
// so start() also waits until a probe window has been taken in.
class Openbox {
public:
    ~Openbox() { stop(); }

    bool running() const { return process && process->state() == QProcess::Running; }

    bool start()
    {
        if (running())
            return true;
        process = std::make_unique<QProcess>();
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        endWithThisProcess(*process);
        process->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!process->waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!rootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK")).contains(QLatin1String("window id"))) {
            if (clock.elapsed() > 10000)
                return false;
            QTest::qWait(20);
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            FixtureWindow probe({QStringLiteral("--title"), QStringLiteral("probe"), QStringLiteral("--geometry"),
                                 QStringLiteral("30x30+0+0")},
                                1000);
            if (probe.id() != 0 && rootProperty(QStringLiteral("_NET_CLIENT_LIST_STACKING"))
                                       .contains(QStringLiteral("0x%1").arg(probe.id(), 0, 16)))
                return true;
        }
        return false;
    }

    // Holds openbox still (SIGSTOP) or lets it go on (SIGCONT): while held it answers nothing, as
    // a window manager starved on a busy machine.
    bool hold() { return signal(SIGSTOP); }
    bool release() { return signal(SIGCONT); }

    // openbox leaves its root properties behind when it exits.
    void stop()
    {
        if (!process)
            return;
        release();
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(2000);
        process.reset();
    }

private:
    bool signal(int number) { return running() && ::kill(pid_t(process->processId()), number) == 0; }

    std::unique_ptr<QProcess> process;
};

// xcompmgr on the test's display (with its options, such as "-c" for shadows), stopped by its own
// pid. Both ends wait until the program's own compositor watch has seen the change.
class Compositor {
public:
    ~Compositor() { stop(); }
    bool start(QStringList const& options = {})
    {
        process.setStandardErrorFile(QProcess::nullDevice());
        endWithThisProcess(process);
        process.start(QStringLiteral("xcompmgr"), options);
        return process.waitForStarted(5000) && QTest::qWaitFor([] { return kvMacCompositorRunning(); }, 10000);
    }
    bool stop()
    {
        if (process.state() == QProcess::NotRunning)
            return true;
        release();
        process.terminate();
        process.waitForFinished(3000);
        return QTest::qWaitFor([] { return !kvMacCompositorRunning(); }, 5000);
    }
    // Holds the compositor still (SIGSTOP) or lets it go on (SIGCONT): while held it repaints
    // nothing, as a compositor starved on a busy machine.
    bool hold() { return signal(SIGSTOP); }
    bool release() { return signal(SIGCONT); }

private:
    bool signal(int number)
    {
        return process.state() == QProcess::Running && ::kill(pid_t(process.processId()), number) == 0;
    }

    QProcess process;
};
