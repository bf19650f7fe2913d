#pragma once

// Benchmarks whose widgets read or write settings: never the user's store.

#include <QSettings>
#include <QTemporaryDir>

namespace bench {

// While it lives, every settings object of the program uses an INI store in a fresh directory.
class TemporarySettings {
public:
    TemporarySettings()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory.path());
    }

private:
    QTemporaryDir directory;
};

}
