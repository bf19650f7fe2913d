#pragma once

#include "support/build_paths.h"
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Helpers for tests that run on a private Xvfb (tests/x11).

// Runs a command to completion (10 s at most) and returns its standard output, trimmed.
QString runCommand(QString const& program, QStringList const& arguments, int* exitCode = nullptr);
bool runXdotool(QStringList const& arguments);
// Visible windows whose name matches the pattern (xdotool search --onlyvisible --name).
QStringList visibleWindowsNamed(QString const& pattern);
// Polls until the condition holds or the time is up; keeps the event loop running.
bool waitUntil(std::function<bool()> const& condition, int timeoutMs = 5000);
// Another program (xclip) owns the clipboard from now on, offering the file's bytes as this one type;
// true once this process sees them.
bool offerOnClipboard(QString const& type, QString const& file);

// openbox on the current display, started and stopped with this object.
class OpenboxSession {
public:
    OpenboxSession();
    ~OpenboxSession();
    // True once openbox owns the display (its supporting-WM window is set and alive).
    bool isRunning() const { return running; }

private:
    QProcess process;
    bool running = false;
};

// A tray host (trayer) on the current display.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    bool isRunning() const { return running; }

private:
    QProcess process;
    bool running = false;
};

// One run of the built kavelo program with its own data directory and runtime folder, so runs
// of different tests never meet each other's instance.
class KaveloProcess {
public:
    // The data directory and runtime folder are shared between processes made with the same dirs.
    struct Dirs {
        QString dataDirectory;
        QString runtimeDirectory;
    };
    static Dirs makeDirs(QTemporaryDir const& root, QString const& name = QStringLiteral("data"));
    // Writes keys into DIR/kavelo/kavelo.ini before the program starts ("language" always set).
    static void writeSettings(QString const& dataDirectory, QVariantMap const& values);

    KaveloProcess(Dirs dirs, QStringList extraArguments = {});
    ~KaveloProcess();

    // Runs the program under a launcher, such as valgrind with its options.
    void setLauncher(QStringList command) { launcher = std::move(command); }
    bool start();
    bool waitForFinished(int timeoutMs);
    int exitCode() const { return process.exitCode(); }
    bool isRunning() const { return process.state() == QProcess::Running; }
    void kill();
    QProcess& raw() { return process; }
    // The program started; a copy elsewhere runs without the modules beside the built one.
    QString program = kaveloProgram();

private:
    Dirs dirs;
    QStringList arguments;
    QStringList launcher;
    QProcess process;
};
