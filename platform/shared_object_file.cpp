#include "platform/shared_object_file.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>

#include <elf.h>
#include <link.h>

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int kMachine = EM_386;
#elif defined(__arm__)
constexpr int kMachine = EM_ARM;
#elif defined(__riscv)
constexpr int kMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int kMachine = EM_PPC64;
#else
// Elsewhere the system's loader alone judges the processor.
constexpr int kMachine = EM_NONE;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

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
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder
        || header.e_ident[EI_VERSION] != EV_CURRENT || header.e_type != ET_DYN
        || (kMachine != EM_NONE && header.e_machine != kMachine))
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
