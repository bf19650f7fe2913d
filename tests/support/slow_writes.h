#pragma once

#include <QString>

// Runs the test program again with the slow-disk library preloaded (tests/support/preload), unless
// it already is; returns only in the preloaded run. Call first thing in main().
void preloadSlowWrites(char** argv);

// The environment the preloaded library reads (see slow_writes.cpp there): the folder whose files
// write at `bytesPerSecond` (0: full speed), and the positioned write there that kills the
// process (0: none).
void setSlowWrites(QString const& folder, qint64 bytesPerSecond, int killAtPwrite = 0);
