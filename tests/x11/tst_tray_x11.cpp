#include "app/kavelo_application.h"
#include "capture/selection_overlay.h"
#include "support/test_support.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

using x11test::xdotool;

namespace {

QList<quint64> visibleWindows(QStringList const& query)
{
    QList<quint64> windows;
    const QString text = x11test::run(QStringLiteral("xdotool"), QStringList {QStringLiteral("search"), QStringLiteral("--onlyvisible")} + query);
    for (QString const& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        windows.append(line.toULongLong());
    return windows;
}

void clickCentre(QRect const& rect, char const* button)
{
    xdotool({QStringLiteral("mousemove"), QString::number(rect.center().x()), QString::number(rect.center().y())});
    xdotool({QStringLiteral("click"), QString::fromLatin1(button)});
}

QWidget* trayIconWidget()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return widget;
    }
    return nullptr;
}

}

class TrayX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        setTestLanguage(QStringLiteral("zh_CN"));
        trayer = x11test::startHelper(QStringLiteral("trayer"),
                                      {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                       QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                       QStringLiteral("--height"), QStringLiteral("24")},
                                      [] { return QSystemTrayIcon::isSystemTrayAvailable(); });
        QVERIFY(trayer);
    }

    void cleanupTestCase()
    {
        if (trayer) {
            trayer->terminate();
            trayer->waitForFinished(3000);
        }
    }

    void trayClickShowsTheToolbarAndQuitExitsCleanly()
    {
        const QString data = QDir(dataDir.path()).filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/kavelo")));
        QFile ini(data + QStringLiteral("/kavelo/kavelo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nstartToTray=true\nlanguage=zh_CN\n");
        ini.close();

        QProcess kavelo;
        kavelo.setProcessChannelMode(QProcess::ForwardedChannels);
        kavelo.start(QStringLiteral(KAVELO_BINARY), {QStringLiteral("--data-dir"), data});
        QVERIFY(kavelo.waitForStarted());
        // Started to the tray: the icon is the program's only visible window.
        QTRY_COMPARE(visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")}).size(), 1);
        const QRect icon = x11test::windowGeometry(visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")}).first());
        QVERIFY(icon.isValid());
        QVERIFY(visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")}).isEmpty());

        const quint64 iconWindow = visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")}).first();
        clickCentre(icon, "1");
        QTRY_COMPARE(visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")}).size(), 1);
        const quint64 toolbarWindow = visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")}).first();

        // The context menu's last item is "退出 Kavelo".
        clickCentre(icon, "3");
        QList<quint64> windows;
        QTRY_COMPARE((windows = visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")})).size(), 3);
        windows.removeAll(iconWindow);
        windows.removeAll(toolbarWindow);
        QCOMPARE(windows.size(), 1);
        const QRect menu = x11test::windowGeometry(windows.first());
        QVERIFY(menu.height() > 100);
        xdotool({QStringLiteral("mousemove"), QString::number(menu.center().x()), QString::number(menu.bottom() - 10)});
        QTest::qWait(100);
        xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QTRY_COMPARE_WITH_TIMEOUT(kavelo.state(), QProcess::NotRunning, 10000);
        QCOMPARE(kavelo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kavelo.exitCode(), 0);
        // Its shortcut went with it: this process can take the chord now.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir(dataDir.path()).filePath(QStringLiteral("inprocess")));
        GlobalHotkey hotkey;
        QVERIFY2(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+A"))), qPrintable(hotkey.lastError()));
    }

    void trayIconKeepsItsSizeAfterACapture()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir(dataDir.path()).filePath(QStringLiteral("inprocess")));
        KaveloApplication app(QDir(dataDir.path()).filePath(QStringLiteral("inprocess")));
        QVERIFY(app.trayIcon.isVisible());
        QWidget* icon = nullptr;
        QTRY_VERIFY((icon = trayIconWidget()) && icon->isVisible() && icon->width() > 1);
        QTRY_VERIFY(x11test::windowGeometry(icon->winId()).width() > 1);
        const QRect before = x11test::windowGeometry(icon->winId());

        app.take(true);
        QTRY_VERIFY(app.currentCaptureWindow);
        app.currentCaptureWindow->close();
        QTRY_VERIFY(!app.captureBusy);
        QTest::qWait(200);
        QVERIFY(icon->isVisible());
        QCOMPARE(x11test::windowGeometry(icon->winId()), before);
    }

private:
    QTemporaryDir dataDir;
    std::unique_ptr<QProcess> trayer;
};

QTEST_MAIN(TrayX11Test)
#include "tst_tray_x11.moc"
