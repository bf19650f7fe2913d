#pragma once

// What the kernel says of a process's memory, for the figures the benchmarks print.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace bench {

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM", "RssAnon"); 0 when the process is gone.
inline qint64 statusKb(QByteArray const& field, qint64 pid = getpid())
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray const& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

inline double statusMiB(QByteArray const& field, qint64 pid = getpid())
{
    return double(statusKb(field, pid)) / 1024;
}

// Starts the peak ("VmHWM") again from what is resident now.
inline void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

}
