#pragma once

#include <QColor>
#include <QKeySequence>
#include <QSettings>
#include <QString>

#include <memory>

// Every settings object of the program comes from here, so all of them follow the data directory
// chosen at start (the two-string QSettings constructor would silently ignore it).
std::unique_ptr<QSettings> openKaveloSettings();

// Creates the --data-dir DIRECTORY and its settings folder; false when settings and history cannot be
// written there (a regular file, a folder this user may not write).
bool prepareDataDirectory(QString const& directory);

// The file of the settings store: DIR/kavelo/kavelo.ini with a data directory, else the user's
// native store (an ini-style file under the XDG configuration folder).
QString kaveloSettingsFile(QString const& dataDirectory);

// The program writes a few kilobytes of settings; a larger file costs seconds every time Qt parses
// it (at start, and again for each settings object).
inline constexpr qint64 kMaxSettingsFileBytes = 256 * 1024;

// A settings file over the limit, moved aside before anything parsed it so that the program starts
// on its defaults.
struct OversizedSettings {
    // Empty when the settings file was of a reasonable size (or absent).
    QString file;
    // "<file>.too-large", replacing an older one; empty when the file could not be moved.
    QString backup;
    qint64 size = 0;

    // What the user is told; translated, so asked for once the language is set.
    QString message() const;
};
OversizedSettings setAsideOversizedSettings(QString const& dataDirectory);

// Typed view of the program's one settings store: defaults, clamps and accepted values.
class AppSettings {
public:
    AppSettings();

    QString language() const;
    int historyLimit() const;
    bool startToTray() const;
    QKeySequence shortcut() const;
    QString saveDirectory() const;
    QColor annotationColor() const;
    int brushSize() const;
    QString textFont() const;
    int textSize() const;
    bool textBold() const;

    void setShortcut(QKeySequence const& sequence);
    void setLanguage(QString const& language);

    QSettings store;
};

// Stores "saveDirectory" unless the folder text is empty.
void setSaveDirectory(QSettings& settings, QString const& folder);
