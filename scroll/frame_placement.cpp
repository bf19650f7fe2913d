#include "scroll/frame_placement.h"

#include <algorithm>
#include <utility>

Placement placeFrame(FrameMatcher& matcher, QImage const& stitched, QImage const& frame, FrameMotion motion,
                     StitchRows const& stitch, int unmovedSinceLastGrab)
{
    const int height = frame.height();
    int bottomBand = stitch.lastBottomBand;
    const ShiftRange range = searchRange(height);
    // Most pages scroll by whole rows that stay equal: where one shift alone puts equal rows over
    // each other, that is the step, and where several do, none can be told.
    FrameMatcher::ExactMatch exact = matcher.matchExactly(stitched, frame, range, height);
    // Rows no second frame has shown may come from a grab the program had not finished painting:
    // where only they differ, the frame lines up with the rest and replaces them.
    const int confirmedRows = stitch.unconfirmedRow - (stitch.length - height);
    bool unconfirmedAgree = true;
    if (exact.reason == MatchReason::NotExact && confirmedRows < height) {
        const FrameMatcher::ExactMatch overConfirmed = matcher.matchExactly(stitched, frame, range, confirmedRows);
        if (overConfirmed.reason == MatchReason::Matched) {
            exact = overConfirmed;
            unconfirmedAgree = false;
        }
    }
    if (exact.reason != MatchReason::NotExact) {
        const bool bandSeenBefore = std::exchange(bottomBand, exact.bands.bottom) == exact.bands.bottom;
        FrameMatch match {exact.reason, exact.shift, 1.0};
        // A smooth scroll ends with steps of a row or two: where every row lines up with rows
        // stitched while the page moved, the page came to rest there, and no later frame would
        // bring those rows.
        if (match.reason == MatchReason::Jitter && match.shift > 0 && motion == FrameMotion::AtRest
            && stitch.unconfirmedRow < stitch.length)
            match.reason = MatchReason::Matched;
        if (match.reason == MatchReason::Matched && exact.bottomMayBeUnpainted && !bandSeenBefore)
            match.reason = MatchReason::NoOverlap;
        // While the content moves, rows that stay put at the bottom may be a footer, page that
        // looks alike, or the last view not yet repainted: only a frame at rest tells. Where they
        // also fit the shift, the rows above them are stitched.
        if (motion == FrameMotion::Moving && match.reason == MatchReason::Matched && exact.bands.bottom > 0)
            match.reason = MatchReason::NoOverlap;
        const int untrustedBottom = motion == FrameMotion::Moving ? std::max(exact.unmovedBottom, unmovedSinceLastGrab) : 0;
        return Placement {match, exact.bands.top, unconfirmedAgree, untrustedBottom, bottomBand};
    }
    // Scores forgive differences: a frame grabbed while the content moves is taken only where
    // its rows equal the stitch's.
    if (motion == FrameMotion::Moving)
        return Placement {FrameMatch {MatchReason::NoOverlap, 0, 0.0}, 0, false, 0, bottomBand};
    // A frame that shows the page where it was, apart from small areas that change by
    // themselves (spinners, counters), is unchanged; one that moved is never.
    if (showsPageAt(stitched, frame, {exact.bands.top, 0}, 0))
        return Placement {FrameMatch {MatchReason::Jitter, 0, 0.0}, 0, false, 0, bottomBand};
    const FixedBands alikeBands = findAlikeBands(stitched, frame);
    FixedBands bands = alikeBands;
    if (bands.top + bands.bottom >= height)
        return Placement {FrameMatch {MatchReason::NoOverlap, 0, 0.0}, 0, false, 0, bottomBand};
    // A footer holds still from grab to grab. The lower part of a frame grabbed while the program
    // still paints repeats the last view just as well, but only in that one grab: a bottom band
    // counts only when the frame offered before showed the same one.
    const bool bandSeenBefore = std::exchange(bottomBand, alikeBands.bottom) == alikeBands.bottom;
    if (!bandSeenBefore)
        bands.bottom = 0;
    FrameMatch match = matcher.match(stitched, frame, range, bands);
    // A frame grabbed while the program still paints from the top shows the last view below the
    // rows it painted: its new rows would be stale.
    if (match.reason == MatchReason::Matched
        && bottomBandIsUnpainted(stitched, frame, alikeBands, match.shift, bandSeenBefore))
        match.reason = MatchReason::NoOverlap;
    // Scores forgive small differences, which rows that differ only in a number or a time show
    // at every shift: a shift stands only where the frame shows the page there apart from small
    // changing areas. The rows the last append wrote may come from a frame grabbed half painted:
    // the overlap replaces them, so they are left out.
    const FixedBands compared {std::max(bands.top, exact.bands.top),
                               std::max(bands.bottom, stitch.length - stitch.lastWrittenRow)};
    if (match.reason == MatchReason::Matched && !differenceAt(stitched, frame, compared, match.shift).local)
        match.reason = MatchReason::NoOverlap;
    // The page held still was told above: a step of a row or two that is not one is no jitter.
    if (match.reason == MatchReason::Jitter)
        match.reason = MatchReason::NoOverlap;
    return Placement {match, bands.top, false, 0, bottomBand};

}
