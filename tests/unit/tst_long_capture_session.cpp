#include "app/kavelo_application.h"
#include "capture/selection_overlay.h"
#include "scroll/long_capture_preview.h"
#include "scroll/long_capture_session.h"
#include "scroll/long_result_window.h"
#include "support/scroll_page.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kPageWidth = 320;
constexpr int kPageHeight = 3000;
const QRect kSelection(100, 80, kPageWidth, 240);

QImage pageImage()
{
    static const QImage page = [] {
        const std::vector<uint32_t> pixels = scrollpage::makePage(kPageWidth, kPageHeight, 7);
        QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
        for (int y = 0; y < kPageHeight; ++y)
            std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * kPageWidth, kPageWidth * 4);
        return image;
    }();
    return page;
}

// The screen under the region: the page scrolled to `offset`, or whatever a test puts there.
struct FakeScreen {
    int offset = 0;
    QImage override;   // returned instead of the page when set
    QList<QImage> next; // returned first, one per grab, before the page
    bool fail = false;
    // Every grab shows another place of the page, as a video would.
    bool cycle = false;
    int grabs = 0;
    QList<QRect> grabbedRects;
    quint64 windowUnderPointer = 42;
    bool canForward = true;
    struct Forward {
        QPoint global;
        int lines;
        Qt::Orientation orientation;
    };
    QList<Forward> forwarded;

    LongCapturePlatform platform()
    {
        LongCapturePlatform calls;
        calls.grabRegion = [this](QScreen*, QRect const& rect) {
            ++grabs;
            grabbedRects.append(rect);
            if (fail)
                return QImage();
            if (cycle)
                offset = offset == 0 ? 500 : offset == 500 ? 1700 : 0;
            if (!next.isEmpty())
                return next.takeFirst();
            if (!override.isNull())
                return override;
            return pageImage().copy(0, offset, rect.width(), rect.height());
        };
        calls.windowAt = [this](QPoint const&) { return windowUnderPointer; };
        calls.forwardingAvailable = [this] { return canForward; };
        calls.forwardWheel = [this](QWidget*, QPoint const& global, int lines, Qt::Orientation orientation) {
            forwarded.append({global, lines, orientation});
        };
        return calls;
    }
};

DesktopSnapshot makeSnapshot()
{
    DesktopSnapshot snapshot;
    snapshot.screen = QGuiApplication::primaryScreen();
    snapshot.geometry = snapshot.screen->geometry();
    QPixmap pixmap(snapshot.geometry.size());
    pixmap.fill(Qt::darkGray);
    // The page under the usual region, as the screen showed it before the capture.
    QPainter painter(&pixmap);
    painter.drawImage(kSelection.topLeft(), pageImage().copy(0, 0, kSelection.width(), kSelection.height()));
    painter.end();
    snapshot.pixmap = pixmap;
    return snapshot;
}

QString colourOf(QLabel const* label)
{
    return label->styleSheet();
}

}

class LongCaptureSessionTest : public QObject {
    Q_OBJECT

private:
    FakeScreen fake;
    QPointer<LongCaptureSession> session;
    int finishedCalls = 0;
    int cancelCalls = 0;
    QImage finishedImage;

    LongCaptureSession* open(QRect selection = kSelection)
    {
        fake = FakeScreen();
        finishedCalls = cancelCalls = 0;
        finishedImage = QImage();
        session = new LongCaptureSession(
            makeSnapshot(), QGuiApplication::primaryScreen(), selection,
            [this](QImage const& image) {
                ++finishedCalls;
                finishedImage = image;
            },
            [this] { ++cancelCalls; }, fake.platform());
        // The tests tick by hand, faster than any timer would.
        session->setSettleGap(0);
        return session;
    }

    // Starting, then the first frame as the timer would read it: a frame counts once a second
    // grab shows the same bytes.
    void startRunning()
    {
        session->startCapture();
        session->readFirstFrame();
        QVERIFY((session->phase() == LongCapturePhase::Starting));
        session->readFirstFrame();
        QVERIFY((session->phase() == LongCapturePhase::Running));
    }

    // Two ticks: the first grab of a changed region is held back until the next one equals it.
    void settledTick()
    {
        session->captureTick();
        session->captureTick();
    }

    void tickAt(int offset)
    {
        fake.offset = offset;
        settledTick();
    }

    void sendKey(Qt::Key key) { QTest::keyClick(session.data(), key); }

    void sendWheel(QPoint angle)
    {
        const QPointF local(10, 10);
        QWheelEvent event(local, session->mapToGlobal(local), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(session.data(), &event);
    }

private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    void cleanup()
    {
        if (session)
            delete session.data();
        deleteTopLevelWidgets();
    }

    void wheelMapping_data()
    {
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("notches");
        QTest::newRow("one notch up") << 120 << -3 << -1;
        QTest::newRow("small turn up") << 30 << -1 << -1;
        QTest::newRow("two notches down") << -240 << 6 << 2;
        QTest::newRow("horizontal -80") << -80 << 2 << 1;
        QTest::newRow("large turn") << 600 << -15 << -5;
        QTest::newRow("nothing") << 0 << 0 << 0;
    }
    void wheelMapping()
    {
        QFETCH(int, delta);
        QFETCH(int, lines);
        QFETCH(int, notches);
        QCOMPARE(scrollLinesForDelta(delta), lines);
        QCOMPARE(wheelNotchesForLines(lines), notches);
    }

    void panelPlacement_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QPoint>("position");
        // Panel 200 x 400; allowed area 10..1910 x 10..1070; right and bottom edges are inclusive.
        QTest::newRow("right") << QRect(100, 100, 400, 300) << QPoint(511, 100);
        QTest::newRow("left") << QRect(1500, 100, 400, 300) << QPoint(1288, 100);
        QTest::newRow("below") << QRect(100, 100, 1800, 300) << QPoint(100, 411);
        QTest::newRow("above") << QRect(100, 600, 1800, 460) << QPoint(100, 188);
        QTest::newRow("inside") << QRect(0, 0, 1920, 1080) << QPoint(1709, 10);
        QTest::newRow("inside, clamped") << QRect(5, 0, 1915, 1075) << QPoint(1709, 10);
    }
    void panelPlacement()
    {
        QFETCH(QRect, selection);
        QFETCH(QPoint, position);
        QCOMPARE(longCapturePanelPosition(selection, QSize(200, 400), QSize(1920, 1080)), position);
    }

    void handlePlacement_data()
    {
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<bool>("fits");
        // Handle 180 x 90 on 1920 x 1080; allowed area 10..1909 x 10..1069.
        QTest::newRow("right") << QRect(100, 100, 1500, 900) << QPoint(1611, 100) << true;
        QTest::newRow("below, 1800x800 centred") << QRect(60, 140, 1800, 800) << QPoint(60, 951) << true;
        QTest::newRow("left of a region at the right edge") << QRect(1800, 100, 110, 900) << QPoint(1608, 100) << true;
        QTest::newRow("below, slid into the margin") << QRect(0, 100, 1920, 800) << QPoint(10, 911) << true;
        QTest::newRow("above when the bottom is full") << QRect(60, 200, 1800, 880) << QPoint(60, 98) << true;
        QTest::newRow("whole screen") << QRect(0, 0, 1920, 1080) << QPoint() << false;
        QTest::newRow("thin margins") << QRect(40, 40, 1840, 1000) << QPoint() << false;
    }
    void handlePlacement()
    {
        QFETCH(QRect, selection);
        QFETCH(QPoint, position);
        QFETCH(bool, fits);
        const std::optional<QPoint> placed = longCaptureHandlePosition(selection, QSize(180, 90), QSize(1920, 1080));
        QCOMPARE(placed.has_value(), fits);
        if (fits) {
            QCOMPARE(*placed, position);
            QVERIFY(!QRect(*placed, QSize(180, 90)).intersects(selection));
        }
    }

    // A region that leaves the whole panel no room outside keeps its buttons beside it while
    // sampling: stop, finish and cancel stay in reach of the pointer.
    void largeRegionKeepsTheButtonsOutside()
    {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        const QRect region(60, 140, screen.width() - 120, screen.height() - 280);
        open(region);
        QVERIFY(session->panel()->geometry().intersects(region));
        startRunning();
        QVERIFY(session->panel()->isVisible());
        QVERIFY(!session->panel()->geometry().intersects(region));
        QVERIFY(session->panel()->startStopButton()->isVisible() && session->panel()->finishButton()->isVisible() && session->panel()->cancelButton()->isVisible());
        QVERIFY(!session->panel()->preview()->isVisible());
        QCOMPARE(session->panel()->startStopButton()->y(), session->panel()->finishButton()->y());
        QVERIFY(session->mask().contains(session->panel()->geometry().center()));
        // Stopped, the whole panel comes back where the user adjusts the region.
        sendKey(Qt::Key_Space);
        QVERIFY(session->panel()->preview()->isVisible() && session->panel()->directionButton()->isVisible());
        QVERIFY(session->panel()->startStopButton()->y() < session->panel()->finishButton()->y());
        session->panel()->cancelButton()->click();
        QCOMPARE(cancelCalls, 1);
    }

    // The tray icon's area is never covered: its click is the way back from anywhere.
    void trayIconStaysUncovered()
    {
        fake = FakeScreen();
        LongCapturePlatform calls = fake.platform();
        const QRect tray = QRect(QPoint(500, 0), QSize(24, 24)).translated(QGuiApplication::primaryScreen()->geometry().topLeft());
        calls.keepUncovered = [tray] { return QList<QRect> {tray}; };
        session = new LongCaptureSession(makeSnapshot(), QGuiApplication::primaryScreen(), kSelection, [](QImage const&) {},
                                         [] {}, calls);
        session->setSettleGap(0);
        const QPoint trayCentre = QRect(QPoint(500, 0), QSize(24, 24)).center();
        QVERIFY(!session->mask().contains(trayCentre));
        QVERIFY(session->mask().contains(trayCentre + QPoint(40, 0)));
        startRunning();
        QVERIFY(!session->mask().contains(trayCentre));
        QVERIFY(session->mask().contains(trayCentre + QPoint(40, 0)));
    }

    void openShowsAdjustingPanel()
    {
        open();
        QVERIFY(session->isVisible());
        QCOMPARE(session->objectName(), QStringLiteral("longCaptureSession"));
        QCOMPARE(session->panel()->statusLabel()->text(), QStringLiteral("点“▶ 开始”后滚动目标窗口"));
        QVERIFY(colourOf(session->panel()->statusLabel()).contains(QStringLiteral("#22c55e")));
        QCOMPARE(session->panel()->infoLabel()->text(), QStringLiteral("纵向 · 320×240 · 0 段 · 已拼接 0 px"));
        QCOMPARE(session->panel()->startStopButton()->text(), QStringLiteral("▶ 开始"));
        QVERIFY(!session->panel()->finishButton()->isEnabled());
        QVERIFY(!session->panel()->undoButton()->isEnabled());
        QVERIFY(session->panel()->preview()->thumbnail.isNull());
        QVERIFY(!session->panel()->geometry().intersects(session->selection()));
        QCOMPARE(fake.grabs, 0);
    }

    // What each kind of tick shows, and when sampling stops by itself.
    void tickStatuses()
    {
        open();
        startRunning();
        QCOMPARE(fake.grabbedRects.first(), kSelection.translated(QGuiApplication::primaryScreen()->geometry().topLeft()));
        QCOMPARE(session->statusText(), QStringLiteral("等待滚动…"));
        QCOMPARE(session->panel()->infoLabel()->text(), QStringLiteral("纵向 · 320×240 · 1 段 · 已拼接 240 px"));
        QVERIFY(!session->panel()->undoButton()->isEnabled());

        tickAt(60);
        QCOMPARE(session->statusText(), QStringLiteral("已拼接 60 px"));
        QCOMPARE(session->statusLevel(), 1);
        QVERIFY(colourOf(session->panel()->statusLabel()).contains(QStringLiteral("#22c55e")));
        QVERIFY(!session->panel()->preview()->thumbnail.isNull());
        QCOMPARE(session->panel()->startStopButton()->text(), QStringLiteral("■ 停止"));
        QVERIFY(!session->panel()->finishButton()->isEnabled());

        tickAt(60);
        QCOMPARE(session->statusText(), QStringLiteral("等待滚动…"));
        QCOMPARE(session->statusLevel(), 0);
        QVERIFY(colourOf(session->panel()->statusLabel()).contains(QStringLiteral("#93a4bb")));

        fake.fail = true;
        session->captureTick();
        QCOMPARE(session->statusText(), QStringLiteral("读取选区画面失败"));
        QCOMPARE(session->statusLevel(), -1);
        QVERIFY(colourOf(session->panel()->statusLabel()).contains(QStringLiteral("#f87171")));
        QVERIFY((session->phase() == LongCapturePhase::Running));
        fake.fail = false;

        fake.override = pageImage().copy(0, 0, 321, 240);
        settledTick();
        QCOMPARE(session->statusText(), QStringLiteral("采样画面尺寸发生变化，请重新开始长截图。"));
        QCOMPARE(session->statusLevel(), -1);
        QVERIFY((session->phase() == LongCapturePhase::Running));
        fake.override = QImage();

        // The same unmatched frame again and again is one miss.
        for (int i = 0; i < 4; ++i)
            tickAt(2000);
        QCOMPARE(session->statusText(), QStringLiteral("未识别到重叠，请放慢滚动"));
        QCOMPARE(session->statusLevel(), -1);
        // A match in between starts the count again.
        tickAt(120);
        tickAt(2000);
        tickAt(2500);
        QVERIFY((session->phase() == LongCapturePhase::Running));
        tickAt(1500);
        QVERIFY(!(session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->statusText(), QStringLiteral("滚动过快，中间内容已跳过：请放慢滚动后重新开始。"));
        QCOMPARE(session->statusLevel(), -1);
        QCOMPARE(session->phase(), LongCapturePhase::Adjusting);
        QCOMPARE(session->panel()->startStopButton()->text(), QStringLiteral("▶ 开始"));
        QVERIFY(session->panel()->finishButton()->isEnabled());
        QVERIFY(session->panel()->undoButton()->isEnabled());
        QCOMPARE(session->stitch().length, 120 + 240);
    }

    // A grab part-way through a repaint (rows of the new position on top, the old rows below)
    // is held back; the settled frame after it is stitched.
    void halfPaintedFrameIsNotStitched()
    {
        open();
        startRunning();
        QImage halfPainted = pageImage().copy(0, 0, kPageWidth, 240);
        copyImageRows(halfPainted, 0, pageImage(), 40, 96);
        fake.next = {halfPainted};
        fake.offset = 40;
        session->captureTick();
        QCOMPARE(session->stitch().length, 240);
        session->captureTick();
        QCOMPARE(session->stitch().length, 240);
        session->captureTick();
        QCOMPARE(session->stitch().length, 280);
        QCOMPARE(session->stitch().resultImage(), pageImage().copy(0, 0, kPageWidth, 280));
    }

    // A grab right after another (a late tick followed by an early one) is not compared: both may
    // fall into one pause between two bands of a repaint.
    void grabsTooCloseProveNothing()
    {
        open();
        startRunning();
        session->setSettleGap(40);
        QTest::qWait(50);
        fake.offset = 40;
        session->captureTick();
        session->captureTick();
        QCOMPARE(session->stitch().length, 240);
        QTest::qWait(50);
        session->captureTick();
        QCOMPARE(session->stitch().length, 280);
    }

    // A region that never holds still (a video, an animation) appends nothing, says so, and is
    // no reason to stop as if the user scrolled too fast.
    void changingRegionIsNeverStitched()
    {
        open();
        startRunning();
        fake.offset = 0;
        fake.cycle = true;
        QTRY_COMPARE_WITH_TIMEOUT(session->statusText(), QStringLiteral("画面一直在变化，等它静止后再拼接…"), 3000);
        QCOMPARE(session->statusLevel(), -1);
        QVERIFY((session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->stitch().length, 240);
        fake.cycle = false;
        fake.offset = 60;
        QTRY_COMPARE_WITH_TIMEOUT(session->stitch().length, 300, 1000);
        QVERIFY(session->statusLevel() >= 0);
    }

    // The first frame is read only once the window has repainted what our window uncovered:
    // a blank or half-painted region is never the start of the stitch.
    void firstFrameWaitsUntilTheRegionSettles()
    {
        open();
        QImage blank(kSelection.size(), QImage::Format_RGB32);
        blank.fill(Qt::black);
        QImage halfPainted = blank.copy();
        copyImageRows(halfPainted, 0, pageImage(), 0, 64);
        fake.next = {blank, halfPainted};
        sendKey(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT((session->phase() == LongCapturePhase::Running), 2000);
        QVERIFY(fake.grabs >= 4);
        QCOMPARE(session->stitch().resultImage(), pageImage().copy(0, 0, kPageWidth, 240));
        QCOMPARE(session->statusText(), QStringLiteral("等待滚动…"));
    }

    // Every text of the panel fits whatever it says later; the information line stays one line.
    void panelFollowsItsTexts()
    {
        open();
        auto fits = [this] {
            for (QLabel* label : session->panel()->findChildren<QLabel*>()) {
                const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
                if (label->height() < needed || label->width() < label->minimumSizeHint().width())
                    return false;
            }
            return true;
        };
        QVERIFY(fits());
        startRunning();
        for (int offset : {2000, 2500, 1500})
            tickAt(offset);
        QCOMPARE(session->statusText(), QStringLiteral("滚动过快，中间内容已跳过：请放慢滚动后重新开始。"));
        QVERIFY(fits());
        QVERIFY(session->panel()->infoLabel()->height() < 2 * session->panel()->infoLabel()->fontMetrics().lineSpacing());
        QVERIFY(!session->panel()->geometry().intersects(session->selection()));
    }

    void sizeLimitStopsSampling()
    {
        open();
        startRunning();
        session->setSizeLimit(session->stitch().canvas.bytesPerLine() * 250);
        tickAt(60);
        QVERIFY(!(session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->statusText(), QStringLiteral("长截图已达到大小上限，请先完成并保存。"));
        QCOMPARE(session->statusLevel(), -1);
    }

    void firstFrameFailureReturnsToAdjusting()
    {
        open();
        fake.fail = true;
        session->startCapture();
        QVERIFY((session->phase() == LongCapturePhase::Starting));
        session->readFirstFrame();
        QVERIFY(!(session->phase() == LongCapturePhase::Starting) && !(session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->statusText(), QStringLiteral("无法读取选区画面，请重新开始。"));
        QVERIFY(session->mask().contains(kSelection.center()));
    }

    void spaceTwiceQuicklyStaysAdjusting()
    {
        open();
        sendKey(Qt::Key_Space);
        QVERIFY((session->phase() == LongCapturePhase::Starting));
        QVERIFY(!session->mask().contains(kSelection.center()));
        sendKey(Qt::Key_Space);
        QVERIFY(!(session->phase() == LongCapturePhase::Starting) && !(session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->statusText(), QStringLiteral("已停止"));
        QTest::qWait(150);
        QVERIFY(!(session->phase() == LongCapturePhase::Running));
        QCOMPARE(fake.grabs, 0);
        QVERIFY(session->mask().contains(kSelection.center()));
    }

    void firstFrameArrivesAfterTheDelayAndTicksFollow()
    {
        open();
        sendKey(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT((session->phase() == LongCapturePhase::Running), 1000);
        fake.offset = 100;
        QTRY_COMPARE_WITH_TIMEOUT(session->stitch().length, 340, 1000);
        // While sampling the region is cut out of the window; the panel stays.
        QVERIFY(!session->mask().intersects(kSelection));
        QVERIFY(session->mask().contains(session->panel()->geometry()));
        sendKey(Qt::Key_Space);
        QVERIFY(!(session->phase() == LongCapturePhase::Running));
        QCOMPARE(session->statusText(), QStringLiteral("已停止，可继续调整选区"));
    }

    void editingTheRegion()
    {
        open(QRect(100, 100, 200, 150));
        const QSize window = session->size();
        // The left handle dragged far to the right stops at a width of 60.
        QTest::mousePress(session.data(), Qt::LeftButton, {}, QPoint(100, 175));
        QTest::mouseMove(session.data(), QPoint(600, 175));
        QTest::mouseRelease(session.data(), Qt::LeftButton, {}, QPoint(600, 175));
        QCOMPARE(session->selection(), QRect(240, 100, 60, 150));
        // The top handle dragged down stops at a height of 40.
        QTest::mousePress(session.data(), Qt::LeftButton, {}, QPoint(270, 100));
        QTest::mouseMove(session.data(), QPoint(270, 900));
        QTest::mouseRelease(session.data(), Qt::LeftButton, {}, QPoint(270, 900));
        QCOMPARE(session->selection(), QRect(240, 210, 60, 40));
        // A move never pushes the region out of the window.
        QTest::mousePress(session.data(), Qt::LeftButton, {}, QPoint(260, 230));
        QTest::mouseMove(session.data(), QPoint(260 + 5000, 230 + 5000));
        QTest::mouseRelease(session.data(), Qt::LeftButton, {}, QPoint(260 + 5000, 230 + 5000));
        QCOMPARE(session->selection(), QRect(window.width() - 60, window.height() - 40, 60, 40));
        QCOMPARE(session->panel()->infoLabel()->text(), QStringLiteral("纵向 · 60×40 · 0 段 · 已拼接 0 px"));
        QCOMPARE(session->handleAt(session->selection().topLeft() + QPoint(8, 8)), 0);
        QCOMPARE(session->handleAt(session->selection().topLeft() + QPoint(10, 10)), -1);
    }

    void undoRemovesNewestSegmentsButNeverTheFirstFrame()
    {
        open();
        startRunning();
        tickAt(50);
        tickAt(120);
        tickAt(200);
        QCOMPARE(session->stitch().segments, QList<int>({50, 70, 80}));
        session->undoLastSegment();
        QCOMPARE(session->stitch().segments.size(), 3); // not while sampling
        sendKey(Qt::Key_Space);
        QVERIFY(session->panel()->undoButton()->isEnabled());
        session->panel()->undoButton()->click();
        QCOMPARE(session->stitch().segments, QList<int>({50, 70}));
        QCOMPARE(session->stitch().length, 360);
        QCOMPARE(session->statusText(), QStringLiteral("已撤销上一段"));
        session->undoLastSegment();
        session->undoLastSegment();
        QCOMPARE(session->stitch().length, 240);
        QVERIFY(!session->panel()->undoButton()->isEnabled());
        session->undoLastSegment();
        QCOMPARE(session->stitch().length, 240);
        QCOMPARE(session->panel()->infoLabel()->text(), QStringLiteral("纵向 · 320×240 · 1 段 · 已拼接 240 px"));
        sendKey(Qt::Key_Return);
        QCOMPARE(finishedCalls, 1);
        QCOMPARE(cancelCalls, 0);
        QCOMPARE(finishedImage, pageImage().copy(0, 0, kPageWidth, 240));
    }

    void directionChangeClearsTheStitch()
    {
        open();
        startRunning();
        tickAt(80);
        sendKey(Qt::Key_Space);
        session->panel()->directionButton()->click();
        QCOMPARE(session->direction(), Qt::Horizontal);
        QCOMPARE(session->statusText(), QStringLiteral("已切换为横向，请点开始"));
        QCOMPARE(session->panel()->directionButton()->text(), QStringLiteral("横向 →"));
        QCOMPARE(session->panel()->infoLabel()->text(), QStringLiteral("横向 · 320×240 · 0 段 · 已拼接 0 px"));
        QVERIFY(session->panel()->preview()->thumbnail.isNull());
        sendKey(Qt::Key_Return);
        QVERIFY(session->isVisible());
        QCOMPARE(session->statusText(), QStringLiteral("还没有采集到内容"));
        QCOMPARE(session->statusLevel(), -1);
        QCOMPARE(finishedCalls, 0);
        session->toggleDirection();
        QCOMPARE(session->statusText(), QStringLiteral("已切换为纵向，请点开始"));
    }

    // Return before the first frame is in finishes with the region as it is then, whether the
    // first grab is still to come or the region has kept changing for a while.
    void returnWhileStartingFinishesWithTheRegion_data()
    {
        QTest::addColumn<bool>("keepsChanging");
        QTest::newRow("right after Space") << false;
        QTest::newRow("region that keeps changing") << true;
    }
    void returnWhileStartingFinishesWithTheRegion()
    {
        QFETCH(bool, keepsChanging);
        open();
        fake.cycle = keepsChanging;
        sendKey(Qt::Key_Space);
        if (keepsChanging)
            QTRY_COMPARE_WITH_TIMEOUT(session->statusText(), QStringLiteral("画面一直在变化，等它静止后再拼接…"), 3000);
        QCOMPARE(session->phase(), LongCapturePhase::Starting);
        sendKey(Qt::Key_Return);
        QCOMPARE(finishedCalls, 1);
        QCOMPARE(cancelCalls, 0);
        QCOMPARE(finishedImage, pageImage().copy(0, fake.offset, kPageWidth, 240));
        QTRY_VERIFY(!session);
    }

    // A region that holds still but shows far less than before Start (a page that finished
    // loading, a tooltip that went) still gives the first frame, after a moment.
    void stillRegionThatShowsLittleIsTheFirstFrame()
    {
        open();
        fake.override = QImage(kSelection.size(), QImage::Format_RGB32);
        fake.override.fill(Qt::white);
        sendKey(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(session->phase(), LongCapturePhase::Running, 6000);
        QCOMPARE(session->stitch().resultImage(), fake.override);
        QCOMPARE(session->statusText(), QStringLiteral("等待滚动…"));
    }

    void returnWhileRunningFinishesOnce()
    {
        open();
        startRunning();
        tickAt(90);
        sendKey(Qt::Key_Return);
        QCOMPARE(finishedCalls, 1);
        QCOMPARE(cancelCalls, 0);
        QCOMPARE(finishedImage, pageImage().copy(0, 0, kPageWidth, 330));
        QCOMPARE(session->phase(), LongCapturePhase::Adjusting);
        QTRY_VERIFY(!session);
        QCOMPARE(cancelCalls, 0);
    }

    void closeOrEscapeCancelsOnce()
    {
        open();
        session->close();
        QCOMPARE(cancelCalls, 1);
        QTRY_VERIFY(!session);
        open();
        startRunning();
        sendKey(Qt::Key_Escape);
        QCOMPARE(cancelCalls, 1);
        QCOMPARE(finishedCalls, 0);
        QCOMPARE(session->phase(), LongCapturePhase::Adjusting);
        QTRY_VERIFY(!session);
        QCOMPARE(cancelCalls, 1);
    }

    // Wheel turns over the dimmed area before the first frame is in wait for it: the first frame
    // shows the page where it was at Start.
    void wheelTurnsWaitForTheFirstFrame()
    {
        open();
        session->startCapture();
        sendWheel(QPoint(0, -120));
        QVERIFY(fake.forwarded.isEmpty());
        session->readFirstFrame();
        QVERIFY(fake.forwarded.isEmpty());
        session->readFirstFrame();
        QCOMPARE(session->phase(), LongCapturePhase::Running);
        QCOMPARE(fake.forwarded.size(), 1);
        QCOMPARE(fake.forwarded[0].lines, 3);
        QCOMPARE(session->stitch().resultImage(), pageImage().copy(0, 0, kPageWidth, 240));
        // Stopped before the first frame, held turns are dropped.
        session->stopCapture();
        session->startCapture();
        sendWheel(QPoint(0, -120));
        session->stopCapture();
        session->startCapture();
        session->readFirstFrame();
        session->readFirstFrame();
        QCOMPARE(fake.forwarded.size(), 1);
    }

    // A region that showed the page before Start and now shows one flat colour, or only its last
    // rows of the page, is a window that has not repainted yet: that is never the first frame.
    void unpaintedFirstFrameIsNotTaken_data()
    {
        QTest::addColumn<int>("paintedRows");
        QTest::newRow("blank") << 0;
        QTest::newRow("only the last rows") << 24;
    }
    void unpaintedFirstFrameIsNotTaken()
    {
        QFETCH(int, paintedRows);
        open();
        fake.override = QImage(kSelection.size(), QImage::Format_RGB32);
        fake.override.fill(Qt::white);
        copyImageRows(fake.override, 240 - paintedRows, pageImage(), 240 - paintedRows, paintedRows);
        session->startCapture();
        for (int grab = 0; grab < 4; ++grab)
            session->readFirstFrame();
        QCOMPARE(session->phase(), LongCapturePhase::Starting);
        fake.override = QImage();
        session->readFirstFrame();
        session->readFirstFrame();
        QCOMPARE(session->phase(), LongCapturePhase::Running);
        QCOMPARE(session->stitch().resultImage(), pageImage().copy(0, 0, kPageWidth, 240));
    }

    void wheelForwardedOnlyWhileSampling()
    {
        open();
        sendWheel(QPoint(0, 120));
        QVERIFY(fake.forwarded.isEmpty());
        startRunning();
        sendWheel(QPoint(0, 120));
        sendWheel(QPoint(0, 30));
        sendWheel(QPoint(-80, 0));
        QCOMPARE(fake.forwarded.size(), 3);
        QCOMPARE(fake.forwarded[0].lines, -3);
        QCOMPARE(fake.forwarded[0].orientation, Qt::Vertical);
        QCOMPARE(fake.forwarded[0].global, session->mapToGlobal(QPoint(10, 10)));
        QCOMPARE(fake.forwarded[1].lines, -1);
        QCOMPARE(fake.forwarded[2].lines, 2);
        QCOMPARE(fake.forwarded[2].orientation, Qt::Horizontal);
        fake.windowUnderPointer = 0;
        sendWheel(QPoint(0, 120));
        QCOMPARE(fake.forwarded.size(), 3);
    }

    // A server without XTEST or SHAPE: the session says so at once and forwards nothing.
    void missingForwardingIsSaidOnce()
    {
        fake = FakeScreen();
        fake.canForward = false;
        session = new LongCaptureSession(makeSnapshot(), QGuiApplication::primaryScreen(), kSelection,
                                         [](QImage const&) {}, [] {}, fake.platform());
        session->setSettleGap(0);
        const QString notice = QStringLiteral("X 服务器缺少 XTEST 或 SHAPE 扩展：暗色区域上的滚轮传不到下面的窗口，请在选区内滚动。");
        QCOMPARE(session->panel()->statusLabel()->text(), notice);
        QCOMPARE(session->statusLevel(), -1);
        startRunning();
        sendWheel(QPoint(0, 120));
        QVERIFY(fake.forwarded.isEmpty());
        QVERIFY(session->statusText() != notice);
    }

    // A region over the whole screen leaves the panel no room outside: it must not be grabbed.
    void panelStaysOutOfAFullScreenRegion()
    {
        open(QRect(QPoint(0, 0), QGuiApplication::primaryScreen()->geometry().size()));
        const QRect inside = session->panel()->geometry();
        QVERIFY(session->selection().contains(inside));
        QVERIFY(session->panel()->isVisible());
        startRunning();
        QVERIFY(!session->panel()->isVisible());
        // No pixel of the window is left (tests/x11 checks that the server shows none).
        QVERIFY(!session->mask().intersects(inside));
        sendKey(Qt::Key_Space);
        QVERIFY(session->panel()->isVisible());
        QCOMPARE(session->panel()->geometry(), inside);
    }

    void freezeDrawsTheLastFrameIntoTheSnapshot()
    {
        open();
        startRunning();
        fake.override = QImage(kSelection.size(), QImage::Format_RGB32);
        fake.override.fill(Qt::green);
        session->stopCapture();
        // Adjusting again, the window shows the frozen screen with the last frame in the region.
        const QImage background = session->grab().toImage();
        QCOMPARE(background.pixelColor(kSelection.center()), QColor(Qt::green));
        QVERIFY(background.pixelColor(kSelection.topLeft() - QPoint(5, 5)) != QColor(Qt::green));
    }

    void regionGrabClipsToTheScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect geometry = screen->geometry();
        QVERIFY(grabScreenRegion(nullptr, QRect(0, 0, 10, 10)).isNull());
        QVERIFY(grabScreenRegion(screen, QRect(geometry.right(), 10, 40, 40)).isNull()); // one column on screen
        QCOMPARE(grabScreenRegion(screen, QRect(geometry.right() - 9, 10, 40, 20)).size(), QSize(10, 20));
    }

    // The application's entry: checks, the plain overlay, and the hand-over of the result.
    void applicationRoad()
    {
        QTemporaryDir dataDir;
        useSettingsDirectory(dataDir.path());
        auto app = std::make_unique<KaveloApplication>(dataDir.path());
        app->toolbar.show();
        app->captureBusy = true;
        app->takeLong();
        QVERIFY(app->toolbar.isVisible());
        app->captureBusy = false;

        app->takeLong();
        QVERIFY(app->captureBusy);
        QVERIFY(!app->toolbar.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<SelectionOverlay*>(app->currentCaptureWindow.data()) != nullptr, 2000);
        // Escape on the overlay ends the capture.
        QTest::keyClick(app->currentCaptureWindow.data(), Qt::Key_Escape);
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());

        // A chosen region opens the scrolling-capture window; its result reaches the history.
        app->takeLong();
        QTRY_VERIFY_WITH_TIMEOUT(app->currentCaptureWindow != nullptr, 2000);
        QWidget* overlay = app->currentCaptureWindow.data();
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseMove(overlay, QPoint(250, 200));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(250, 200));
        QTRY_VERIFY(dynamic_cast<LongCaptureSession*>(app->currentCaptureWindow.data()) != nullptr);
        auto* long_ = static_cast<LongCaptureSession*>(app->currentCaptureWindow.data());
        QCOMPARE(long_->selection(), QRect(50, 50, 201, 151));
        QVERIFY(app->captureBusy);
        LongCapturePlatform page;
        page.grabRegion = [](QScreen*, QRect const& rect) { return pageImage().copy(0, 0, rect.width(), rect.height()); };
        long_->setPlatform(page);
        long_->setSettleGap(0);
        long_->startCapture();
        long_->readFirstFrame();
        long_->readFirstFrame();
        long_->finishCapture();
        QVERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
        // The result opens in the large-image window; what it exports becomes the latest capture.
        LongResultWindow* result = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = dynamic_cast<LongResultWindow*>(widget))
                result = window;
        }
        QVERIFY(result);
        QCOMPARE(result->windowTitle(), QStringLiteral("Kavelo · 长截图标注"));
        QVERIFY(app->history.entries().isEmpty());
        result->copyResult();
        QCOMPARE(app->latestCapture.size(), QSize(201, 151));
        QCOMPARE(app->history.entries().size(), 1);
        QTRY_VERIFY(app->currentCaptureWindow == nullptr);
        app.reset();
    }
};

QTEST_MAIN(LongCaptureSessionTest)
#include "tst_long_capture_session.moc"
