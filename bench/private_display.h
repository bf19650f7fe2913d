#pragma once

// Benchmarks that need an X server of a given size: without DISPLAY the program runs itself
// again on a private Xvfb (tests/with-xvfb.sh) once per size.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>

namespace bench {

inline QString withXvfbScript()
{
    // This header sits in bench/; the wrapper in tests/.
    const std::string here(__FILE__);
    return QString::fromStdString(here.substr(0, here.rfind('/'))) + QStringLiteral("/../tests/with-xvfb.sh");
}

inline QStringList arguments(int argc, char* argv[], int from = 1)
{
    QStringList list;
    for (int i = from; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Runs a program with the output passed through; returns its exit code.
inline int runForwarded(QString const& program, QStringList const& args, QProcessEnvironment const& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(-1))
        return 1;
    return process.exitCode();
}

// True when the caller should run its benchmarks on the current display; otherwise the
// program has been run once per size on a private server and `status` holds the result.
inline bool onDisplay(int argc, char* argv[], QStringList const& sizes, int& status)
{
    if (qEnvironmentVariableIsSet("DISPLAY"))
        return true;
    status = 0;
    for (QString const& size : sizes) {
        std::printf("=== Xvfb %s ===\n", qPrintable(size));
        std::fflush(stdout);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVELO_XVFB_SCREEN"), size);
        status |= runForwarded(withXvfbScript(), QStringList {QString::fromLocal8Bit(argv[0])} + arguments(argc, argv),
                               environment);
    }
    return false;
}

}
