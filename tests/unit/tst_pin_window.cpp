/*
 * Tests a pinned image window against an invented two-screen desktop and a fake hotkey backend, so
 * results do not hang on the real ones. main() sets up the screens before QApplication exists;
 * init() and cleanup() then reset settings and backend around each case and check that no pin is
 * left. Cases take a window from openPin(), drive it by events, menu actions or setters, and
 * compare the outcome. Scale counts device pixels per image pixel while widget sizes are logical:
 * at ratio 2, a 400 x 300 image at scale 1 is 200 x 150.
 */
#include "annotate/pin_window.h"

#include "annotate/png_file.h"
#include "app/app_settings.h"
#include "platform/hotkey_registry.h"
#include "support/fake_hotkey_backend.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QImageReader>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <memory>

namespace {

// Screens in device pixels: "wide" has ratio 2 (1920 x 1080 logical), "plain" ratio 1.
const char kScreens[] = R"({"screens":[
    {"name":"wide","x":0,"y":0,"width":3840,"height":2160,"logicalDpi":192,"logicalBaseDpi":96},
    {"name":"plain","x":3840,"y":0,"width":1600,"height":900,"logicalDpi":96,"logicalBaseDpi":96}]})";

// Gives null when no screen has the name. initTestCase() checks "wide" once, so openPin() can use
// that result directly.
QScreen* screenNamed(QString const& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}


// The pixmap has ratio 1, so width and height are image pixels, not the logical size the pin takes
// on screen.
QPixmap pixmapOf(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

// Delivers the event directly and returns once it is handled, so callers can compare at once. A
// delta of 120 is one wheel notch in Qt's units.
void turnWheel(QWidget* widget, int delta)
{
    const QPointF inside(2, 2);
    QWheelEvent event(inside, widget->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// findChild() searches nested children too, so an action in a submenu owned by this menu is found.
// An unknown name gives null.
QAction* menuAction(QMenu* menu, QString const& name)
{
    return menu->findChild<QAction*>(name);
}

}

class TestPinWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void geometryRules_data();
    void geometryRules();
    void opensScaledAndCentred_data();
    void opensScaledAndCentred();
    void wheelZoomKeepsTopLeftUpToCap();
    void largeImageStaysWithinDeviceLimit();
    void screenChangeReappliesScale();
    void opacityClampAndSettings();
    void alwaysOnTopSetting();
    void lockStopsDragButNotZoom();
    void zoomMenuTitleRoundsPercent();
    void recoveryKeyFollowsClickThroughPins();
    void takenRecoveryKeyRefusesClickThrough();
    void savingWritesFullImageOrReportsError();

private:
    // The caller owns the pin and has to let go of it before cleanup() checks the list of open
    // pins.
    std::unique_ptr<PinWindow> openPin(QPixmap pixmap)
    {
        // The sizes the tests expect hold for ratio 2, so the cursor is put on that screen before
        // the pin is built.
        QCursor::setPos(screenNamed(QStringLiteral("wide"))->geometry().center());
        auto pin = std::make_unique<PinWindow>(std::move(pixmap));
        // The unique_ptr deletes the pin; if closing deleted it too, it would be freed twice.
        pin->setAttribute(Qt::WA_DeleteOnClose, false);
        QTest::qWait(0);
        return pin;
    }

    QTemporaryDir dataDir;
    FakeHotkeyBackend backend;
};

void TestPinWindow::initTestCase()
{
    QVERIFY(dataDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("kavelo"));
    QCoreApplication::setApplicationName(QStringLiteral("kavelo"));
    useSettingsDirectory(dataDir.path());
    QVERIFY(screenNamed(QStringLiteral("wide")));
    // 192 dpi over a base of 96 gives 2. If the platform had not taken the screen file, the sizes
    // expected on "wide" would not hold, so the run stops here.
    QCOMPARE(screenNamed(QStringLiteral("wide"))->devicePixelRatio(), 2.0);
}

void TestPinWindow::init()
{
    KvMacHotkey::setBackend(&backend);
    backend.grabbed.clear();
    backend.grabs = 0;
    backend.takenEverywhere = false;
    // Opacity and stay-on-top carry over from pin to pin through the settings. Without this, one
    // test's choice would be the next one's starting value.
    QSettings(QSettings::defaultFormat(), QSettings::UserScope, QStringLiteral("kavelo"), QStringLiteral("kavelo")).clear();
}

void TestPinWindow::cleanup()
{
    // Runs after the test function has returned, so its local pins are already destroyed and must
    // have left the list.
    QVERIFY(PinWindow::pins().isEmpty());
    KvMacHotkey::setBackend(nullptr);
}

void TestPinWindow::geometryRules_data()
{
    // factor is the zoom asked for, scale what clamping leaves of it, and window the logical size
    // that follows from scale and ratio.
    QTest::addColumn<QSize>("pixmap");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("window");

    QTest::newRow("natural size at ratio 2") << QSize(400, 300) << 2.0 << 1.0 << 1.0 << QSize(200, 150);
    QTest::newRow("upper zoom cap") << QSize(100, 80) << 1.0 << 9.5 << 8.0 << QSize(800, 640);
    QTest::newRow("lower zoom cap") << QSize(100, 80) << 1.0 << 0.001 << 0.02 << QSize(2, 2);
    // 32767 / 10000 is 3.2767, tighter than the general cap of 8. The height is 50 x 3.2767 =
    // 163.8, so 164.
    QTest::newRow("wide image capped at 32767 device pixels")
        << QSize(10000, 50) << 1.0 << 8.0 << 3.2767 << QSize(32767, 164);
    // 5000 x 6.5534 / 2 is 16383.5. Rounding up to 16384 would mean 32768 device pixels, one too
    // many, so the width goes down; the height, 327.67, still rounds to 328.
    QTest::newRow("rounding never passes the cap at ratio 2")
        << QSize(5000, 100) << 2.0 << 8.0 << 6.5534 << QSize(16383, 328);
    // 1 x 0.02 / 2 is 0.01, which plain rounding would turn into an empty window.
    QTest::newRow("at least one pixel") << QSize(1, 1) << 2.0 << 0.02 << 0.02 << QSize(1, 1);
}

void TestPinWindow::geometryRules()
{
    QFETCH(QSize, pixmap);
    QFETCH(double, ratio);
    QFETCH(double, factor);
    QFETCH(double, scale);
    QFETCH(QSize, window);
    const double clamped = PinGeometry::clampScale(pixmap, factor);
    QVERIFY2(std::abs(clamped - scale) < 1e-9, qPrintable(QString::number(clamped, 'g', 10)));
    const QSize size = PinGeometry::windowSize(pixmap, ratio, clamped);
    QCOMPARE(size, window);
    QVERIFY(size.width() * ratio <= PinGeometry::kMaxDeviceSide && size.height() * ratio <= PinGeometry::kMaxDeviceSide);
}

void TestPinWindow::opensScaledAndCentred_data()
{
    QTest::addColumn<QSize>("pixmap");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("window");

    // The image is 2000 x 1500 logical at ratio 2. Fitting the width needs 0.35 and the height
    // 1/3; the smaller wins, and 2000 / 3 rounds to 667.
    QTest::newRow("large capture shrinks to 700 x 500") << QSize(4000, 3000) << 1.0 / 3.0 << QSize(667, 500);
    QTest::newRow("small image is never enlarged") << QSize(100, 80) << 1.0 << QSize(50, 40);
}

void TestPinWindow::opensScaledAndCentred()
{
    QFETCH(QSize, pixmap);
    QFETCH(double, scale);
    QFETCH(QSize, window);
    auto pin = openPin(pixmapOf(pixmap.width(), pixmap.height()));
    QCOMPARE(pin->currentScale(), scale);
    QCOMPARE(pin->size(), window);
    const QRect available = screenNamed(QStringLiteral("wide"))->availableGeometry();
    QCOMPARE(pin->pos(), PinGeometry::centredPosition(available, window));
    QCOMPARE(pin->geometry().center().x() / 10, available.center().x() / 10);
    QCOMPARE(pin->image().size(), pixmap);
    QCOMPARE(pin->objectName(), QStringLiteral("pinWindow"));
    QCOMPARE(PinWindow::pins(), QList<PinWindow*>{pin.get()});
}

void TestPinWindow::wheelZoomKeepsTopLeftUpToCap()
{
    auto pin = openPin(pixmapOf(100, 80));
    const QPoint topLeft = pin->pos();
    // 1.1 to the power of 21 is about 7.40, still under the cap. One more notch would give 8.14
    // and is held at 8.
    for (int step = 0; step < 21; ++step)
        turnWheel(pin.get(), 120);
    QVERIFY(pin->currentScale() < 8.0);
    turnWheel(pin.get(), 120);
    QCOMPARE(pin->currentScale(), 8.0);
    QCOMPARE(pin->size(), QSize(400, 320));
    QCOMPARE(pin->pos(), topLeft);
    // A wheel event without vertical movement must not be taken for a notch down.
    turnWheel(pin.get(), 0);
    QCOMPARE(pin->currentScale(), 8.0);
    turnWheel(pin.get(), -120);
    QCOMPARE(pin->currentScale(), 8.0 / 1.1);
    QCOMPARE(pin->pos(), topLeft);
}

void TestPinWindow::largeImageStaysWithinDeviceLimit()
{
    auto pin = openPin(pixmapOf(6000, 200));
    // The pin opens at 700 / 3000, about 0.23. Forty notches would multiply that by about 45, far
    // past 32767 / 6000 = 5.46, so the device limit is what stops it.
    for (int step = 0; step < 40; ++step)
        turnWheel(pin.get(), 120);
    QVERIFY(pin->width() * 2 <= PinGeometry::kMaxDeviceSide);
    QCOMPARE(pin->width(), 16383);
    QVERIFY(pin->currentScale() < 5.5);
}

void TestPinWindow::screenChangeReappliesScale()
{
    auto pin = openPin(pixmapOf(400, 300));
    QCOMPARE(pin->size(), QSize(200, 150));
    // The scale stays 1.0, but at ratio 1 the same image pixels need twice the logical size. The
    // comparison retries because the resize may arrive through the event loop.
    pin->windowHandle()->setScreen(screenNamed(QStringLiteral("plain")));
    QTRY_COMPARE(pin->size(), QSize(400, 300));
    QCOMPARE(pin->currentScale(), 1.0);
}

void TestPinWindow::opacityClampAndSettings()
{
    auto settings = openKaveloSettings();
    // Lies below the minimum of 25, so this checks that a stored value is clamped when read, not
    // just when set.
    settings->setValue(QStringLiteral("pin/opacityPercent"), 10);
    settings->sync();
    {
        auto pin = openPin(pixmapOf(50, 50));
        QCOMPARE(pin->currentOpacityPercent(), 25);
        QVERIFY(std::abs(pin->windowOpacity() - 0.25) < 0.01);
        pin->setOpacityPercent(40);
        QVERIFY(std::abs(pin->windowOpacity() - 0.4) < 0.01);
        // A new pin starts from the last value set, while pins already open keep their own.
        auto second = openPin(pixmapOf(50, 50));
        QCOMPARE(second->currentOpacityPercent(), 40);
        second->setOpacityPercent(150);
        QCOMPARE(second->currentOpacityPercent(), 100);
        QCOMPARE(pin->currentOpacityPercent(), 40);
    }
    settings->sync();
    QCOMPARE(settings->value(QStringLiteral("pin/opacityPercent")).toInt(), 100);
}

void TestPinWindow::alwaysOnTopSetting()
{
    {
        auto pin = openPin(pixmapOf(50, 50));
        QVERIFY(pin->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Changing window flags makes Qt hide a widget, so the pin has to show itself again, in
        // the same place.
        const QRect geometry = pin->geometry();
        pin->setAlwaysOnTop(false);
        QVERIFY(!pin->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(pin->isVisible());
        QCOMPARE(pin->geometry(), geometry);
    }
    auto next = openPin(pixmapOf(50, 50));
    QVERIFY(!next->isAlwaysOnTop());
    QVERIFY(!next->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void TestPinWindow::lockStopsDragButNotZoom()
{
    auto pin = openPin(pixmapOf(200, 200));
    const QPoint start = pin->pos();
    QTest::mousePress(pin.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The move has no button of its own but lists the left one as held, which is how Qt reports a
    // drag. From 10, 10 to 40, 30 the pin must follow by 30, 20.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), pin->mapToGlobal(QPointF(40, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pin.get(), &move);
    QTest::mouseRelease(pin.get(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    QCOMPARE(pin->pos(), start + QPoint(30, 20));

    std::unique_ptr<QMenu> menu(pin->createContextMenu());
    menuAction(menu.get(), QStringLiteral("lockPin"))->trigger();
    QVERIFY(pin->isLocked());
    QCOMPARE(pin->toolTip(), QStringLiteral("位置已锁定 · 滚轮缩放 · 右键解锁 · Esc 关闭"));
    const QPoint locked = pin->pos();
    QTest::mousePress(pin.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QApplication::sendEvent(pin.get(), &move);
    QCOMPARE(pin->pos(), locked);
    turnWheel(pin.get(), 120);
    QCOMPARE(pin->currentScale(), 1.1);
    // A fresh menu has to take its tick from the pin; the old action may have ticked itself when
    // triggered.
    menu.reset(pin->createContextMenu());
    QVERIFY(menuAction(menu.get(), QStringLiteral("lockPin"))->isChecked());
}

void TestPinWindow::zoomMenuTitleRoundsPercent()
{
    auto pin = openPin(pixmapOf(4000, 3000));
    std::unique_ptr<QMenu> menu(pin->createContextMenu());
    QStringList titles;
    // Keeps the titles of submenus, in menu order. The opening scale is 1/3, so 33.3 shows as 33%.
    for (QAction* action : menu->actions()) {
        if (action->menu())
            titles.append(action->text());
    }
    QCOMPARE(titles, (QStringList{QStringLiteral("缩放 · 33%"), QStringLiteral("不透明度 · 100%")}));
    menuAction(menu.get(), QStringLiteral("originalPin"))->trigger();
    QCOMPARE(pin->currentScale(), 1.0);
    QCOMPARE(pin->size(), QSize(2000, 1500));
}

void TestPinWindow::recoveryKeyFollowsClickThroughPins()
{
    auto first = openPin(pixmapOf(60, 60));
    auto second = openPin(pixmapOf(60, 60));
    QVERIFY(first->setClickThrough(true));
    QVERIFY(second->setClickThrough(true));
    QVERIFY(PinWindow::recoveryRegistered());
    // One grab serves both pins: the second finds the key registered and adds none.
    QCOMPARE(backend.grabs, 1);
    QVERIFY(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(first->windowFlags().testFlag(Qt::WindowTransparentForInput));
    QCOMPARE(first->toolTip(), QStringLiteral("Ctrl+Shift+P 恢复全部贴图；也可从托盘或工具条选择“恢复贴图操作”"));

    // The key restores every pin, unlocked, and is released with the last click-through pin.
    std::unique_ptr<QMenu> menu(second->createContextMenu());
    // Locked while click-through, so that the key press has a lock to undo.
    menuAction(menu.get(), QStringLiteral("lockPin"))->trigger();
    backend.press(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    QTRY_VERIFY(!first->isClickThrough() && !second->isClickThrough());
    QVERIFY(!second->isLocked());
    QVERIFY(!first->windowFlags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(!PinWindow::recoveryRegistered());
    QVERIFY(backend.grabbed.isEmpty());

    // Closing the only click-through pin releases the key too.
    QVERIFY(first->setClickThrough(true));
    QVERIFY(PinWindow::recoveryRegistered());
    // Destroying the pin has to be enough, with no call to setClickThrough(false) first.
    first.reset();
    QVERIFY(!PinWindow::recoveryRegistered());
    QVERIFY(backend.grabbed.isEmpty());
}

void TestPinWindow::takenRecoveryKeyRefusesClickThrough()
{
    // The fake now refuses the grab. A click-through pin gets no mouse input, so without its
    // recovery key the switch must fail as a whole: false is returned, and the state, attribute
    // and menu tick stay off.
    backend.takenEverywhere = true;
    auto pin = openPin(pixmapOf(60, 60));
    QVERIFY(!pin->setClickThrough(true));
    QVERIFY(!pin->isClickThrough());
    QVERIFY(!pin->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(!PinWindow::recoveryRegistered());
    std::unique_ptr<QMenu> menu(pin->createContextMenu());
    QVERIFY(!menuAction(menu.get(), QStringLiteral("throughPin"))->isChecked());
}

void TestPinWindow::savingWritesFullImageOrReportsError()
{
    auto pin = openPin(pixmapOf(900, 700));
    // Takes the scale from 1.0 to about 0.91, so saving the shown size instead of the image would
    // not give 900 x 700.
    turnWheel(pin.get(), -120);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kavelo-pin-test.png"));
    // An empty text means success; on failure the text is the error.
    QCOMPARE(writePngFile(pin->image().toImage(), path), QString());
    QCOMPARE(QImageReader(path).size(), QSize(900, 700));

    // A folder in place of the file's parent: the save fails with the device's text, nothing written.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!writePngFile(pin->image().toImage(), dir.filePath(QStringLiteral("file/inside.png"))).isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("file/inside.png"))));
}

// The offscreen platform reads its screens while QApplication is built, so the file must be
// written and flushed and the variable set before that. The temporary file is deleted by its
// destructor and therefore stays in scope until the tests are done.
int main(int argc, char** argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-pin-screens-XXXXXX.json"));
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    setTestLanguage(QStringLiteral("zh_CN"));
    TestPinWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pin_window.moc"
