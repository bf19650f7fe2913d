/*
 * Checks the two barriers in front of a recording module: the comparison of its identity text with
 * the program's own, and the inspection of the file's ELF structure. The damage tests copy a
 * really built library, spoil one aspect of the bytes, write them to a temporary folder and look
 * for the matching words in the reported fault. An empty message means acceptance throughout.
 * Further tests cover what a failed load tells the user, and a file that does not exist.
 */
#include "app/program_module.h"
#include "app/recording_module.h"
#include "platform/shared_object_file.h"
#include "support/build_paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

#include <elf.h>

namespace {

// The built network module: a real shared object of this build, small enough to copy and spoil.
QByteArray builtModule()
{
    // The library is looked for beside the built program. If it cannot be read, the result is
    // empty and the size check in damagedModuleFileIsRefused stops the test.
    QFile file(QFileInfo(kaveloProgram()).dir().filePath(QStringLiteral("libkavelo_network.so")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the header out instead of casting the pointer, which avoids alignment and aliasing
// trouble. The array must hold at least sizeof(Elf64_Ehdr) bytes; nothing here checks it.
Elf64_Ehdr headerOf(QByteArray const& bytes)
{
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.constData(), sizeof header);
    return header;
}

void setHeader(QByteArray& bytes, Elf64_Ehdr const& header)
{
    std::memcpy(bytes.data(), &header, sizeof header);
}

}

// Lets the test data table store the spoiling functions as a column and QFETCH read them back.
Q_DECLARE_METATYPE(std::function<void(QByteArray&)>)

// The checks that keep the program from calling into a recording module of another build, and
// from handing a damaged module file to the system's loader.
class RecordingModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moduleOfAnotherBuildIsRefused_data()
    {
        QTest::addColumn<QByteArray>("moduleIdentity");
        QTest::addColumn<bool>("refused");
        const QByteArray own = RecordingModule::identity().toLatin1();
        QTest::newRow("this build") << own << false;
        // Swaps the version alone: the layout is the current one and the part after the last slash
        // is taken from the real identity, so a refusal can come from nothing else.
        QTest::newRow("another version") << QByteArray("0.0.1/" KAVELO_RECORDING_MODULE_LAYOUT "/") + own.mid(own.lastIndexOf('/') + 1) << true;
        QTest::newRow("another interface layout") << QByteArray(KAVELO_VERSION "/0/") + own.mid(own.lastIndexOf('/') + 1) << true;
        QTest::newRow("another interface size") << QByteArray(KAVELO_RECORDING_MODULE_IDENTITY "8") << true;
        QTest::newRow("no identity (older than the check)") << QByteArray() << true;
    }

    void moduleOfAnotherBuildIsRefused()
    {
        QFETCH(QByteArray, moduleIdentity);
        QFETCH(bool, refused);
        // A null QByteArray still returns a non-null pointer from constData(), so the case without
        // an identity has to be turned into nullptr by hand.
        const QString error = RecordingModule::identityMismatch(moduleIdentity.isNull() ? nullptr : moduleIdentity.constData());
        QCOMPARE(!error.isEmpty(), refused);
        if (refused)
            QVERIFY2(error.contains(QLatin1String(kRecordingModuleFile)) && error.contains(RecordingModule::identity()), qPrintable(error));
    }

    // The recording code linked into the program passes the check.
    void linkedRecordingLoads()
    {
        QString error;
        QVERIFY2(RecordingModule::load(&error), qPrintable(error));
    }

    void damagedModuleFileIsRefused_data()
    {
        using Spoil = std::function<void(QByteArray&)>;
        QTest::addColumn<Spoil>("spoil");
        // Part of the expected message; an empty text means that the file must be accepted.
        QTest::addColumn<QString>("fault");
        QTest::newRow("as built") << Spoil([](QByteArray&) {}) << QString();
        QTest::newRow("empty") << Spoil([](QByteArray& bytes) { bytes.clear(); }) << QStringLiteral("too short");
        // At 4096 bytes the file is long enough for a header, so the wrong content is reported and
        // not the length.
        QTest::newRow("text") << Spoil([](QByteArray& bytes) { bytes = QByteArray(4096, 'x'); }) << QStringLiteral("no ELF header");
        // The cut is measured from the end of the loaded segments, not of the file, so that it
        // surely takes away bytes the loader would map.
        QTest::newRow("cut in its loaded segments")
            << Spoil([](QByteArray& bytes) { bytes.truncate(loadedSegmentsEnd(bytes) / 2); }) << QStringLiteral("cut short");
        // One byte less is enough when the section header table closes the file, while the loaded
        // segments stay whole.
        QTest::newRow("cut in its section headers")
            << Spoil([](QByteArray& bytes) { bytes.chop(1); }) << QStringLiteral("section headers");
        // Leaves 8 bytes of the first program header, which takes 56 in a 64-bit ELF file.
        QTest::newRow("cut inside its program headers")
            << Spoil([](QByteArray& bytes) { bytes.truncate(headerOf(bytes).e_phoff + 8); }) << QStringLiteral("program headers");
        QTest::newRow("32-bit") << Spoil([](QByteArray& bytes) { bytes[EI_CLASS] = ELFCLASS32; })
                                << QStringLiteral("not a shared library for this system");
        QTest::newRow("another processor") << Spoil([](QByteArray& bytes) {
            Elf64_Ehdr header = headerOf(bytes);
            // Picks a processor other than the one built for, so the row works on x86-64 and on
            // AArch64.
            header.e_machine = header.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
            setHeader(bytes, header);
        }) << QStringLiteral("not a shared library for this system");
        QTest::newRow("a program, not a library") << Spoil([](QByteArray& bytes) {
            Elf64_Ehdr header = headerOf(bytes);
            header.e_type = ET_EXEC;
            setHeader(bytes, header);
        }) << QStringLiteral("not a shared library for this system");
        QTest::newRow("program headers past the end") << Spoil([](QByteArray& bytes) {
            Elf64_Ehdr header = headerOf(bytes);
            // The offset is 2^64 - 17, so adding a table size wraps around: with one header of 56
            // bytes the sum is 39, which looks as if it lay inside the file. The check has to
            // notice this without trusting the plain sum.
            header.e_phoff = quint64(-1) - 16;
            setHeader(bytes, header);
        }) << QStringLiteral("program headers");
        QTest::newRow("section headers numbering past the end") << Spoil([](QByteArray& bytes) {
            Elf64_Ehdr header = headerOf(bytes);
            // 65535 headers of 64 bytes would need 4194240 bytes, more than follows the table's
            // offset in a small module.
            header.e_shnum = 0xffff;
            setHeader(bytes, header);
        }) << QStringLiteral("section headers");
    }

    void damagedModuleFileIsRefused()
    {
        QFETCH(std::function<void(QByteArray&)>, spoil);
        QFETCH(QString, fault);
        QByteArray bytes = builtModule();
        // Must come before the spoiling, since several of the functions read the header without
        // checking the length.
        QVERIFY(bytes.size() > qsizetype(sizeof(Elf64_Ehdr)));
        spoil(bytes);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libkavelo_record.so"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closing flushes the bytes to disk before the file is read again through its path.
        file.close();
        const QString found = sharedObjectFault(path);
        if (fault.isEmpty()) {
            QVERIFY2(found.isEmpty(), qPrintable(found));
        } else {
            QVERIFY2(found.contains(fault) && found.startsWith(path), qPrintable(found));
        }
    }

    void moduleMessagesNameTheFileNotTheFolder_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // A null array means that no file is written at all, so the test asks for isNull() and not
        // isEmpty().
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("damaged") << QByteArray(4096, 'x');
    }

    // The message a user reads names the module, not the folder the program was installed in.
    void moduleMessagesNameTheFileNotTheFolder()
    {
        QFETCH(QByteArray, contents);
        static const char file[] = "libkavelo_message_check.so";
        // The description passed to load carries a bare file name, so the damaged file is put in
        // the program's own folder.
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(file));
        QFile module(path);
        if (!contents.isNull())
            QVERIFY(module.open(QIODevice::WriteOnly) && module.write(contents) == contents.size());
        module.close();
        QString error;
        const ProgramModule::Description description {file, "entry", "identity", nullptr, nullptr};
        const QFunctionPointer entry = ProgramModule::load(description, RecordingModule::identity(), &error);
        // Removed before the checks, because a failing QVERIFY returns at once and would leave the
        // file in the program's folder.
        QFile::remove(path);
        QVERIFY(!entry);
        QVERIFY2(error.startsWith(QLatin1String(file)), qPrintable(error));
        QVERIFY2(!error.contains(QCoreApplication::applicationDirPath()), qPrintable(error));
    }

    void missingModuleFileIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libkavelo_record.so"));
        // Here the fault begins with the full path, unlike the message of ProgramModule::load,
        // which begins with the bare file name.
        QVERIFY2(sharedObjectFault(path).startsWith(path), qPrintable(sharedObjectFault(path)));
    }
};

// No display is needed, but a core application object is, since applicationDirPath() depends on
// it.
QTEST_GUILESS_MAIN(RecordingModuleTest)
#include "tst_recording_module.moc"
