#pragma once

// Small helpers for tests that drive a private Xvfb: a window manager or tray host, xdotool input,
// and the real window geometry as the X server sees it.

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <memory>

namespace x11test {

inline QString run(QString const& program, QStringList const& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline void xdotool(QStringList const& arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

// Starts a helper program (openbox, trayer) and waits until `ready` holds.
inline std::unique_ptr<QProcess> startHelper(QString const& program, QStringList const& arguments,
                                             std::function<bool()> const& ready)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    for (int i = 0; i < 200 && !ready(); ++i)
        QTest::qWait(25);
    return ready() ? std::move(process) : nullptr;
}

inline bool windowManagerRunning()
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id"));
}

inline std::unique_ptr<QProcess> startOpenbox()
{
    return startHelper(QStringLiteral("openbox"), {}, windowManagerRunning);
}

// The geometry of an X window (our own top-level or another program's) as the server reports it.
inline QRect windowGeometry(quint64 window)
{
    const QString text = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window)});
    const QRegularExpressionMatch position = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(text);
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(text);
    if (!position.hasMatch() || !size.hasMatch())
        return {};
    return {position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(), size.captured(2).toInt()};
}

}
