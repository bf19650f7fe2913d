/*
 * Compares device and logical rectangles of one fixture window at scale 2, first in the list of
 * targets and then in a finished capture. The fixture is placed in device pixels, so each logical
 * number is half of its option: 400x300+200+100 becomes 200x150 at (100,50).
 */
#include "capture/window_capture.h"
#include "capture/window_targets.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

// Qt scaled by 2 on X11: the window list speaks device pixels, the overlay and the editor logical ones.
class TestWindowCaptureScaled : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nativeBoundsBecomeLogical();
};

void TestWindowCaptureScaled::nativeBoundsBecomeLogical()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(screen->devicePixelRatio(), 2.0);
    FixtureWindow fixture({"--title", "Scaled", "--color", "00c000", "--geometry", "400x300+200+100"});
    QVERIFY(fixture.id() != 0);

    // An empty candidate stands for "not listed yet", which lets the comparison below retry.
    auto targetOf = [&] {
        for (WindowCandidate const& candidate : windowTargetsIn(screen->geometry())) {
            if (candidate.windowId == fixture.id())
                return candidate;
        }
        return WindowCandidate();
    };
    QTRY_COMPARE(targetOf().bounds, QRect(100, 50, 200, 150));
    QCOMPARE(targetOf().label, QStringLiteral("Scaled"));

    const WindowCaptureResult result = captureWindowImage(fixture.id(), WindowCapturePlatform());
    QCOMPARE(result.message, QString());
    QCOMPARE(result.nativeBounds, QRect(200, 100, 400, 300));
    QCOMPARE(result.logicalBounds, QRect(100, 50, 200, 150));
    QCOMPARE(result.selection, QRect(100, 50, 200, 150));
    const QImage pixels = result.snapshot.pixmap.toImage();
    // The snapshot is the whole screen in device pixels, so the loop below uses the native bounds.
    QCOMPARE(pixels.size(), QSize(1920, 1080));
    int wrong = 0;
    for (int y = 100; y < 400; ++y) {
        for (int x = 200; x < 600; ++x)
            wrong += (pixels.pixel(x, y) & 0xffffff) != 0x00c000;
    }
    QCOMPARE(wrong, 0);
}

int main(int argc, char** argv)
{
    // Qt reads the factor while the application object is built, so it must be set before that.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestWindowCaptureScaled test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_capture_scaled.moc"
