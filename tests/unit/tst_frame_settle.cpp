// When grabs of the scrolling capture's region count as the content at rest.
#include "scroll/frame_settle.h"

#include <QPainter>
#include <QTest>

namespace {

const QSize kFrame(400, 300);

QImage frameWith(QList<QRect> const& changed, QColor const& colour)
{
    QImage image(kFrame, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 200, 12), Qt::black);
    for (QRect const& area : changed)
        painter.fillRect(area, colour);
    return image;
}

QImage frameWith(QRect const& changed, QColor const& colour)
{
    return frameWith(QList<QRect> {changed}, colour);
}

}

class FrameSettleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changedAreas_data()
    {
        QTest::addColumn<QList<QRect>>("changes");
        QTest::addColumn<QList<QRect>>("areas");
        QTest::newRow("nothing") << QList<QRect>() << QList<QRect>();
        QTest::newRow("one pixel") << QList<QRect> {QRect(7, 9, 1, 1)} << QList<QRect> {QRect(7, 9, 1, 1)};
        QTest::newRow("a box") << QList<QRect> {QRect(100, 50, 48, 48)} << QList<QRect> {QRect(100, 50, 48, 48)};
        QTest::newRow("a band across") << QList<QRect> {QRect(0, 64, 400, 32)} << QList<QRect> {QRect(0, 64, 400, 32)};
        QTest::newRow("two boxes far apart") << QList<QRect> {QRect(100, 50, 48, 48), QRect(200, 240, 48, 48)}
                                             << QList<QRect> {QRect(100, 50, 48, 48), QRect(200, 240, 48, 48)};
        QTest::newRow("two boxes a few rows apart") << QList<QRect> {QRect(100, 50, 48, 48), QRect(200, 104, 48, 48)}
                                                    << QList<QRect> {QRect(100, 50, 148, 102)};
        QTest::newRow("two boxes side by side") << QList<QRect> {QRect(10, 50, 20, 20), QRect(300, 50, 20, 20)}
                                                << QList<QRect> {QRect(10, 50, 310, 20)};
    }
    void changedAreas()
    {
        QFETCH(QList<QRect>, changes);
        QFETCH(QList<QRect>, areas);
        QCOMPARE(::changedAreas(frameWith(QRect(), Qt::red), frameWith(changes, Qt::red)), areas);
    }

    void localChange_data()
    {
        QTest::addColumn<QRect>("change");
        QTest::addColumn<bool>("local");
        QTest::newRow("spinner") << QRect(100, 50, 48, 48) << true;
        QTest::newRow("caret") << QRect(300, 10, 1, 16) << true;
        QTest::newRow("video, a quarter") << QRect(0, 0, 200, 150) << true;
        QTest::newRow("more than a quarter") << QRect(0, 0, 201, 150) << false;
        QTest::newRow("band of a repaint") << QRect(0, 64, 400, 32) << false;
        QTest::newRow("column of a repaint") << QRect(64, 0, 32, 300) << false;
        QTest::newRow("whole frame") << QRect(0, 0, 400, 300) << false;
    }
    void localChange()
    {
        QFETCH(QRect, change);
        QFETCH(bool, local);
        QCOMPARE(isLocalChange(change, kFrame), local);
    }

    void localChanges_data()
    {
        QTest::addColumn<QList<QRect>>("changes");
        QTest::addColumn<bool>("local");
        QTest::newRow("none") << QList<QRect>() << true;
        QTest::newRow("two spinners") << QList<QRect> {QRect(100, 20, 48, 48), QRect(100, 230, 48, 48)} << true;
        QTest::newRow("a spinner and a band") << QList<QRect> {QRect(100, 20, 48, 48), QRect(0, 200, 400, 32)} << false;
        QTest::newRow("together more than a quarter")
            << QList<QRect> {QRect(0, 0, 200, 100), QRect(0, 120, 200, 100)} << false;
    }
    void localChanges()
    {
        QFETCH(QList<QRect>, changes);
        QFETCH(bool, local);
        QCOMPARE(areLocalChanges(changes, kFrame), local);
    }

    // The rows that show something: none on a window that has not painted; a bottom band of a
    // page painted out of order shows far less than the page.
    void inkShares_data()
    {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<double>("share");
        QImage white(kFrame, QImage::Format_RGB32);
        white.fill(Qt::white);
        QTest::newRow("blank") << white << 0.0;
        QImage speck = white.copy();
        speck.setPixel(399, 299, qRgb(254, 255, 255));
        QTest::newRow("one pixel") << speck << 1.0 / 300;
        QImage stripes = white.copy();
        QPainter(&stripes).fillRect(QRect(0, 100, 400, 30), Qt::gray);
        QTest::newRow("a flat stripe: where it starts and ends") << stripes << 2.0 / 300;
        QTest::newRow("a line of text") << frameWith(QRect(), Qt::red) << 12.0 / 300;
        QImage bottomBand = white.copy();
        QPainter(&bottomBand).fillRect(QRect(0, 288, 200, 12), Qt::black);
        QTest::newRow("a bottom band") << bottomBand << 12.0 / 300;
    }
    void inkShares()
    {
        QFETCH(QImage, frame);
        QFETCH(double, share);
        QCOMPARE(inkShare(frame), share);
    }

    // Byte-equal grabs settle; a grab too soon after another is not compared; a repaint in
    // progress never settles.
    void equalGrabsSettle()
    {
        FrameSettle settle(40, 120);
        const QImage page = frameWith(QRect(), Qt::red);
        QCOMPARE(settle.offer(page, 0), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(page, 20), FrameSettle::Verdict::TooSoon);
        QCOMPARE(settle.offer(page, 60), FrameSettle::Verdict::Settled);
        QCOMPARE(settle.offer(frameWith(QRect(0, 0, 400, 32), Qt::blue), 120), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(frameWith(QRect(0, 0, 400, 64), Qt::blue), 180), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.changingForMs(240), 120);
        QCOMPARE(settle.offer(frameWith(QRect(0, 0, 400, 64), Qt::blue), 240), FrameSettle::Verdict::Settled);
        QCOMPARE(settle.changingForMs(240), 0);
    }

    // A small area that changes at every grab does not hold the rest back.
    void movingAreaDoesNotBlock()
    {
        FrameSettle settle(40, 120);
        const QRect spinner(100, 200, 48, 48);
        QCOMPARE(settle.offer(frameWith(spinner, Qt::red), 0), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(frameWith(spinner, Qt::green), 60), FrameSettle::Verdict::Settled);
        QCOMPARE(settle.movingAreas(), QRegion(spinner));
        // The server's reports of the spinner's drawing are no reason to wait either.
        settle.noteDamage(spinner, 90);
        QCOMPARE(settle.offer(frameWith(spinner, Qt::blue), 120), FrameSettle::Verdict::Settled);
    }

    // Spinners down the page, each redrawn on its own: the page is at rest around them.
    void severalMovingAreasDoNotBlock()
    {
        FrameSettle settle(40, 120);
        const QRect top(100, 20, 48, 48);
        const QRect bottom(100, 240, 48, 48);
        auto spinnersIn = [&](QColor const& topState, QColor const& bottomState) {
            QImage frame = frameWith(top, topState);
            QPainter(&frame).fillRect(bottom, bottomState);
            return frame;
        };
        QCOMPARE(settle.offer(spinnersIn(Qt::red, Qt::red), 0), FrameSettle::Verdict::Changing);
        settle.noteDamage(top, 30);
        settle.noteDamage(bottom, 30);
        QCOMPARE(settle.offer(spinnersIn(Qt::green, Qt::green), 60), FrameSettle::Verdict::Settled);
        QCOMPARE(settle.movingAreas(), QRegion(top) + bottom);
        // The bottom one showing the same state at the next grab was still drawn in between.
        settle.noteDamage(top, 90);
        settle.noteDamage(bottom, 90);
        QCOMPARE(settle.offer(spinnersIn(Qt::blue, Qt::green), 120), FrameSettle::Verdict::Settled);
        // A band drawn across the page beside them is a repaint.
        settle.noteDamage(QRect(0, 120, 400, 32), 150);
        QCOMPARE(settle.offer(spinnersIn(Qt::red, Qt::blue), 180), FrameSettle::Verdict::Changing);
    }

    // Where the server reports drawing, the region must have been quiet outside the moving area
    // for the quiet time: equal grabs in the pause between two bands of a slow repaint prove nothing.
    void drawingMustHaveStopped()
    {
        FrameSettle settle(40, 120);
        const QImage halfPainted = frameWith(QRect(0, 0, 400, 32), Qt::blue);
        settle.noteDamage(QRect(0, 0, 400, 32), 0);
        QCOMPARE(settle.offer(halfPainted, 10), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(halfPainted, 70), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(halfPainted, 130), FrameSettle::Verdict::Settled);
        settle.reset();
        QCOMPARE(settle.offer(halfPainted, 200), FrameSettle::Verdict::Changing);
        QCOMPARE(settle.offer(halfPainted, 260), FrameSettle::Verdict::Settled);
    }
};

QTEST_MAIN(FrameSettleTest)
#include "tst_frame_settle.moc"
