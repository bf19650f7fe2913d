/*
 * Pairs each screen's logical rectangle with its native pixel rectangle, computed afresh from
 * geometry and pixel ratio on every call.
 */
#include "capture/selection_types.h"

#include "platform/screen_grabber.h"

#include <QGuiApplication>
#include <QScreen>

QList<ScreenMapping> screenMappings()
{
    QList<ScreenMapping> mappings;
    for (QScreen* screen : QGuiApplication::screens())
        mappings.append({nativeScreenRect(screen->geometry(), screen->devicePixelRatio()), screen->geometry()});
    return mappings;
}
