#include "app/kv_toast.h"
#include "support/x11_support.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace {

// A plain window that records where it was pressed.
class ClickTarget : public QWidget {
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses << event->globalPosition().toPoint(); }
};

// openbox announces itself on the root window a moment before it handles map requests, and a
// window mapped in that gap is never shown: map again until it is.
bool showManaged(QWidget& window)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        window.show();
        if (QTest::qWaitForWindowExposed(&window, 500))
            return true;
        window.hide();
    }
    return false;
}

}

// Under a reparenting window manager a click on a visible toast reaches the window below it and
// leaves the focus where it was.
class ToastClickThroughTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void clickOnToastReachesTheWindowBelow()
    {
        OpenboxSession openbox;
        QVERIFY(openbox.isRunning());

        ClickTarget target;
        target.setWindowTitle(QStringLiteral("toast click target"));
        target.setGeometry(300, 200, 800, 500);
        QVERIFY(showManaged(target));
        target.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&target));

        // Anchored inside the target, so the toast lies over it.
        const QRect anchor(500, 300, 400, 40);
        KvToast::show(QStringLiteral("点击会穿过这条提示"), false, anchor);
        KvToast* toast = KvToast::current();
        QVERIFY(toast);
        QVERIFY(QTest::qWaitForWindowExposed(toast));
        QVERIFY(waitUntil([&] { return toast->windowHandle()->isExposed(); }));
        const QRect toastRect = toast->frameGeometry();
        const QPoint point = toastRect.center();
        QVERIFY(target.frameGeometry().contains(point));

        QVERIFY(runXdotool({QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                            QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(waitUntil([&] { return !target.presses.isEmpty(); }, 3000));
        QCOMPARE(target.presses.first(), point);
        QVERIFY(KvToast::current() == toast && toast->isVisible());
        QCOMPARE(QGuiApplication::focusWindow(), target.windowHandle());
        delete toast;
    }
};

QTEST_MAIN(ToastClickThroughTest)
#include "tst_toast_click_through.moc"
