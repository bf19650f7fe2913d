#pragma once

#include <QDateTime>
#include <QString>

// Names of new recording files: "Kavelo-recording-yyyyMMdd-HHmmss-zzz" at the given local time.
QString recordingBaseName(QDateTime const& localTime);

// The first of folder/base.ext, folder/base-2.ext, folder/base-3.ext ... that names neither a
// file nor a folder. Creates nothing.
QString freeRecordingPath(QString const& folder, QString const& base, QString const& extension);

// `path` with its extension replaced by `extension` and numbered again until free: the folder
// and the complete base name (everything before the last dot) of `path` are kept.
QString freeRecordingPathLike(QString const& path, QString const& extension);

// Creates the output file exclusively: `path` itself when no file of that name exists, else the
// next free "-2", "-3" ... name. A file that appears meanwhile is never opened or truncated.
// Returns the path created, or an empty string with `error` set (the system's text) when the
// folder cannot take a new file.
QString createRecordingFileExclusively(QString const& path, QString* error = nullptr);
