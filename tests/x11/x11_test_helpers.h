#pragma once

// Window lookups for the shell's X11 tests, on top of the shared support.

#include "support/x11_support.h"

#include <QList>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>

namespace x11test {

// The geometry of an X window as the server reports it.
inline QRect windowGeometry(quint64 window)
{
    const QString text = runCommand(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window)});
    const QRegularExpressionMatch position = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(text);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(text);
    if (!position.hasMatch() || !size.hasMatch())
        return {};
    return {position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt()};
}

// Visible windows matching an xdotool search query such as {"--class", "kavelo"}.
inline QList<quint64> visibleWindows(QStringList const& query)
{
    QList<quint64> windows;
    const QString text = runCommand(QStringLiteral("xdotool"), QStringList {QStringLiteral("search"), QStringLiteral("--onlyvisible")} + query);
    for (QString const& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows.append(line.toULongLong());
    return windows;
}

// The window that has the input focus, 0 for none.
inline quint64 activeWindow()
{
    return runCommand(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).toULongLong();
}

// Whether the window manager leaves the window alone (a menu, a tooltip): override-redirect.
inline bool isOverrideRedirect(quint64 window)
{
    return runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
        .contains(QLatin1String("Override Redirect State: yes"));
}

inline bool moveTo(QPoint point)
{
    return runXdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())});
}

}
