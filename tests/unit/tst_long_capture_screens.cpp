// The scrolling-capture panel with two screens: a region that leaves the panel no room outside it
// on the captured screen puts the whole panel on the other screen while sampling.
#include "scroll/long_capture_preview.h"
#include "scroll/long_capture_session.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest>

namespace {

// Layout read by Qt's offscreen platform: two screens side by side, the right one starting at x =
// 1920 and 56 px less high. Equal logical and base DPI keep the scale at 1, so coordinates in the
// tests are plain pixels.
const char kScreens[] = R"({"screens":[
    {"name":"left","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96},
    {"name":"right","x":1920,"y":0,"width":1280,"height":1024,"logicalDpi":96,"logicalBaseDpi":96}]})";

// Returns null when no screen has that name, which the caller checks: a layout that was not
// applied fails there rather than on a null screen.
QScreen* screenNamed(QString const& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

}

class TestLongCaptureScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void otherScreenPlacement_data()
    {
        QTest::addColumn<QList<QRect>>("others");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<bool>("fits");
        const QSize panel(200, 400);
        // The panel keeps 10 px from the shared edge, 1920 + 10 = 1930. Its height follows the
        // middle of the captured screen, 539 - 200 = 339, not that of the neighbour.
        QTest::newRow("right neighbour: its facing edge") << QList<QRect> {{1920, 0, 1280, 1024}} << QPoint(1930, 339) << true;
        // The neighbour ends at x = -1; a panel at -210 covers -210 to -11 and leaves 10 px free.
        QTest::newRow("left neighbour") << QList<QRect> {{-1280, 0, 1280, 1024}} << QPoint(-210, 339) << true;
        // The second screen touches the captured one from below and wins over the first, which is
        // 1920 px away: x = 959 - 100, y = 1080 + 10.
        QTest::newRow("nearest of two") << QList<QRect> {{3840, 0, 1920, 1080}, {0, 1080, 1920, 1080}} << QPoint(859, 1090) << true;
        QTest::newRow("too small") << QList<QRect> {{1920, 0, 150, 300}} << QPoint() << false;
        QTest::newRow("none") << QList<QRect>() << QPoint() << false;
    }
    void otherScreenPlacement()
    {
        QFETCH(QList<QRect>, others);
        QFETCH(QPoint, position);
        QFETCH(bool, fits);
        const std::optional<QPoint> placed = longCapturePanelOnOtherScreen(QRect(0, 0, 1920, 1080), others, QSize(200, 400));
        QCOMPARE(placed.has_value(), fits);
        // The position is read only when one is expected; the comparison before has already
        // returned if the optional is unexpectedly empty.
        if (fits)
            QCOMPARE(*placed, position);
    }

    void panelGoesToTheOtherScreenWhileSampling_data()
    {
        QTest::addColumn<QMargins>("border");
        QTest::newRow("whole screen") << QMargins();
        // Leaves a region of 1800 x 800 at (60, 140). The buttons alone would fit beside it, but
        // with a second screen the whole panel is expected there.
        QTest::newRow("room for the buttons only") << QMargins(60, 140, 60, 140);
    }
    void panelGoesToTheOtherScreenWhileSampling()
    {
        QFETCH(QMargins, border);
        QScreen* left = screenNamed(QStringLiteral("left"));
        QScreen* right = screenNamed(QStringLiteral("right"));
        QVERIFY(left && right);
        DesktopSnapshot snapshot;
        snapshot.screen = left;
        snapshot.geometry = left->geometry();
        snapshot.pixmap = QPixmap(snapshot.geometry.size());
        snapshot.pixmap.fill(Qt::darkGray);
        LongCapturePlatform calls;
        // Identical white frames make the region look settled, as the first frame counts only once
        // two grabs agree.
        calls.grabRegion = [](QScreen*, QRect const& rect) {
            QImage frame(rect.size(), QImage::Format_RGB32);
            frame.fill(Qt::white);
            return frame;
        };
        calls.forwardingAvailable = [] { return true; };
        int cancels = 0;
        QPointer<LongCaptureSession> session = new LongCaptureSession(
            std::move(snapshot), left, QRect(QPoint(0, 0), left->geometry().size()) - border, [](QImage const&) {},
            [&cancels] { ++cancels; }, calls);
        // Without a gap the two reads below may follow each other directly; grabs closer than the
        // gap are not compared.
        session->setSettleGap(0);
        // Tracked apart from the session, because the panel turns into a window of its own and its
        // deletion is checked at the end.
        QPointer<QWidget> panel = session->panel();
        QVERIFY(session->selection().intersects(panel->geometry()));
        session->startCapture();
        session->readFirstFrame();
        session->readFirstFrame();
        QVERIFY((session->phase() == LongCapturePhase::Running));
        QVERIFY(panel->isWindow());
        QVERIFY(panel->isVisible());
        // As a window the panel has global coordinates, so it can be compared with the screen's
        // geometry directly.
        QVERIFY(right->geometry().contains(panel->geometry()));
        QVERIFY(session->panel()->preview()->isVisible());
        // Stopped, it comes back inside the window.
        session->stopCapture();
        QCOMPARE(panel->parentWidget(), static_cast<QWidget*>(session.data()));
        QVERIFY(panel->isVisible());
        // As a child again, its geometry is relative to the session, hence the comparison with
        // rect().
        QVERIFY(session->rect().contains(panel->geometry()));
        // Closed while the panel is away, the panel goes with the window.
        session->startCapture();
        session->readFirstFrame();
        session->readFirstFrame();
        QVERIFY(panel->isWindow());
        session->panel()->cancelButton()->click();
        QCOMPARE(cancels, 1);
        QTRY_VERIFY(session.isNull());
        // A panel that outlived its session would stay behind on the other screen with nothing to
        // control.
        QVERIFY(panel.isNull());
    }
};

// Written out instead of QTEST_MAIN because the screen layout must be in the environment before
// QApplication loads the platform plugin.
int main(int argc, char** argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-capture-screens-XXXXXX.json"));
    // The plugin opens the file by name, so the text must be flushed to disk first. The object
    // stays alive until main() returns, since its destructor removes the file.
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    setTestLanguage(QStringLiteral("zh_CN"));
    TestLongCaptureScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_capture_screens.moc"
