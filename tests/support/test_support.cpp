/*
 * Puts the test process into conditions that are hard to get otherwise and reads back what the
 * process or the app shows. The file size limit and the small mounted file system each change
 * state outside their object and undo it when the object goes, so they work as scoped guards. The
 * other helpers stand alone: they forge or measure file headers, tie helper programs to the life
 * of the test, and find the loaded sanitizer library.
 */
#include "support/test_support.h"

#include "bench/process_status.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <elf.h>

#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/kv_toast.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QVariant>

void setTestLanguage(QString const& language)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty("kavelo.language", language);
}

QString visibleToastText()
{
    KvToast const* toast = KvToast::current();
    return toast && toast->isVisible() ? toast->accessibleName() : QString();
}

void deleteTopLevelWidgets()
{
    // Deleting one window can delete others in the list; their QPointers then turn null, and
    // deleting null does nothing.
    QList<QPointer<QWidget>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows.append(widget);
    for (QPointer<QWidget> const& window : windows)
        delete window.data();
}

void useSettingsDirectory(QString const& directory)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory);
}

QByteArray pngDeclaring(QSize size)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(1, 1, QImage::Format_Mono).save(&buffer, "PNG");
    // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type,
    // so the width is at byte 16 and the height at byte 20, both big-endian.
    qToBigEndian(quint32(size.width()), png.data() + 16);
    qToBigEndian(quint32(size.height()), png.data() + 20);
    quint32 crc = 0xffffffff;
    // The header's checksum must match the new size or a decoder rejects the file. It covers the
    // chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored right after them at
    // 29.
    for (char byte : png.mid(12, 17)) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(~crc, png.data() + 29);
    return png;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    previous = limit.rlim_cur;
    // Only the soft limit is lowered; the hard limit stays, so lift() can raise the soft one again
    // without privileges.
    limit.rlim_cur = rlim_t(bytes);
    active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void FileSizeLimit::lift()
{
    if (!active)
        return;
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(previous);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    active = false;
}

FullFileSystem::FullFileSystem(QString where)
    : folder(std::move(where))
{
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k") != 0) {
        reason = QStringLiteral("cannot mount a small file system (%1); needs root").arg(qt_error_string(errno));
        return;
    }
    mounted = true;
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly)) {
        reason = filler.errorString();
        return;
    }
    const QByteArray block(4096, 'x');
    // The flush pushes each block past QFile's buffer, so a full disk shows up here and ends the
    // loop.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

FullFileSystem::~FullFileSystem()
{
    // A lazy unmount succeeds even while a file in the folder is still open.
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

qint64 peakMemoryKb()
{
    // A process always has resident pages: 0 means the kernel did not say.
    const qint64 peak = bench::statusKb("VmHWM");
    return peak > 0 ? peak : -1;
}

void resetPeakMemory()
{
    bench::resetPeakMemory();
}

qint64 loadedSegmentsEnd(QByteArray const& sharedObject)
{
    Elf64_Ehdr header;
    if (sharedObject.size() < qsizetype(sizeof header))
        return 0;
    std::memcpy(&header, sharedObject.constData(), sizeof header);
    qint64 end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const qint64 at = qint64(header.e_phoff) + qint64(i) * header.e_phentsize;
        if (at < 0 || at + qint64(sizeof segment) > sharedObject.size())
            return 0;
        // Copied out rather than cast, as the offset in the bytes need not be aligned for the
        // struct.
        std::memcpy(&segment, sharedObject.constData() + at, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max(end, qint64(segment.p_offset + segment.p_filesz));
    }
    return end;
}

void endWithThisProcess(QProcess& helper)
{
    const pid_t test = ::getpid();
    // Runs in the child between fork and exec; the death signal setting survives the exec of an
    // ordinary program.
    helper.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended between the fork and the line above.
        if (::getppid() != test)
            ::_exit(127);
    });
}

QByteArray addressSanitizerRuntime()
{
    Dl_info library {};
    void* const init = ::dlsym(RTLD_DEFAULT, "__asan_init");
    if (!init || !::dladdr(init, &library) || !library.dli_fname)
        return {};
    const QByteArray path(library.dli_fname);
    // A runtime linked into the program itself resolves to the program's path, which gives an
    // empty result unless that path contains "libasan".
    return path.contains("libasan") ? path : QByteArray();
}
