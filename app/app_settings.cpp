/*
 * Reads and writes the program's settings through QSettings and prepares the place they are stored
 * in. Several AppSettings getters check or clamp the stored value at each read, so an odd entry
 * yields a usable result while the store keeps its text. The path helpers work without a QSettings
 * object, because setAsideOversizedSettings() has to run before one parses the file. The default
 * format is read when a settings object is constructed, so it must be chosen before that.
 */
#include "app/app_settings.h"

#include "app/kavelo_i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

namespace {

// These names also form the path in kaveloSettingsFile(), which has to match where QSettings keeps
// its data.
const QString kOrganisation = QStringLiteral("kavelo");
const QString kApplication = QStringLiteral("kavelo");
const QColor kDefaultAnnotationColor(0xef, 0x44, 0x44);

// toInt() gives 0 for text that is no number, so with the ranges used here such a value ends at
// `low`, not at `fallback`.
int clampedInt(QSettings const& store, QString const& key, int fallback, int low, int high)
{
    return std::clamp(store.value(key, fallback).toInt(), low, high);
}

// A value that is not a number at all keeps the default; a number outside int ("1e12") still
// clamps. Reading those as 0 would shrink the history to its minimum and delete captures.
int boundedNumber(QSettings const& store, QString const& key, int fallback, int low, int high)
{
    const QVariant stored = store.value(key, fallback);
    bool numeric = false;
    const double number = stored.typeId() == QMetaType::QString
        ? stored.toString().trimmed().toDouble(&numeric)
        : stored.toDouble(&numeric);
    if (!numeric || !std::isfinite(number))
        return fallback;
    // Clamping comes before the cast, since converting a double outside int's range is undefined.
    // For the history limit, "1e12" gives 100 and "7.9" gives 7.
    return int(std::clamp(number, double(low), double(high)));
}

}

std::unique_ptr<QSettings> openKaveloSettings()
{
    return std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, kOrganisation, kApplication);
}

QString kaveloSettingsFile(QString const& dataDirectory)
{
    if (!dataDirectory.isEmpty())
        return QDir(dataDirectory).filePath(QStringLiteral("%1/%2.ini").arg(kOrganisation, kApplication));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("%1/%2.conf").arg(kOrganisation, kApplication));
}

OversizedSettings setAsideOversizedSettings(QString const& dataDirectory)
{
    OversizedSettings result;
    const QFileInfo file(kaveloSettingsFile(dataDirectory));
    if (!file.isFile() || file.size() <= kMaxSettingsFileBytes)
        return result;
    result.file = file.absoluteFilePath();
    result.size = file.size();
    const QString backup = result.file + QStringLiteral(".too-large");
    // QFile::rename() doesn't overwrite, so an older backup has to go first.
    QFile::remove(backup);
    if (QFile::rename(result.file, backup))
        result.backup = backup;
    return result;
}

QString OversizedSettings::message() const
{
    const QString megabytes = QString::number(double(size) / (1024 * 1024), 'f', 1);
    // Each text fills both places in one arg() call, so a "%2" inside the path itself is not
    // replaced.
    if (backup.isEmpty()) {
        return KaveloI18n::tr("Main", "设置文件 %1 过大（%2 MB），且无法移开，请删除或移走它。")
            .arg(QDir::toNativeSeparators(file), megabytes);
    }
    return KaveloI18n::tr("Main", "设置文件过大（%1 MB），已改名为 %2 保留；本次使用默认设置。")
        .arg(megabytes, QDir::toNativeSeparators(backup));
}

bool prepareDataDirectory(QString const& directory)
{
    const QDir settingsFolder(QDir(directory).filePath(kOrganisation));
    if (!QDir().mkpath(settingsFolder.path()))
        return false;
    // Permission bits tell nothing for root or on a read-only mount: only a write shows it.
    QTemporaryFile probe(settingsFolder.filePath(QStringLiteral(".write-check-XXXXXX")));
    // The temporary file removes itself when `probe` goes out of scope, so the check leaves
    // nothing behind.
    return probe.open();
}

AppSettings::AppSettings()
    : store(QSettings::defaultFormat(), QSettings::UserScope, kOrganisation, kApplication)
{
}

QString AppSettings::language() const
{
    const QString stored = store.value(QStringLiteral("language"), QStringLiteral("system")).toString();
    if (stored == QLatin1String("en_US") || stored == QLatin1String("zh_CN"))
        return stored;
    // An unknown code such as "fr_FR" counts as "system".
    return QStringLiteral("system");
}

int AppSettings::historyLimit() const
{
    return boundedNumber(store, QStringLiteral("historyLimit"), 20, 5, 100);
}

bool AppSettings::startToTray() const
{
    return store.value(QStringLiteral("startToTray"), false).toBool();
}

QKeySequence AppSettings::shortcut() const
{
    // Has to be the format setShortcut() writes; native text varies with platform and translation.
    return QKeySequence::fromString(store.value(QStringLiteral("shortcut"), QStringLiteral("Ctrl+Shift+A")).toString(),
                                    QKeySequence::PortableText);
}

QString AppSettings::saveDirectory() const
{
    const QString stored = store.value(QStringLiteral("saveDirectory")).toString();
    // A stored folder that has since vanished is passed over, but its entry stays and counts again
    // once the folder is back.
    if (!stored.isEmpty() && QDir(stored).exists())
        return stored;
    // A missing Pictures folder would leave the save dialog in the process's working folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // mkpath() also succeeds for an existing folder, so home is used only when there is no
    // Pictures location or it can't be created.
    if (!pictures.isEmpty() && QDir().mkpath(pictures))
        return pictures;
    return QDir::homePath();
}

QColor AppSettings::annotationColor() const
{
    const QVariant stored = store.value(QStringLiteral("annotationColor"), kDefaultAnnotationColor);
    QColor color = stored.value<QColor>();
    // Text that did not convert directly gets a second try as a colour name or "#rrggbb" before
    // the default applies.
    if (!color.isValid() && stored.canConvert<QString>())
        color = QColor::fromString(stored.toString());
    return color.isValid() ? color : kDefaultAnnotationColor;
}

int AppSettings::brushSize() const
{
    return clampedInt(store, QStringLiteral("brushSize"), 24, 4, 160);
}

QString AppSettings::textFont() const
{
    return store.value(QStringLiteral("textFont"), QStringLiteral("Microsoft YaHei")).toString();
}

int AppSettings::textSize() const
{
    return clampedInt(store, QStringLiteral("textSize"), 24, 8, 160);
}

bool AppSettings::textBold() const
{
    return store.value(QStringLiteral("textBold"), false).toBool();
}

void AppSettings::setShortcut(QKeySequence const& sequence)
{
    store.setValue(QStringLiteral("shortcut"), sequence.toString(QKeySequence::PortableText));
}

void AppSettings::setLanguage(QString const& language)
{
    // Takes just the values language() can return; for others the earlier choice stays.
    if (language == QLatin1String("system") || language == QLatin1String("zh_CN") || language == QLatin1String("en_US"))
        store.setValue(QStringLiteral("language"), language);
}

// Writes the key AppSettings::saveDirectory() reads. Whether the folder exists is checked there,
// not here.
void setSaveDirectory(QSettings& settings, QString const& folder)
{
    if (!folder.isEmpty())
        settings.setValue(QStringLiteral("saveDirectory"), folder);
}
