#include "platform/shared_object_file.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

#include <elf.h>
#include <link.h>

// The header of the module this code is in, which the linker places at its start: what it says
// of class, byte order and processor is what a library loaded into this program must say.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace {

// Whether `count` entries of `size` bytes from `offset` lie inside a file of `fileSize` bytes.
bool inside(quint64 offset, quint64 count, quint64 size, quint64 fileSize)
{
    if (offset > fileSize || (size != 0 && count > std::numeric_limits<quint64>::max() / size))
        return false;
    return count * size <= fileSize - offset;
}

}

QString sharedObjectFault(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    const quint64 fileSize = quint64(file.size());
    const auto fault = [&path](char const* why) { return QStringLiteral("%1: %2").arg(path, QString::fromLatin1(why)); };

    ElfW(Ehdr) header;
    if (file.read(reinterpret_cast<char*>(&header), sizeof header) != qint64(sizeof header))
        return fault("too short for a shared library");
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return fault("not a shared library (no ELF header)");
    if (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] || header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA]
        || header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN || header.e_machine != __ehdr_start.e_machine)
        return fault("not a shared library for this system");
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0 || header.e_phnum == PN_XNUM
        || !inside(header.e_phoff, header.e_phnum, sizeof(ElfW(Phdr)), fileSize))
        return fault("damaged (its program headers lie outside the file)");
    // A stripped library may have no section headers; those it has must be there.
    if (header.e_shoff != 0
        && (header.e_shentsize != sizeof(ElfW(Shdr))
            || !inside(header.e_shoff, std::max<quint64>(header.e_shnum, 1), sizeof(ElfW(Shdr)), fileSize)))
        return fault("cut short (its section headers lie outside the file)");

    QByteArray table(qsizetype(header.e_phnum) * qsizetype(sizeof(ElfW(Phdr))), Qt::Uninitialized);
    if (!file.seek(qint64(header.e_phoff)) || file.read(table.data(), table.size()) != table.size())
        return fault("damaged (its program headers cannot be read)");
    for (int i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, table.constData() + qsizetype(i) * qsizetype(sizeof segment), sizeof segment);
        if (!inside(segment.p_offset, 1, segment.p_filesz, fileSize))
            return fault("cut short (a segment lies past the end of the file)");
        if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz)
            return fault("damaged (a segment is larger in the file than in memory)");
    }
    return {};
}
