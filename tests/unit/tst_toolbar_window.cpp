/*
 * Tests the toolbar at two levels: the geometry functions on fixed rectangles, then real
 * ToolbarWindow objects through their buttons, menu, stored settings and painted pixels. A slot
 * ending in _data fills a table, and Qt Test runs the slot of the same name once for each row.
 * initTestCase() has to redirect the settings directory before an AppSettings is built, and it
 * sets the language that the expected Chinese texts depend on. init() then empties the store
 * before each run, so a dock or position saved by one test cannot leak into the next. The window
 * tests declare AppSettings before the ToolbarWindow that receives it, so the settings outlive the
 * window.
 */
#include "app/app_settings.h"
#include "app/toolbar_window.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace ToolbarGeometry;

namespace {

// QRect counts its last pixel, so right() is 1919 and bottom() is 1079 here. That is why centring
// gives (0 + 1919) / 2 = 959 and not 960 in the expected values below.
const QRect kArea(0, 0, 1920, 1080);

// Flattens a menu into one string per entry, with a dash for a separator, so that a single
// QCOMPARE checks texts, order and grouping together.
QStringList menuTexts(QMenu const& menu)
{
    QStringList texts;
    for (QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return texts;
}

// Finds an entry by its exact text, including any shortcut suffix, and gives null when there is
// none. The caller dereferences the result directly, which works because it has already compared
// the whole menu with a list containing those texts.
QAction* menuAction(QMenu const& menu, QString const& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

}

// Lets a ToolbarDock be stored in a test table column and fetched again; the macro has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(ToolbarDock)

class ToolbarWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A failed QVERIFY in initTestCase() stops the whole run, so no test goes on to write
        // settings without a valid temporary directory.
        QVERIFY(settingsDir.isValid());
        useSettingsDirectory(settingsDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void init()
    {
        // Clearing alone may leave the change in memory; sync() writes it out, so that an
        // AppSettings built later by the test starts from an empty store too.
        AppSettings settings;
        settings.store.clear();
        settings.store.sync();
    }

    // Expected corners follow from the area and card sizes: 1920 - 500 = 1420 is the rightmost x
    // and 1080 - 44 = 1036 the lowest y. A docked row changes just the coordinate across its edge,
    // so Left turns (300, 500) into (0, 500).
    void placeCard_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<ToolbarDock>("dock");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("inside stays") << QRect(100, 200, 500, 44) << kArea << ToolbarDock::None << QPoint(100, 200);
        QTest::newRow("past the right is clamped") << QRect(1700, 200, 500, 44) << kArea << ToolbarDock::None << QPoint(1420, 200);
        QTest::newRow("above and left is clamped") << QRect(-50, -10, 500, 44) << kArea << ToolbarDock::None << QPoint(0, 0);
        QTest::newRow("below is clamped") << QRect(10, 1070, 500, 44) << kArea << ToolbarDock::None << QPoint(10, 1036);
        QTest::newRow("left edge") << QRect(300, 500, 500, 44) << kArea << ToolbarDock::Left << QPoint(0, 500);
        QTest::newRow("right edge") << QRect(300, 500, 500, 44) << kArea << ToolbarDock::Right << QPoint(1420, 500);
        QTest::newRow("top edge") << QRect(300, 500, 500, 44) << kArea << ToolbarDock::Top << QPoint(300, 0);
        // The area starts at x 1920, so the left edge must come from the area and not from a fixed
        // 0.
        QTest::newRow("second screen left") << QRect(2500, 500, 500, 44) << QRect(1920, 0, 1280, 1024) << ToolbarDock::Left
                                            << QPoint(1920, 500);
        // A 900 px card cannot fit into 800 px. The left edge wins, so the start of the card stays
        // visible and the right end hangs over.
        QTest::newRow("card wider than the area") << QRect(300, 5, 900, 44) << QRect(0, 0, 800, 600) << ToolbarDock::None
                                                  << QPoint(0, 5);
    }

    void placeCard()
    {
        QFETCH(QRect, card);
        QFETCH(QRect, area);
        QFETCH(ToolbarDock, dock);
        QFETCH(QPoint, topLeft);
        const QRect placed = ToolbarGeometry::placeCard(card, area, dock);
        QCOMPARE(placed.topLeft(), topLeft);
        // Placing may move a card but must not resize it, even when it is larger than the area.
        QCOMPARE(placed.size(), card.size());
    }

    // An edge catches the card at a distance of up to 26 px inclusive, and a side wins a tie with
    // the top. For the right edge the distance is measured from the card's far side: 1920 - (1408
    // + 500) = 12.
    void snapEdge_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<ToolbarDock>("dock");
        QTest::newRow("top 20 below the top, far from the sides") << QRect(700, 20, 500, 44) << ToolbarDock::Top;
        QTest::newRow("10 from left and top: left wins") << QRect(10, 10, 500, 44) << ToolbarDock::Left;
        QTest::newRow("12 from right and top: right wins") << QRect(1408, 12, 500, 44) << ToolbarDock::Right;
        QTest::newRow("exactly 26 from the left") << QRect(26, 500, 500, 44) << ToolbarDock::Left;
        // The width is chosen so that both sides are equally far away: 27 + 1866 = 1893, and 1920
        // - 1893 = 27, one more than the limit.
        QTest::newRow("27 from every edge") << QRect(27, 27, 1866, 44) << ToolbarDock::None;
        // The card ends at 1030 + 44 = 1074, 6 px above the bottom, yet there is no bottom dock to
        // snap to.
        QTest::newRow("near the bottom does not count") << QRect(700, 1030, 500, 44) << ToolbarDock::None;
        // A negative distance still counts as near, so a card pushed beyond the edge docks there.
        QTest::newRow("dragged past the left") << QRect(-200, 500, 500, 44) << ToolbarDock::Left;
        QTest::newRow("invalid card") << QRect() << ToolbarDock::None;
    }

    void snapEdge()
    {
        QFETCH(QRect, card);
        QFETCH(ToolbarDock, dock);
        QCOMPARE(ToolbarGeometry::snapEdge(card, kArea), dock);
    }

    // The tab is 78 px long and 9 px thick, centred on the card along the edge: 700 + 500 / 2 - 78
    // / 2 = 911 at the top, 500 + 44 / 2 - 78 / 2 = 483 at a side. It also keeps 6 px from the
    // corners, so a card at x 0 gives 6 instead of -19.
    void collapsedTab_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<ToolbarDock>("dock");
        QTest::addColumn<QRect>("tab");
        QTest::newRow("top, centred under the card") << QRect(700, 0, 500, 44) << ToolbarDock::Top << QRect(911, 0, 78, 9);
        QTest::newRow("top, kept off the left corner") << QRect(0, 0, 40, 44) << ToolbarDock::Top << QRect(6, 0, 78, 9);
        // The far limit is 1920 - 78 - 6 = 1836; for the side tabs it is 1080 - 78 - 6 = 996.
        QTest::newRow("top, kept off the right corner") << QRect(1880, 0, 40, 44) << ToolbarDock::Top << QRect(1836, 0, 78, 9);
        QTest::newRow("left") << QRect(0, 500, 500, 44) << ToolbarDock::Left << QRect(0, 483, 9, 78);
        QTest::newRow("right") << QRect(1420, 500, 500, 44) << ToolbarDock::Right << QRect(1911, 483, 9, 78);
        QTest::newRow("left, near the bottom") << QRect(0, 1036, 500, 44) << ToolbarDock::Left << QRect(0, 996, 9, 78);
        QTest::newRow("left, near the top") << QRect(0, 0, 500, 44) << ToolbarDock::Left << QRect(0, 6, 9, 78);
    }

    void collapsedTab()
    {
        QFETCH(QRect, card);
        QFETCH(ToolbarDock, dock);
        QFETCH(QRect, tab);
        QCOMPARE(ToolbarGeometry::collapsedTab(card, kArea, dock), tab);
    }

    // A null point stands for no saved position and gives y = 1079 - 44 - 96 = 939. An unreachable
    // saved position is centred both ways instead, at y = 539 - 22 = 517. Since QPoint() equals
    // (0, 0), a saved (0, 0) cannot be told apart from a first start.
    void initialCard_data()
    {
        QTest::addColumn<QPoint>("saved");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("first start: centred, 96 px above the bottom") << QPoint() << QPoint(709, 939);
        QTest::newRow("saved position") << QPoint(100, 100) << QPoint(100, 100);
        QTest::newRow("far away: centred") << QPoint(5000, 5000) << QPoint(709, 517);
        // The card's last column is -505 + 499 = -6, which still lies within 8 px of the area.
        // From -510 it is -11, too far out, so the next row is centred.
        QTest::newRow("within 8 px of the area is kept") << QPoint(-505, 100) << QPoint(-505, 100);
        QTest::newRow("more than 8 px away is centred") << QPoint(-510, 100) << QPoint(709, 517);
        // Positions from a damaged settings file must not overflow the rectangle arithmetic.
        QTest::newRow("near int max: centred") << QPoint(2147483647, 2147483600) << QPoint(709, 517);
        // The minimum is written as a subtraction because 2147483648 does not fit into an int
        // literal.
        QTest::newRow("near int min: centred") << QPoint(-2147483647 - 1, -2147483600) << QPoint(709, 517);
        QTest::newRow("one coordinate huge: centred") << QPoint(100, 2147483647) << QPoint(709, 517);
    }

    void initialCard()
    {
        QFETCH(QPoint, saved);
        QFETCH(QPoint, topLeft);
        QCOMPARE(ToolbarGeometry::initialCard(saved, QSize(500, 44), kArea), QRect(topLeft, QSize(500, 44)));
    }

    // The stored words are matched exactly, so a capital letter or an unknown edge falls back to
    // None. The loop then checks that each dock survives the way to text and back, which saved
    // settings rely on.
    void dockTexts()
    {
        QCOMPARE(dockFromText(QStringLiteral("left")), ToolbarDock::Left);
        QCOMPARE(dockFromText(QStringLiteral("right")), ToolbarDock::Right);
        QCOMPARE(dockFromText(QStringLiteral("top")), ToolbarDock::Top);
        QCOMPARE(dockFromText(QStringLiteral("Left")), ToolbarDock::None);
        QCOMPARE(dockFromText(QStringLiteral("bottom")), ToolbarDock::None);
        for (ToolbarDock dock : {ToolbarDock::None, ToolbarDock::Left, ToolbarDock::Right, ToolbarDock::Top})
            QCOMPARE(dockFromText(dockText(dock)), dock);
    }

    // With an empty store the window must use the same formula as initialCard(), here on the real
    // screen, whose size is not known in advance.
    void firstStartSitsAboveTheBottom()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect card = toolbar.cardRect();
        QCOMPARE(card.x(), (area.left() + area.right()) / 2 - card.width() / 2);
        QCOMPARE(card.y(), area.bottom() - card.height() - 96);
        QCOMPARE(toolbar.dock(), ToolbarDock::None);
        QVERIFY(toolbar.autoHideEnabled());
        QVERIFY(!toolbar.isCollapsed());
        // The window is larger than the visible card by a 16 px margin on each side, hence 32 px
        // more in width and height.
        QCOMPARE(toolbar.geometry().topLeft(), card.topLeft() - QPoint(16, 16));
        QCOMPARE(toolbar.size(), card.size() + QSize(32, 32));
    }

    void dockPersistsAndCollapsesAtStart()
    {
        AppSettings settings;
        QRect card;
        {
            // The inner scope destroys the first window before a second one is built, so the
            // second can learn its dock only from the settings.
            ToolbarWindow toolbar(settings);
            toolbar.show();
            toolbar.dockTo(ToolbarDock::Left);
            QVERIFY(toolbar.isCollapsed());
            // While collapsed the window shrinks to the tab, but cardRect() goes on reporting the
            // full card, which is what the tab's place is computed from.
            QCOMPARE(toolbar.size(), QSize(9, 78));
            card = toolbar.cardRect();
            // The literal 0 presumes that the primary screen's available area starts at x 0.
            QCOMPARE(card.x(), 0);
        }
        QCOMPARE(settings.store.value(QStringLiteral("toolbar/dock")).toString(), QStringLiteral("left"));
        ToolbarWindow restored(settings);
        QCOMPARE(restored.dock(), ToolbarDock::Left);
        QVERIFY(restored.isCollapsed());
        QCOMPARE(restored.cardRect(), card);
        QCOMPARE(restored.geometry(), ToolbarGeometry::collapsedTab(card, QGuiApplication::primaryScreen()->availableGeometry(), ToolbarDock::Left));
    }

    // The pin button and the menu entry are two views of one setting with opposite senses: a
    // checked pin means auto-hide is off. Changing either one has to update the other.
    void autoHideOffKeepsTheCardAtTheEdge()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        toolbar.show();
        toolbar.pinButton->click();
        QVERIFY(!toolbar.autoHideEnabled());
        QVERIFY(!toolbar.autoHideAction->isChecked());
        toolbar.dockTo(ToolbarDock::Top);
        QVERIFY(!toolbar.isCollapsed());
        QCOMPARE(toolbar.cardRect().y(), 0);
        toolbar.autoHideAction->trigger();
        QVERIFY(toolbar.autoHideEnabled());
        QVERIFY(!toolbar.pinButton->isChecked());
        QCOMPARE(settings.store.value(QStringLiteral("toolbar/autoHide")).toBool(), true);
        toolbar.undock();
        QCOMPARE(settings.store.value(QStringLiteral("toolbar/dock")).toString(), QStringLiteral("none"));
    }

    // Setting a callback is what enables its entry: recording and settings have none here and are
    // disabled, while docking needs none and stays available.
    void menuOrderAndUnavailableActions()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        int regions = 0;
        int hides = 0;
        ToolbarActions actions;
        actions.onRegionCapture = [&regions] { ++regions; };
        actions.onHideToTray = [&hides] { ++hides; };
        actions.onQuit = [] { };
        toolbar.setActions(actions);
        const QStringList expected {
            QStringLiteral("打开图片并标注…  Ctrl+O"), QStringLiteral("粘贴图片并标注  Ctrl+V"), QStringLiteral("屏幕录制…"),
            QStringLiteral("恢复贴图操作"), QStringLiteral("—"), QStringLiteral("贴边时自动收起"), QStringLiteral("—"),
            QStringLiteral("停靠到左侧边缘"), QStringLiteral("停靠到右侧边缘"), QStringLiteral("停靠到顶部边缘"),
            QStringLiteral("取消停靠"), QStringLiteral("—"), QStringLiteral("设置…"), QStringLiteral("检查更新…"),
            QStringLiteral("隐藏到托盘"), QStringLiteral("—"), QStringLiteral("退出 Kavelo"),
        };
        QCOMPARE(menuTexts(toolbar.menu), expected);
        QVERIFY(!menuAction(toolbar.menu, QStringLiteral("屏幕录制…"))->isEnabled());
        QVERIFY(!menuAction(toolbar.menu, QStringLiteral("设置…"))->isEnabled());
        QVERIFY(menuAction(toolbar.menu, QStringLiteral("隐藏到托盘"))->isEnabled());
        QVERIFY(menuAction(toolbar.menu, QStringLiteral("退出 Kavelo"))->isEnabled());
        QVERIFY(menuAction(toolbar.menu, QStringLiteral("停靠到左侧边缘"))->isEnabled());
        QVERIFY(toolbar.primaryButton->isEnabled());
        QVERIFY(!toolbar.copyLatestButton->isEnabled());
        toolbar.primaryButton->click();
        QCOMPARE(regions, 1);

        toolbar.setAvailableUpdate(QStringLiteral("1.2.0"));
        QCOMPARE(toolbar.updateAction->text(), QStringLiteral("有新版本 1.2.0，去下载…"));

        // A close request hides to the tray and never destroys the window.
        toolbar.show();
        // QWidget::close() returns false when the close event was refused. With a callback set the
        // request goes there, counted in hides; without one the window has to hide itself.
        QVERIFY(!toolbar.close());
        QCOMPARE(hides, 1);
        toolbar.setActions({});
        QVERIFY(!toolbar.close());
        QVERIFY(toolbar.isHidden());
    }

    // A valid capture size takes precedence over the shortcut. A shortcut set meanwhile is
    // remembered and appears once an invalid size, such as (-1, -1), clears the capture; the text
    // colour switches along with it.
    void chipShowsSizeOrShortcut()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        toolbar.setShortcutText(QStringLiteral("Ctrl+Alt+X"));
        QCOMPARE(toolbar.chip->text(), QStringLiteral("Ctrl+Alt+X"));
        QCOMPARE(toolbar.primaryButton->toolTip(), QStringLiteral("区域截图  Ctrl+Alt+X"));
        toolbar.setLastCaptureSize(QSize(1920, 1080));
        QCOMPARE(toolbar.chip->text(), QStringLiteral("1920 × 1080"));
        QCOMPARE(toolbar.chip->palette().color(QPalette::WindowText), QColor(QStringLiteral("#a9bacd")));
        toolbar.setShortcutText(QStringLiteral("Ctrl+Shift+A"));
        QCOMPARE(toolbar.chip->text(), QStringLiteral("1920 × 1080"));
        toolbar.setLastCaptureSize(QSize(-1, -1));
        QCOMPARE(toolbar.chip->text(), QStringLiteral("Ctrl+Shift+A"));
        QCOMPARE(toolbar.chip->palette().color(QPalette::WindowText), QColor(QStringLiteral("#6f829a")));
        // The chip's text changed width several times, so this checks that window and card were
        // resized together.
        QCOMPARE(toolbar.size(), toolbar.cardRect().size() + QSize(32, 32));
    }

    // The boolean is applied as checked for the pin and as enabled for the other buttons. An
    // invalid colour means that no exact value is expected and a range is tested instead.
    void paintedStates_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("checkedOrEnabled");
        QTest::addColumn<QColor>("background");
        // The card's gradient behind a transparent button is darker than every button colour.
        QTest::newRow("pin checked") << QStringLiteral("pin") << true << QColor(0x1e, 0x3a, 0x5f);
        QTest::newRow("pin unchecked") << QStringLiteral("pin") << false << QColor();
        QTest::newRow("copy disabled") << QStringLiteral("copy") << false << QColor();
        QTest::newRow("primary") << QStringLiteral("primary") << true << QColor();
    }

    // The card and its controls paint their own states: a checked pin, a transparent disabled
    // button, the primary button's blue gradient and the chip's background.
    void paintedStates()
    {
        QFETCH(QString, control);
        QFETCH(bool, checkedOrEnabled);
        QFETCH(QColor, background);
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        QToolButton* button = control == QLatin1String("pin") ? toolbar.pinButton
            : control == QLatin1String("copy")                ? toolbar.copyLatestButton
                                                              : toolbar.primaryButton;
        if (control == QLatin1String("pin"))
            button->setChecked(checkedOrEnabled);
        else
            button->setEnabled(checkedOrEnabled);
        const QImage card = toolbar.card->grab().toImage();
        // Inside the button's rounded corners, beside its icon.
        const QPoint probe = button->geometry().topLeft() + QPoint(4, button->height() / 2);
        const QColor painted = card.pixelColor(probe);
        const QColor cardColour = card.pixelColor(toolbar.card->width() / 2, 2);
        if (control == QLatin1String("primary")) {
            QVERIFY2(painted.blue() > 200 && painted.red() < 110, qPrintable(painted.name()));
        } else if (background.isValid()) {
            QCOMPARE(painted.name(), background.name());
        } else {
            // The limits separate the bare card from a checked pin: #1e3a5f has a lightness of
            // about 62 and a blue minus red of 95 - 30 = 65, so it would fail both.
            QVERIFY2(painted.lightness() < 60 && painted.blue() - painted.red() < 40, qPrintable(painted.name()));
        }
        QVERIFY2(cardColour.lightness() < 60, qPrintable(cardColour.name()));
        const QColor chip = card.pixelColor(toolbar.chip->geometry().topLeft() + QPoint(4, 10));
        QCOMPARE(chip.name(), QStringLiteral("#22303f"));
    }

    // The grip and the chip show their tooltips, and a press on them still drags the toolbar.
    void gripAndChipTakeHoverAndDrag()
    {
        AppSettings settings;
        ToolbarWindow toolbar(settings);
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        QLabel* grip = nullptr;
        // The grip is recognised by its tooltip, so a change to that text makes the QVERIFY below
        // fail.
        for (QLabel* label : toolbar.findChildren<QLabel*>()) {
            if (label->toolTip() == QStringLiteral("按住拖动工具条 · 拖到屏幕边缘会自动收起"))
                grip = label;
        }
        QVERIFY(grip);
        for (QLabel* label : {grip, toolbar.chip}) {
            const QPoint centre = label->mapTo(&toolbar, label->rect().center());
            // childAt() skips widgets that are transparent for mouse events, so getting the label
            // itself proves that it can receive hover and thus show a tooltip.
            QCOMPARE(toolbar.childAt(centre), label);
            QVERIFY(!label->toolTip().isEmpty());
        }
        QCOMPARE(toolbar.chip->toolTip(), QStringLiteral("区域截图快捷键"));

        const QRect before = toolbar.cardRect();
        const QPoint start = grip->rect().center();
        QTest::mousePress(grip, Qt::LeftButton, {}, start);
        // A drag reports the held button in buttons() while button() is NoButton, so the event is
        // built by hand with both values. It carries the global position too, which stays
        // meaningful when the window moves under the pointer.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(40, -30)), grip->mapToGlobal(QPointF(start + QPoint(40, -30))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, start + QPoint(40, -30));
        QCOMPARE(toolbar.cardRect().topLeft(), before.topLeft() + QPoint(40, -30));
    }

private:
    // Deletes the directory when the test object is destroyed, so it has to be a member to last
    // through all tests.
    QTemporaryDir settingsDir;
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ToolbarWindowTest)
#include "tst_toolbar_window.moc"
