#pragma once

#include "scroll/edge_samples.h"
#include "scroll/page_checks.h"

#include <QImage>
#include <QList>
#include <QSize>

#include <vector>

// Where a frame of the scrolled region lines up with the end of the stitch: plain arithmetic on
// two pictures in stitch orientation (rows run along the scrolling direction). A shift s means
// that the frame's row 0 shows what reference row s shows, so the frame's last s rows are new.

struct OverlapCandidate {
    int shift = 0;
    double score = 0.0;
};

// The rules of a match, as plain arithmetic.
int minimumOverlapRows(int frameHeight);
qint64 minimumSampleCount(qint64 framePixels);
StitchSteps stitchSteps(QSize const& frameSize);
bool isMatchAccepted(double best, double second, qint64 bestSamples, qint64 minimumSamples);

enum class MatchReason {
    Matched, // `shift` rows are new
    Jitter, // the content moved by a row or two at most: nothing new
    Uniform, // too few edges at every shift to compare anything
    NoOverlap, // no shift scored well enough, or the best one can't be told from another
    PastLargestShift, // a step beyond the largest verifiable shift scores as well as the best
    FixedBar, // fixed bands leave too few scrolling rows to verify any shift
    Repeated, // the content repeats: more than one shift puts equal rows over each other
    NotExact, // no shift puts equal rows over each other (only from FrameMatcher::matchExactly)
};

struct FrameMatch {
    MatchReason reason = MatchReason::Uniform;
    int shift = 0;
    double score = -1.0;
};

// Every shift that leaves the minimum overlap: 1 to H − m.
ShiftRange searchRange(int frameHeight);

// Matches frames against a reference held between calls, reusing its samples and working memory:
// an append moves the reference by the rows it added, and only those need new samples.
class FrameMatcher {
public:
    // The reference is the last `rows` rows of `stitched` (RGB32); the row above them is only an
    // edge neighbour. Frames must then have `rows` rows and the reference's width.
    void setReference(QImage const& stitched, int rows);
    // `stitched` grew by `shift` rows at its end since the reference was set, and its rows from
    // `firstChangedRow` of the new reference on differ from what the reference held.
    void advanceReference(QImage const& stitched, int shift, int firstChangedRow);
    // The shift found by scores that forgive small differences. `stitched` is the picture the
    // reference was set from and advanced with.
    FrameMatch match(QImage const& stitched, QImage const& frame, ShiftRange range, FixedBands bands);
    // A scroll moves rows without changing them: the shift at which every row between the frame's
    // bands equals the reference row it lands on, when exactly one does. The bands are the rows at
    // the frame's top and bottom that equal the reference's at their place. Jitter when the bands
    // meet (nothing moved) or for a step of one or two rows; Repeated when several shifts within
    // the range fit, PastLargestShift when one past it does; NotExact when none does, which leaves
    // the frame to match().
    struct ExactMatch {
        MatchReason reason = MatchReason::NotExact;
        int shift = 0;
        FixedBands bands;
        // The bottom band's first rows repeat the rows `shift` above them: it may be the last
        // view, not yet repainted, as well as a footer.
        bool bottomMayBeUnpainted = false;
        // Rows at the bottom that equal the last view's at their place, whether they also fit the
        // shift or not: a program that has not repainted them yet shows the same.
        int unmovedBottom = 0;
    };
    // `stitched` is the picture the reference was set from. Only the reference's first
    // `confirmedRows` rows must be equal: the rows below them may still show an unfinished
    // picture, and the frame replaces them.
    ExactMatch matchExactly(QImage const& stitched, QImage const& frame, ShiftRange range, int confirmedRows);

private:
    // The steps of match(), in order.
    struct Search;
    QList<OverlapCandidate> coarseCandidates(ShiftRange range, FixedBands bands);
    void evaluateCandidates(Search& search, QList<OverlapCandidate> const& candidates) const;
    void scoreNeighbourhood(Search& search) const;
    void breakTies(Search& search) const;
    void checkFarSecond(Search& search) const;
    void checkPastLargestShift(Search& search) const;
    FrameMatch verdict(Search& search, bool anyCandidate) const;
    // The steps of matchExactly().
    void hashReferenceRows(QImage const& stitched, int firstRow);
    void hashFrameRows(QImage const& frame);
    // Frame rows from `from` to `to` that show something.
    int contentRows(int from, int to) const;
    // The frame's rows at the top and bottom that equal the reference's at their place (or, at
    // the top, the stitch's first rows, where a header was kept).
    FixedBands unmovedBands(QImage const& stitched, QImage const& frame) const;
    // Whether the frame's rows from `from` to `to` equal the reference's `shift` rows further on.
    bool rowsEqualAt(QImage const& stitched, QImage const& frame, int shift, int from, int to) const;
    // Whether the first rows of a bottom band repeat the frame's rows `shift` above them.
    bool bottomRepeatsAbove(int bottomBand, int shift) const;

    // A hash of each reference row and frame row, for finding equal rows; which frame rows show
    // something (are not all one colour).
    std::vector<quint64> referenceHashes;
    std::vector<quint64> frameHashes;
    std::vector<int> frameContentBefore;
    int referenceRows = 0;
    StitchSteps steps;
    // Whether the sample grids below hold the reference (they are filled when match() first
    // needs them, then kept up to date).
    bool samplesCurrent = false;
    SampleGrid coarseReference;
    SampleGrid fineReference;
    SampleGrid coarseFrame;
    SampleGrid fineFrame;
    // The coarse reference for scoring every shift at once, and those scores.
    ColumnPlanes coarseColumns;
    std::vector<double> coarseScores;
    // The frame's pixels of every row at the fine pass's columns, for telling close shifts apart.
    std::vector<QRgb> frameRows;
};

// The match of `frame` (RGB32) against the last frame-height rows of `reference` (RGB32, as wide).
FrameMatch matchFrame(QImage const& reference, QImage const& frame, ShiftRange range);
