/*
 * Trims glibc's heap at once or from a zero timer; with another C library nothing is trimmed.
 */
#include "platform/memory_return.h"

#include <QCoreApplication>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void returnFreedMemorySoon()
{
    // Not synchronised, so calls must stay on the application's thread.
    static bool pending = false;
    QCoreApplication* application = QCoreApplication::instance();
    if (pending || !application)
        return;
    pending = true;
    QTimer::singleShot(0, application, [] {
        pending = false;
        returnFreedMemory();
    });
}
