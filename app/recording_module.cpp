#include "app/recording_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <optional>

// Defined where the recording code is linked into the program itself (the tests): then no module
// is loaded.
extern "C" RecordingModuleInterface const* kavelo_record_module() __attribute__((weak));
extern "C" const char* kavelo_record_module_identity() __attribute__((weak));

namespace {

using ModuleEntry = RecordingModuleInterface const* (*)();
using ModuleIdentity = const char* (*)();

struct LoadedModule {
    RecordingModuleInterface const* functions = nullptr;
    QString error;
};

LoadedModule loadModule()
{
    LoadedModule result;
    if (kavelo_record_module) {
        result.error = RecordingModule::identityMismatch(kavelo_record_module_identity ? kavelo_record_module_identity() : nullptr);
        if (result.error.isEmpty())
            result.functions = kavelo_record_module();
        return result;
    }
    QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kRecordingModuleFile)));
    // Every symbol resolved now: a module that does not match the program fails here, not mid-recording.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        result.error = library.errorString();
        return result;
    }
    const auto identity = reinterpret_cast<ModuleIdentity>(library.resolve(kRecordingModuleIdentitySymbol));
    result.error = RecordingModule::identityMismatch(identity ? identity() : nullptr);
    if (!result.error.isEmpty()) {
        return result;
    }
    // The module stays loaded for the rest of the run: its windows and statics live on.
    if (auto entry = reinterpret_cast<ModuleEntry>(library.resolve(kRecordingModuleSymbol)))
        result.functions = entry();
    else
        result.error = library.errorString();
    return result;
}

std::optional<LoadedModule> loadedModule;

}

namespace RecordingModule {

QString identity()
{
    return QString::fromLatin1(KAVELO_RECORDING_MODULE_IDENTITY) + QString::number(sizeof(RecordingModuleInterface));
}

QString identityMismatch(const char* moduleIdentity)
{
    if (moduleIdentity && QString::fromLatin1(moduleIdentity) == identity())
        return {};
    return QStringLiteral("%1 is from another build (%2, this program %3)")
        .arg(QString::fromLatin1(kRecordingModuleFile),
             moduleIdentity ? QString::fromLatin1(moduleIdentity) : QStringLiteral("no version"), identity());
}

RecordingModuleInterface const* load(QString* error)
{
    // A failure is kept: the same files give the same answer until the program restarts.
    if (!loadedModule)
        loadedModule = loadModule();
    if (!loadedModule->functions && error)
        *error = loadedModule->error;
    return loadedModule->functions;
}

RecordingModuleInterface const* loaded()
{
    return loadedModule ? loadedModule->functions : nullptr;
}

}
