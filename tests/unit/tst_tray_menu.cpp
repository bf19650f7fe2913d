/*
 * Builds a complete KaveloApplication in-process and checks the tray menu's rows, the copy and
 * save actions for the latest capture, the start-to-tray switch and what closing the toolbar does.
 * Each test makes its own application over one temporary directory that holds settings and history
 * for the whole run, so what one test stores is seen by later ones. Qt Test runs the slots in
 * declaration order, and the menu test comes first because it expects no stored capture and an
 * unchecked start-to-tray entry. The save tests queue an answer to the file dialog before they
 * trigger the action, since the trigger returns only after the dialog has closed.
 */
#include "app/kavelo_application.h"
#include "app/kv_toast.h"
#include "platform/hotkey_registry.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Accepts every grab, so the shortcut counts as registered without an X server.
class AcceptingBackend : public KvMacHotkey::Backend {
public:
    // The callback is dropped, so no key press is ever delivered; tests with this backend can look
    // at registration only.
    bool install(std::function<void(KvMacHotkey::Chord)>) override { return true; }
    int grab(KvMacHotkey::Chord) override { return KvMacHotkey::StatusOk; }
    void ungrab(KvMacHotkey::Chord) override { }
};

struct MenuRow {
    QString text;
    bool enabled;
};

QList<MenuRow> rows(QMenu const& menu)
{
    QList<MenuRow> result;
    // A separator is turned into a dash, so its position is compared like that of any other row.
    for (QAction* action : menu.actions())
        result.append({action->isSeparator() ? QStringLiteral("—") : action->text(), action->isEnabled()});
    return result;
}

// Matches the whole text, including any shortcut or state suffix, and returns nullptr when no row
// has it.
QAction* find(QMenu const& menu, QString const& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Answers the next save dialog with `path`; `initial` gets the file it proposed.
void answerSaveDialog(KaveloApplication& app, QString const& path, QString* initial)
{
    // Must be started before the action that opens the dialog: the ticks are delivered by the
    // event loop that runs while the dialog is up. The application owns the timer, so it also goes
    // away if no dialog appears.
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, poll, [&app, path, initial, poll] {
        auto* dialog = qobject_cast<QFileDialog*>(app.modalDialog.data());
        // Ticks may come before the dialog exists or is shown; returning keeps the timer running
        // for another try 10 ms later.
        if (!dialog || !dialog->isVisible())
            return;
        // The timer is still inside its own signal here, so it can't be deleted directly. The
        // proposed name is read next, before selectFile() replaces it.
        poll->deleteLater();
        *initial = dialog->selectedFiles().value(0);
        dialog->selectFile(path);
        // QFileDialog makes accept() protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    poll->start(10);
}


}

class TrayMenuTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The directory and the language are set before any application is built, because the
        // expected texts below are the Chinese ones.
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    // A test may have installed a backend that lives on its stack. Qt Test calls this after a
    // failed test too, so the registry doesn't keep a pointer to a dead object.
    void cleanup() { KvMacHotkey::setBackend(nullptr); }

    void menuOrderTextsAndStates()
    {
        KaveloApplication app(dataDir.path());
        const QList<MenuRow> expected {
            {QStringLiteral("显示工具条"), true},
            {QStringLiteral("—"), true},
            // Offscreen there is no X server: the shortcut cannot be registered.
            {QStringLiteral("区域截图  Ctrl+Shift+A（未启用）"), true},
            {QStringLiteral("全屏截图"), true},
            {QStringLiteral("窗口截图…"), true},
            {QStringLiteral("—"), true},
            {QStringLiteral("长截图…"), true},
            {QStringLiteral("—"), true},
            {QStringLiteral("屏幕录制…"), true},
            {QStringLiteral("—"), true},
            {QStringLiteral("打开图片并标注…"), true},
            {QStringLiteral("粘贴图片并标注"), true},
            {QStringLiteral("恢复贴图操作（关闭穿透和锁定）"), true},
            {QStringLiteral("截图历史…"), true},
            {QStringLiteral("设置…"), true},
            {QStringLiteral("启动时隐藏到托盘"), true},
            {QStringLiteral("—"), true},
            {QStringLiteral("复制最近截图"), false},
            {QStringLiteral("保存最近截图"), false},
            {QStringLiteral("—"), true},
            {QStringLiteral("退出 Kavelo"), true},
        };
        const QList<MenuRow> actual = rows(app.trayMenu);
        // A mismatch leaves the test here, so the loop can't index past the end of the shorter
        // list.
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(actual[i].text, expected[i].text);
            QVERIFY2(actual[i].enabled == expected[i].enabled, qPrintable(expected[i].text));
        }
        QCOMPARE(app.trayIcon.toolTip(), QStringLiteral("Kavelo · 快捷键未启用，请打开设置"));
        QVERIFY(app.startToTrayAction->isCheckable());
        QVERIFY(!app.startToTrayAction->isChecked());

        // Any non-null pixmap enables the actions and a null one disables them again, in the menu
        // and on the toolbar alike.
        app.setLatestCapture(QPixmap(QSize(40, 30)));
        QVERIFY(app.copyLatestAction->isEnabled());
        QVERIFY(app.saveLatestAction->isEnabled());
        QVERIFY(app.toolbar.copyLatestButton->isEnabled());
        app.setLatestCapture(QPixmap());
        QVERIFY(!app.saveLatestAction->isEnabled());
        QVERIFY(!app.toolbar.saveLatestButton->isEnabled());
    }

    void registeredShortcutTexts()
    {
        AcceptingBackend backend;
        // Installed before the application is built, since the shortcut is already expected to be
        // registered right after construction.
        KvMacHotkey::setBackend(&backend);
        KaveloApplication app(dataDir.path());
        QVERIFY(app.hotkey.isRegistered());
        QCOMPARE(app.regionCaptureAction->text(), QStringLiteral("区域截图  Ctrl+Shift+A"));
        QCOMPARE(app.trayIcon.toolTip(), QStringLiteral("Kavelo · 截图 Ctrl+Shift+A"));
        QCOMPARE(app.toolbar.chip->text(), QStringLiteral("Ctrl+Shift+A"));
    }

    void startToTrayIsStoredAtOnce()
    {
        KaveloApplication app(dataDir.path());
        // The first trigger goes through the menu row and the second through the member. The
        // setting ends up off only if both are the same action; two separate ones would each
        // switch it on.
        find(app.trayMenu, QStringLiteral("启动时隐藏到托盘"))->trigger();
        QVERIFY(AppSettings().startToTray());
        app.startToTrayAction->trigger();
        QVERIFY(!AppSettings().startToTray());
    }

    void copyLatestCapture()
    {
        KaveloApplication app(dataDir.path());
        QPixmap image(QSize(12, 8));
        image.fill(Qt::red);
        app.setLatestCapture(image);
        app.copyLatestAction->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(12, 8));
    }

    // The newest history file is read only when used: deleting it must not take the capture along.
    void latestCaptureOutlivesItsDeletedHistoryFile()
    {
        const QString folder = QDir(dataDir.path()).filePath(QStringLiteral("history"));
        {
            HistoryStore store(folder, 20);
            QPixmap image(QSize(30, 20));
            image.fill(Qt::green);
            QVERIFY(!store.add(image).isEmpty());
        }
        KaveloApplication app(dataDir.path());
        // Nothing called setLatestCapture() here, so the enabled action shows that the newest
        // history entry was taken over at start.
        QVERIFY(app.copyLatestAction->isEnabled());
        QVERIFY(app.history.remove(app.history.entries().first().path));
        // Emptied first, so an image left by an earlier copy can't satisfy the checks below.
        QGuiApplication::clipboard()->clear();
        app.copyLatestAction->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(30, 20));
        QCOMPARE(QGuiApplication::clipboard()->image().pixelColor(5, 5), QColor(Qt::green));
        QCOMPARE(visibleToastText(), QString());
    }

    void saveLatestToAWritableFolder()
    {
        KaveloApplication app(dataDir.path());
        QPixmap image(QSize(40, 30));
        image.fill(Qt::blue);
        app.setLatestCapture(image);
        const QString folder = QDir(dataDir.path()).filePath(QStringLiteral("shots"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("mine.png"));
        QString proposed;
        answerSaveDialog(app, path, &proposed);
        app.saveLatestAction->trigger();
        QVERIFY(QRegularExpression(QStringLiteral("/Kavelo-\\d{8}-\\d{6}\\.png$")).match(proposed).hasMatch());
        QCOMPARE(QImage(path).size(), QSize(40, 30));
        // The folder of the accepted path becomes the next save directory: saving
        // .../shots/mine.png stores .../shots.
        QCOMPARE(app.settings.saveDirectory(), folder);
        QVERIFY(!app.modalDialog);
    }

    void saveLatestToAnUnwritablePlaceKeepsEverything()
    {
        KaveloApplication app(dataDir.path());
        app.setLatestCapture(QPixmap(QSize(40, 30)));
        // Read from the settings instead of assumed, because an earlier successful save may have
        // changed it.
        const QString before = app.settings.saveDirectory();
        // A parent that is a regular file cannot hold anything, even for root.
        const QString blocker = QDir(dataDir.path()).filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = blocker + QStringLiteral("/shot.png");
        QString proposed;
        answerSaveDialog(app, path, &proposed);
        app.saveLatestAction->trigger();
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(app.settings.saveDirectory(), before);
        // The toast may appear after trigger() has returned, hence the retrying check. The next
        // line requires a reason after the prefix.
        QTRY_VERIFY(visibleToastText().startsWith(QStringLiteral("保存失败：")));
        QVERIFY(visibleToastText().size() > QStringLiteral("保存失败：").size());
    }

    void closingTheToolbarWithoutATrayQuits()
    {
        KaveloApplication app(dataDir.path());
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Quitting works only on a running loop, so the close is queued with a zero timer and
        // happens inside exec().
        QEventLoop loop;
        QTimer::singleShot(0, &app, [&app] {
            app.toolbar.show();
            app.toolbar.close();
        });
        // A watchdog: if closing doesn't quit, the loop ends after 5 seconds with 7, which differs
        // from the 0 of a normal quit.
        QTimer::singleShot(5000, &loop, [&loop] { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(app.toolbar.isVisible());
    }

    void saveIsRefusedDuringACapture()
    {
        KaveloApplication app(dataDir.path());
        app.setLatestCapture(QPixmap(QSize(4, 4)));
        // Set by hand to imitate a capture in progress. No dialog answer is queued, as none may
        // open.
        app.captureBusy = true;
        app.saveLastCapture();
        QVERIFY(!app.modalDialog);
    }

private:
    QTemporaryDir dataDir;
};

QTEST_MAIN(TrayMenuTest)
#include "tst_tray_menu.moc"
