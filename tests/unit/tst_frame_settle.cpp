// When grabs of the scrolling capture's region count as the content at rest.
#include "scroll/frame_settle.h"

#include <QPainter>
#include <QTest>

namespace {

const QSize kFrame(400, 300);

QImage frameWith(QRect const& changed, QColor const& colour)
{
    QImage image(kFrame, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 240));
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 200, 12), Qt::black);
    if (changed.isValid())
        painter.fillRect(changed, colour);
    return image;
}

}

class FrameSettleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changedArea_data()
    {
        QTest::addColumn<QRect>("change");
        QTest::newRow("nothing") << QRect();
        QTest::newRow("one pixel") << QRect(7, 9, 1, 1);
        QTest::newRow("a box") << QRect(100, 50, 48, 48);
        QTest::newRow("a band across") << QRect(0, 64, 400, 32);
    }
    void changedArea()
    {
        QFETCH(QRect, change);
        QCOMPARE(::changedArea(frameWith(QRect(), Qt::red), frameWith(change, Qt::red)), change);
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

    void blankFrames()
    {
        QImage white(kFrame, QImage::Format_RGB32);
        white.fill(Qt::white);
        QVERIFY(isBlankFrame(white));
        QVERIFY(!isBlankFrame(frameWith(QRect(), Qt::red)));
        white.setPixel(399, 299, qRgb(254, 255, 255));
        QVERIFY(!isBlankFrame(white));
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
        QCOMPARE(settle.movingArea(), spinner);
        // The server's reports of the spinner's drawing are no reason to wait either.
        settle.noteDamage(spinner, 90);
        QCOMPARE(settle.offer(frameWith(spinner, Qt::blue), 120), FrameSettle::Verdict::Settled);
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
