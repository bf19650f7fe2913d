#include "app/app_settings.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>

namespace {

const QString kOrganisation = QStringLiteral("kavelo");
const QString kApplication = QStringLiteral("kavelo");
const QColor kDefaultAnnotationColor(0xef, 0x44, 0x44);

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
    return int(std::clamp(number, double(low), double(high)));
}

}

std::unique_ptr<QSettings> openKaveloSettings()
{
    return std::make_unique<QSettings>(QSettings::defaultFormat(), QSettings::UserScope, kOrganisation, kApplication);
}

bool prepareDataDirectory(QString const& directory)
{
    const QDir settingsFolder(QDir(directory).filePath(kOrganisation));
    if (!QDir().mkpath(settingsFolder.path()))
        return false;
    // Permission bits tell nothing for root or on a read-only mount: only a write shows it.
    QTemporaryFile probe(settingsFolder.filePath(QStringLiteral(".write-check-XXXXXX")));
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
    return QKeySequence::fromString(store.value(QStringLiteral("shortcut"), QStringLiteral("Ctrl+Shift+A")).toString(),
                                    QKeySequence::PortableText);
}

QString AppSettings::saveDirectory() const
{
    const QString stored = store.value(QStringLiteral("saveDirectory")).toString();
    if (!stored.isEmpty() && QDir(stored).exists())
        return stored;
    // A missing Pictures folder would leave the save dialog in the process's working folder.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir().mkpath(pictures))
        return pictures;
    return QDir::homePath();
}

QColor AppSettings::annotationColor() const
{
    const QVariant stored = store.value(QStringLiteral("annotationColor"), kDefaultAnnotationColor);
    QColor color = stored.value<QColor>();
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
    if (language == QLatin1String("system") || language == QLatin1String("zh_CN") || language == QLatin1String("en_US"))
        store.setValue(QStringLiteral("language"), language);
}

void setSaveDirectory(QSettings& settings, QString const& folder)
{
    if (!folder.isEmpty())
        settings.setValue(QStringLiteral("saveDirectory"), folder);
}
