#pragma once

#include <QString>
#include <QtGlobal>

// A part of the program kept in a library next to it (the recording, the network), loaded on first
// use so that its dependencies do not load with the program. Each side spells the module's
// identity (the program's version and the layout of its interface) from its own sources; a module
// from another build is refused at load, since its functions may not take what the program passes.
namespace ProgramModule {

// Where a module's code is linked into the program itself (the tests) its functions are used as
// they are; otherwise `file` is loaded from the program's folder.
struct Description {
    const char* file;
    const char* entrySymbol;
    const char* identitySymbol;
    QFunctionPointer linkedEntry;
    const char* (*linkedIdentity)();
};

// Why a module reporting `moduleIdentity` (null: it reports none) cannot be used; empty when it can.
QString identityMismatch(const char* file, QString const& identity, const char* moduleIdentity);

// The module's entry function, or null with `error` set to the reason.
QFunctionPointer load(Description const& module, QString const& identity, QString* error);

// A module's functions as its entry returns them, or null and why.
template <typename Interface>
struct Loaded {
    Interface const* functions = nullptr;
    QString error;
};

template <typename Interface>
Loaded<Interface> loadInterface(Description const& module, QString const& identity)
{
    Loaded<Interface> result;
    if (const QFunctionPointer entry = load(module, identity, &result.error))
        result.functions = reinterpret_cast<Interface const* (*)()>(entry)();
    return result;
}

}
