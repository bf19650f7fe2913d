/*
 * Checks a small notice window, from its arithmetic to its disappearance. Data tables drive the
 * free functions toastPosition() and toastSize() with plain numbers, then toasts built on the
 * stack show how real text wraps and which window settings are made. The remaining tests go
 * through KvToast::show(), after which KvToast::current() returns the visible toast. That current
 * toast is shared between tests, so cleanup() removes it after each one. Toasts opened this way
 * delete themselves, so the tests that wait for their end hold them in a QPointer.
 */
#include "app/kv_toast.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QtTest>

class KvToastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and data row, even when a failed check returned
    // early. A toast left over would otherwise still be the current one when the next test starts.
    void cleanup()
    {
        if (KvToast* toast = KvToast::current())
            delete toast;
    }

    // QRect::right() and bottom() are inclusive, one less than left + width and top + height. That
    // is why the expected values are built from 1919 and 1049 rather than 1920 and 1050.
    void placement_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("expected");

        const QRect area(0, 0, 1920, 1050);
        // Centred: (0 + 1919) / 2 - 200 / 2 = 859; 48 below the top.
        QTest::newRow("no anchor") << QSize(200, 40) << QRect() << area << QPoint(859, 48);
        // Both axes start from the area's own origin: (1920 + 3199) / 2 - 100 = 2459 and 30 + 48 =
        // 78.
        QTest::newRow("no anchor, area offset") << QSize(200, 40) << QRect() << QRect(1920, 30, 1280, 770)
                                                << QPoint(2459, 78);
        // Below the card: bottom 79 + 10.
        QTest::newRow("anchor: below") << QSize(200, 40) << QRect(800, 40, 300, 40) << area << QPoint(849, 89);
        // 1000 + 40 + 10 > 1049 - 8: above the card, 1000 - 40 - 10.
        QTest::newRow("anchor near the bottom: above")
            << QSize(200, 40) << QRect(800, 1000, 300, 40) << area << QPoint(849, 950);
        // Exactly touching the 8 px margin still fits below: 959 + 40 + 10 = 1009 > 1041 is false.
        QTest::newRow("anchor just clear of the bottom margin")
            << QSize(200, 40) << QRect(800, 920, 300, 40) << area << QPoint(849, 969);
        // Centred on the anchor, x would be 29 - 150 = -121, so the 8 px margin applies; y is the
        // anchor's bottom 499 + 10.
        QTest::newRow("anchor near the left edge: pushed right")
            << QSize(300, 40) << QRect(0, 300, 60, 200) << area << QPoint(8, 509);
        // Centred, x would be 1899 - 150 = 1749, but the toast must end 8 px before the right
        // edge: 1919 - 8 - 300 = 1611.
        QTest::newRow("anchor near the right edge: pushed left")
            << QSize(300, 40) << QRect(1880, 300, 40, 200) << area << QPoint(1611, 509);
        // The right limit is 399 - 8 - 500 = -109, left of the left margin. Both cannot hold, and
        // the left one has to win so that the start of the text stays on screen.
        QTest::newRow("wider than the area: left margin wins")
            << QSize(500, 40) << QRect(100, 100, 100, 20) << QRect(0, 0, 400, 300) << QPoint(8, 129);
        // The same conflict vertically: the lower limit is 299 - 8 - 400 = -109, so y becomes 8
        // instead of the usual 48.
        QTest::newRow("taller than the area: top margin wins")
            << QSize(200, 400) << QRect() << QRect(0, 0, 1000, 300) << QPoint(399, 8);
        QTest::newRow("invalid anchor counts as none")
            << QSize(200, 40) << QRect(QPoint(500, 500), QPoint(400, 400)) << area << QPoint(859, 48);
        // An anchor on a screen that is gone: its coordinates, clamped into the area used.
        QTest::newRow("anchor outside the area")
            << QSize(200, 40) << QRect(3000, 100, 300, 40) << area << QPoint(1711, 149);
    }

    void placement()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, anchor);
        QFETCH(QRect, area);
        QFETCH(QPoint, expected);
        QCOMPARE(toastPosition(size, anchor, area), expected);
    }

    // The text box is rounded up before the padding is added: 100.3 gives 101 + 32 = 133 and 17.2
    // gives 18 + 22 = 40.
    void size_data()
    {
        QTest::addColumn<QSizeF>("textBox");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QSize>("expected");

        QTest::newRow("short") << QSizeF(100.3, 17.2) << false << QSize(133, 40);
        QTest::newRow("short warning: stripe adds 6") << QSizeF(100.3, 17.2) << true << QSize(139, 40);
        QTest::newRow("wide text capped at 388") << QSizeF(512, 54) << false << QSize(420, 76);
        // The stripe takes its 6 px from the text, not from the screen: 382 + 6 + 32 = 420, the
        // same full width as without a warning.
        QTest::newRow("wide warning capped at 382") << QSizeF(512, 54) << true << QSize(420, 76);
    }

    void size()
    {
        QFETCH(QSizeF, textBox);
        QFETCH(bool, warning);
        QFETCH(QSize, expected);
        QCOMPARE(toastSize(textBox, warning), expected);
    }

    void longTextWrapsAndGrowsInHeightOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("unbreakable");
        QTest::newRow("Chinese sentence") << QString(QStringLiteral("保存失败，请检查目录权限。")).repeated(6) << false;
        // A run of letters offers no line break at all: plain word wrap would overflow and cut it.
        QTest::newRow("path without spaces")
            << QStringLiteral("录像已保存：/home/someone/") + QString(QStringLiteral("abcdefghij")).repeated(15)
                   + QStringLiteral(".mp4")
            << true;
    }

    void longTextWrapsAndGrowsInHeightOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, unbreakable);
        KvToast shortToast(QStringLiteral("已复制"), false);
        KvToast longToast(text, false);
        // Lines fill the 388 px text width up to the last character that fits.
        QVERIFY2(longToast.width() <= 388 + 32 && longToast.width() > 388 + 32 - 40, qPrintable(QString::number(longToast.width())));
        QVERIFY(longToast.height() > 2 * shortToast.height());
        QVERIFY(toastTextBox(text, longToast.font(), 388).width() <= 388);
        // A short message shrinks the toast to its text instead of using the full width.
        QVERIFY(shortToast.width() < 200);
        // Checks the test data itself: plain word wrap must overflow 388 px for the path and fit
        // for the Chinese sentence. Otherwise the path row would no longer exercise breaking
        // inside a word.
        const QRectF wordWrapped = QFontMetricsF(longToast.font()).boundingRect(QRectF(0, 0, 388, 4000), Qt::TextWordWrap, text);
        QCOMPARE(wordWrapped.width() > 388, unbreakable);
    }

    void windowSetupNeverTakesInput()
    {
        // Living on the stack is possible despite WA_DeleteOnClose because this toast is never
        // shown or closed.
        KvToast toast(QStringLiteral("已复制"), false);
        const Qt::WindowFlags flags = toast.windowFlags();
        QVERIFY(flags.testFlag(Qt::Tool));
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(flags.testFlag(Qt::WindowTransparentForInput));
        QVERIFY(flags.testFlag(Qt::X11BypassWindowManagerHint));
        QVERIFY(toast.testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(toast.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(toast.focusPolicy(), Qt::NoFocus);
        QCOMPARE(toast.windowTitle(), QStringLiteral("Kavelo"));
        QCOMPARE(toast.accessibleName(), QStringLiteral("已复制"));
        QCOMPARE(toast.font().pointSizeF(), 12.5);
    }

    void newToastReplacesTheVisibleOne()
    {
        KvToast::show(QStringLiteral("第一条"), false, QRect());
        QPointer<KvToast> first = KvToast::current();
        QVERIFY(first && first->isVisible());

        // An empty message is ignored: it neither opens a toast nor takes the visible one away.
        KvToast::show(QString(), true, QRect());
        QCOMPARE(KvToast::current(), first.data());
        QVERIFY(first->isVisible());

        KvToast::show(QStringLiteral("第二条"), true, QRect());
        QPointer<KvToast> second = KvToast::current();
        QVERIFY(second && second != first);
        QVERIFY(second->isVisible());
        QVERIFY(!first || !first->isVisible());
        // Deletion may wait for the event loop, which QTRY_VERIFY keeps running; being hidden,
        // checked just before, may not wait.
        QTRY_VERIFY(first.isNull());
        // The second one runs its own full lifetime.
        auto* timer = second->findChild<QTimer*>();
        QVERIFY(timer && timer->isActive());
    }

    void placedOnTheScreenWithoutAnchor()
    {
        KvToast::show(QStringLiteral("已复制"), false, QRect());
        KvToast* toast = KvToast::current();
        QVERIFY(toast);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The expected position uses the toast's real size, since that depends on the fonts
        // installed.
        QCOMPARE(toast->pos(), toastPosition(toast->size(), QRect(), area));
    }

    void lifetimeThenFadeThenGone()
    {
        KvToast::show(QStringLiteral("已复制"), false, QRect());
        QPointer<KvToast> toast = KvToast::current();
        auto* timer = toast->findChild<QTimer*>();
        QVERIFY(timer);
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->interval(), 3600);
        QVERIFY(timer->isActive());
        QVERIFY(!toast->findChild<QPropertyAnimation*>());

        // Starts the fade directly rather than waiting out the 3600 ms; until here no animation
        // object exists.
        toast->fadeOut();
        auto* fade = toast->findChild<QPropertyAnimation*>();
        QVERIFY(fade);
        QCOMPARE(fade->propertyName(), QByteArray("windowOpacity"));
        QCOMPARE(fade->duration(), 320);
        QCOMPARE(fade->endValue().toDouble(), 0.0);
        QCOMPARE(fade->state(), QAbstractAnimation::Running);
        // The limit of 3000 ms is generous for a 320 ms fade, yet shorter than the 3600 ms
        // lifetime, so only the fade started above can end the toast in time.
        QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 3000);
        QVERIFY(!KvToast::current());
    }
};

QTEST_MAIN(KvToastTest)
#include "tst_kv_toast.moc"
