#include "app/app_settings.h"
#include "app/toolbar_window.h"
#include "support/test_support.h"
#include "x11/x11_test_helpers.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsEffect>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>


class ToolbarX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        useSettingsDirectory(settingsDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        openbox = std::make_unique<OpenboxSession>();
        QVERIFY(openbox->isRunning());
    }

    // Without a compositor the window is cut to its card, so nothing of the card's shadow could
    // show: it is not drawn (with one it is, see tst_no_compositor_x11).
    void noShadowIsDrawnWhereNoneShows()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        QTRY_VERIFY(!toolbar.card->graphicsEffect()->isEnabled());
    }

    void dragToTheLeftEdgeDocksCollapsesAndPersists()
    {
        AppSettings settings;
        QRect tab;
        {
            ToolbarWindow toolbar(settings);
            toolbar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
            const QRect card = toolbar.cardRect();
            QTRY_COMPARE(x11test::windowGeometry(toolbar.winId()).topLeft(), card.topLeft() - QPoint(16, 16));

            // Grab the card by the logo grip and drop it near the left edge.
            const QPoint grip = card.topLeft() + QPoint(20, card.height() / 2);
            QVERIFY(x11test::moveTo(grip));
            QVERIFY(runXdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
            for (int x : {grip.x() - 200, grip.x() - 500, 30})
                QVERIFY(x11test::moveTo({x, 400}));
            QTest::qWait(50);
            QVERIFY(runXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
            QTRY_COMPARE(toolbar.dock(), ToolbarDock::Left);
            QVERIFY(toolbar.isCollapsed());
            QCOMPARE(toolbar.cardRect().x(), 0);
            tab = ToolbarGeometry::collapsedTab(toolbar.cardRect(), toolbar.screen()->availableGeometry(), ToolbarDock::Left);
            QCOMPARE(tab.size(), QSize(9, 78));
            QTRY_COMPARE(x11test::windowGeometry(toolbar.winId()), tab);
        }
        // A new run with the same settings starts docked and collapsed in the same place.
        ToolbarWindow restarted(settings);
        restarted.show();
        QVERIFY(QTest::qWaitForWindowExposed(&restarted));
        QCOMPARE(restarted.dock(), ToolbarDock::Left);
        QVERIFY(restarted.isCollapsed());
        QTRY_COMPARE(x11test::windowGeometry(restarted.winId()), tab);

        // Entering the tab expands it; leaving collapses it again after a short delay.
        QVERIFY(x11test::moveTo({tab.x() + 4, tab.center().y()}));
        QTRY_VERIFY(!restarted.isCollapsed());
        QTRY_COMPARE(x11test::windowGeometry(restarted.winId()).size(), restarted.cardRect().size() + QSize(32, 32));
        QVERIFY(x11test::moveTo({900, 900}));
        QTest::qWait(60);
        QVERIFY(!restarted.isCollapsed());
        QTRY_VERIFY(restarted.isCollapsed());
        QTRY_COMPARE(x11test::windowGeometry(restarted.winId()), tab);
    }

private:
    QTemporaryDir settingsDir;
    std::unique_ptr<OpenboxSession> openbox;
};

QTEST_MAIN(ToolbarX11Test)
#include "tst_toolbar_x11.moc"
