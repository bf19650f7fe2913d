#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where no session bus runs, libdbus looks for one by forking to run dbus-launch, even where none is
// installed, and Qt asks for the bus while the toolbar is built (accessibility, the tray icon). With
// no bus address set, nothing at $XDG_RUNTIME_DIR/bus and no dbus-launch to run, no bus can be found:
// this gives the standard user-bus address, to which connecting fails at once. Empty wherever
// libdbus could still find or launch a bus.
QString sessionBusAddressWithoutLauncher(QProcessEnvironment const& environment,
                                         QString const& launcherDirectory = QStringLiteral("/usr/bin"));

// Sets that address for this process (and what it starts) before the first connection.
void skipSessionBusLaunchWhereThereIsNone();
