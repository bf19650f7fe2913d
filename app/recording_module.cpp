#include "app/recording_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <optional>

// Defined where the recording code is linked into the program itself (the tests): then no module
// is loaded.
extern "C" RecordingModuleInterface const* kavelo_record_module() __attribute__((weak));

namespace {

using ModuleEntry = RecordingModuleInterface const* (*)();

struct LoadedModule {
    RecordingModuleInterface const* functions = nullptr;
    QString error;
};

LoadedModule loadModule()
{
    LoadedModule result;
    if (kavelo_record_module) {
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
