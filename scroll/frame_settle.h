#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSize>

// Where two grabs differ, as one rectangle per band of rows that differ (rows closer than a few
// pixels joined): none when they are equal, the whole frame when their sizes or formats differ.
// Two spinners one above the other are two small areas, not one tall one.
QList<QRect> changedAreas(QImage const& a, QImage const& b);
// A change a page can hold while it is at rest (a spinner, a caret, a counter, a small video):
// at most a quarter of the frame and no band across three quarters of it, which a repaint in
// progress always is.
bool isLocalChange(QRect const& change, QSize const& frame);
// Several such changes at once (spinners down a page): each local, and together still at most a
// quarter of the frame.
bool areLocalChanges(QList<QRect> const& changes, QSize const& frame);
// The share of a frame's rows that show something: not one flat colour that continues the row
// above. 0 for a window that has not painted; a frame painted only in part shows far less than
// the page it will be.
double inkShare(QImage const& frame);

// Decides when grabs of the region show the content at rest, so that a window part-way through a
// repaint is never stitched in. A grab counts once the next one, at least the gap later, equals it
// outside a few small changing areas, and the server reported no change outside those areas for
// the quiet time (when it reports changes at all).
class FrameSettle {
public:
    enum class Verdict { TooSoon, Changing, Settled };

    FrameSettle(int gapMs, int quietMs);

    void reset();
    // Two grabs closer than this prove nothing (a late tick is followed by an early one, and a
    // program may pause that long between two bands): the later one is not compared.
    void setGap(int ms) { gapMs = ms; }
    // A change the server reported inside the region (frame coordinates) at `whenMs`.
    void noteDamage(QRect const& area, qint64 whenMs);
    Verdict offer(QImage const& grab, qint64 nowMs);
    // How long the grabs have not settled, 0 while they do.
    qint64 changingForMs(qint64 nowMs) const { return changingSince < 0 ? 0 : nowMs - changingSince; }
    // How long the grabs have shown the same picture outside small changing areas, whatever the
    // server reported meanwhile; 0 when the last two differed.
    qint64 stillForMs(qint64 nowMs) const { return stillSince < 0 ? 0 : nowMs - stillSince; }
    // Where the last settled grab still changed (empty when it held wholly still).
    QRegion movingAreas() const { return moving; }

private:
    struct Damage {
        QRect area;
        qint64 when;
    };

    int gapMs;
    int quietMs;
    QImage last;
    qint64 lastGrabMs = 0;
    qint64 lastDamageMs = -1;
    qint64 changingSince = -1;
    qint64 stillSince = -1;
    QRegion moving;
    // The small areas that changed at the last comparison: an element that happened to show the
    // same state at two grabs was still drawn between them.
    QRegion lastLocalChanges;
    QList<Damage> pendingDamage;
};
