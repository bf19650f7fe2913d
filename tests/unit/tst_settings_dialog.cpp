/*
 * Drives the settings dialog through widgets found by object name, with an ini file in a temporary
 * folder, a fake hotkey backend, a loopback server and a recorder for opened links around it. init
 * resets the settings, the backend and the recorded links before each test, and cleanup puts the
 * process-wide state back. Whatever blocks in a modal loop is answered from a timer: message boxes
 * by MessageBoxAnswerer, the application's own dialog by a timer inside the test. Results are then
 * read from the dialog, from the stored settings and from the chords the backend still holds.
 */
#include "app/app_settings.h"
#include "app/global_hotkey.h"
#include "app/history_store.h"
#include "app/kavelo_application.h"
#include "app/settings_dialog.h"
#include "platform/hotkey_registry.h"
#include "support/fake_hotkey_backend.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Stands in for the browser.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    // Emptied by init, so a test sees the links it opened itself.
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this slot by the name given in initTestCase, so it must remain a slot
    // called open that takes one QUrl.
    void open(QUrl const& url) { opened.append(url); }
};

namespace {

// PortableText reads Ctrl, Shift and Alt under these names whatever language is set.
QKeySequence keys(char const* text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

// Goes through KvMacHotkey's own conversions, so the expected chords need no key codes written
// into the tests.
KvMacHotkey::Chord chordOf(char const* text)
{
    // Qt packs the key into the low 25 bits and the modifiers into the top seven. Ctrl+Shift+A is
    // 0x06000041, which the two masks split into the key 0x41 and the modifiers 0x06000000.
    const unsigned combined = static_cast<unsigned>(keys(text)[0].toCombined());
    KvMacHotkey::Chord chord;
    KvMacHotkey::qtKeyToVirtualKey(static_cast<int>(combined & 0x01FFFFFF), &chord.keysym);
    chord.modifiers = KvMacHotkey::qtModifiersToX(combined & 0xFE000000);
    return chord;
}

// Answers every message box that opens: records it and presses the button with `answer`, or
// the escape button.
class MessageBoxAnswerer : public QObject {
public:
    // Copied before the box is answered, because the box may be gone by the time a test looks.
    struct Seen {
        QString title;
        QString text;
        QString informative;
        Qt::TextFormat informativeFormat = Qt::AutoText;
    };
    // The button texts of each box seen.
    QList<QStringList> buttons;

    // An empty answer leaves each box to its escape button.
    explicit MessageBoxAnswerer(QString answer = QString())
        : answer(std::move(answer))
    {
        // A modal box holds up the code that opened it, but timers still fire in its nested event
        // loop. Polling from there lets a test answer a box while the call that opened it has yet
        // to return.
        connect(&poll, &QTimer::timeout, this, [this] { check(); });
        poll.start(10);
    }

    // Runs parallel to buttons: entry i of both lists describes the same box.
    QList<Seen> seen;

private:
    void check()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // A box can stay in the widget list after it was answered, so those already handled
            // are skipped.
            if (!box || !box->isVisible() || handled.contains(box))
                continue;
            handled.append(box);
            Seen entry {box->windowTitle(), box->text(), box->informativeText()};
            // This is the name Qt gives its internal label for the informative text, which exists
            // when such text is set. If the lookup finds nothing the format stays AutoText, and
            // the PlainText check in updateCheckResults fails.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
                entry.informativeFormat = label->textFormat();
            seen.append(entry);
            QStringList texts;
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            buttons.append(texts);
            // May be null, in which case reject closes the box below.
            QAbstractButton* target = box->escapeButton();
            // The match is on the exact visible text, so the answer has to be in the language
            // chosen in initTestCase. A box without that button gets the default target.
            for (QAbstractButton* button : box->buttons()) {
                if (!answer.isEmpty() && button->text() == answer)
                    target = button;
            }
            if (target)
                target->click();
            else
                box->reject();
        }
    }

    QString answer;
    QTimer poll;
    // QPointer turns null when its box is deleted, so a later box that happens to reuse the
    // address is not mistaken for one already answered.
    QList<QPointer<QMessageBox>> handled;
};

// Notes with markup and a link: shown as they are, never as a live link.
const QString kMarkupNotes = QStringLiteral("<a href=\"file:///etc/passwd\">修复</a>");

// Builds a successful reply body, with the payload under data next to an ok flag.
QByteArray envelope(QJsonObject const& data)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}}).toJson();
}

// Runs onGrab once, at the next grab: a fault injected between the checks and the write.
class BreakingBackend : public FakeHotkeyBackend {
public:
    std::function<void()> onGrab;
    int grab(KvMacHotkey::Chord chord) override
    {
        // exchange empties onGrab before the callable runs, so a grab made later, or from inside
        // the callable, goes straight to the fake.
        if (onGrab)
            std::exchange(onGrab, nullptr)();
        return FakeHotkeyBackend::grab(chord);
    }
};

}

class SettingsDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        // The titles, labels and status texts compared below are Chinese, so the language has to
        // be set before a dialog is built.
        setTestLanguage(QStringLiteral("zh_CN"));
        // Both schemes end in the recorder. The file scheme is caught so that a file link the
        // program did open would show up in the list instead of reaching the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &links, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &links, "open");
    }

    // The folder is redirected before AppSettings is constructed, so that clearing the store
    // touches the temporary ini file.
    void init()
    {
        useSettingsDirectory(dataDir.path());
        // Assigning frees the fake of the previous test, which is possible here because cleanup
        // has already taken it out of KvMacHotkey.
        backend = std::make_unique<FakeHotkeyBackend>();
        KvMacHotkey::setBackend(backend.get());
        AppSettings settings;
        settings.store.clear();
        // An existing folder lets a test pass the folder check unless it types another one. The
        // other settings are left unset and read as their defaults.
        settings.store.setValue(QStringLiteral("saveDirectory"), dataDir.path());
        settings.store.sync();
        links.opened.clear();
    }

    // Qt Test runs this after a failed test as well, so an early return from a test does not leave
    // its backend, API address or shortened timeout to the next one.
    void cleanup()
    {
        KvMacHotkey::setBackend(nullptr);
        qputenv("KAVELO_API_BASE", kTestApiBase);
        ApiClient::instance().setTimeout(ApiClient::kDefaultTimeoutMs);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void shortcutEditorKeepsOneCombination()
    {
        AppSettings settings;
        GlobalHotkey hotkey;
        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        auto* edit = dialog.findChild<QKeySequenceEdit*>(QStringLiteral("globalShortcut"));
        QVERIFY(edit);
        // Nothing is stored after init, so this is the default shortcut.
        QCOMPARE(edit->keySequence(), keys("Ctrl+Shift+A"));
        dialog.show();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(edit->keySequence(), keys("Ctrl+Shift+B"));
        // A plain QKeySequenceEdit collects up to four combinations, and this second press would
        // give "Ctrl+Shift+B, Ctrl+Shift+C". Here it has to replace the first.
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(edit->keySequence(), keys("Ctrl+Shift+C"));
        // The visible text lives in the inner line edit and could differ from the sequence, so it
        // is compared separately.
        QCOMPARE(edit->findChild<QLineEdit*>()->text(), QStringLiteral("Ctrl+Shift+C"));
        // Two presses with no check between them: D must be dropped and E alone kept.
        QTest::keyClick(edit, Qt::Key_D, Qt::AltModifier);
        QTest::keyClick(edit, Qt::Key_E, Qt::AltModifier);
        QCOMPARE(edit->keySequence(), keys("Alt+E"));
    }


    void fieldsShowTheStoredValues()
    {
        AppSettings settings;
        settings.store.setValue(QStringLiteral("language"), QStringLiteral("en_US"));
        settings.store.setValue(QStringLiteral("historyLimit"), 300);
        settings.store.setValue(QStringLiteral("startToTray"), true);
        GlobalHotkey hotkey;
        // Registered before the dialog is built, so that the status label has an active shortcut
        // to report.
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        QCOMPARE(dialog.objectName(), QStringLiteral("settingsDialog"));
        // The stored en_US selects the entry in the language field but does not translate the
        // running program, so the title is still Chinese.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Kavelo 设置"));
        QCOMPARE(dialog.findChild<QComboBox*>(QStringLiteral("language"))->currentText(), QStringLiteral("English"));
        // The stored 300 shows as 100 in the field.
        QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("historyLimit"))->value(), 100);
        QCOMPARE(dialog.findChild<QSpinBox*>(QStringLiteral("historyLimit"))->suffix(), QStringLiteral(" 张"));
        QVERIFY(dialog.findChild<QCheckBox*>(QStringLiteral("startToTray"))->isChecked());
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("saveDirectory"))->text(), dataDir.path());
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("appVersion"))->text(), QStringLiteral("0.9.3"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("shortcutStatus"))->text(),
                 QStringLiteral("快捷键已启用，工具条隐藏后仍可截图。"));
        // Without an update service there is nothing to check with.
        QVERIFY(!dialog.findChild<QPushButton*>(QStringLiteral("checkUpdate"))->isEnabled());
    }

    // The checks run in order and the first failure wins: nothing is written and the old
    // shortcut keeps working.
    void checksRunInOrderAndWriteNothing_data()
    {
        QTest::addColumn<bool>("folderMissing");
        QTest::addColumn<bool>("storeUnwritable");
        QTest::addColumn<bool>("chordTaken");
        QTest::addColumn<QString>("error");
        const QString folder = QStringLiteral("请选择一个存在的保存目录。");
        const QString store = QStringLiteral("无法写入设置，请检查目录权限。");
        const QString taken = QStringLiteral("快捷键 Ctrl+Shift+B 已被系统或其它 App 占用。原快捷键保持有效，请换一个组合。");
        // Reading down, the earlier checks are made to pass one after another: with all three
        // failing the folder is reported, with the folder fixed the store, and the chord when it
        // alone is left.
        QTest::newRow("all three fail: folder first") << true << true << true << folder;
        QTest::newRow("store and chord fail: store first") << false << true << true << store;
        QTest::newRow("only the store fails") << false << true << false << store;
        QTest::newRow("only the chord is taken") << false << false << true << taken;
    }

    void checksRunInOrderAndWriteNothing()
    {
        QFETCH(bool, folderMissing);
        QFETCH(bool, storeUnwritable);
        QFETCH(bool, chordTaken);
        QFETCH(QString, error);
        // A store whose folder lies under a regular file cannot be written, even by root.
        const QString blocker = dataDir.filePath(QStringLiteral("blocker"));
        // Opening for writing is what creates the file.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Has to come before AppSettings is constructed, which then opens its store at the blocked
        // path.
        if (storeUnwritable)
            useSettingsDirectory(blocker + QStringLiteral("/inside"));
        AppSettings settings;
        // Guards the setup: a row meant to fail at the store really has an unwritable one, and the
        // others do not.
        QCOMPARE(settings.store.isWritable(), !storeUnwritable);
        GlobalHotkey hotkey;
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        if (chordTaken)
            backend->takenElsewhere.append(chordOf("Ctrl+Shift+B").keysym);
        // readIni looks in dataDir even when the store was pointed below the blocker, so in those
        // rows it watches the file that init wrote.
        const QString before = readIni();

        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        dialog.findChild<QKeySequenceEdit*>()->setKeySequence(keys("Ctrl+Shift+B"));
        dialog.findChild<QLineEdit*>(QStringLiteral("saveDirectory"))
            ->setText(folderMissing ? dataDir.filePath(QStringLiteral("missing")) : dataDir.path());
        // The limit and the language change in each row too, so that a partial write would show in
        // the ini text or in historyLimit.
        dialog.findChild<QSpinBox*>(QStringLiteral("historyLimit"))->setValue(7);
        dialog.findChild<QComboBox*>(QStringLiteral("language"))->setCurrentIndex(2);
        dialog.show();
        MessageBoxAnswerer boxes;
        dialog.saveAndAccept();

        // A dialog's result is Rejected from the start, so visibility is what shows that it was
        // not closed.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        auto* status = dialog.findChild<QLabel*>(QStringLiteral("shortcutStatus"));
        QCOMPARE(status->text(), error);
        QCOMPARE(status->styleSheet(), QStringLiteral("color:#dc2626;"));
        QCOMPARE(readIni(), before);
        // The default, as init left no limit in the store; the 7 typed above must not get through.
        QCOMPARE(settings.historyLimit(), 20);
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Shift+A"));
        // The whole list is compared: the old chord is still held and the new one was not left
        // behind.
        QCOMPARE(backend->grabbed, QList<KvMacHotkey::Chord> {chordOf("Ctrl+Shift+A")});
        QVERIFY(boxes.seen.isEmpty());
        QFile::remove(blocker);
    }

    void savesEveryFieldWithTheFolderTrimmed()
    {
        AppSettings settings;
        GlobalHotkey hotkey;
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        const QString folder = dataDir.filePath(QStringLiteral("shots"));
        QVERIFY(QDir().mkpath(folder));
        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        dialog.findChild<QKeySequenceEdit*>()->setKeySequence(keys("Ctrl+Alt+K"));
        // Spaces in front and a space with a tab behind must all go, leaving the bare folder in
        // the store.
        dialog.findChild<QLineEdit*>(QStringLiteral("saveDirectory"))->setText(QStringLiteral("  ") + folder + QStringLiteral(" \t"));
        dialog.findChild<QSpinBox*>(QStringLiteral("historyLimit"))->setValue(42);
        dialog.findChild<QCheckBox*>(QStringLiteral("startToTray"))->setChecked(true);
        dialog.findChild<QComboBox*>(QStringLiteral("language"))->setCurrentIndex(1);
        dialog.show();
        // Must exist before saveAndAccept. The language notice is expected in seen as soon as that
        // call returns, so it has to be answered while the call is still running.
        MessageBoxAnswerer boxes;
        dialog.saveAndAccept();

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QSettings stored(dataDir.filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat);
        QCOMPARE(stored.value(QStringLiteral("shortcut")).toString(), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(stored.value(QStringLiteral("saveDirectory")).toString(), folder);
        QCOMPARE(stored.value(QStringLiteral("historyLimit")).toInt(), 42);
        QCOMPARE(stored.value(QStringLiteral("startToTray")).toBool(), true);
        QCOMPARE(stored.value(QStringLiteral("language")).toString(), QStringLiteral("zh_CN"));
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Alt+K"));
        // The old chord must have been released, not just joined by the new one.
        QCOMPARE(backend->grabbed, QList<KvMacHotkey::Chord> {chordOf("Ctrl+Alt+K")});
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].title, QStringLiteral("语言设置"));
        QCOMPARE(boxes.seen[0].text, QStringLiteral("语言设置已保存，重启 Kavelo 后生效。"));
    }

    // A cleared folder is refused rather than silently keeping the old one; a relative one is stored absolute.
    void saveFolderIsRequiredAndStoredAbsolute_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("cleared") << "" << "";
        QTest::newRow("only spaces") << "   " << "";
        QTest::newRow("dot") << "." << QDir::currentPath();
        // The temporary folder is written as seen from the working folder, for example
        // ../../tmp/name, and must come back as the absolute path.
        QTest::newRow("relative folder") << QDir::current().relativeFilePath(dataDir.path()) << QDir(dataDir.path()).absolutePath();
    }

    void saveFolderIsRequiredAndStoredAbsolute()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        AppSettings settings;
        GlobalHotkey hotkey;
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        const QString before = readIni();
        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        dialog.findChild<QLineEdit*>(QStringLiteral("saveDirectory"))->setText(typed);
        dialog.show();
        MessageBoxAnswerer boxes;
        dialog.saveAndAccept();
        // An empty expected value marks the rows in which saving is refused, and they end here
        // with the file unchanged.
        if (stored.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
            QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("shortcutStatus"))->text(), QStringLiteral("请选择一个存在的保存目录。"));
            QCOMPARE(readIni(), before);
            return;
        }
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QSettings ini(dataDir.filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat);
        QCOMPARE(ini.value(QStringLiteral("saveDirectory")).toString(), stored);
    }

    void unknownLanguageReadsAsSystemWithoutNotice()
    {
        AppSettings settings;
        // Not among the dialog's choices, so the field falls back to system. Saving then replaces
        // fr_FR by system in the store, and this does not count as a language change worth a
        // notice.
        settings.store.setValue(QStringLiteral("language"), QStringLiteral("fr_FR"));
        GlobalHotkey hotkey;
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        // Counted after the registration above, so a further grab during saving would raise it.
        const int grabs = backend->grabs;
        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        auto* language = dialog.findChild<QComboBox*>(QStringLiteral("language"));
        QCOMPARE(language->currentText(), QStringLiteral("跟随系统"));
        QCOMPARE(language->currentData().toString(), QStringLiteral("system"));
        dialog.show();
        MessageBoxAnswerer boxes;
        dialog.saveAndAccept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(settings.store.value(QStringLiteral("language")).toString(), QStringLiteral("system"));
        // Gives the 10 ms poll a few turns to notice a box that opens late.
        QTest::qWait(30);
        QVERIFY(boxes.seen.isEmpty());
        // The unchanged shortcut is not registered again.
        QCOMPARE(backend->grabs, grabs);
    }

    // The store breaks between the checks and the write: the failure is shown, nothing counts
    // as saved and the old shortcut is back in place.
    void writeFailingAfterTheShortcutIsReported()
    {
        // This test wrecks its settings folder, so it uses one apart from the shared dataDir.
        QTemporaryDir storeDir;
        useSettingsDirectory(storeDir.path());
        // Declared before the hotkey and therefore destroyed after it.
        BreakingBackend breaking;
        KvMacHotkey::setBackend(&breaking);
        AppSettings settings;
        settings.store.setValue(QStringLiteral("historyLimit"), 30);
        settings.store.sync();
        GlobalHotkey hotkey;
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        // Set after Ctrl+Shift+A was registered, so the grab of Ctrl+Shift+B during saving sets it
        // off, when the dialog's checks have already passed. A regular file then stands where the
        // settings folder was, and the ini file can no longer be written.
        breaking.onGrab = [&storeDir] {
            const QString folder = storeDir.filePath(QStringLiteral("kavelo"));
            QVERIFY(QDir(folder).removeRecursively());
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        };

        SettingsDialog dialog(settings, hotkey, nullptr, nullptr);
        dialog.findChild<QKeySequenceEdit*>()->setKeySequence(keys("Ctrl+Shift+B"));
        dialog.findChild<QSpinBox*>(QStringLiteral("historyLimit"))->setValue(9);
        dialog.show();
        dialog.saveAndAccept();

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("shortcutStatus"))->text(),
                 QStringLiteral("无法写入设置，请检查目录权限。"));
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Shift+A"));
        // The new chord was grabbed during the attempt, so an exact match shows that it was given
        // up and the old one is held.
        QCOMPARE(breaking.grabbed, QList<KvMacHotkey::Chord> {chordOf("Ctrl+Shift+A")});
        // The ini file with the 30 was deleted by onGrab, so this value comes from the settings
        // object, which must not keep the failed 9.
        QCOMPARE(settings.historyLimit(), 30);
        QCOMPARE(settings.shortcut(), keys("Ctrl+Shift+A"));

        // Once the folder is back, saving again works.
        const QString folder = storeDir.filePath(QStringLiteral("kavelo"));
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        // The same dialog still holds the typed values, and onGrab is empty by now, so the second
        // attempt meets no fault.
        dialog.saveAndAccept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QSettings(folder + QStringLiteral("/kavelo.ini"), QSettings::IniFormat).value(QStringLiteral("historyLimit")).toInt(), 9);
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Shift+B"));
        // The local backend is about to go out of scope, so KvMacHotkey has to be moved off it
        // first. The hotkey is then destroyed with the shared fake in place.
        KvMacHotkey::setBackend(backend.get());
    }

    void updateCheckResults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("informative");
        // Both languages carry the same notes, so the expected text does not depend on which one
        // is picked.
        const QJsonObject notes {{QStringLiteral("zh-CN"), kMarkupNotes}, {QStringLiteral("en"), kMarkupNotes}};
        QTest::newRow("newer version")
            << 200
            << envelope({{QStringLiteral("version"), QStringLiteral("1.1.0")},
                         {QStringLiteral("url"), QStringLiteral("https://example.test/k")},
                         {QStringLiteral("notes"), notes}})
            << "发现新版本" << "发现新版本 1.1.0，当前版本 0.9.3。" << "https://example.test/k" << kMarkupNotes;
        // The new version is still announced, but the informative text explains the refusal and
        // the empty opened column means that no link may be followed.
        QTest::newRow("file link is not opened")
            << 200
            << envelope({{QStringLiteral("version"), QStringLiteral("1.1.0")},
                         {QStringLiteral("url"), QStringLiteral("file:///etc/passwd")}})
            << "发现新版本" << "发现新版本 1.1.0，当前版本 0.9.3。" << ""
            << "Kavelo 1.1.0 已发布，但下载地址不是 http 或 https 网址，已拒绝打开。";
        QTest::newRow("latest already") << 200 << envelope({{QStringLiteral("version"), QStringLiteral("0.9.3")}})
                                        << "检查更新" << "当前已是最新版本（0.9.3）。" << "" << "";
        // A server error is reported in the same words as a missing connection.
        QTest::newRow("server fails") << 500 << QByteArray("{}") << "检查更新" << "没有连上服务器，请检查网络后重试。" << ""
                                      << "";
    }

    void updateCheckResults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, opened);
        QFETCH(QString, informative);
        LoopbackHttpServer server;
        server.useAsApiBase();
        server.respond(status, body);
        AppSettings settings;
        GlobalHotkey hotkey;
        // Receives a pointer into settings, which is declared earlier and so outlives the service.
        UpdateService service(&settings.store);
        SettingsDialog dialog(settings, hotkey, &service, nullptr);
        auto* button = dialog.findChild<QPushButton*>(QStringLiteral("checkUpdate"));
        QVERIFY(button->isEnabled());
        // Presses the download button where there is one. The other rows have no such button and
        // fall back to closing the box.
        MessageBoxAnswerer boxes(QStringLiteral("去下载"));
        button->click();
        // Checked before the event loop runs again, so the busy text and the disabled button must
        // be set by the click itself.
        QCOMPARE(button->text(), QStringLiteral("检查中…"));
        QVERIFY(!button->isEnabled());
        // Waiting runs the event loop, in which the reply arrives, the box opens and the poll
        // answers it. Recording and clicking happen in one call of check, so a filled list means
        // that the button was pressed as well.
        QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 5000));
        QCOMPARE(boxes.seen[0].title, title);
        QCOMPARE(boxes.seen[0].text, text);
        QCOMPARE(boxes.seen[0].informative, informative);
        // Rows without informative text have no label whose format could be read.
        if (!informative.isEmpty())
            QCOMPARE(boxes.seen[0].informativeFormat, Qt::PlainText);
        // A refused link offers no download at all.
        QCOMPARE(boxes.buttons.value(0).contains(QStringLiteral("去下载")), !opened.isEmpty());
        QCOMPARE(button->text(), QStringLiteral("检查更新"));
        QVERIFY(button->isEnabled());
        QCOMPARE(links.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl> {QUrl(opened)});
    }

    void closedDialogShowsNoLateResult()
    {
        LoopbackHttpServer server;
        server.useAsApiBase();
        // The server takes the request but does not answer, so the check ends through the 200 ms
        // timeout set next, after the dialog is gone.
        server.setSilent(true);
        ApiClient::instance().setTimeout(200);
        AppSettings settings;
        GlobalHotkey hotkey;
        UpdateService service(&settings.store);
        // Lives outside the inner scope so that it goes on polling after the dialog is destroyed.
        MessageBoxAnswerer boxes;
        {
            SettingsDialog dialog(settings, hotkey, &service, nullptr);
            dialog.findChild<QPushButton*>(QStringLiteral("checkUpdate"))->click();
            // Makes sure the request is under way before the scope ends and destroys the dialog.
            QVERIFY(server.waitForRequests(1));
        }
        // The service outlives the dialog, and its check has to finish by itself.
        QVERIFY(QTest::qWaitFor([&] { return !service.isChecking(); }, 5000));
        // Some five polls of 10 ms, enough to notice a box opened by the late result.
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());
    }

    void applicationAppliesTheSavedLimitAndTrayMark()
    {
        const QString historyDir = dataDir.filePath(QStringLiteral("history"));
        // dataDir is shared by all tests, so images from an earlier one would spoil the counts.
        QDir(historyDir).removeRecursively();
        QVERIFY(QDir().mkpath(historyDir));
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::blue);
        const qint64 base = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)).toMSecsSinceEpoch();
        // Twenty images, one second apart, just fill the default limit of 20, so starting the
        // application removes none of them.
        for (int i = 0; i < 20; ++i)
            QVERIFY(image.save(QDir(historyDir).filePath(historyFileName(base + i * 1000))));
        KaveloApplication app(dataDir.path());
        QCOMPARE(app.history.entries().size(), 20);
        QVERIFY(!app.startToTrayAction->isChecked());

        // openSettings does not return while its dialog is open, so the fields are filled in from
        // a timer that fires inside the dialog's event loop.
        QTimer answer;
        connect(&answer, &QTimer::timeout, &answer, [&app, &answer] {
            auto* dialog = dynamic_cast<SettingsDialog*>(app.modalDialog.data());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before saving, so that a further tick cannot handle the same dialog twice.
            answer.stop();
            dialog->findChild<QSpinBox*>(QStringLiteral("historyLimit"))->setValue(5);
            dialog->findChild<QCheckBox*>(QStringLiteral("startToTray"))->setChecked(true);
            dialog->saveAndAccept();
        });
        answer.start(10);
        app.openSettings();

        QVERIFY(!app.modalDialog);
        QCOMPARE(app.history.entries().size(), 5);
        const QStringList files = QDir(historyDir).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 5);
        // The newest five of the images 0 to 19 remain, which are 15 to 19. File names sort by
        // time, so the oldest survivor comes first.
        QCOMPARE(files.first(), historyFileName(base + 15 * 1000));
        QVERIFY(app.startToTrayAction->isChecked());
        // A newly built AppSettings shows that the mark reached the store and not just the menu
        // action.
        QVERIFY(AppSettings().startToTray());
    }

    void applicationKeepsEverythingOnCancel()
    {
        KaveloApplication app(dataDir.path());
        // The application registers its stored or default shortcut during construction, so there
        // is one to keep.
        QVERIFY(app.hotkey.isRegistered());
        const QString before = readIni();
        QTimer answer;
        connect(&answer, &QTimer::timeout, &answer, [&app, &answer] {
            auto* dialog = dynamic_cast<SettingsDialog*>(app.modalDialog.data());
            if (!dialog || !dialog->isVisible())
                return;
            answer.stop();
            // Edited and then rejected: the new combination must reach neither the file, the
            // hotkey nor the menu text.
            dialog->findChild<QKeySequenceEdit*>()->setKeySequence(keys("Ctrl+Alt+J"));
            dialog->reject();
        });
        answer.start(10);
        app.openSettings();
        QCOMPARE(readIni(), before);
        QCOMPARE(app.hotkey.sequence(), keys("Ctrl+Shift+A"));
        QCOMPARE(app.regionCaptureAction->text(), QStringLiteral("区域截图  Ctrl+Shift+A"));

        // While a capture runs the dialog does not open.
        app.captureBusy = true;
        // The timer is stopped by now, so a dialog opening here would have nobody to close it and
        // would block the test.
        app.openSettings();
        QVERIFY(!app.modalDialog);
    }

private:
    // Reads the raw text afresh on each call, so a comparison of two calls covers the complete
    // file and not just known keys. A file that cannot be opened reads as an empty string.
    QString readIni() const
    {
        QFile file(dataDir.filePath(QStringLiteral("kavelo/kavelo.ini")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // One folder for the whole run: init clears the settings in it but leaves other files, which
    // tests remove themselves where they matter.
    QTemporaryDir dataDir;
    LinkRecorder links;
    std::unique_ptr<FakeHotkeyBackend> backend;
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(SettingsDialogTest)
#include "tst_settings_dialog.moc"
