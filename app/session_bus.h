#pragma once

#include <QProcessEnvironment>
#include <QString>

// Where there is no session bus, libdbus looks for one by forking to run dbus-launch, even when no
// dbus-launch is installed; Qt asks for the bus on the toolbar's first widget (accessibility) and
// for the tray icon, so the start waited for that fork. With no bus address set, no bus at
// $XDG_RUNTIME_DIR/bus and no dbus-launch to run, nothing can be found: the address named here is
// the standard user bus, and connecting to it fails at once. Empty: leave libdbus to its search.
QString sessionBusAddressWithoutLauncher(QProcessEnvironment const& environment,
                                         QString const& launcherDirectory = QStringLiteral("/usr/bin"));

// Sets that address for this process (and what it starts) before the first connection.
void skipSessionBusLaunchWhereThereIsNone();
