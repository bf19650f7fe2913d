/*
 * Drives a tray icon with real pointer clicks on X11, in two ways: on an application object built
 * in this process, and on the program run as a separate process. The in-process tests find the
 * icon through Qt's own widget list, while the separate process can only be observed by searching
 * the X server's windows. The tests share one temporary root and one tray host, which is started
 * on first need and then kept. The first test therefore has to run before anything calls
 * ensureTrayHost().
 */
#include "app/kavelo_application.h"
#include "support/test_support.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The button is an X button number as text: "1" is left, "3" is right. Nothing is pressed if the
// move fails.
bool click(QRect const& rect, char const* button)
{
    return x11test::moveTo(rect.center()) && runXdotool({QStringLiteral("click"), QString::fromLatin1(button)});
}

// Where the X server shows our tray icon; Qt may replace the icon's widget when the tray changes.
QRect trayIconGeometry()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The icon's widget class is private to Qt, so it can only be recognised by its class
        // name.
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible())
            return x11test::windowGeometry(widget->winId());
    }
    // A null rectangle fails embedded(), so callers that poll simply try again.
    return {};
}

// Takes a square wider than 8 pixels as a docked icon: 22x22 passes, while 0x0 or 1x1 does not.
bool embedded(QRect const& icon)
{
    return icon.width() > 8 && icon.width() == icon.height();
}

QList<quint64> programWindows()
{
    return x11test::visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")});
}

QList<quint64> toolbarWindows()
{
    return x11test::visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")});
}

void useSettingsUnder(QString const& folder)
{
    useSettingsDirectory(folder);
}

}

class TrayX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // No settings directory is chosen here, because each test picks its own folder under the root.
    void initTestCase()
    {
        QVERIFY(root.isValid());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    // Runs first, while no tray host exists yet.
    void hideToTrayUnderALateTrayLeavesAWayBack()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        const QString data = QDir(root.path()).filePath(QStringLiteral("late"));
        useSettingsUnder(data);
        KaveloApplication app(data);
        app.start(false);
        QVERIFY(app.toolbar.isVisible());
        QVERIFY(!app.trayIcon.isVisible());

        ensureTrayHost();
        app.hideToTray();
        QVERIFY(app.toolbar.isHidden());
        QVERIFY(app.trayIcon.isVisible());
        QRect icon;
        // The assignment sits inside the macro so that every retry measures the icon afresh.
        QTRY_VERIFY(embedded(icon = trayIconGeometry()));
        QTest::qWait(100);
        // Looked up again after the wait, since the widget measured above may have been replaced.
        QVERIFY(click(trayIconGeometry(), "1"));
        QTRY_VERIFY(app.toolbar.isVisible());
    }

    void trayClickShowsTheToolbarAndQuitExitsCleanly()
    {
        ensureTrayHost();
        const KaveloProcess::Dirs dirs = KaveloProcess::makeDirs(root, QStringLiteral("program"));
        KaveloProcess::writeSettings(dirs.dataDirectory, {{QStringLiteral("startToTray"), true}});
        KaveloProcess kavelo(dirs);
        QVERIFY(kavelo.start());
        // Another process, and each step a few searches of the window tree: a loaded machine
        // takes seconds, so the waits are long.
        // Started to the tray: the icon is the program's only visible window.
        QTRY_COMPARE_WITH_TIMEOUT(programWindows().size(), 1, 20000);
        const quint64 iconWindow = programWindows().first();
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(embedded(icon = x11test::windowGeometry(iconWindow)), 20000);
        QVERIFY(toolbarWindows().isEmpty());

        QVERIFY(click(icon, "1"));
        QTRY_COMPARE_WITH_TIMEOUT(toolbarWindows().size(), 1, 20000);
        const quint64 toolbarWindow = toolbarWindows().first();

        // The context menu's last item is "退出 Kavelo".
        QVERIFY(click(icon, "3"));
        QList<quint64> windows;
        // Icon, toolbar and menu make three; taking out the two known ids leaves the menu.
        QTRY_COMPARE_WITH_TIMEOUT((windows = programWindows()).size(), 3, 20000);
        windows.removeAll(iconWindow);
        windows.removeAll(toolbarWindow);
        QCOMPARE(windows.size(), 1);
        const QRect menu = x11test::windowGeometry(windows.first());
        QVERIFY(menu.height() > 100);
        // Aims inside the last item: a menu with its top at 500 and a height of 150 has bottom()
        // 649, so the pointer goes to y 639.
        QVERIFY(x11test::moveTo({menu.center().x(), menu.bottom() - 10}));
        QTest::qWait(100);
        QVERIFY(runXdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!kavelo.isRunning(), 10000);
        QCOMPARE(kavelo.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(kavelo.exitCode(), 0);

        // Its shortcut went with it: this process can take the chord now.
        useSettingsUnder(QDir(root.path()).filePath(QStringLiteral("inprocess")));
        GlobalHotkey hotkey;
        QVERIFY2(hotkey.registerHotkey(QKeySequence(QStringLiteral("Ctrl+Shift+A"))), qPrintable(hotkey.lastError()));
    }

    void trayIconKeepsItsSizeAfterACapture()
    {
        ensureTrayHost();
        const QString data = QDir(root.path()).filePath(QStringLiteral("inprocess"));
        useSettingsUnder(data);
        KaveloApplication app(data);
        QVERIFY(app.trayIcon.isVisible());
        QRect before;
        QTRY_VERIFY(embedded(before = trayIconGeometry()));

        app.take(true);
        QTRY_VERIFY(app.currentCaptureWindow);
        app.currentCaptureWindow->close();
        QTRY_VERIFY(!app.captureBusy);
        // Leaves time for a late resize or move, which an immediate comparison would miss.
        QTest::qWait(200);
        QCOMPARE(trayIconGeometry(), before);
    }

private:
    void ensureTrayHost()
    {
        if (!trayHost)
            trayHost = std::make_unique<TrayHost>();
        QVERIFY(trayHost->isRunning());
    }

    // Declared before the tray host, so the folder is removed only after the host is destroyed.
    QTemporaryDir root;
    std::unique_ptr<TrayHost> trayHost;
};

QTEST_MAIN(TrayX11Test)
#include "tst_tray_x11.moc"
