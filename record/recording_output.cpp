/*
 * Builds names for recording files and claims one on disk. Both searches for a name count through
 * numberedPath, but the plain search creates nothing, so its result can be taken before it is
 * used. The exclusive creation closes that gap by letting the file system decide.
 */
#include "record/recording_output.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString numberedPath(QString const& folder, QString const& base, int number, QString const& extension)
{
    // Number 1 is the bare name: clip.mp4, then clip-2.mp4, clip-3.mp4.
    const QString name = number < 2 ? base : base + QLatin1Char('-') + QString::number(number);
    return QDir(folder).filePath(extension.isEmpty() ? name : name + QLatin1Char('.') + extension);
}

}

QString recordingBaseName(QDateTime const& localTime)
{
    return QStringLiteral("Kavelo-recording-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QString freeRecordingPath(QString const& folder, QString const& base, QString const& extension)
{
    for (int n = 1;; ++n) {
        const QString candidate = numberedPath(folder, base, n, extension);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

QString freeRecordingPathLike(QString const& path, QString const& extension)
{
    const QFileInfo info(path);
    return freeRecordingPath(info.path(), info.completeBaseName(), extension);
}

QString createRecordingFileExclusively(QString const& path, QString* error)
{
    const QFileInfo wanted(path);
    const QString folder = wanted.path();
    const QString base = wanted.completeBaseName();
    const QString extension = wanted.suffix();
    // O_EXCL: a name taken between choosing it and now is skipped, never truncated.
    for (int n = 1;; ++n) {
        const QString candidate = numberedPath(folder, base, n, extension);
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            // The file stays behind, empty and closed, to hold the name; the writer has to reopen
            // it by this path.
            return candidate;
        }
        // Another number helps only against a taken name. A missing folder or a denied permission
        // would fail again for the next one, and the loop would not end.
        if (errno != EEXIST) {
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
}
