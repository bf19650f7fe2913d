#include "scroll/frame_matcher.h"
#include "scroll/long_stitch_state.h"
#include "support/log_page.h"
#include "support/scroll_page.h"
#include "support/test_support.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cstring>
#include <functional>
#include <optional>

// The matcher on its own, and the rule that every append is exact or refused, checked against
// many generated pages.

namespace {

// The first four are generated pages; the others are monospace text whose lines differ in a few
// pixels at most (a number, a time), repeat whole, or repeat their cells.
enum class PageKind { Text, Blocks, RepeatedRuns, Doubled, NumberedLines, Timestamps, IdenticalRuns, Table, Code };
constexpr PageKind kLogKinds[] = {PageKind::NumberedLines, PageKind::Timestamps, PageKind::IdenticalRuns, PageKind::Table,
                                  PageKind::Code};

logpage::Text logTextOf(PageKind kind)
{
    switch (kind) {
    case PageKind::Timestamps: return logpage::Text::Timestamps;
    case PageKind::IdenticalRuns: return logpage::Text::IdenticalRuns;
    case PageKind::Table: return logpage::Text::Table;
    case PageKind::Code: return logpage::Text::Code;
    default: return logpage::Text::NumberedLines;
    }
}

constexpr int kTableHeight = 240;
constexpr int kFlat = -1;

QImage imageOf(std::vector<uint32_t> const& pixels, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(width), size_t(width) * 4);
    return image;
}

// Rows of `image`, each repeated 1 to 4 times, as a pixel font or a bar chart draws runs of equal rows.
QImage rowsRepeatedInRuns(QImage const& image, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage out(image.width(), height, QImage::Format_RGB32);
    for (int y = 0, source = 0; y < height; ++source) {
        for (int run = 1 + int(random.bounded(4)); run > 0 && y < height; --run, ++y)
            std::memcpy(out.scanLine(y), image.constScanLine(source), size_t(image.bytesPerLine()));
    }
    return out;
}

QImage generatedPage(PageKind kind, int width, int height, quint32 seed)
{
    switch (kind) {
    case PageKind::Text: return imageOf(scrollpage::makeTextLines(width, height, seed), width, height);
    case PageKind::Blocks: return imageOf(scrollpage::makePage(width, height, seed), width, height);
    case PageKind::RepeatedRuns:
        return rowsRepeatedInRuns(imageOf(scrollpage::makeTextLines(width, height, seed), width, height), height, seed);
    case PageKind::Doubled: {
        const int half = (height + 1) / 2;
        const QImage source = seed % 2 ? imageOf(scrollpage::makeTextLines(width, half, seed), width, half)
                                       : imageOf(scrollpage::makePage(width, half, seed), width, half);
        return source.scaled(width, 2 * half, Qt::IgnoreAspectRatio, Qt::FastTransformation).copy(0, 0, width, height);
    }
    case PageKind::NumberedLines:
    case PageKind::Timestamps:
    case PageKind::IdenticalRuns:
    case PageKind::Table:
    case PageKind::Code:
        // The seed moves the text across, as the region's left edge does.
        return imageOf(logpage::makeLogPage(logTextOf(kind), width, height, 2 + int(seed % 7)), width, height);
    }
    return {};
}

char const* kindName(PageKind kind)
{
    switch (kind) {
    case PageKind::Text: return "text";
    case PageKind::Blocks: return "blocks";
    case PageKind::RepeatedRuns: return "repeated runs";
    case PageKind::Doubled: return "doubled";
    case PageKind::NumberedLines: return "numbered lines";
    case PageKind::Timestamps: return "timestamps";
    case PageKind::IdenticalRuns: return "identical runs";
    case PageKind::Table: return "table";
    case PageKind::Code: return "code";
    }
    return "";
}

// A region over a scrolling page, as a real program shows it: an optional fixed header and footer,
// an optional area of the page that changes at every grab (a spinner, a counter), and frames that
// may be grabbed before the program painted their last rows.
struct Scene {
    int width = 480;
    int frameHeight = 240;
    int header = 0;
    int footer = 0;
    // Areas of the page that change at every grab, one every kAreaSpacing rows, left and right by turns.
    int movingAreas = 0;
    QImage page;
    QImage bars;

    static constexpr int kAreaRow = 150;
    static constexpr int kAreaSpacing = 120;
    static constexpr int kAreaColumns[] = {100, 330};
    static constexpr QSize kAreaSize {48, 24};

    Scene(int height, int top, int bottom, int moving, int pageRows, bool plainBars = false)
        : frameHeight(height), header(top), footer(bottom), movingAreas(moving)
    {
        page = generatedPage(PageKind::Text, width, pageRows, 21);
        // Tall enough for a header of the whole frame, and a footer of it from row 64.
        bars = generatedPage(PageKind::Blocks, width, 64 + height, 22);
        // A toolbar or a status line of one colour, with nothing on it.
        if (plainBars)
            bars.fill(qRgb(8, 7, 5));
    }
    int scrolledRows() const { return frameHeight - header - footer; }
    // The moving areas on the page.
    QList<QRect> areas() const
    {
        QList<QRect> rects;
        for (int k = 0; k < movingAreas; ++k)
            rects << QRect(QPoint(kAreaColumns[k % 2], kAreaRow + k * kAreaSpacing), kAreaSize);
        return rects;
    }
    // The state `tick` of moving area `index`: a spinner's frame, a counter's value.
    static void paintAreaState(QImage& image, QRect rect, int tick, int index)
    {
        QRandomGenerator random(quint32(tick) + 1 + quint32(index) * 7919u);
        rect &= image.rect();
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                image.setPixel(x, y, random.bounded(2) ? qRgb(20, 20, 20) : qRgb(240, 240, 240));
    }
    // The frame with the page scrolled `offset` rows; rows from `paintedRows` on are still blank.
    QImage frame(int offset, int tick, int paintedRows = -1) const
    {
        QImage image(width, frameHeight, QImage::Format_RGB32);
        QImage scrolled = page.copy(0, offset, width, scrolledRows());
        const QList<QRect> rects = areas();
        for (int index = 0; index < rects.size(); ++index)
            paintAreaState(scrolled, rects[index].translated(0, -offset), tick, index);
        copyImageRows(image, header, scrolled, 0, scrolledRows());
        copyImageRows(image, 0, bars, 0, header);
        copyImageRows(image, frameHeight - footer, bars, 64, footer);
        if (paintedRows >= 0) {
            for (int y = paintedRows; y < frameHeight; ++y)
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)), width, qRgb(255, 255, 255));
        }
        return image;
    }
    // The whole page as one picture: the header once at the top, the footer once at the end.
    QImage expected(int lastOffset) const
    {
        const int rows = lastOffset + scrolledRows();
        QImage image(width, header + rows + footer, QImage::Format_RGB32);
        copyImageRows(image, 0, bars, 0, header);
        copyImageRows(image, header, page, 0, rows);
        copyImageRows(image, header + rows, bars, 64, footer);
        return image;
    }
};

// The result equals the expected picture, except that each moving area may show any of its states.
bool equalsPage(QImage const& result, QImage const& expected, QList<QRect> const& areas, int ticks)
{
    if (result.size() != expected.size())
        return false;
    QImage masked = result.copy();
    QImage reference = expected.copy();
    for (int index = 0; index < areas.size(); ++index) {
        for (int tick = 0; tick < ticks; ++tick) {
            QImage state = masked.copy();
            Scene::paintAreaState(state, areas[index], tick, index);
            if (state == masked) {
                Scene::paintAreaState(masked, areas[index], 0, index);
                break;
            }
        }
        Scene::paintAreaState(reference, areas[index], 0, index);
    }
    return masked == reference;
}

struct Tally {
    int exact = 0;
    int refused = 0;
    QStringList wrong;
};

// Begins a stitch at `start` and appends the frame `step` rows further: exact or refused.
void checkStep(QImage const& page, int frameHeight, int start, int step, QString const& name, Tally& tally)
{
    const int width = page.width();
    LongStitchState state;
    state.begin(page.copy(0, start, width, frameHeight), Qt::Vertical);
    const QImage frame = page.copy(0, start + step, width, frameHeight);
    const StitchResult result = state.appendFrame(frame);
    // A move of a row or two is taken for jitter (the next frame brings those rows); a frame that
    // moved further and differs from the last view is never "unchanged".
    const bool moved = step > 2 && !imageRowsEqual(frame, 0, page, start, frameHeight);
    if (result.status == StitchStatus::Unchanged && moved) {
        tally.wrong << QStringLiteral("%1 H %2 from %3 step %4: unchanged").arg(name).arg(frameHeight).arg(start).arg(step);
        return;
    }
    if (result.status != StitchStatus::Appended) {
        ++tally.refused;
        return;
    }
    if (result.appended == step) {
        ++tally.exact;
        return;
    }
    tally.wrong << QStringLiteral("%1 H %2 from %3 step %4: appended %5 (score %6)")
                       .arg(name).arg(frameHeight).arg(start).arg(step).arg(result.appended).arg(result.score);
}

void reportTally(Tally const& tally, double mostRefused)
{
    const int total = tally.exact + tally.refused + int(tally.wrong.size());
    qInfo("%d exact, %d refused, %d wrong", tally.exact, tally.refused, int(tally.wrong.size()));
    QVERIFY2(tally.wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 appends wrong:\n").arg(tally.wrong.size()).arg(total)
                                                 + tally.wrong.mid(0, 20).join(QLatin1Char('\n'))));
    // Refusing everything would pass the rule above: most steps on these pages must be found.
    QVERIFY2(tally.refused <= mostRefused * total,
             qPrintable(QStringLiteral("%1 of %2 refused").arg(tally.refused).arg(total)));
}

}

class LongStitchMatcherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One frame against the end of a stitch: the shift found, or why there is none.
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    void matchesByTable_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("shift");
        const ShiftRange all = searchRange(kTableHeight);
        auto row = [&](char const* name, int step, ShiftRange range, MatchReason reason, int shift) {
            QTest::newRow(name) << step << range.first << range.last << int(reason) << shift;
        };
        row("shifted 60", 60, all, MatchReason::Matched, 60);
        row("shifted 3", 3, all, MatchReason::Matched, 3);
        row("largest shift", all.last, all, MatchReason::Matched, all.last);
        row("one row", 1, all, MatchReason::Jitter, 1);
        row("two rows", 2, all, MatchReason::Jitter, 2);
        row("just past the largest shift", all.last + 1, all, MatchReason::PastLargestShift, all.last);
        row("far past", 1000, all, MatchReason::NoOverlap, -1);
        row("flat frame", kFlat, all, MatchReason::NoOverlap, -1);
        row("range around the step", 60, ShiftRange {50, 70}, MatchReason::Matched, 60);
        row("range without the step", 60, ShiftRange {100, 200}, MatchReason::NoOverlap, -1);
    }
    void matchesByTable()
    {
        QFETCH(int, step);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, reason);
        QFETCH(int, shift);
        const QImage page = generatedPage(PageKind::Text, 320, 2000, 5);
        const QImage reference = page.copy(0, 0, 320, 600);
        const int start = 600 - kTableHeight;
        QImage frame = page.copy(0, start + (step == kFlat ? 0 : step), 320, kTableHeight);
        if (step == kFlat)
            frame.fill(qRgb(250, 250, 250));
        const FrameMatch match = matchFrame(reference, frame, ShiftRange {first, last});
        QCOMPARE(int(match.reason), reason);
        if (shift >= 0)
            QCOMPARE(match.shift, shift);
        if (match.reason == MatchReason::Matched)
            QVERIFY(match.score >= 0.8);
    }

    // Fixed bands, a moving area and frames grabbed half painted, scrolled by wheel notches: the
    // result is the page with the bands once, every append exact.
    void stitchesRealPages_data()
    {
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("footer");
        QTest::addColumn<bool>("plainBars");
        QTest::addColumn<int>("moving");
        QTest::addColumn<int>("halfPainted");
        // Rows of the half-painted frame from this one on still show the last view (-1: blank).
        QTest::addColumn<int>("staleFrom");
        for (int height : {240, 651}) {
            for (int rows : {19, 24, 37, 60}) {
                QTest::addRow("H %d header %d", height, rows) << height << rows << 0 << false << 0 << -1 << -1;
                QTest::addRow("H %d footer %d", height, rows) << height << 0 << rows << false << 0 << -1 << -1;
                QTest::addRow("H %d header and footer %d", height, rows) << height << rows << rows << false << 0 << -1 << -1;
            }
            QTest::addRow("H %d plain header", height) << height << 40 << 0 << true << 0 << -1 << -1;
            QTest::addRow("H %d plain footer", height) << height << 0 << 24 << true << 0 << -1 << -1;
            QTest::addRow("H %d plain header and footer", height) << height << 40 << 24 << true << 0 << -1 << -1;
            QTest::addRow("H %d moving area", height) << height << 0 << 0 << false << 1 << -1 << -1;
            QTest::addRow("H %d moving area and footer", height) << height << 0 << 24 << false << 1 << -1 << -1;
            // Spinners down the page, left and right by turns: one every 120 rows.
            QTest::addRow("H %d moving areas", height) << height << 0 << 0 << false << 4 << -1 << -1;
            QTest::addRow("H %d moving areas and header", height) << height << 37 << 0 << false << 4 << -1 << -1;
            QTest::addRow("H %d second frame half painted", height) << height << 0 << 0 << false << 0 << 2 << -1;
            QTest::addRow("H %d half painted between bands", height) << height << 30 << 20 << false << 0 << 3 << -1;
            // A program that repaints in 32-row bands from the top, grabbed between two bands.
            for (int painted = 64; painted < height - 32; painted += height > 300 ? 160 : 64)
                QTest::addRow("H %d last view below %d rows", height, painted) << height << 0 << 0 << false << 0 << 2 << painted;
            QTest::addRow("H %d last view below %d rows, footer", height, height - 60) << height << 0 << 24 << true << 0 << 2 << height - 60;
        }
    }
    void stitchesRealPages()
    {
        QFETCH(int, frameHeight);
        QFETCH(int, header);
        QFETCH(int, footer);
        QFETCH(bool, plainBars);
        QFETCH(int, moving);
        QFETCH(int, halfPainted);
        QFETCH(int, staleFrom);
        const QList<int> steps {40, 40, 40, 37, 40, 43, 40, 0, 40, 40};
        int pageRows = frameHeight;
        for (int step : steps)
            pageRows += step;
        const Scene scene(frameHeight, header, footer, moving, pageRows, plainBars);
        LongStitchState state;
        int tick = 0;
        state.begin(scene.frame(0, tick++), Qt::Vertical);
        int offset = 0;
        int stitched = 0;
        for (int i = 0; i < steps.size(); ++i) {
            offset += steps[i];
            // A half-painted frame lacks its new rows: the next frame shows them.
            const int painted = i == halfPainted && staleFrom < 0 ? frameHeight - footer - steps[i] / 2 : -1;
            QImage frame = scene.frame(offset, tick++, painted);
            if (i == halfPainted && staleFrom >= 0)
                copyImageRows(frame, staleFrom, scene.frame(offset - steps[i], tick - 1), staleFrom, frameHeight - staleFrom);
            StitchResult result = state.appendFrame(frame);
            // A footer counts once a second grab shows it: the capture grabs the same view again.
            if (footer > 0 && result.status == StitchStatus::NoOverlap)
                result = state.appendFrame(frame);
            const int expected = steps[i] == 0 ? StitchStatus::Unchanged : StitchStatus::Appended;
            // The half-painted frame may be refused (or taken for the last view, most of which it
            // still shows); what is appended is exact.
            const bool refused = i == halfPainted && result.status != StitchStatus::Appended && result.appended == 0;
            QVERIFY2(refused || (result.status == expected && (steps[i] == 0 || result.appended == offset - stitched)),
                     qPrintable(QStringLiteral("frame %1 at %2: status %3 (%4), appended %5")
                                    .arg(i).arg(offset).arg(result.status).arg(result.message).arg(result.appended)));
            stitched += result.appended;
        }
        QList<QRect> areas = scene.areas();
        for (QRect& area : areas)
            area.translate(0, header);
        QVERIFY(equalsPage(state.resultImage(), scene.expected(offset), areas, tick));
    }

    // A program that repaints from the top, grabbed before it painted its last rows: below the
    // rows it painted the frame still shows the last view. A starved program may be grabbed so
    // twice, further on the second time. The capture then grabs the finished view, or the next
    // notch at once: each append is exact, refused, or repaired by a later frame.
    void framesGrabbedBeforeTheirLastRows_data()
    {
        QTest::addColumn<bool>("finishedViewGrabbed");
        QTest::newRow("finished view grabbed") << true;
        QTest::newRow("next notch grabbed at once") << false;
    }
    void framesGrabbedBeforeTheirLastRows()
    {
        QFETCH(bool, finishedViewGrabbed);
        const int width = 400;
        const int height = 420;
        const int step = 40;
        const QImage page = generatedPage(PageKind::Blocks, width, 3200, 11);
        int refused = 0;
        int exact = 0;
        int repaired = 0;
        QStringList wrong;
        for (int offset = 0; offset + height + 2 * step <= page.height(); offset += step) {
            const QImage lastView = page.copy(0, offset, width, height);
            const QImage finished = page.copy(0, offset + step, width, height);
            for (int painted = 32; painted < height; painted += 32) {
                LongStitchState state;
                state.begin(lastView, Qt::Vertical);
                auto unfinished = [&](int rows) {
                    QImage frame = finished.copy();
                    copyImageRows(frame, rows, lastView, rows, height - rows);
                    return frame;
                };
                StitchResult first = state.appendFrame(unfinished(painted));
                if (first.status != StitchStatus::Appended && painted + 96 < height)
                    first = state.appendFrame(unfinished(painted + 96));
                const bool firstExact = state.resultImage() == page.copy(0, offset, width, state.length);
                if (finishedViewGrabbed)
                    state.appendFrame(finished);
                state.appendFrame(page.copy(0, offset + 2 * step, width, height));
                // Flat stretches of the page can't be matched: a result that stops short is the page's first rows.
                if (state.resultImage() != page.copy(0, offset, width, state.length))
                    wrong << QStringLiteral("from %1 painted %2: appended %3").arg(offset).arg(painted).arg(first.appended);
                else if (first.status != StitchStatus::Appended)
                    ++refused;
                else if (firstExact)
                    ++exact;
                else
                    ++repaired;
            }
        }
        qInfo("%d refused, %d exact, %d repaired by a later frame", refused, exact, repaired);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 results wrong:\n").arg(wrong.size()) + wrong.mid(0, 20).join(QLatin1Char('\n'))));
    }

    // Bands that leave too few scrolling rows are told, never stitched; a page holding still
    // around a changing area is unchanged.
    void refusesWhatCannotBeMatched_data()
    {
        QTest::addColumn<int>("header");
        QTest::addColumn<int>("footer");
        QTest::addColumn<int>("moving");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("status");
        QTest::newRow("bars leave 20 rows") << 110 << 110 << 0 << 10 << int(StitchStatus::FixedBar);
        QTest::newRow("header leaves 30 rows") << 210 << 0 << 0 << 8 << int(StitchStatus::FixedBar);
        QTest::newRow("area changes, page still") << 0 << 0 << 1 << 0 << int(StitchStatus::Unchanged);
        QTest::newRow("area changes between bars") << 40 << 40 << 1 << 0 << int(StitchStatus::Unchanged);
        QTest::newRow("areas change, page still") << 0 << 0 << 2 << 0 << int(StitchStatus::Unchanged);
    }
    void refusesWhatCannotBeMatched()
    {
        QFETCH(int, header);
        QFETCH(int, footer);
        QFETCH(int, moving);
        QFETCH(int, step);
        QFETCH(int, status);
        const Scene scene(240, header, footer, moving, 2000);
        LongStitchState state;
        state.begin(scene.frame(100, 0), Qt::Vertical);
        for (int tick = 1; tick <= 3; ++tick) {
            const StitchResult result = state.appendFrame(scene.frame(100 + tick * step, tick));
            QCOMPARE(state.length, 240);
            // A footer is trusted from the second grab that shows it; until then the frame is held
            // back unnamed.
            if (footer > 0 && result.status != status && (tick == 1 || result.status == StitchStatus::Unchanged))
                continue;
            QCOMPARE(result.status, status);
            if (status == StitchStatus::FixedBar)
                QCOMPARE(result.message, QStringLiteral("选区内有固定不动的栏，无法识别滚动位置，请调整选区避开它"));
        }
    }

    // The 651-row region over text lines, as the wheel scrolls it: 40-row notches one at a time.
    void textLinesNotchByNotch()
    {
        const int width = 701;
        const int height = 651;
        const QImage page = generatedPage(PageKind::Text, width, height + 15 * 40, 3);
        LongStitchState state;
        state.begin(page.copy(0, 0, width, height), Qt::Vertical);
        for (int notch = 1; notch <= 15; ++notch) {
            const StitchResult result = state.appendFrame(page.copy(0, notch * 40, width, height));
            QVERIFY2(result.status == StitchStatus::Appended && result.appended == 40,
                     qPrintable(QStringLiteral("notch %1: status %2, appended %3").arg(notch).arg(result.status).arg(result.appended)));
        }
        QCOMPARE(state.resultImage(), page);
    }

    // Every step from 1 to past the largest shift, at a few region heights, from several places.
    void everyStepIsExactOrRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<int>("width");
        // Share of the steps up to the largest shift that may be refused.
        QTest::addColumn<double>("mostRefused");
        for (PageKind kind : {PageKind::Text, PageKind::Blocks, PageKind::RepeatedRuns, PageKind::Doubled}) {
            for (int height : {240, 651})
                QTest::addRow("%s %d", kindName(kind), height) << int(kind) << height << (height == 651 ? 400 : 320) << 0.1;
        }
        // The region of a terminal over a log: 650 x 420.
        for (PageKind kind : kLogKinds) {
            // Where equal lines fill the overlap, or the first and last rows of two views are an
            // equal rule of a table, more than one step fits.
            const double mostRefused = kind == PageKind::IdenticalRuns ? 0.4 : kind == PageKind::Table ? 0.2 : 0.1;
            for (int height : {240, 420})
                QTest::addRow("%s %d", kindName(kind), height) << int(kind) << height << (height == 420 ? 650 : 320) << mostRefused;
        }
    }
    void everyStepIsExactOrRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, frameHeight);
        QFETCH(int, width);
        QFETCH(double, mostRefused);
        const int largest = searchRange(frameHeight).last;
        Tally tally;
        Tally pastLargest;
        QRandomGenerator random(quint32(frameHeight * 10 + kind));
        QImage page;
        for (int step = 1; step <= frameHeight + 40; ++step) {
            // A new page every 16 steps; the place on it varies from step to step.
            if (step % 16 == 1)
                page = generatedPage(PageKind(kind), width, 5 * frameHeight, quint32(step / 16 + 100 * kind + 1));
            const int start = int(random.bounded(page.height() - 2 * frameHeight - 40));
            checkStep(page, frameHeight, start, step, QString::fromLatin1(kindName(PageKind(kind))),
                      step <= largest ? tally : pastLargest);
        }
        // Steps of 1 and 2 rows are taken for jitter; flat stretches of the block pages can't be matched.
        reportTally(tally, mostRefused);
        if (QTest::currentTestFailed())
            return;
        // Past the largest shift the overlap is too small to trust: every such step is refused.
        reportTally(pastLargest, 1.0);
        QCOMPARE(pastLargest.exact, 0);
    }

    // A flick of the wheel past the overlap on a log: the lines of the two views differ in their
    // numbers only, and no line may be joined to the wrong one (80 lines lost, unnoticed).
    void logJumpsPastTheOverlapAreRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("jump");
        for (PageKind kind : kLogKinds) {
            for (int lines : {33, 40, 80, 150})
                QTest::addRow("%s, %d lines", kindName(kind), lines) << int(kind) << lines * logpage::kCellHeight;
        }
    }
    void logJumpsPastTheOverlapAreRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, jump);
        const QImage page = generatedPage(PageKind(kind), 650, 3000, 1);
        for (int start : {0, 7, 260, 1001}) {
            LongStitchState state;
            state.begin(page.copy(0, start, 650, 420), Qt::Vertical);
            const StitchResult result = state.appendFrame(page.copy(0, start + jump, 650, 420));
            QVERIFY2(result.status != StitchStatus::Appended && result.status != StitchStatus::Unchanged,
                     qPrintable(QStringLiteral("from %1: status %2, appended %3").arg(start).arg(result.status).arg(result.appended)));
        }
    }

    // A page that scrolls smoothly, grabbed while it moves: steps of a few to a hundred rows, and
    // now and then a grab before the program painted its last rows (below the rows it painted it
    // still shows the grab before). Every frame is offered as moving, the last view at rest: the
    // stitch is the page at every step, however far it got.
    void framesGrabbedWhileMovingAreExactOrRefused_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("frameHeight");
        QTest::addColumn<int>("width");
        for (PageKind kind : {PageKind::Text, PageKind::Blocks, PageKind::RepeatedRuns, PageKind::Doubled})
            QTest::addRow("%s", kindName(kind)) << int(kind) << 350 << 500;
        for (PageKind kind : kLogKinds)
            QTest::addRow("%s", kindName(kind)) << int(kind) << 400 << 560;
    }
    void framesGrabbedWhileMovingAreExactOrRefused()
    {
        QFETCH(int, kind);
        QFETCH(int, frameHeight);
        QFETCH(int, width);
        QRandomGenerator random(quint32(kind * 31 + frameHeight));
        int stitchedRows = 0;
        int scrolledRows = 0;
        QStringList wrong;
        for (int run = 0; run < 12; ++run) {
            const QImage page = generatedPage(PageKind(kind), width, 6 * frameHeight, quint32(run + 50 * kind + 3));
            LongStitchState state;
            int offset = int(random.bounded(frameHeight));
            QImage shown = page.copy(0, offset, width, frameHeight);
            state.begin(shown, Qt::Vertical);
            const int start = offset;
            auto check = [&](QString const& when) {
                const QImage result = state.resultImage();
                if (result != page.copy(0, start, width, result.height()))
                    wrong << QStringLiteral("run %1 %2: %3 rows").arg(run).arg(when).arg(result.height());
            };
            while (offset + 100 + frameHeight < page.height() && wrong.isEmpty()) {
                offset += 5 + int(random.bounded(96));
                QImage frame = page.copy(0, offset, width, frameHeight);
                // A top-down painter grabbed between two bands: the rows below still show the last grab.
                if (random.bounded(3) == 0) {
                    const int painted = 32 * (1 + int(random.bounded(frameHeight / 32)));
                    copyImageRows(frame, painted, shown, painted, frameHeight - painted);
                }
                state.appendFrame(frame, FrameMotion::Moving);
                shown = frame;
                check(QStringLiteral("at %1").arg(offset - start));
            }
            const QImage rest = page.copy(0, offset, width, frameHeight);
            state.appendFrame(rest, FrameMotion::Moving);
            state.appendFrame(rest, FrameMotion::AtRest);
            state.keepConfirmedRows();
            check(QStringLiteral("at rest"));
            stitchedRows += state.length - frameHeight;
            scrolledRows += offset - start;
        }
        qInfo("%d of %d rows stitched", stitchedRows, scrolledRows);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char('\n'))));
    }

    // Sampled: region heights from 240 to 2160, steps up to the largest shift, pages of every kind.
    void sampledHeightsAreExactOrRefused()
    {
        QRandomGenerator random(2024);
        Tally tally;
        for (int pageIndex = 0; pageIndex < 96; ++pageIndex) {
            const auto kind = PageKind(pageIndex % 4);
            const int frameHeight = 240 + int(random.bounded(2160 - 240 + 1));
            const int width = 200 + int(random.bounded(400));
            const int largest = searchRange(frameHeight).last;
            const QImage page = generatedPage(kind, width, 2 * frameHeight + largest, quint32(pageIndex + 7));
            for (int sample = 0; sample < 8; ++sample) {
                const int step = 1 + int(random.bounded(largest));
                const int start = int(random.bounded(page.height() - frameHeight - step + 1));
                checkStep(page, frameHeight, start, step, QString::fromLatin1(kindName(kind)), tally);
            }
        }
        reportTally(tally, 0.1);
    }
};

QTEST_MAIN(LongStitchMatcherTest)
#include "tst_long_stitch_matcher.moc"
