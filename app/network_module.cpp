#include "app/network_module.h"

#include "app/program_module.h"

// Defined where the network code is linked into the program itself (the tests): then no module is
// loaded.
extern "C" NetworkModuleInterface const* kavelo_network_module() __attribute__((weak));
extern "C" const char* kavelo_network_module_identity() __attribute__((weak));

namespace NetworkModule {

QString identity()
{
    return QString::fromLatin1(KAVELO_NETWORK_MODULE_IDENTITY) + QString::number(sizeof(NetworkModuleInterface));
}

NetworkModuleInterface const* load(QString* error)
{
    // A failure is kept: the same files give the same answer until the program restarts.
    static const auto loaded = ProgramModule::loadInterface<NetworkModuleInterface>(
        {kNetworkModuleFile, kNetworkModuleSymbol, kNetworkModuleIdentitySymbol,
         reinterpret_cast<QFunctionPointer>(kavelo_network_module), kavelo_network_module_identity},
        identity());
    if (!loaded.functions && error)
        *error = loaded.error;
    return loaded.functions;
}

}
