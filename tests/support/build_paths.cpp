/*
 * Hands the path macros set by the build to the tests as Qt strings, and one of them as bytes.
 */
#include "support/build_paths.h"

#include <QByteArray>

QString kaveloProgram() { return QStringLiteral(KAVELO_BINARY); }
QString kaveloSourceDir() { return QStringLiteral(KAVELO_SOURCE_DIR); }
QString fixtureWindowProgram() { return QStringLiteral(KAVELO_FIXTURE_WINDOW); }
QByteArray slowWritesLibrary() { return QByteArrayLiteral(KAVELO_SLOW_WRITES); }
QString stalledFsProgram() { return QStringLiteral(KAVELO_STALLED_FS); }
