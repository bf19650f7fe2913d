#pragma once

#include "scroll/frame_matcher.h"
#include "scroll/frame_placement.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

// Frames of one fixed screen region, grabbed while the content under it scrolls, matched against
// each other and stitched into one long picture. Horizontal stitches are transposed on the way in
// and out, so every rule below works on rows.

namespace StitchStatus {
enum Value : int {
    Appended = 0,
    Unchanged = 1,
    NoOverlap = 2,
    SizeLimit = 3,
    Failed = 4,
    // Rows that stay put at the top or bottom of the region leave too little scrolling content to match.
    FixedBar = 5,
    // The content repeats itself (equal lines, equal cells): more than one step fits.
    Repeated = 6,
};
}

struct StitchResult {
    int status = StitchStatus::Failed;
    int appended = 0;
    int overlap = 0;
    double score = 0.0;
    QString message;
};

struct StitchPreview {
    QImage thumbnail;
    QRectF highlight;
};

// True when appending `rows` more rows to `length` rows of `bytesPerLine` bytes stays within the limit.
bool fitsSizeLimit(qint64 bytesPerLine, qint64 length, qint64 rows, qint64 maxBytes);

QImage transposeImage(QImage const& image);
void copyImageRows(QImage& destination, int destinationRow, QImage const& source, int sourceRow, int count);
bool imageRowsEqual(QImage const& a, int aRow, QImage const& b, int bRow, int count);
QByteArray frameSignature(QImage const& image);

// The canvas's own block of memory (see LongStitchState::ensureCanvasRows).
struct CanvasBlock {
    uchar* data = nullptr;
    size_t bytes = 0;
    bool owned = true;
};

// Working memory of an append, kept so that each tick reuses it instead of faulting in fresh pages.
// A copy starts empty: it never shares the original's blocks.
struct StitchWorkspace {
    StitchWorkspace() = default;
    StitchWorkspace(StitchWorkspace const&) { }
    StitchWorkspace& operator=(StitchWorkspace const&)
    {
        *this = StitchWorkspace();
        return *this;
    }
    StitchWorkspace(StitchWorkspace&&) = default;
    StitchWorkspace& operator=(StitchWorkspace&&) = default;

    // The block under the canvas made here, valid while the canvas (the image of that serial
    // number) keeps it alive.
    CanvasBlock* canvasBlock = nullptr;
    qint64 canvasSerial = -1;
    QImage transposedFrame;
    // The matcher's reference holds the last rows of the stitch of this length and canvas.
    int referenceLength = -1;
    qint64 referenceCanvas = 0;
    FrameMatcher matcher;
};

struct LongStitchState {
    QImage canvas;
    int length = 0;
    int frameLength = 0;
    QList<int> segments;
    Qt::Orientation orientation = Qt::Vertical;
    qint64 maxBytes = 943'718'400;

    void clear();
    void begin(QImage const& frame, Qt::Orientation orientation);
    // A moving frame is stitched only where it lines up row for row with the stitch; the rows it
    // adds stay unconfirmed until a later frame shows them again or a frame at rest is stitched.
    StitchResult appendFrame(QImage const& frame, FrameMotion motion = FrameMotion::AtRest);
    // Drops the rows no second frame has confirmed (a moving frame may have been grabbed before
    // the program painted its last rows), with the segments that hold them.
    void keepConfirmedRows();
    bool hasUnconfirmedRows() const { return unconfirmedRow < length; }
    QImage resultImage() const;
    StitchPreview previewThumbnail(QSize const& target) const;
    // False, with the canvas untouched, when the larger picture cannot be allocated.
    bool ensureCanvasRows(int rows);

private:
    // The result of a placement: the append it accepts, or why there is none.
    StitchResult resultOf(QImage const& frame, Placement const& placement, FrameMotion motion);
    // Appends the frame's last `shift` rows and lets its rows below `keptTop` replace the rows they
    // overlap, all but its last `untrustedBottom` rows. `unconfirmedAgree`: the frame showed the
    // unconfirmed rows as they were.
    StitchResult append(QImage const& frame, int shift, int keptTop, double score, FrameMotion motion,
                        bool unconfirmedAgree, int untrustedBottom);
    // Lets a frame of the view stitched last replace the rows the last append wrote, where only
    // those differ; false, with the canvas untouched, otherwise.
    bool repairLastAppend(QImage const& frame);

    StitchWorkspace workspace;
    // The bottom band of the frame offered last (see StitchRows).
    int lastBottomBand = 0;
    // The first canvas row the last append wrote (`length` when no append was made since begin).
    int lastWrittenRow = 0;
    // The first canvas row that no second frame has shown and no frame at rest wrote (`length`
    // when every row is confirmed).
    int unconfirmedRow = 0;
    // The frame offered last (stitch orientation).
    QImage lastGrab;
};
