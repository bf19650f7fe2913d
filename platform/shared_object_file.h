#pragma once

#include <QString>

// Why the file at `path` cannot be loaded as a shared object of this program's kind (64- or 32-bit,
// byte order, processor); empty when it can. Checked before the system's loader sees it: the loader
// maps what the headers promise, and a file cut short (a full disk, an interrupted copy) killed the
// program with SIGBUS once it touched a page past the file's end. Reads only the headers.
QString sharedObjectFault(QString const& path);
