/*
 * Checks the app's global shortcut against a live X server by setting three parties against each
 * other: the app's own registrations, key presses typed through xdotool, and a second X client
 * that competes for the same chords. The tests judge a registration from outside, by counting
 * activations and by whether the second client's grab of the same key is refused. Lock state, key
 * mapping and the second client's grabs live beyond a single test, so each test has to put back
 * what it changed. Changes made on one X connection reach the other with no fixed order, hence the
 * round trips and polling waits.
 */
#include "app/global_hotkey.h"
#include "app/kavelo_application.h"
#include "capture/selection_overlay.h"
#include "platform/hotkey_registry.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr unsigned kControlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr int kBadAccess = 10;

// Another X client on its own connection: the program that may hold a chord before us.
class OtherClient {
public:
    OtherClient()
        : connection(xcb_connect(nullptr, nullptr))
        , symbols(xcb_key_symbols_alloc(connection))
        , root(xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root)
    {
    }
    ~OtherClient()
    {
        // The symbol table was allocated on this connection, so it is freed while the connection
        // still exists.
        xcb_key_symbols_free(symbols);
        xcb_disconnect(connection);
    }

    // Takes the first key that carries the keysym, or 0 when none does. Callers need a mapped
    // keysym, because key 0 in an X grab request means any key.
    xcb_keycode_t keycode(unsigned keysym) const
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        return code;
    }

    // 0 on success, else the X error code (10 is BadAccess). The keysym's key is the one it had
    // when this client first looked: later mapping changes are not followed.
    int grab(unsigned keysym, unsigned modifiers) { return grabKey(keycode(keysym), modifiers); }

    // The checked request makes this a round trip: on return the server has already granted or
    // refused the grab. BadAccess means another client holds the same key with the same modifiers.
    int grabKey(xcb_keycode_t key, unsigned modifiers)
    {
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_grab_key_checked(connection, 0, root, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }

    void ungrab(unsigned keysym, unsigned modifiers) { ungrabKey(keycode(keysym), modifiers); }

    void ungrabKey(xcb_keycode_t key, unsigned modifiers)
    {
        xcb_ungrab_key(connection, key, root, modifiers);
        // The ungrab gets no reply of its own. Without the round trip, a following step on the
        // app's connection could reach the server first and still find the chord taken.
        xcb_aux_sync();
    }

    // Gives the keysyms of `key` (a lower and an upper case one), as a layout switch does.
    void mapKey(xcb_keycode_t key, xcb_keysym_t lower, xcb_keysym_t upper)
    {
        xcb_keysym_t syms[] = {lower, upper};
        xcb_change_keyboard_mapping(connection, 1, key, 2, syms);
        xcb_aux_sync();
    }

    // The mask mixes modifier and button bits, so callers test single bits. No reply reads as
    // nothing held.
    unsigned pointerModifiers()
    {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        const unsigned mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }

    // Every lock variant of a chord, as a program that respects NumLock grabs it.
    bool grabAllVariants(unsigned keysym, unsigned modifiers)
    {
        // X matches a grab's modifiers exactly, so each lock state needs its own grab: for
        // Ctrl+Shift (5) these are 5, 7 with Caps Lock, 21 with Mod2 and 23 with both. A refusal
        // ends the loop with the earlier grabs still held.
        for (unsigned variant : {0u, unsigned(XCB_MOD_MASK_LOCK), unsigned(XCB_MOD_MASK_2), unsigned(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            if (grab(keysym, modifiers | variant) != 0)
                return false;
        }
        return true;
    }

    // Declared ahead of the symbol table and root window, since members are initialised in
    // declaration order and both are built from it.
    xcb_connection_t* connection;

private:
    // The server handles one connection's requests in order, so the reply to this harmless query
    // proves that everything sent before it has been processed.
    void xcb_aux_sync()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    xcb_key_symbols_t* symbols;
    xcb_window_t root;
};

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// carries on.
void press(char const* keys)
{
    QVERIFY(runXdotool({QStringLiteral("key"), QString::fromLatin1(keys)}));
}

QKeySequence keys(char const* text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText);
}

int visibleOverlays()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<SelectionOverlay*>(widget) && widget->isVisible())
            ++count;
    }
    return count;
}

}

class GlobalHotkeyX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // Num Lock is a toggle kept by the server, so it is pressed only when on; otherwise the next
    // test would start with it set.
    void cleanup()
    {
        if (other.pointerModifiers() & XCB_MOD_MASK_2)
            press("Num_Lock");
    }

    void onePressFiresOnceAlsoWithNumLock()
    {
        GlobalHotkey hotkey;
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        QVERIFY2(hotkey.registerHotkey(keys("Ctrl+Shift+A")), qPrintable(hotkey.lastError()));
        press("ctrl+shift+a");
        QTRY_COMPARE(activated.size(), 1);
        press("Num_Lock");
        QTRY_VERIFY(other.pointerModifiers() & XCB_MOD_MASK_2);
        press("ctrl+shift+a");
        QTRY_COMPARE(activated.size(), 2);
        // Other chords and the bare key do nothing.
        press("ctrl+a");
        press("a");
        // That nothing arrives cannot be polled for, so a stray activation gets a fixed time to
        // show up.
        QTest::qWait(150);
        QCOMPARE(activated.size(), 2);
    }

    void chordHeldByAnotherClientIsTakenAndTheOldOneKeepsWorking()
    {
        GlobalHotkey hotkey;
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        // Only the variant without locks is held here, and that alone must refuse the whole chord.
        QCOMPARE(other.grab('b', kControlShift), 0);
        QVERIFY(!hotkey.registerHotkey(keys("Ctrl+Shift+B")));
        QCOMPARE(hotkey.lastError(), QStringLiteral("快捷键 Ctrl+Shift+B 已被系统或其它 App 占用。原快捷键保持有效，请换一个组合。"));
        QCOMPARE(hotkey.sequence(), keys("Ctrl+Shift+A"));
        press("ctrl+shift+a");
        QTRY_COMPARE(activated.size(), 1);
        // The refused attempt left none of its lock variants grabbed.
        other.ungrab('b', kControlShift);
        QVERIFY(other.grabAllVariants('b', kControlShift));
        for (unsigned variant : {0u, unsigned(XCB_MOD_MASK_LOCK), unsigned(XCB_MOD_MASK_2), unsigned(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
            other.ungrab('b', kControlShift | variant);
    }

    void ourOwnDuplicateIsRefused()
    {
        GlobalHotkey hotkey;
        QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
        QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+P")));
        int status = 0;
        const unsigned recoveryId = 0x4B60;
        // X raises BadAccess only against a different client, so a repeat on one connection would
        // not be refused by the server.
        QVERIFY(!KvMacHotkey::registerHotkey(recoveryId, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, [] { }, &status));
        QCOMPARE(status, int(KvMacHotkey::StatusTaken));
        // Dropping the refused id must leave the accepted registration alone, which the press
        // below confirms.
        KvMacHotkey::unregisterHotkey(recoveryId);
        press("ctrl+shift+p");
        QTRY_COMPARE(activated.size(), 1);
    }

    void mappingChangeIsFollowed()
    {
        const xcb_keycode_t oldCode = other.keycode('a');
        {
            GlobalHotkey hotkey;
            QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
            QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
            moveAToSpareKey();
            // Presses before the re-grab reach no one; the chord works once the change is seen.
            QVERIFY(QTest::qWaitFor([&] {
                // Each round presses once and waits up to 2 s, stopping at the first activation,
                // so the count is exactly 1 afterwards.
                press("ctrl+shift+a");
                return QTest::qWaitFor([&] { return !activated.isEmpty(); }, 2000);
            }, 20000));
            QCOMPARE(activated.size(), 1);
            // The old key now types "y": silence here shows that its grab was given up.
            press("ctrl+shift+y");
            QTest::qWait(150);
            QCOMPARE(activated.size(), 1);
            moveABack();
        }
        // Also waits until the restored mapping has been noticed, so later tests don't register on
        // the spare key.
        QVERIFY(registrationTakes(oldCode));
    }

    void mappingChangeWhileNothingIsGrabbedIsFollowed()
    {
        const xcb_keycode_t oldCode = other.keycode('a');
        {
            // Our key handling is in place, with nothing grabbed when the mapping changes.
            GlobalHotkey hotkey;
            QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
        }
        moveAToSpareKey();
        QVERIFY(registrationTakes(kSpareKey));
        {
            GlobalHotkey hotkey;
            QSignalSpy activated(&hotkey, &GlobalHotkey::activated);
            QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
            press("ctrl+shift+a");
            QTRY_COMPARE(activated.size(), 1);
        }
        moveABack();
        QVERIFY(registrationTakes(oldCode));
    }

    void releasedChordIsFreeForOthers()
    {
        {
            GlobalHotkey hotkey;
            QVERIFY(hotkey.registerHotkey(keys("Ctrl+Shift+A")));
            QCOMPARE(other.grab('a', kControlShift), kBadAccess);
        }
        QVERIFY(other.grabAllVariants('a', kControlShift));
        for (unsigned variant : {0u, unsigned(XCB_MOD_MASK_LOCK), unsigned(XCB_MOD_MASK_2), unsigned(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)})
            other.ungrab('a', kControlShift | variant);
    }

    void shortcutStartsExactlyOneRegionCapture()
    {
        KaveloApplication app(dataDir.path());
        QVERIFY(app.hotkey.isRegistered());
        QSignalSpy activated(&app.hotkey, &GlobalHotkey::activated);
        for (bool numLock : {false, true}) {
            if (numLock) {
                press("Num_Lock");
                QTRY_VERIFY(other.pointerModifiers() & XCB_MOD_MASK_2);
            }
            press("ctrl+shift+a");
            QTRY_COMPARE(visibleOverlays(), 1);
            QTest::qWait(300);
            QCOMPARE(visibleOverlays(), 1);
            // The spy lives through both rounds, so the total is 1 after the first and 2 after the
            // second.
            QCOMPARE(activated.size(), numLock ? 2 : 1);
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (dynamic_cast<SelectionOverlay*>(widget))
                    widget->close();
            }
            // The next round's press must not come while the closed capture still counts as busy.
            QTRY_VERIFY(!app.captureBusy);
        }
    }

private:
    // A key with no keysyms on the test server.
    static constexpr xcb_keycode_t kSpareKey = 250;

    // "a" moves to the spare key and its old key becomes "y", as a layout switch does.
    void moveAToSpareKey()
    {
        const xcb_keycode_t oldCode = other.keycode('a');
        other.mapKey(kSpareKey, 'a', 'A');
        other.mapKey(oldCode, 'y', 'Y');
    }

    void moveABack()
    {
        // The client's symbol table dates from its first lookup, so this still yields the original
        // key although "a" now sits on the spare one.
        other.mapKey(other.keycode('a'), 'a', 'A');
        other.mapKey(kSpareKey, 0, 0);
    }

    // We learn of a mapping change only from our events: until then a registration takes the key
    // "a" had before. True once a new registration of Ctrl+Shift+A holds `key`.
    bool registrationTakes(xcb_keycode_t key)
    {
        // Each round registers afresh and lets go when the probe is destroyed; the wait handles
        // events in between, which is how the mapping change gets noticed.
        return QTest::qWaitFor([&] {
            GlobalHotkey probe;
            if (!probe.registerHotkey(keys("Ctrl+Shift+A")))
                return false;
            // A refusal shows that the probe holds this key. If the grab succeeds, the probe sits
            // on another key, and the grab is undone so that it cannot block the next round.
            const int status = other.grabKey(key, kControlShift);
            if (status == 0)
                other.ungrabKey(key, kControlShift);
            return status == kBadAccess;
        }, 20000);
    }

    QTemporaryDir dataDir;
    OtherClient other;
};

QTEST_MAIN(GlobalHotkeyX11Test)
#include "tst_global_hotkey_x11.moc"
