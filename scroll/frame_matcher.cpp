#include "scroll/frame_matcher.h"

#include <algorithm>

namespace {

constexpr int kFineTolerance = 4;
constexpr int kFineEvaluations = 5;
constexpr int kSeparateShiftRows = 7;
// Fine scores this close count as a tie that the fine pass's sampled rows can't break.
constexpr double kTiedScore = 0.01;
// Coarse scores this close count as one run of shifts that the coarse grid can't tell apart.
constexpr double kTiedCoarseScore = 0.05;
// Fine scores this close, a few rows apart, are told apart on every row.
constexpr double kCloseScore = 0.1;
// Share of the overlap's rows with content that must look alike for a match to be taken.
constexpr double kLeastAlikeRows = 0.75;
// A weak match (a score below 0.8) stands only where nearly every such row looks alike.
constexpr double kLeastAlikeRowsOfWeakMatch = 0.95;

}

int minimumOverlapRows(int frameHeight)
{
    return frameHeight >= 136 ? std::min(frameHeight, 775) / 8 : 16;
}

qint64 minimumSampleCount(qint64 framePixels)
{
    if (framePixels < 2440)
        return 60;
    if (framePixels > 12039)
        return 300;
    return framePixels / 40;
}

StitchSteps stitchSteps(QSize const& frameSize)
{
    return {std::max(2, frameSize.height() / 40), std::max(2, frameSize.width() / 40),
            std::max(1, frameSize.height() / 200), std::max(1, frameSize.width() / 200)};
}

bool isMatchAccepted(double best, double second, qint64 bestSamples, qint64 minimumSamples)
{
    return best >= 0.55 && bestSamples >= minimumSamples && (best >= 0.8 || best - second >= 0.1 || second < 0);
}

ShiftRange searchRange(int frameHeight)
{
    return {1, frameHeight - minimumOverlapRows(frameHeight)};
}

void FrameMatcher::setReference(QImage const& stitched, int rows)
{
    referenceRows = rows;
    steps = stitchSteps(QSize(stitched.width(), rows));
    hashReferenceRows(stitched, 0);
    // Most frames match by equal rows: the samples are taken when a frame first needs scores.
    samplesCurrent = false;
}

void FrameMatcher::advanceReference(QImage const& stitched, int shift, int firstChangedRow)
{
    const size_t moved = size_t(std::clamp(shift, 0, referenceRows));
    std::move(referenceHashes.begin() + qsizetype(moved), referenceHashes.end(), referenceHashes.begin());
    hashReferenceRows(stitched, std::min(referenceRows - shift, firstChangedRow));
    if (!samplesCurrent)
        return;
    // The reference moved up by the shift: only the rows from the first changed one (the new rows
    // at least) and the row above it (whose lower neighbour changed) need edges.
    dropGridRows(coarseReference, shift);
    dropGridRows(fineReference, shift);
    const int firstRow = std::max(0, std::min(referenceRows - shift, firstChangedRow) - 1);
    fillGrids(stitched, stitched.height() - referenceRows, referenceRows, steps, 1, 1, coarseReference, fineReference,
              firstRow);
}

// The state of one search of FrameMatcher::match, handed from step to step: the fine scores
// asked for so far, the best and second-best shifts, and what the checks found.
struct FrameMatcher::Search {
    Search(FrameMatcher const& matcher, ShiftRange range, FixedBands bands, int height, qint64 minimumSamples)
        : matcher(matcher), range(range), bands(bands), height(height), minimumSamples(minimumSamples),
          fineScores(size_t(height + 1))
    {
    }

    // The fine score of a shift, computed once: the runs, the winner's neighbourhood and the
    // checks after them ask for many of the same shifts.
    double fineScore(int shift, qint64* samples = nullptr)
    {
        FineScore& known = fineScores[size_t(shift)];
        if (known.score < -1.0)
            known.score = gridScore(matcher.fineReference, matcher.fineFrame, shift, kFineTolerance, bands, &known.samples);
        if (samples)
            *samples = known.samples;
        return known.score;
    }
    double onEveryRow(int shift) const
    {
        return everyRowScore(matcher.fineReference, matcher.frameRows, shift, kFineTolerance, bands);
    }
    // The winner's score on every row, computed when a check first needs it.
    double bestOnEveryRow()
    {
        if (bestEveryRow < 0)
            bestEveryRow = onEveryRow(bestShift);
        return bestEveryRow;
    }
    void takeBest(int shift, double score, qint64 samples)
    {
        bestShift = shift;
        best = score;
        bestSamples = samples;
    }
    bool accepted() const { return isMatchAccepted(best, second, bestSamples, minimumSamples); }

    struct FineScore {
        double score = -2.0;
        qint64 samples = 0;
    };
    struct Scored {
        int shift;
        double score;
        qint64 samples;
    };

    FrameMatcher const& matcher;
    ShiftRange range;
    FixedBands bands;
    int height = 0;
    qint64 minimumSamples = 0;
    std::vector<FineScore> fineScores;
    double best = -1.0;
    double second = -1.0;
    int bestShift = 0;
    int secondShift = 0;
    qint64 bestSamples = 0;
    // The winner's neighbours, scored like it, and those of them that tie with it.
    QList<Scored> neighbourhood;
    QList<int> tied;
    double bestEveryRow = -1.0;
    // Why the winner is refused however well it scores: its step can't be told from another's
    // (NoOverlap), or a step past the largest shift fits as well (PastLargestShift, which prevails).
    MatchReason refusal = MatchReason::Matched;
};

QList<OverlapCandidate> FrameMatcher::coarseCandidates(ShiftRange range, FixedBands bands)
{
    QList<OverlapCandidate> candidates;
    transposeGrid(coarseReference, coarseColumns);
    scoreEveryShift(coarseColumns, coarseFrame, range, kCoarseTolerance, bands, coarseScores);
    for (int shift = std::max(1, range.first); shift <= range.last; ++shift) {
        if (coarseScores[size_t(shift)] >= 0)
            candidates.append({shift, coarseScores[size_t(shift)]});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](OverlapCandidate const& a, OverlapCandidate const& b) { return a.score > b.score; });
    return candidates;
}

void FrameMatcher::evaluateCandidates(Search& search, QList<OverlapCandidate> const& candidates) const
{
    QList<int> evaluated;
    for (OverlapCandidate const& candidate : candidates) {
        const bool nearEvaluated = std::any_of(evaluated.cbegin(), evaluated.cend(), [&](int shift) {
            return std::abs(shift - candidate.shift) <= kSeparateShiftRows;
        });
        if (nearEvaluated)
            continue;
        evaluated.append(candidate.shift);
        // Where rows repeat in runs the coarse grid scores a run of shifts alike, and the first of
        // them need not be the true one: every shift nearby that ties it stands for the run.
        int runShift = candidate.shift;
        qint64 samples = 0;
        double score = search.fineScore(runShift, &samples);
        const int runEnd = std::min(search.range.last, candidate.shift + kSeparateShiftRows);
        for (int shift = std::max(1, candidate.shift - kSeparateShiftRows); shift <= runEnd; ++shift) {
            if (shift == candidate.shift || coarseScores[size_t(shift)] < candidate.score - kTiedCoarseScore)
                continue;
            qint64 runSamples = 0;
            const double runScore = search.fineScore(shift, &runSamples);
            if (runScore > score) {
                score = runScore;
                runShift = shift;
                samples = runSamples;
            }
        }
        if (score > search.best) {
            search.second = search.best;
            search.secondShift = search.bestShift;
            search.takeBest(runShift, score, samples);
        } else if (score > search.second) {
            search.second = score;
            search.secondShift = runShift;
        }
        if (evaluated.size() >= kFineEvaluations)
            break;
    }
}

void FrameMatcher::scoreNeighbourhood(Search& search) const
{
    // Neither pass can tell a shift from its close neighbours: on text the coarse grid often scores
    // a shift one row off the same as the true one, and the separation rule never evaluates those
    // neighbours; where rows repeat in runs (pixel fonts, bars, anything drawn at 2x) the fine
    // pass's every n-th row scores the neighbour perfect too. The winner's neighbourhood is scored
    // again and its best wins, until the winner stays put (a better neighbour near the edge has
    // neighbours of its own).
    search.neighbourhood = {{search.bestShift, search.best, search.bestSamples}};
    for (int centre = -1; centre != search.bestShift;) {
        centre = search.bestShift;
        const int first = std::max(std::max(1, search.range.first), centre - kSeparateShiftRows);
        const int last = std::min(search.range.last, centre + kSeparateShiftRows);
        for (int shift = first; shift <= last; ++shift) {
            if (std::any_of(search.neighbourhood.cbegin(), search.neighbourhood.cend(),
                            [&](Search::Scored const& entry) { return entry.shift == shift; }))
                continue;
            qint64 samples = 0;
            const double score = search.fineScore(shift, &samples);
            search.neighbourhood.append({shift, score, samples});
            if (score > search.best)
                search.takeBest(shift, score, samples);
        }
    }
    // A match refused anyway needs no finer look. The fine pass sees every n-th row only: within
    // a few rows of the winner a shift that scores nearly as well may still be the true one.
    if (!search.accepted())
        return;
    for (Search::Scored const& scored : std::as_const(search.neighbourhood)) {
        const bool close = std::abs(scored.shift - search.bestShift) <= 2 * steps.fineRow && scored.score >= search.best - kCloseScore;
        if (scored.score >= search.best - kTiedScore || close)
            search.tied.append(scored.shift);
    }
}

void FrameMatcher::breakTies(Search& search) const
{
    if (search.tied.size() <= 1)
        return;
    const int fineWinner = search.bestShift;
    int equalOnEveryRow = 0;
    for (int shift : std::as_const(search.tied)) {
        const double score = search.onEveryRow(shift);
        if (score > search.bestEveryRow) {
            search.bestEveryRow = score;
            search.bestShift = shift;
            equalOnEveryRow = 1;
        } else if (score == search.bestEveryRow) {
            ++equalOnEveryRow;
        }
    }
    // Content that looks the same one or more rows further on every row (the inside of a tall
    // block, vertical lines only) can't tell the step.
    if (equalOnEveryRow > 1)
        search.refusal = MatchReason::NoOverlap;
    if (search.bestShift != fineWinner) {
        // Its fine score is already in the neighbourhood, where every tied shift comes from.
        const auto scored = std::find_if(search.neighbourhood.cbegin(), search.neighbourhood.cend(),
                                         [&](Search::Scored const& entry) { return entry.shift == search.bestShift; });
        search.best = scored->score;
        search.bestSamples = scored->samples;
    }
}

void FrameMatcher::checkFarSecond(Search& search) const
{
    // A shift far from the winner that scores as well on the sampled rows (a tall block, a
    // repeated pattern) leaves the step unknown unless every row tells them apart.
    if (search.tied.isEmpty() || search.second < search.best - kTiedScore
        || std::abs(search.secondShift - search.bestShift) <= kSeparateShiftRows)
        return;
    const double winner = search.bestOnEveryRow();
    if (search.refusal == MatchReason::Matched && search.onEveryRow(search.secondShift) >= winner - kTiedScore)
        search.refusal = MatchReason::NoOverlap;
}

void FrameMatcher::checkPastLargestShift(Search& search) const
{
    // A scroll just past the largest shift matches the boundary shift almost as well. When a
    // shift beyond it (overlapping fewer rows than any accepted match) scores as well as the
    // winner, the true step can't be verified and nothing is appended.
    const int largestShift = search.range.last;
    if (search.tied.isEmpty() || search.bestShift + kSeparateShiftRows < largestShift)
        return;
    const int beyond = std::min(search.height - search.bands.top - search.bands.bottom - 4, largestShift + kSeparateShiftRows + 1);
    for (int shift = largestShift + 1; shift <= beyond && search.refusal != MatchReason::PastLargestShift; ++shift) {
        if (search.fineScore(shift) < search.best - kTiedScore)
            continue;
        const double winner = search.bestOnEveryRow();
        if (search.onEveryRow(shift) >= winner)
            search.refusal = MatchReason::PastLargestShift;
    }
}

FrameMatch FrameMatcher::verdict(Search& search, bool anyCandidate) const
{
    // Content that stays where it was (a small area changed, nothing scrolled) matches no shift
    // better than none: what any shift found is a repeat of the page, not a scroll.
    const double unmoved = search.best >= 0 ? search.fineScore(0) : -1.0;
    if (unmoved >= 0.8 && unmoved >= search.best - kTiedScore)
        return {MatchReason::Jitter, 0, unmoved};
    FrameMatch result {MatchReason::Matched, search.bestShift, search.best};
    // The scores count edge pixels, which a mostly flat overlap has few of: a shift is only taken
    // when the overlapping rows that hold anything also look alike on every row.
    const double leastAlikeRows = search.best >= 0.8 ? kLeastAlikeRows : kLeastAlikeRowsOfWeakMatch;
    if (search.bestShift <= 2 && search.best >= 0.4)
        result.reason = MatchReason::Jitter;
    else if (!anyCandidate)
        result.reason = MatchReason::Uniform;
    else if (search.refusal == MatchReason::PastLargestShift)
        result.reason = MatchReason::PastLargestShift;
    else if (search.refusal == MatchReason::NoOverlap || !search.accepted()
             || sharedAlikeRows(fineReference, frameRows, search.bestShift, search.bands) < leastAlikeRows)
        result.reason = MatchReason::NoOverlap;
    return result;
}

FrameMatch FrameMatcher::match(QImage const& stitched, QImage const& frame, ShiftRange range, FixedBands bands)
{
    const int height = frame.height();
    if (!samplesCurrent) {
        fillGrids(stitched, stitched.height() - referenceRows, referenceRows, steps, 1, 1, coarseReference, fineReference);
        samplesCurrent = true;
    }
    // Between fixed bands only the rows that scroll can overlap: the largest shift shrinks with them.
    if ((bands.top > 0 || bands.bottom > 0) && range.last >= std::max(3, range.first)) {
        range.last = std::min(range.last, height - bands.top - bands.bottom - minimumOverlapRows(height));
        if (range.last < std::max(3, range.first))
            return {MatchReason::FixedBar, 0, -1.0};
    }
    // Edges are computed only where a pass samples (every reference row; the frame rows and the
    // columns of either pass's grid) and packed per pass: the scores are those of full bands.
    fillGrids(frame, 0, height, steps, steps.coarseRow, steps.fineRow, coarseFrame, fineFrame, 0, &frameRows);
    Search search(*this, range, bands, height, minimumSampleCount(qint64(frame.width()) * height));
    const QList<OverlapCandidate> candidates = coarseCandidates(range, bands);
    evaluateCandidates(search, candidates);
    if (search.best >= 0) {
        scoreNeighbourhood(search);
        breakTies(search);
        checkFarSecond(search);
        checkPastLargestShift(search);
    }
    return verdict(search, !candidates.isEmpty());
}

FrameMatch matchFrame(QImage const& reference, QImage const& frame, ShiftRange range)
{
    if (reference.depth() != 32 || frame.depth() != 32 || reference.width() != frame.width()
        || reference.height() < frame.height() || frame.height() < 8)
        return {};
    FrameMatcher matcher;
    matcher.setReference(reference, frame.height());
    return matcher.match(reference, frame, range, {});
}
