#include "app/program_module.h"

#include "platform/shared_object_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace ProgramModule {

QString identityMismatch(const char* file, QString const& identity, const char* moduleIdentity)
{
    if (moduleIdentity && QString::fromLatin1(moduleIdentity) == identity)
        return {};
    return QStringLiteral("%1 is from another build (%2, this program %3)")
        .arg(QString::fromLatin1(file), moduleIdentity ? QString::fromLatin1(moduleIdentity) : QStringLiteral("no version"),
             identity);
}

QFunctionPointer load(Description const& module, QString const& identity, QString* error)
{
    using Identity = const char* (*)();
    if (module.linkedEntry) {
        *error = identityMismatch(module.file, identity, module.linkedIdentity ? module.linkedIdentity() : nullptr);
        return error->isEmpty() ? module.linkedEntry : nullptr;
    }
    const QString name = QString::fromLatin1(module.file);
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    // Messages name the module by its file: the folder it was installed in tells the user nothing.
    const auto named = [&path, &name](QString text) { return text.replace(path, name); };
    // A damaged file is refused before the system's loader maps it: one cut short crashed the program.
    *error = named(sharedObjectFault(path));
    if (!error->isEmpty())
        return nullptr;
    QLibrary library(path);
    // Every symbol resolved now: a module that does not match the program fails here, not mid-use.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        *error = named(library.errorString());
        return nullptr;
    }
    const auto reportedIdentity = reinterpret_cast<Identity>(library.resolve(module.identitySymbol));
    *error = identityMismatch(module.file, identity, reportedIdentity ? reportedIdentity() : nullptr);
    if (!error->isEmpty())
        return nullptr;
    // The module stays loaded for the rest of the run: its windows, objects and statics live on.
    const QFunctionPointer entry = library.resolve(module.entrySymbol);
    if (!entry)
        *error = named(library.errorString());
    return entry;
}

}
