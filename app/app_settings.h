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
