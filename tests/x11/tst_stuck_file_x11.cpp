// The real program and a file whose reads never return, as on a network share that stopped
// answering (a FUSE file system made for the test).
#include "app/kavelo_application.h"
#include "app/kv_toast.h"
#include "scroll/long_result_window.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11/x11_test_helpers.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QList<quint64> programWindows()
{
    return x11test::visibleWindows({QStringLiteral("--class"), QStringLiteral("kavelo")});
}

QList<quint64> toolbarWindows()
{
    return x11test::visibleWindows({QStringLiteral("--name"), QStringLiteral("^Kavelo$")});
}

bool click(QRect const& rect, char const* button)
{
    return x11test::moveTo(rect.center()) && runXdotool({QStringLiteral("click"), QString::fromLatin1(button)});
}

// Another program holds a list of copied files naming this one; true once this process sees it.
bool copyFileInFileManager(QString const& file, QString const& listFile)
{
    QFile list(listFile);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    list.write(QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    list.close();
    return offerOnClipboard(QStringLiteral("text/uri-list"), listFile);
}

// Ctrl+V in the program's toolbar.
bool pasteIntoToolbar()
{
    const QList<quint64> toolbar = toolbarWindows();
    return toolbar.size() == 1
        && runXdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(toolbar.first())})
        && runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")});
}

}

class StuckFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    // The program says that the file is still being read, and the next file opens meanwhile.
    void stuckReadIsShownAndLetsTheNextFileThrough()
    {
        QTemporaryDir root;
        StalledMount share(QDir(root.path()).filePath(QStringLiteral("share")));
        if (!share.unavailableReason().isEmpty())
            QSKIP(qPrintable(share.unavailableReason()));
        const QString good = QDir(root.path()).filePath(QStringLiteral("good.png"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(good));
        const QString data = QDir(root.path()).filePath(QStringLiteral("data"));
        useSettingsDirectory(data);
        {
            KaveloApplication app(data);
            QVERIFY(app.importer.importFile(share.stalledFile()));
            QVERIFY(share.waitForStuckRead(10000));
            QVERIFY(waitUntil([] { return visibleToastText() == QStringLiteral("仍在读取图片 stalled.png，读完后会自动打开。"); }, 10000));
            QVERIFY(app.importer.importFile(good));
            QVERIFY(waitUntil([] { return topLevelWindowsOf<LongResultWindow>().size() == 1; }, 10000));
            QCOMPARE(topLevelWindowsOf<LongResultWindow>().first()->windowTitle(), QStringLiteral("Kavelo · good.png标注"));
            qDeleteAll(topLevelWindowsOf<LongResultWindow>());
            delete KvToast::current();
        }
        // The application is gone although the read goes on.
    }

    // A paste of the stuck file: later pastes still open, the tray's quit ends the program (its
    // lock and socket first), and a new launch starts.
    void stuckReadBlocksNeitherImportsNorQuit()
    {
        QTemporaryDir root;
        StalledMount share(QDir(root.path()).filePath(QStringLiteral("share")));
        if (!share.unavailableReason().isEmpty())
            QSKIP(qPrintable(share.unavailableReason()));
        TrayHost tray;
        QVERIFY(tray.isRunning());
        const QString good = QDir(root.path()).filePath(QStringLiteral("good.png"));
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(good));
        const QString list = QDir(root.path()).filePath(QStringLiteral("copied.txt"));

        const auto dirs = KaveloProcess::makeDirs(root);
        KaveloProcess::writeSettings(dirs.dataDirectory, {});
        KaveloProcess kavelo(dirs, {QStringLiteral("--show")});
        QVERIFY(kavelo.start());
        QTRY_COMPARE_WITH_TIMEOUT(toolbarWindows().size(), 1, 20000);

        QVERIFY(copyFileInFileManager(share.stalledFile(), list));
        QVERIFY(pasteIntoToolbar());
        QVERIFY(share.waitForStuckRead(20000));

        QVERIFY(copyFileInFileManager(good, list));
        QVERIFY(pasteIntoToolbar());
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindowsNamed(QStringLiteral("good.png")).size(), 1, 20000);

        // The tray menu's last item is "退出 Kavelo".
        QList<quint64> before;
        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(before = programWindows()).isEmpty(), 20000);
        for (quint64 window : before) {
            const QRect geometry = x11test::windowGeometry(window);
            if (geometry.width() > 8 && geometry.width() == geometry.height() && geometry.width() <= 64)
                icon = geometry;
        }
        QVERIFY(icon.isValid());
        QVERIFY(click(icon, "3"));
        QList<quint64> menu;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                menu = programWindows();
                for (quint64 window : before)
                    menu.removeAll(window);
                return menu.size() == 1;
            }(),
            20000);
        const QRect menuGeometry = x11test::windowGeometry(menu.first());
        QVERIFY(menuGeometry.height() > 100);
        QVERIFY(x11test::moveTo({menuGeometry.center().x(), menuGeometry.bottom() - 10}));
        QTest::qWait(100);
        QVERIFY(runXdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY2(kavelo.waitForFinished(30000), "the quit never finished");
        QCOMPARE(kavelo.raw().exitStatus(), QProcess::NormalExit);
        QCOMPARE(kavelo.exitCode(), 0);

        // A new launch becomes the running instance: it shows its toolbar and stays.
        KaveloProcess again(dirs, {QStringLiteral("--show")});
        QVERIFY(again.start());
        QTRY_COMPARE_WITH_TIMEOUT(toolbarWindows().size(), 1, 20000);
        QVERIFY(again.isRunning());
    }
};

QTEST_MAIN(StuckFileTest)
#include "tst_stuck_file_x11.moc"
