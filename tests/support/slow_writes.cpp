/*
 * Restarts the program with the slowing library preloaded, as the dynamic linker reads LD_PRELOAD
 * only at startup, and steers that library through environment variables.
 */
#include "support/slow_writes.h"

#include "support/build_paths.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>
#include <unistd.h>

void preloadSlowWrites(char** argv)
{
    const QByteArray library = slowWritesLibrary();
    const QByteArray preload = qgetenv("LD_PRELOAD");
    // True in the restarted process, which would otherwise restart for ever.
    if (preload.split(':').contains(library))
        return;
    QByteArrayList libraries {library};
    // AddressSanitizer refuses to start unless its runtime comes first.
    const QByteArray sanitizer = addressSanitizerRuntime();
    if (!sanitizer.isEmpty())
        libraries.prepend(sanitizer);
    if (!preload.isEmpty())
        libraries.append(preload);
    qputenv("LD_PRELOAD", libraries.join(':'));
    // Returns only on failure; call this early, since all work so far is lost.
    execv("/proc/self/exe", argv);
    std::abort();
}

void setSlowWrites(QString const& folder, qint64 bytesPerSecond, int killAtPwrite)
{
    qputenv("KAVELO_SLOW_WRITES_DIR", folder.toLocal8Bit());
    qputenv("KAVELO_SLOW_WRITES_RATE", QByteArray::number(bytesPerSecond));
    qputenv("KAVELO_KILL_AT_PWRITE", QByteArray::number(killAtPwrite));
}
