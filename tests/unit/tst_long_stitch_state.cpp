/*
 * Checks LongStitchState, which joins overlapping frames of a scrolled area into one long image,
 * by cutting frames at known offsets out of generated pages and comparing the outcome with the
 * page itself. A stitch starts with begin() on a first frame; appendFrame() then measures how far
 * the next frame has moved and adds only its new rows. A frame that is not appended must leave
 * canvas, length and segments as they were, which snapshots verify. Horizontal cases transpose the
 * same page rows on the way in and for the expected picture. Random content comes from fixed
 * seeds, so runs repeat.
 */
#include "scroll/long_stitch_state.h"
#include "support/scroll_page.h"
#include "support/test_support.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kPageWidth = 320;
// A 240-row frame fits at offsets up to 4000 − 240 = 3760; past that, QImage::copy() would fill
// the rest with blank rows.
constexpr int kPageHeight = 4000;
constexpr int kFrameHeight = 240; // minimum overlap 30 rows: shifts up to 210

// Built on the first call and then shared by the tests; returning the QImage copies only a
// reference to its pixels.
QImage pageImage()
{
    static const QImage page = [] {
        const std::vector<uint32_t> pixels = scrollpage::makePage(kPageWidth, kPageHeight, 7);
        QImage image(kPageWidth, kPageHeight, QImage::Format_RGB32);
        // The vector is tightly packed, while a QImage row starts where scanLine() says, so the
        // page is copied row by row, 320 × 4 = 1280 bytes at a time.
        for (int y = 0; y < kPageHeight; ++y)
            std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * kPageWidth, kPageWidth * 4);
        return image;
    }();
    return page;
}

// The page rows [top, top + rows) as the screen shows them in that orientation.
QImage onScreen(QImage const& stitchRows, Qt::Orientation orientation)
{
    return orientation == Qt::Vertical ? stitchRows : transposeImage(stitchRows);
}

// The rows are cut first and transposed afterwards, so offset and rows count along the scroll
// direction. A horizontal frame of default size is therefore 240 pixels wide and 320 high.
QImage frameAt(int offset, Qt::Orientation orientation, int rows = kFrameHeight)
{
    return onScreen(pageImage().copy(0, offset, kPageWidth, rows), orientation);
}

// A page of real antialiased text lines, as a document or a terminal shows it.
QImage textPage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(255, 255, 255));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    QRandomGenerator random(5);
    static const QStringList words {QStringLiteral("scroll"), QStringLiteral("capture"), QStringLiteral("the"),
                                    QStringLiteral("stitched"), QStringLiteral("rows"), QStringLiteral("page"),
                                    QStringLiteral("of"), QStringLiteral("0123"), QStringLiteral("Kavelo"),
                                    QStringLiteral("window"), QStringLiteral("ilI1|"), QStringLiteral("==")};
    // Baselines sit 17 rows apart, so the spacing repeats down the page; only the words, the
    // indent and an occasional gap tell one line from another.
    for (int y = 16; y < height; y += 17) {
        QString line;
        while (line.size() < width / 8)
            line += words.at(int(random.bounded(qsizetype(words.size())))) + QLatin1Char(' ');
        painter.drawText(6 + int(random.bounded(20)), y, line);
        if (random.bounded(7) == 0)
            y += 17; // a blank line now and then
    }
    return image;
}

// The block page (glyphs and bars on a 2-row grid, so rows repeat in pairs) at any size.
QImage blockPage(int width, int height)
{
    const std::vector<uint32_t> pixels = scrollpage::makePage(width, height, 11);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(width), size_t(width) * 4);
    return image;
}

// Every row twice, as a program scaled 2× for a dense screen draws: rows repeat in aligned pairs.
QImage rowsDoubled(QImage const& image)
{
    // The fast transformation repeats whole rows unchanged; a smooth one would blend neighbours
    // and the pairs would no longer be identical.
    return image.scaled(image.width(), 2 * image.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The image is taken by value, so writing through scanLine() leaves the caller's frame alone.
// Different seeds make two frames of the same page rows differ.
QImage withNoise(QImage image, quint32 seed)
{
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // bounded(7) yields 0 to 6, so a channel moves by −3 to +3; the clamp holds a 254 that
            // would become 257 at 255.
            auto jitter = [&](int value) { return std::clamp(value + int(random.bounded(7)) - 3, 0, 255); };
            line[x] = qRgb(jitter(qRed(line[x])), jitter(qGreen(line[x])), jitter(qBlue(line[x])));
        }
    }
    return image;
}

QImage flatFrame(QRgb colour, QSize size = QSize(kPageWidth, kFrameHeight))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// What a refused frame may not change. It holds the canvas key instead of the canvas, because a
// second QImage reference would itself make the next write detach.
struct Snapshot {
    // QImage changes its cache key when its pixels are opened for writing, so an equal key rules
    // out a write without comparing pixels.
    qint64 canvasKey;
    int length;
    QList<int> segments;
};

Snapshot snapshotOf(LongStitchState const& state)
{
    return {state.canvas.cacheKey(), state.length, state.segments};
}

// A failing QCOMPARE returns from this helper only: the calling slot runs on, though the test is
// still reported as failed.
void compareSnapshot(LongStitchState const& state, Snapshot const& before)
{
    QCOMPARE(state.canvas.cacheKey(), before.canvasKey);
    QCOMPARE(state.length, before.length);
    QCOMPARE(state.segments, before.segments);
}

}

// Qt Test runs a slot that has a _data partner once for each row the partner adds; QFETCH reads
// that row's columns by name and type, so both must agree.
class LongStitchStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The tests compare messages with their Chinese wording, so the language has to be set before
    // the first of them runs.
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    void decisionRules()
    {
        // The expected values fit an eighth of the frame height held between 16 and 96: 135 / 8
        // gives 16, 136 / 8 gives 17, and 1080 / 8 = 135 is cut to 96. At 8 rows the minimum
        // exceeds the frame itself.
        QCOMPARE(minimumOverlapRows(8), 16);
        QCOMPARE(minimumOverlapRows(135), 16);
        QCOMPARE(minimumOverlapRows(136), 17);
        QCOMPARE(minimumOverlapRows(1080), 96);
        QCOMPARE(minimumOverlapRows(2160), 96);
        // These fit one sample in 40, rounded down and capped at 300: 2439 gives 60, 2440 gives
        // 61, and 12040 / 40 = 301 is held at 300.
        QCOMPARE(minimumSampleCount(2439), qint64(60));
        QCOMPARE(minimumSampleCount(2440), qint64(61));
        QCOMPARE(minimumSampleCount(12039), qint64(300));
        QCOMPARE(minimumSampleCount(12040), qint64(300));
        QCOMPARE(minimumSampleCount(8000), qint64(200));
        // The coarse steps here equal a fortieth of each side: 1080 / 40 = 27 rows and 1920 / 40 =
        // 48 columns. The fine pass samples about five times as densely in each direction.
        const StitchSteps steps = stitchSteps(QSize(1920, 1080));
        QCOMPARE(steps.coarseRow, 27);
        QCOMPARE(steps.coarseColumn, 48);
        QCOMPARE(steps.fineRow, 5);
        QCOMPARE(steps.fineColumn, 9);
        // Small frames reach the lower bounds: 40 / 40 would be a coarse row step of 1, yet 2 is
        // expected, and the fine column step must not fall to 0.
        const StitchSteps small = stitchSteps(QSize(60, 40));
        QCOMPARE(small.coarseRow, 2);
        QCOMPARE(small.fineColumn, 1);
    }

    void acceptanceRule_data()
    {
        QTest::addColumn<double>("best");
        QTest::addColumn<double>("second");
        QTest::addColumn<qint64>("samples");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("clear winner") << 0.9 << 0.3 << qint64(500) << true;
        // From 0.8 up the runner-up no longer matters, so even a tie passes; just below, 0.79
        // against 0.79 has no lead and fails.
        QTest::newRow("tie at 0.8") << 0.8 << 0.8 << qint64(500) << true;
        QTest::newRow("tie below 0.8") << 0.79 << 0.79 << qint64(500) << false;
        // Between 0.55 and 0.8 the best must lead by a margin: 0.7 − 0.59 = 0.11 is enough, 0.7 −
        // 0.65 = 0.05 is not.
        QTest::newRow("mid score, 0.1 ahead") << 0.7 << 0.59 << qint64(500) << true;
        QTest::newRow("mid score, too close") << 0.7 << 0.65 << qint64(500) << false;
        // A second score of −1 stands for no rival, which leaves the 0.55 floor to decide: 0.6
        // passes, 0.54 fails.
        QTest::newRow("mid score, no second") << 0.6 << -1.0 << qint64(500) << true;
        QTest::newRow("below 0.55") << 0.54 << -1.0 << qint64(500) << false;
        // The sample minimum counts apart from the score: 299 against the required 300 fails even
        // at 0.95.
        QTest::newRow("too few samples") << 0.95 << -1.0 << qint64(299) << false;
    }
    void acceptanceRule()
    {
        QFETCH(double, best);
        QFETCH(double, second);
        QFETCH(qint64, samples);
        QFETCH(bool, accepted);
        QCOMPARE(isMatchAccepted(best, second, samples, 300), accepted);
    }

    // Offsets of the page at which frames are grabbed, one after another, and the statuses the
    // stitch answers; afterwards the result is the page from row 0 to the last appended frame's end.
    void stitchesPageRows_data()
    {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("stitchedEnd");
        using S = QList<int>;
        for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            const char* name = orientation == Qt::Vertical ? "vertical" : "horizontal";
            QTest::addRow("%s steady 60", name)
                << orientation << S {60, 120, 180, 240, 300}
                << S {StitchStatus::Appended, StitchStatus::Appended, StitchStatus::Appended, StitchStatus::Appended,
                      StitchStatus::Appended}
                << 300 + kFrameHeight;
            // Shifts are counted from the last appended frame: 41 is 1 row past 40 and Unchanged,
            // 360 is 210 past 150, and 363 is 3 past 360, the smallest shift appended here.
            QTest::addRow("%s uneven", name)
                << orientation << S {3, 40, 41, 150, 360, 361, 363}
                << S {StitchStatus::Appended, StitchStatus::Appended, StitchStatus::Unchanged, StitchStatus::Appended,
                      StitchStatus::Appended, StitchStatus::Unchanged, StitchStatus::Appended}
                << 363 + kFrameHeight;
            // 210 rows is 240 − 30, the largest shift that still leaves the minimum overlap.
            QTest::addRow("%s largest step", name)
                << orientation << S {210, 300, 510}
                << S {StitchStatus::Appended, StitchStatus::Appended, StitchStatus::Appended} << 510 + kFrameHeight;
            // Shifts of 1 and 2 rows count as jitter. They do not become the new reference, so 120
            // is still measured from row 0 and appends 120 rows.
            QTest::addRow("%s identical and jitter", name)
                << orientation << S {0, 1, 2, 120}
                << S {StitchStatus::Unchanged, StitchStatus::Unchanged, StitchStatus::Unchanged, StitchStatus::Appended}
                << 120 + kFrameHeight;
            // 311 is 211 rows past 100, one more than allowed. The refused frames do not move the
            // reference, so 150 then joins on with 50 new rows.
            QTest::addRow("%s past the largest step", name)
                << orientation << S {100, 311, 1000, 150}
                << S {StitchStatus::Appended, StitchStatus::NoOverlap, StitchStatus::NoOverlap, StitchStatus::Appended}
                << 150 + kFrameHeight;
            // Moving back by 50 rows is refused rather than taken as a shift; the stitch still
            // ends at 150 + 240 = 390.
            QTest::addRow("%s scrolled back", name)
                << orientation << S {150, 100}
                << S {StitchStatus::Appended, StitchStatus::NoOverlap} << 150 + kFrameHeight;
        }
    }
    void stitchesPageRows()
    {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(QList<int>, offsets);
        QFETCH(QList<int>, statuses);
        QFETCH(int, stitchedEnd);
        LongStitchState state;
        state.begin(frameAt(0, orientation), orientation);
        QCOMPARE(state.length, kFrameHeight);
        // Page offset of the last appended frame; refused and unchanged frames leave it alone, as
        // the stitch does with its reference.
        int stitchedOffset = 0;
        for (int i = 0; i < offsets.size(); ++i) {
            const Snapshot before = snapshotOf(state);
            const StitchResult result = state.appendFrame(frameAt(offsets[i], orientation));
            QVERIFY2(result.status == statuses[i],
                     qPrintable(QStringLiteral("frame %1 at %2: status %3 (%4), score %5")
                                    .arg(i).arg(offsets[i]).arg(result.status).arg(result.message).arg(result.score)));
            if (result.status == StitchStatus::Appended) {
                QCOMPARE(result.appended, offsets[i] - stitchedOffset);
                // New rows and overlap add up to one frame: a step of 60 adds 60 rows and overlaps
                // by 180.
                QCOMPARE(result.overlap, kFrameHeight - result.appended);
                QVERIFY(result.message.isEmpty());
                stitchedOffset = offsets[i];
            } else {
                QCOMPARE(result.appended, 0);
                compareSnapshot(state, before);
            }
        }
        QCOMPARE(state.length, stitchedEnd);
        // The whole stitch must equal a single cut of the page, so a lost, doubled or misplaced
        // row at a seam shows up here.
        const QImage expected = onScreen(pageImage().copy(0, 0, kPageWidth, stitchedEnd), orientation);
        const QImage result = state.resultImage();
        QCOMPARE(result.size(), expected.size());
        QVERIFY(imageRowsEqual(result, 0, expected, 0, expected.height()));
    }

    // Tall frames sample every 2nd row or sparser in the fine pass: on content whose rows repeat
    // in runs, a shift one row off scores like the true one. Every append must still be exact.
    void tallFramesAppendExactly_data()
    {
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<QString>("content");
        QTest::addColumn<Qt::Orientation>("orientation");
        for (int height : {400, 650, 1080, 2160}) {
            for (char const* content : {"blocks", "text", "doubled blocks", "doubled text"})
                QTest::addRow("%s %d", content, height) << height << QString::fromLatin1(content) << Qt::Vertical;
        }
        QTest::addRow("doubled blocks 650 horizontal") << 650 << QStringLiteral("doubled blocks") << Qt::Horizontal;
    }
    void tallFramesAppendExactly()
    {
        QFETCH(int, frameHeight);
        QFETCH(QString, content);
        QFETCH(Qt::Orientation, orientation);
        // Wheel notches of 40 rows, uneven steps and one long jump.
        const QList<int> steps {40, 40, 39, 41, 40, 73, 40, 40, frameHeight / 3, 40, 41, 39};
        // The page ends exactly where the last frame does. For 650 rows that is 650 + 473 + 650 /
        // 3 = 1339, with the 473 coming from the fixed steps.
        int pageHeight = frameHeight;
        for (int step : steps)
            pageHeight += step;
        const int width = 480;
        const bool doubled = content.startsWith(QLatin1String("doubled"));
        // Rounded up so that doubling does not fall short: 1339 rows need 670 source rows, which
        // double to 1340, and the copy below crops the extra one.
        const int sourceHeight = doubled ? (pageHeight + 1) / 2 : pageHeight;
        QImage page = content.endsWith(QLatin1String("text")) ? textPage(width, sourceHeight) : blockPage(width, sourceHeight);
        if (doubled)
            page = rowsDoubled(page).copy(0, 0, width, pageHeight);
        auto frameAtOffset = [&](int offset) { return onScreen(page.copy(0, offset, width, frameHeight), orientation); };
        LongStitchState state;
        state.begin(frameAtOffset(0), orientation);
        int offset = 0;
        for (int step : steps) {
            offset += step;
            const StitchResult result = state.appendFrame(frameAtOffset(offset));
            // The status alone is not enough: a shift one row off would also be Appended, so the
            // row count has to equal the step.
            QVERIFY2(result.status == StitchStatus::Appended && result.appended == step,
                     qPrintable(QStringLiteral("step %1 at %2: status %3, appended %4")
                                    .arg(step).arg(offset).arg(result.status).arg(result.appended)));
        }
        QCOMPARE(state.length, pageHeight);
        QCOMPARE(state.resultImage(), onScreen(page, orientation));
    }

    // A step just past the largest shift the search verifies (H − m) cannot be told from the
    // boundary shift: it is refused, never appended as H − m, from any place of the page.
    void stepsPastTheLargestShiftAreRefused_data()
    {
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<int>("start");
        for (int height : {kFrameHeight, 650}) {
            // The farthest frame starts at 2345 + 577 and ends at row 3572, so the frames stay
            // within the 4000-row page.
            for (int start : {0, 23, 100, 157, 312, 480, 777, 1234, 1900, 2345})
                QTest::addRow("H %d from %d", height, start) << height << start;
        }
    }
    void stepsPastTheLargestShiftAreRefused()
    {
        QFETCH(int, frameHeight);
        QFETCH(int, start);
        const QImage page = frameHeight == kFrameHeight ? pageImage() : blockPage(kPageWidth, kPageHeight);
        auto frame = [&](int offset) { return page.copy(0, offset, kPageWidth, frameHeight); };
        // 240 − 30 = 210 and 650 − 81 = 569, so the loop tries steps of 208 to 218 and of 567 to
        // 577.
        const int largest = frameHeight - minimumOverlapRows(frameHeight);
        for (int step = largest - 2; step <= largest + 8; ++step) {
            // A new stitch for each step keeps the reference at start, so step is the true shift
            // between the two frames.
            LongStitchState state;
            state.begin(frame(start), Qt::Vertical);
            const StitchResult result = state.appendFrame(frame(start + step));
            if (step > largest) {
                QVERIFY2(result.status == StitchStatus::NoOverlap,
                         qPrintable(QStringLiteral("step %1: status %2, appended %3")
                                        .arg(step).arg(result.status).arg(result.appended)));
                QCOMPARE(result.message, QStringLiteral("未识别到重叠区域"));
            } else if (result.status == StitchStatus::Appended) {
                QCOMPARE(result.appended, step);
            } else {
                // An overlap of flat page rows can't be matched: refused, never guessed.
                QCOMPARE(result.status, int(StitchStatus::NoOverlap));
            }
        }
    }

    void noisyFramesFindTheShift_data()
    {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::newRow("vertical") << Qt::Vertical;
        QTest::newRow("horizontal") << Qt::Horizontal;
    }
    void noisyFramesFindTheShift()
    {
        QFETCH(Qt::Orientation, orientation);
        LongStitchState state;
        // The first frame uses seed 1 and later ones their offset, so the noise differs between
        // two overlapping frames and only the page content can line up.
        state.begin(withNoise(frameAt(0, orientation), 1), orientation);
        int previous = 0;
        for (int offset : {50, 170, 230, 400}) {
            const StitchResult result = state.appendFrame(withNoise(frameAt(offset, orientation), quint32(offset)));
            QCOMPARE(result.status, int(StitchStatus::Appended));
            QCOMPARE(result.appended, offset - previous);
            previous = offset;
        }
    }

    void messagesOfRefusedFrames()
    {
        LongStitchState state;
        // Neither frame has an edge, so the refusal is put down to flat content rather than to a
        // missing overlap.
        state.begin(flatFrame(qRgb(240, 240, 240)), Qt::Vertical);
        StitchResult result = state.appendFrame(flatFrame(qRgb(200, 200, 200)));
        QCOMPARE(result.status, int(StitchStatus::NoOverlap));
        QCOMPARE(result.message, QStringLiteral("选区内容过于单调，无法识别滚动位置"));

        state.begin(frameAt(0, Qt::Vertical), Qt::Vertical);
        // Frames 1000 rows apart share no page rows, but both have detail, so the other message is
        // due.
        result = state.appendFrame(frameAt(1000, Qt::Vertical));
        QCOMPARE(result.status, int(StitchStatus::NoOverlap));
        QCOMPARE(result.message, QStringLiteral("未识别到重叠区域"));
        // A comparison that cannot be made scores −1, so a score of 0 or more shows that shifts
        // were really compared.
        QVERIFY(result.score >= 0.0);

        // The refused frame at 1000 did not become the reference: row 0 still matches the first
        // frame.
        result = state.appendFrame(frameAt(0, Qt::Vertical));
        QCOMPARE(result.status, int(StitchStatus::Unchanged));
        QCOMPARE(result.message, QStringLiteral("画面没有变化"));

        // Frames of 8 to 16 rows leave no shift to try.
        state.begin(frameAt(0, Qt::Vertical, 12), Qt::Vertical);
        // With 12 rows the minimum overlap of 16 is larger than the frame, so even a true shift of
        // 4 cannot be found, and the message is the one for flat content.
        result = state.appendFrame(frameAt(4, Qt::Vertical, 12));
        QCOMPARE(result.status, int(StitchStatus::NoOverlap));
        QCOMPARE(result.message, QStringLiteral("选区内容过于单调，无法识别滚动位置"));
    }

    void refusesBadFrames_data()
    {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<QImage>("first");
        QTest::addColumn<QImage>("next");
        QTest::addColumn<QString>("message");
        const QString noFirst = QStringLiteral("没有可用的首帧，请重新开始。");
        const QString sizeChanged = QStringLiteral("采样画面尺寸发生变化，请重新开始长截图。");
        for (Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            const char* name = orientation == Qt::Vertical ? "vertical" : "horizontal";
            const QImage frame = frameAt(0, orientation);
            const QSize size = frame.size();
            // Wider is measured across the scroll direction, taller and shorter along it, so the
            // two orientations change opposite sides.
            const QSize wider = orientation == Qt::Vertical ? size + QSize(1, 0) : size + QSize(0, 1);
            const QSize taller = orientation == Qt::Vertical ? size + QSize(0, 200) : size + QSize(200, 0);
            const QSize shorter = orientation == Qt::Vertical ? size - QSize(0, 10) : size - QSize(10, 0);
            const QSize sliver = orientation == Qt::Vertical ? QSize(kPageWidth, 7) : QSize(7, kPageWidth);
            QTest::addRow("%s null first frame", name) << orientation << QImage() << frame << noFirst;
            QTest::addRow("%s null frame", name) << orientation << frame << QImage() << noFirst;
            // copy() pads a rectangle one pixel too wide with blank pixels, which is enough
            // because only the size matters here.
            QTest::addRow("%s other width", name) << orientation << frame << frameAt(60, orientation).copy(QRect(QPoint(), wider)) << sizeChanged;
            // 440 rows against a stitch of 240. For the horizontal case the size is transposed to
            // cut page rows, and onScreen() then turns them back.
            QTest::addRow("%s taller than the stitch", name) << orientation << frame << onScreen(pageImage().copy(QRect(QPoint(0, 0), orientation == Qt::Vertical ? taller : taller.transposed())), orientation) << sizeChanged;
            QTest::addRow("%s shorter", name) << orientation << frame << frame.copy(QRect(QPoint(), shorter)) << sizeChanged;
            // Both frames have the same 7-row size; they fail for being under 8 rows, yet with the
            // size-changed message.
            QTest::addRow("%s below 8 rows", name) << orientation << frameAt(0, orientation, 7) << frame.copy(QRect(QPoint(), sliver)) << sizeChanged;
        }
    }
    void refusesBadFrames()
    {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(QImage, first);
        QFETCH(QImage, next);
        QFETCH(QString, message);
        LongStitchState state;
        state.begin(first, orientation);
        const Snapshot before = snapshotOf(state);
        const StitchResult result = state.appendFrame(next);
        QCOMPARE(result.status, int(StitchStatus::Failed));
        QCOMPARE(result.message, message);
        compareSnapshot(state, before);
        if (first.isNull())
            QVERIFY(state.resultImage().isNull());
    }

    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("extraBytes");
        QTest::addColumn<int>("status");
        QTest::newRow("exactly at the limit") << qint64(0) << int(StitchStatus::Appended);
        // Negative values shrink the limit: −1280 takes away one whole row, and −1 already leaves
        // the last row a byte short.
        QTest::newRow("one row more") << qint64(-kPageWidth * 4) << int(StitchStatus::SizeLimit);
        QTest::newRow("one byte more") << qint64(-1) << int(StitchStatus::SizeLimit);
    }
    void sizeLimit()
    {
        QFETCH(qint64, extraBytes);
        QFETCH(int, status);
        LongStitchState state;
        state.begin(frameAt(0, Qt::Vertical), Qt::Vertical);
        const qint64 bytesPerLine = state.canvas.bytesPerLine();
        // The first canvas has 480 rows: 390 after this append, 490 after the next one.
        QCOMPARE(state.appendFrame(frameAt(150, Qt::Vertical)).status, int(StitchStatus::Appended));
        // The first append fits the 480 rows allotted to a 240-row start, so the canvas first has
        // to grow when the next one needs 490.
        QCOMPARE(state.canvas.height(), 2 * kFrameHeight);
        // Exactly enough for 390 + 100 = 490 rows of 1280 bytes, 627200 in all, before extraBytes
        // lowers it.
        state.maxBytes = bytesPerLine * (state.length + 100) + extraBytes;
        const Snapshot before = snapshotOf(state);
        const StitchResult result = state.appendFrame(frameAt(250, Qt::Vertical));
        QCOMPARE(result.status, status);
        if (status == StitchStatus::SizeLimit) {
            QCOMPARE(result.message, QStringLiteral("长截图已达到大小上限，请先完成并保存。"));
            compareSnapshot(state, before);
            return;
        }
        // The grown canvas stays within the limit instead of doubling past it.
        QCOMPARE(state.length, 490);
        // Doubling 480 would ask for 960 rows; the limit cuts the growth to the 490 needed.
        QCOMPARE(bytesPerLine * state.canvas.height(), state.maxBytes);
        QVERIFY(imageRowsEqual(state.resultImage(), 0, pageImage(), 0, 490));
    }

    void canvasGrowth()
    {
        LongStitchState state;
        state.begin(frameAt(0, Qt::Vertical, 20), Qt::Vertical);
        // A 20-row start gets 64 rows while a 240-row start gets 480, so small frames fall back on
        // a floor instead of twice their height.
        QCOMPARE(state.canvas.height(), 64);
        QVERIFY(state.ensureCanvasRows(65));
        // One row beyond 64 takes the canvas straight to 256; from there a request for 300 is met
        // by doubling to 512.
        QCOMPARE(state.canvas.height(), 256);
        // Growing has to carry the stitched rows over and leave the added ones black; a new
        // QImage's memory is otherwise uninitialised.
        QVERIFY(imageRowsEqual(state.canvas, 0, pageImage(), 0, 20));
        QCOMPARE(state.canvas.pixel(0, 255), qRgb(0, 0, 0));
        QVERIFY(state.ensureCanvasRows(300));
        QCOMPARE(state.canvas.height(), 512);
        LongStitchState empty;
        // Before begin() there is no canvas to grow, so the request fails and the result stays
        // null.
        QVERIFY(!empty.ensureCanvasRows(10));
        QVERIFY(empty.resultImage().isNull());
    }

    // length = first frame + segments, whatever mix of appends and the owner's undo happened.
    void invariantUnderAppendAndUndo()
    {
        QRandomGenerator random(42);
        LongStitchState state;
        state.begin(frameAt(0, Qt::Vertical), Qt::Vertical);
        QList<int> offsets {0};
        for (int step = 0; step < 40; ++step) {
            if (state.segments.size() > 0 && random.bounded(3) == 0) {
                // Only the bookkeeping is undone; the canvas keeps the old rows. After appends of
                // 100 and 150 the length is 490; undoing the 150 leaves 340, and the next frame
                // must be matched against rows 100 to 339 and overwrite what follows.
                const int segment = state.segments.takeLast();
                state.length = std::max(1, state.length - segment);
                offsets.removeLast();
            } else {
                // Steps are 3 to 209 rows, inside the 3 to 210 that append; the minimum keeps the
                // frame on the page.
                const int offset = std::min(kPageHeight - kFrameHeight, offsets.last() + 3 + int(random.bounded(207)));
                const StitchResult result = state.appendFrame(frameAt(offset, Qt::Vertical));
                QCOMPARE(result.status, int(StitchStatus::Appended));
                offsets.append(offset);
            }
            int sum = state.frameLength;
            for (int segment : std::as_const(state.segments))
                sum += segment;
            QCOMPARE(state.length, sum);
            QCOMPARE(state.length, offsets.last() + kFrameHeight);
            QVERIFY(state.canvas.height() >= state.length);
        }
        // Undone rows may have been written over several times, so the pixels are compared as well
        // as the counts.
        QVERIFY(imageRowsEqual(state.resultImage(), 0, pageImage(), 0, state.length));
    }

    // The stitcher computes edges only where its passes sample; the scores must be those of full bands.
    void sampledEdgesScoreLikeFullBands()
    {
        // Canvas and frame share page rows 377 to 599, an overlap of 223; the frame's last 17 rows
        // are new.
        const QImage canvas = pageImage().copy(0, 0, kPageWidth, 600);
        const QImage frame = pageImage().copy(0, 377, kPageWidth, kFrameHeight);
        const EdgeBand reference = buildEdgeBand(canvas, 600 - kFrameHeight, kFrameHeight);
        const EdgeBand frameBand = buildEdgeBand(frame, 0, kFrameHeight);
        QCOMPARE(reference.edges.size(), qsizetype(kFrameHeight * kPageWidth));
        LongStitchState state;
        state.begin(canvas.copy(0, 0, kPageWidth, kFrameHeight), Qt::Vertical);
        // Builds the same 600 rows through the stitch itself: the last frame starts at 360 and
        // ends at 360 + 240.
        for (int offset = 3; offset <= 360; offset += 3)
            state.appendFrame(pageImage().copy(0, offset, kPageWidth, kFrameHeight));
        QCOMPARE(state.length, 600);
        const StitchResult result = state.appendFrame(frame);
        QCOMPARE(result.status, int(StitchStatus::Appended));
        QCOMPARE(result.appended, 377 + kFrameHeight - 600);
        qint64 samples = 0;
        // Steps of 1 compare every row and column of the overlap, and identical page rows must
        // score a full 1.0.
        const double full = overlapScore(canvas, reference, frame, frameBand, result.appended, 4, 1, 1, &samples);
        QCOMPARE(full, 1.0);
        // The stitcher's own fine steps, applied to full bands, have to give the score it reported
        // from sampled edges.
        const StitchSteps steps = stitchSteps(frame.size());
        QCOMPARE(overlapScore(canvas, reference, frame, frameBand, result.appended, 4, steps.fineRow, steps.fineColumn),
                 result.score);
    }

    void edgeBandAndScoreEdges()
    {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(qRgb(0, 0, 0));
        image.setPixel(1, 1, qRgb(255, 255, 255));
        // Five rows are asked for from row 1 of a 3-row image, so the band is cut to the 2 that
        // exist.
        const EdgeBand band = buildEdgeBand(image, 1, 5);
        QCOMPARE(band.rows, 2);
        QCOMPARE(band.width, 4);
        // Row 1: the white pixel and its left and right neighbours; row 2: the pixel below it.
        QCOMPARE(QByteArray(band.edges.constData(), 4), QByteArray::fromHex("ffffff00"));
        QCOMPARE(QByteArray(band.edges.constData() + 4, 4), QByteArray::fromHex("00ff0000"));
        // A start at the image's end, or a null image, gives an empty band.
        QCOMPARE(buildEdgeBand(image, 3, 2).rows, 0);
        QCOMPARE(buildEdgeBand(QImage(), 0, 2).rows, 0);

        // Preset to 7 to show that a refused comparison still writes 0 to the counter.
        qint64 samples = 7;
        QCOMPARE(overlapScore(image, band, image, band, 0, 4, 1, 1, &samples), -1.0); // 2 rows ≤ 3
        QCOMPARE(samples, qint64(0));
        // Bands that do not fit their images never read outside them.
        const EdgeBand tall = buildEdgeBand(pageImage(), 0, 400);
        // The 400-row band claims more than the 3-row image holds; the next call has a band that
        // fits but a negative shift.
        QCOMPARE(overlapScore(image, tall, image, tall, 10, 4, 1, 1), -1.0);
        QCOMPARE(overlapScore(pageImage(), tall, pageImage(), tall, -5, 4, 1, 1), -1.0);
    }

    void helpers()
    {
        QImage image(3, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                image.setPixel(x, y, qRgb(x, y, 9));
        const QImage transposed = transposeImage(image);
        QCOMPARE(transposed.size(), QSize(2, 3));
        QCOMPARE(transposed.format(), QImage::Format_RGB32);
        QCOMPARE(transposed.pixel(1, 2), image.pixel(2, 1));
        QVERIFY(transposeImage(QImage()).isNull());

        QVERIFY(imageRowsEqual(image, 0, image, 0, 2));
        QVERIFY(!imageRowsEqual(image, 0, image, 1, 1));
        // False also answers ranges that cannot be compared: a negative start, rows 1 and 2 of a
        // 2-row image, and a count of 0, which is not taken as trivially equal.
        QVERIFY(!imageRowsEqual(image, -1, image, 0, 1));
        QVERIFY(!imageRowsEqual(image, 1, image, 0, 2));
        QVERIFY(!imageRowsEqual(image, 0, image, 0, 0));

        QImage target(3, 2, QImage::Format_RGB32);
        target.fill(Qt::white);
        copyImageRows(target, 1, image, 0, 1);
        QVERIFY(imageRowsEqual(target, 1, image, 0, 1));
        // A count of 0 copies nothing, so row 0 stays white.
        copyImageRows(target, 0, image, 0, 0);
        QCOMPARE(target.pixel(0, 0), qRgb(255, 255, 255));

        // The signature has 256 entries whatever the image size, even for 3 × 2 pixels; only a
        // null image gives an empty one.
        QCOMPARE(frameSignature(pageImage()).size(), 256);
        QCOMPARE(frameSignature(image).size(), 256);
        QVERIFY(frameSignature(QImage()).isEmpty());
        QVERIFY(frameSignature(frameAt(0, Qt::Vertical)) != frameSignature(frameAt(500, Qt::Vertical)));
    }

    void previewThumbnail_data()
    {
        QTest::addColumn<Qt::Orientation>("orientation");
        QTest::addColumn<QList<int>>("offsets");
        QTest::newRow("vertical one frame") << Qt::Vertical << QList<int> {};
        QTest::newRow("horizontal one frame") << Qt::Horizontal << QList<int> {};
        QTest::newRow("vertical long") << Qt::Vertical << QList<int> {150, 300, 450, 600, 750};
        QTest::newRow("horizontal long") << Qt::Horizontal << QList<int> {150, 300, 450, 600, 750};
    }
    void previewThumbnail()
    {
        QFETCH(Qt::Orientation, orientation);
        QFETCH(QList<int>, offsets);
        LongStitchState state;
        QVERIFY(state.previewThumbnail(QSize(148, 206)).thumbnail.isNull());
        state.begin(frameAt(0, orientation), orientation);
        for (int offset : offsets)
            QCOMPARE(state.appendFrame(frameAt(offset, orientation)).status, int(StitchStatus::Appended));
        // A target without area gives no thumbnail and an empty highlight, even with frames
        // stitched.
        const StitchPreview empty = state.previewThumbnail(QSize(0, 206));
        QVERIFY(empty.thumbnail.isNull());
        QCOMPARE(empty.highlight, QRectF());

        const StitchPreview preview = state.previewThumbnail(QSize(148, 206));
        const QSize picture = orientation == Qt::Vertical ? QSize(kPageWidth, state.length) : QSize(state.length, kPageWidth);
        QVERIFY(!preview.thumbnail.isNull());
        QVERIFY(preview.thumbnail.width() <= 148 && preview.thumbnail.height() <= 206);
        // At least one side fills the target, so the picture is fitted to it and not merely small
        // enough.
        QVERIFY(preview.thumbnail.width() == 148 || preview.thumbnail.height() == 206);
        // The scale is read back from the finished thumbnail along the scroll direction, so the
        // rounding of its size is included. For 990 vertical rows it is 206 / 990: the highlight
        // of the newest frame starts at 750 × 206 / 990 ≈ 156 and runs about 50 pixels.
        const double scale = orientation == Qt::Vertical ? double(preview.thumbnail.height()) / picture.height()
                                                         : double(preview.thumbnail.width()) / picture.width();
        const double start = (state.length - kFrameHeight) * scale;
        const double extent = kFrameHeight * scale;
        const QRectF expected = orientation == Qt::Vertical
            ? QRectF(0, start, preview.thumbnail.width(), extent)
            : QRectF(start, 0, extent, preview.thumbnail.height());
        QCOMPARE(preview.highlight, expected);
        if (offsets.isEmpty())
            QCOMPARE(preview.highlight, QRectF(QPointF(), preview.thumbnail.size()));
        // The thumbnail shows the page the right way round: its top-left matches the page's.
        const QImage reference = state.resultImage().scaled(preview.thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The mean grey difference per pixel is bounded instead of asking for equality, which
        // leaves room for another way of scaling. A failure prints the sum, not the mean.
        double difference = 0;
        for (int y = 0; y < reference.height(); ++y)
            for (int x = 0; x < reference.width(); ++x)
                difference += std::abs(qGray(reference.pixel(x, y)) - qGray(preview.thumbnail.pixel(x, y)));
        QVERIFY2(difference / (reference.width() * reference.height()) < 40, qPrintable(QString::number(difference)));
    }
};

// Creates the application object, which drawing text with a QFont in textPage() needs.
QTEST_MAIN(LongStitchStateTest)
#include "tst_long_stitch_state.moc"
