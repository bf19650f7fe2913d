#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <vector>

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
};
}

struct StitchResult {
    int status = StitchStatus::Failed;
    int appended = 0;
    int overlap = 0;
    double score = 0.0;
    QString message;
};

// Per-pixel edge strength (0-255) of a run of image rows, row-major.
struct EdgeBand {
    int startRow = 0;
    int rows = 0;
    int width = 0;
    QByteArray edges;
};

struct OverlapCandidate {
    int shift = 0;
    double score = 0.0;
};

struct StitchPreview {
    QImage thumbnail;
    QRectF highlight;
};

// Sampling steps of the two search passes for a frame of this size (stitch orientation).
struct StitchSteps {
    int coarseRow = 2;
    int coarseColumn = 2;
    int fineRow = 1;
    int fineColumn = 1;
};

// The rules of a match, as plain arithmetic.
int minimumOverlapRows(int frameHeight);
qint64 minimumSampleCount(qint64 framePixels);
StitchSteps stitchSteps(QSize const& frameSize);
bool isMatchAccepted(double best, double second, qint64 bestSamples, qint64 minimumSamples);
// True when appending `rows` more rows to `length` rows of `bytesPerLine` bytes stays within the limit.
bool fitsSizeLimit(qint64 bytesPerLine, qint64 length, qint64 rows, qint64 maxBytes);

QImage transposeImage(QImage const& image);
void copyImageRows(QImage& destination, int destinationRow, QImage const& source, int sourceRow, int count);
bool imageRowsEqual(QImage const& a, int aRow, QImage const& b, int bRow, int count);
EdgeBand buildEdgeBand(QImage const& image, int startRow, int rows);
double overlapScore(QImage const& canvas, EdgeBand const& referenceBand, QImage const& frame, EdgeBand const& frameBand,
                    int shift, int tolerance, int rowStep, int columnStep, qint64* sampleCount = nullptr);
QByteArray frameSignature(QImage const& image);

// One pass's samples of a band (every `rowStep`-th band row, every `columnStep`-th column), packed
// so that a pass walks contiguous memory.
struct SampleGrid {
    int bandRows = 0;
    int rowStep = 1;
    int rows = 0;
    int columns = 0;
    std::vector<uchar> edges;
    std::vector<QRgb> pixels;
};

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
    // The reference grids hold the last rows of the stitch of this length and canvas.
    int referenceLength = -1;
    qint64 referenceCanvas = 0;
    SampleGrid coarseReference;
    SampleGrid coarseFrame;
    SampleGrid fineReference;
    SampleGrid fineFrame;
    // The frame's pixels of every row at the fine pass's columns, for telling close shifts apart.
    std::vector<QRgb> frameRows;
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
    StitchResult appendFrame(QImage const& frame);
    QImage resultImage() const;
    StitchPreview previewThumbnail(QSize const& target) const;
    // False, with the canvas untouched, when the larger picture cannot be allocated.
    bool ensureCanvasRows(int rows);

private:
    StitchWorkspace workspace;
};
