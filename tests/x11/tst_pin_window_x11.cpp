/*
 * Drives a pinned image window on a real X server, sending clicks and keys through xdotool so that
 * they travel the same route as a user's input. The first test lays the pin over a plain window
 * and counts presses on both, to tell which one received each click as click-through is switched
 * on and off. The second lets a separate X connection take the recovery key first and expects the
 * switch to be refused. Clicks and window changes are asynchronous, so steps wait for their effect
 * before the next one relies on it.
 */
#include "annotate/pin_window.h"

#include "support/test_support.h"
#include "support/x11_support.h"
#include "x11_test_helpers.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace {

// Counts the left-button presses a widget receives.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* widget) { widget->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        // Returning false lets the press go on to the widget, so counting does not change its
        // behaviour.
        return false;
    }
};

// Another X client that holds Ctrl+Shift+P (with every lock variant) while it lives.
class OtherClientHoldingRecoveryKey {
public:
    OtherClientHoldingRecoveryKey()
        : connection(xcb_connect(nullptr, nullptr))
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'p');
        keycode = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // An X key grab matches the exact modifier state, so the combination is grabbed four
        // times: with no lock, with each lock alone, and with both.
        for (unsigned lock : {0u, unsigned(XCB_MOD_MASK_LOCK), unsigned(XCB_MOD_MASK_2),
                              unsigned(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
            // The checked request waits for the server's answer, so the grabs are settled when the
            // constructor ends. A null error means success.
            xcb_generic_error_t* error = xcb_request_check(
                connection, xcb_grab_key_checked(connection, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | lock,
                                                 keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            held = held && !error;
            std::free(error);
        }
    }
    ~OtherClientHoldingRecoveryKey() { xcb_disconnect(connection); }

    bool held = true;

private:
    xcb_connection_t* connection;
    xcb_window_t root = 0;
    xcb_keycode_t keycode = 0;
};

void clickAt(QPoint point)
{
    // A failed QVERIFY here marks the test as failed but returns only from this helper; the caller
    // runs on.
    QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                      QStringLiteral("click"), QStringLiteral("1")}));
}

// Clicks until the click has arrived. Right after a window is mapped again a synthetic click
// is now and then lost on the way (it reaches no window at all), so one retry is allowed per poll.
bool clickUntil(QPoint point, std::function<bool()> const& arrived)
{
    // Up to three clicks, each given one second. A slow click may be followed by another, so
    // callers test for "more than" instead of an exact count.
    for (int attempt = 0; attempt < 3; ++attempt) {
        clickAt(point);
        if (waitUntil(arrived, 1000))
            return true;
    }
    return false;
}

// The X window that takes a click at a point (the pointer is moved there).
QString windowUnderPointer(QPoint point)
{
    // Output such as "x:420 y:380 screen:0 window:123" is cut down to "123".
    return runCommand(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()),
                                                    QString::number(point.y()), QStringLiteral("getmouselocation")})
        .section(QStringLiteral("window:"), 1)
        .trimmed();
}

QPixmap pinImage()
{
    QPixmap pixmap(240, 160);
    pixmap.fill(Qt::darkMagenta);
    return pixmap;
}

}

class TestPinWindowX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void clickThroughPassesClicksAndRecoveryKeyRestores();
    void recoveryKeyHeldElsewhereIsRefused();

private:
    QTemporaryDir dataDir;
};

void TestPinWindowX11::initTestCase()
{
    QVERIFY(dataDir.isValid());
    // QSettings builds its default location from these names, so they are set before any window is
    // created.
    QCoreApplication::setOrganizationName(QStringLiteral("kavelo"));
    QCoreApplication::setApplicationName(QStringLiteral("kavelo"));
    useSettingsDirectory(dataDir.path());
    setTestLanguage(QStringLiteral("zh_CN"));
}

void TestPinWindowX11::clickThroughPassesClicksAndRecoveryKeyRestores()
{
    QWidget below;
    below.setWindowTitle(QStringLiteral("below"));
    below.resize(700, 500);
    below.move(100, 100);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below, 20000));
    PressCounter belowPresses(&below);

    QPointer<PinWindow> pin = new PinWindow(pinImage());
    QVERIFY(QTest::qWaitForWindowExposed(pin, 20000));
    pin->move(300, 300);
    // The pin's centre: a 240 by 160 window at (300, 300) gives (420, 380), which also lies within
    // the window below.
    const QPoint target(pin->width() / 2 + 300, pin->height() / 2 + 300);
    QVERIFY(waitUntil([&] { return pin->geometry().contains(target); }));
    PressCounter pinPresses(pin);

    clickAt(target);
    QVERIFY(waitUntil([&] { return pinPresses.presses == 1; }));
    QCOMPARE(belowPresses.presses, 0);

    pin->toggleClickThrough();
    QVERIFY(pin->isClickThrough());
    QVERIFY(PinWindow::recoveryRegistered());
    QVERIFY(QTest::qWaitForWindowExposed(pin, 20000));
    // The pin is mapped again without input: the pointer there is over the window below.
    const QPoint belowOnly(150, 200);
    // (150, 200) is inside the lower window but left of the pin, so its window id is the reference
    // for "the click would pass through".
    QVERIFY(waitUntil([&] { return windowUnderPointer(target) == windowUnderPointer(belowOnly); }));
    QVERIFY(clickUntil(target, [&] { return belowPresses.presses > 0; }));
    // Still the one press from before the switch.
    QCOMPARE(pinPresses.presses, 1);

    QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+p")}));
    QVERIFY(waitUntil([&] { return !pin->isClickThrough(); }));
    QVERIFY(!PinWindow::recoveryRegistered());
    QVERIFY(QTest::qWaitForWindowExposed(pin, 20000));
    // After zooming the whole new area takes clicks again, not just the old one.
    pin->applyScale(true, 2.0);
    // Taken after scaling, just inside the new bottom-right corner, where an input area left at
    // the old size would not reach.
    const QPoint grown = pin->geometry().bottomRight() - QPoint(5, 5);
    QVERIFY(waitUntil([&] { return windowUnderPointer(grown) != windowUnderPointer(belowOnly); }));
    QVERIFY(clickUntil(grown, [&] { return pinPresses.presses > 1; }));
    QCOMPARE(belowPresses.presses, 1);
    pin->close();
    QTRY_VERIFY(pin.isNull());
}

void TestPinWindowX11::recoveryKeyHeldElsewhereIsRefused()
{
    OtherClientHoldingRecoveryKey other;
    QVERIFY(other.held);
    QPointer<PinWindow> pin = new PinWindow(pinImage());
    QVERIFY(QTest::qWaitForWindowExposed(pin, 20000));

    QString shown;
    // Armed before the toggle because the message box blocks in its own event loop, where this
    // timer fires. Without a box, the text stays empty and the comparison fails.
    QTimer::singleShot(100, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    pin->toggleClickThrough();
    QCOMPARE(shown, QStringLiteral("Ctrl+Shift+P 已被占用，暂时无法启用穿透。可继续正常操作贴图。"));
    QVERIFY(!pin->isClickThrough());
    QVERIFY(!PinWindow::recoveryRegistered());
    QVERIFY(!pin->windowFlags().testFlag(Qt::WindowTransparentForInput));
    pin->close();
    // The QPointer turns null once the closed window has been destroyed.
    QTRY_VERIFY(pin.isNull());
}

QTEST_MAIN(TestPinWindowX11)
#include "tst_pin_window_x11.moc"
