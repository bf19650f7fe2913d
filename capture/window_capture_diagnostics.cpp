/*
 * Writes one JSON report about a window capture, whether it succeeded or failed. The report
 * combines live queries made through the platform functions with the values stored in the capture
 * result, so the two can differ if the window changed in between. It is built completely in memory
 * and then replaces the file at the given path.
 */
#include "capture/window_capture_diagnostics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QScreen>

namespace {

QJsonObject targetToJson(quint64 windowId, WindowCaptureResult const* result, WindowCapturePlatform const& platform)
{
    QJsonObject target;
    // The id is written in hexadecimal without a prefix: 255 becomes "ff".
    target.insert(QStringLiteral("handle"), QString::number(windowId, 16));
    // Stored as the enum's number, for example 1 for Activated, so renumbering
    // WindowActivationState changes what the reports mean.
    target.insert(QStringLiteral("foregroundState"), int(platform.activationState(windowId)));
    MacWindowInfo window;
    const bool found = platform.windowInfo(windowId, &window);
    // Bounds from the capture attempt take precedence over the fresh lookup, so the report shows
    // what the attempt worked with. Without either, a null rectangle is written and the key is
    // still present.
    target.insert(QStringLiteral("nativeBounds"),
                  rectToJson(result ? result->nativeBounds : found ? window.bounds : QRect()));
    // For a window that is gone, the keys below are left out rather than filled with defaults.
    if (!found)
        return target;
    target.insert(QStringLiteral("pid"), window.ownerPid);
    target.insert(QStringLiteral("owner"), window.ownerName);
    target.insert(QStringLiteral("onscreen"), window.onScreen);
    target.insert(QStringLiteral("frontmost"),
                  isWindowFrontmost(window, platform.activeWindow(), platform.frontmostPid()));
    // Raising another program's window needs no permission on X11.
    target.insert(QStringLiteral("accessibilityTrusted"), true);
    return target;
}

QString executableModifiedUtc()
{
    const QDateTime modified = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    return modified.isValid() ? modified.toUTC().toString(Qt::ISODate) : QString();
}

}

QJsonObject rectToJson(QRect const& rect)
{
    return QJsonObject{{QStringLiteral("x"), rect.left()},
                       {QStringLiteral("y"), rect.top()},
                       {QStringLiteral("width"), rect.isNull() ? 0 : rect.width()},
                       {QStringLiteral("height"), rect.isNull() ? 0 : rect.height()}};
}

bool writeWindowCaptureDiagnostics(QString const& path, quint64 windowId, QString const& stage, QString const& error,
                                   WindowCaptureResult const* result, WindowCapturePlatform const& platform)
{
    QJsonObject root;
    root.insert(QStringLiteral("schemaVersion"), 1);
    root.insert(QStringLiteral("timestampUtc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    root.insert(QStringLiteral("stage"), stage);
    root.insert(QStringLiteral("error"), error);
    root.insert(QStringLiteral("target"), targetToJson(windowId, result, platform));
    QJsonArray screens;
    for (QScreen* screen : platform.allScreens()) {
        screens.append(QJsonObject{{QStringLiteral("devicePixelRatio"), screen->devicePixelRatio()},
                                   {QStringLiteral("logicalGeometry"), rectToJson(screen->geometry())},
                                   {QStringLiteral("name"), screen->name()}});
    }
    root.insert(QStringLiteral("screens"), screens);
    QJsonArray mappings;
    for (ScreenMapping const& mapping : platform.mappings()) {
        mappings.append(QJsonObject{{QStringLiteral("logicalGeometry"), rectToJson(mapping.logicalGeometry)},
                                    {QStringLiteral("nativeGeometry"), rectToJson(mapping.nativeGeometry)}});
    }
    root.insert(QStringLiteral("mappings"), mappings);
    root.insert(QStringLiteral("executableModifiedUtc"), executableModifiedUtc());
    // Failures of the activation wait or the foreground check come without a result, so their
    // reports lack these keys. A failed attempt has them, with null rectangles for steps it did
    // not reach.
    if (result) {
        root.insert(QStringLiteral("logicalWindowBounds"), rectToJson(result->logicalBounds));
        root.insert(QStringLiteral("desktopGeometry"), rectToJson(result->snapshot.geometry));
        root.insert(QStringLiteral("imageSize"), QJsonObject{{QStringLiteral("width"), result->snapshot.pixmap.width()},
                                                             {QStringLiteral("height"), result->snapshot.pixmap.height()}});
        root.insert(QStringLiteral("selection"), rectToJson(result->selection));
    }

    // QSaveFile does not create missing directories, so the parent path has to exist before
    // open().
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only in commit(). Each return
    // before that leaves the previous report as it was, and a successful call overwrites it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // A short write, for instance on a full disk, counts as failure: returning without commit()
    // discards the partial data.
    if (file.write(json) != json.size())
        return false;
    return file.commit();
}
