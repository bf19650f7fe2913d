/*
 * Checks which key chords GlobalHotkey accepts, how it swaps one chord for another, and how a
 * press turns into the activated signal. GlobalHotkey registers through KvMacHotkey, so init()
 * installs a fresh FakeHotkeyBackend there before a test creates its hotkey, and cleanup()
 * detaches it again. The tests read the backend's list of grabs, mark keys as taken by another
 * program and inject presses. Presses are delivered through the event loop, so a signal count
 * needs waiting for.
 */
#include "app/global_hotkey.h"
#include "platform/hotkey_registry.h"
#include "support/fake_hotkey_backend.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>

namespace {


// Portable text is read the same way on each platform and in each language, unlike native text, so
// the chord names in the tests stay fixed.
QKeySequence keys(char const* text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

}

class GlobalHotkeyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The expected messages below are Chinese literals, so the language has to be set before
        // an error text is produced.
        setTestLanguage(QStringLiteral("zh_CN"));
        backend = std::make_unique<FakeHotkeyBackend>();
        KvMacHotkey::setBackend(backend.get());
    }

    // Runs after a failed test too. KvMacHotkey must let go of the raw pointer before the next
    // init() replaces the backend and destroys the old one.
    void cleanup() { KvMacHotkey::setBackend(nullptr); }

    void validation_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("error");
        // An empty error column marks a valid chord; otherwise it holds the exact message. No
        // chord at all and two chords share the first text, since both break the rule of one
        // combination.
        const QString single = QStringLiteral("请输入单个组合快捷键，例如 Ctrl+Shift+A。");
        const QString modifier = QStringLiteral("快捷键需要包含 Ctrl、Alt 或 Super，避免影响普通输入。");
        const QString key = QStringLiteral("请选择字母、数字、F1–F12、空格、方向键或导航键。");
        QTest::newRow("default") << "Ctrl+Shift+A" << QString();
        QTest::newRow("alt digit") << "Alt+7" << QString();
        QTest::newRow("meta f12") << "Meta+F12" << QString();
        QTest::newRow("ctrl space") << "Ctrl+Space" << QString();
        QTest::newRow("ctrl page down") << "Ctrl+PgDown" << QString();
        QTest::newRow("empty") << "" << single;
        QTest::newRow("two chords") << "Ctrl+A, Ctrl+B" << single;
        QTest::newRow("shift only") << "Shift+A" << modifier;
        QTest::newRow("no modifier") << "F5" << modifier;
        QTest::newRow("f13 is beyond the accepted keys") << "Ctrl+F13" << key;
        QTest::newRow("f24") << "Ctrl+F24" << key;
        QTest::newRow("escape") << "Ctrl+Esc" << key;
        QTest::newRow("insert") << "Ctrl+Ins" << key;
        QTest::newRow("punctuation") << "Ctrl+!" << key;
    }

    void validation()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, error);
        const QKeySequence parsed = QKeySequence::fromString(sequence, QKeySequence::PortableText);
        // The static check and the registration have to agree: registering succeeds exactly when
        // validate() returns an empty text, and lastError() repeats that text.
        QCOMPARE(GlobalHotkey::validate(parsed), error);
        GlobalHotkey hotkey;
        QCOMPARE(hotkey.registerHotkey(parsed), error.isEmpty());
        QCOMPARE(hotkey.lastError(), error);
    }

    void idsAlternateAndANewChordIsInPlaceBeforeTheOldGoes()
    {
        GlobalHotkey hotkey;
        // The id moves on with each new chord: first before registering, second for Ctrl+Shift+A,
        // still second when the same chord is repeated, first for Alt+F2, second for Meta+Home.
        QCOMPARE(hotkey.currentId(), GlobalHotkey::kFirstId);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        QCOMPARE(hotkey.currentId(), GlobalHotkey::kSecondId);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        QCOMPARE(hotkey.currentId(), GlobalHotkey::kSecondId);
        QVERIFY(hotkey.registerHotkey(keys("Alt+F2")));
        QCOMPARE(hotkey.currentId(), GlobalHotkey::kFirstId);
        // One grab, not two: the replaced chord has been released by the time registerHotkey()
        // returns.
        QCOMPARE(backend->grabbed.size(), 1);
        QVERIFY(hotkey.registerHotkey(keys("Meta+Home")));
        QCOMPARE(hotkey.currentId(), GlobalHotkey::kSecondId);
        QCOMPARE(hotkey.sequence(), keys("Meta+Home"));
        QCOMPARE(backend->grabbed.size(), 1);
    }

    void pressesEmitOnTheEventLoop()
    {
        GlobalHotkey hotkey;
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        backend->press(keys("Ctrl+Shift+A"));
        // Still zero right after the press, because the signal is not emitted inside the backend's
        // call.
        QCOMPARE(activated.size(), 0);
        QTRY_COMPARE(activated.size(), 1);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Alt+S")));
        // The replaced chord must stay silent. The total of 2 is one press of the old chord before
        // the swap and one of the new chord after it.
        backend->press(keys("Ctrl+Shift+A"));
        backend->press(keys("Ctrl+Alt+S"));
        QTRY_COMPARE(activated.size(), 2);
        // QTRY_COMPARE stops as soon as it sees 2, so this wait gives a wrong third signal time to
        // arrive.
        QTest::qWait(20);
        QCOMPARE(activated.size(), 2);
    }

    void takenChordKeepsTheOldShortcut()
    {
        backend->takenElsewhere.append('b');
        GlobalHotkey hotkey;
        QVERIFY(!hotkey.registerHotkey(keys("Ctrl+Shift+B")));
        // With no earlier shortcut the message sends the user to the settings; the one further
        // down says that the old shortcut stays in force.
        QCOMPARE(hotkey.lastError(), QStringLiteral("快捷键 Ctrl+Shift+B 已被系统或其它 App 占用。请在设置中选择其他组合。"));
        QVERIFY(!hotkey.isRegistered());

        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        QVERIFY(!hotkey.registerHotkey(keys("Ctrl+Shift+B")));
        QCOMPARE(hotkey.lastError(), QStringLiteral("快捷键 Ctrl+Shift+B 已被系统或其它 App 占用。原快捷键保持有效，请换一个组合。"));
        QVERIFY(hotkey.isRegistered());
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Shift+A"));
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        // Pressing the old chord proves that its grab still works, not merely that sequence()
        // still reports it.
        backend->press(keys("Ctrl+Shift+A"));
        QTRY_COMPARE(activated.size(), 1);
    }

    void ourOwnIdsCannotShareAChord()
    {
        GlobalHotkey hotkey;
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+P")));
        int status = 0;
        int recoveries = 0;
        const unsigned recoveryId = 0x4B60;
        // Goes straight to the layer below GlobalHotkey with a different id: the conflict lies in
        // the chord, not in the id.
        QVERIFY(!KvMacHotkey::registerHotkey(recoveryId, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier,
                                             [&recoveries] { ++recoveries; }, &status));
        QCOMPARE(status, int(KvMacHotkey::StatusTaken));
        // The refused registration must not take the capture shortcut's grab with it.
        KvMacHotkey::unregisterHotkey(recoveryId);
        backend->press(keys("Ctrl+Shift+P"));
        QTRY_COMPARE(activated.size(), 1);
        QCOMPARE(recoveries, 0);

        // A different chord coexists and fires on its own.
        QVERIFY(KvMacHotkey::registerHotkey(recoveryId, Qt::Key_P, Qt::MetaModifier | Qt::ShiftModifier,
                                            [&recoveries] { ++recoveries; }, &status));
        backend->press(keys("Meta+Shift+P"));
        QTRY_COMPARE(recoveries, 1);
        KvMacHotkey::unregisterHotkey(recoveryId);
        backend->press(keys("Ctrl+Shift+P"));
        QTRY_COMPARE(activated.size(), 2);
    }

    void destructionReleasesTheGrab()
    {
        {
            GlobalHotkey hotkey;
            QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
            QCOMPARE(backend->grabbed.size(), 1);
        }
        QVERIFY(backend->grabbed.isEmpty());
    }

    void withoutADisplayRegistrationFails()
    {
        // Undoes what init() installed. Without a backend the failure has a general text, not the
        // one for a chord in use.
        KvMacHotkey::setBackend(nullptr);
        GlobalHotkey hotkey;
        QVERIFY(!hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        QCOMPARE(hotkey.lastError(), QStringLiteral("无法注册快捷键 Ctrl+Shift+A。请在设置中选择其他组合。"));
    }

private:
    // Owned here and lent to KvMacHotkey as a raw pointer. A new one for each test and data row
    // keeps earlier grabs out.
    std::unique_ptr<FakeHotkeyBackend> backend;
};

QTEST_MAIN(GlobalHotkeyTest)
#include "tst_global_hotkey.moc"
