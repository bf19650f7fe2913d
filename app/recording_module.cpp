#include "app/recording_module.h"

#include "app/program_module.h"

#include <optional>

// Defined where the recording code is linked into the program itself (the tests): then no module
// is loaded.
extern "C" RecordingModuleInterface const* kavelo_record_module() __attribute__((weak));
extern "C" const char* kavelo_record_module_identity() __attribute__((weak));

namespace {

std::optional<ProgramModule::Loaded<RecordingModuleInterface>> loadedRecordingModule;

}

namespace RecordingModule {

QString identity()
{
    return QString::fromLatin1(KAVELO_RECORDING_MODULE_IDENTITY) + QString::number(sizeof(RecordingModuleInterface));
}

QString identityMismatch(const char* moduleIdentity)
{
    return ProgramModule::identityMismatch(kRecordingModuleFile, identity(), moduleIdentity);
}

RecordingModuleInterface const* load(QString* error)
{
    // A failure is kept: the same files give the same answer until the program restarts.
    if (!loadedRecordingModule) {
        const ProgramModule::Description module {kRecordingModuleFile, kRecordingModuleSymbol,
                                                 kRecordingModuleIdentitySymbol,
                                                 reinterpret_cast<QFunctionPointer>(kavelo_record_module),
                                                 kavelo_record_module_identity};
        loadedRecordingModule = ProgramModule::loadInterface<RecordingModuleInterface>(module, identity());
    }
    if (!loadedRecordingModule->functions && error)
        *error = loadedRecordingModule->error;
    return loadedRecordingModule->functions;
}

RecordingModuleInterface const* loaded()
{
    return loadedRecordingModule ? loadedRecordingModule->functions : nullptr;
}

}
