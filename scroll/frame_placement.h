#pragma once

#include "scroll/frame_matcher.h"

#include <QImage>

// Where a frame goes against the stitch so far: the exact path, the forgiving path and the vetoes
// that overrule either, in one place. Pictures in stitch orientation (RGB32).

// Whether a frame was grabbed while the content stood still (two grabs in a row agree) or while it
// still moved (a smooth scroll never stands still while the wheel turns).
enum class FrameMotion { AtRest, Moving };

// What a placement needs of the stitch besides its picture.
struct StitchRows {
    // Rows stitched.
    int length = 0;
    // The first row that no second frame has shown and no frame at rest wrote (`length` when
    // every row is confirmed).
    int unconfirmedRow = 0;
    // The first row the last append wrote (`length` when none was made since the start).
    int lastWrittenRow = 0;
    // The bottom band of the frame offered last: a footer is trusted once two grabs in a row show
    // it. It is the band of the path that judged that frame: rows equal at their place for the
    // exact path, rows alike for the forgiving one.
    int lastBottomBand = 0;
};

struct Placement {
    // The verdict, and for a match the rows the frame adds.
    FrameMatch match;
    // The frame's rows above this stay out of the stitch (a header kept once).
    int keptTop = 0;
    // The frame showed the unconfirmed rows as they were.
    bool unconfirmedAgree = false;
    // The frame's last rows that may not be painted yet: kept out of the stitch.
    int untrustedBottom = 0;
    // The bottom band to remember for the next frame.
    int bottomBand = 0;
};

// Places `frame` against `stitched` (the stitch's rows alone), whose last frame-height rows
// `matcher` holds as its reference. `unmovedSinceLastGrab`: rows at the bottom that equal the
// frame offered before at their place.
Placement placeFrame(FrameMatcher& matcher, QImage const& stitched, QImage const& frame, FrameMotion motion,
                     StitchRows const& stitch, int unmovedSinceLastGrab);
