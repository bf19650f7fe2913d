#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>

// The smallest rectangle holding every pixel where two grabs differ: empty when they are equal,
// the whole frame when their sizes or formats differ.
QRect changedArea(QImage const& a, QImage const& b);
// A change a page can hold while it is at rest (a spinner, a caret, a counter, a small video):
// at most a quarter of the frame and no band across three quarters of it, which a repaint in
// progress always is.
bool isLocalChange(QRect const& change, QSize const& frame);
// A frame of one colour: what a window shows before it has painted.
bool isBlankFrame(QImage const& frame);

// Decides when grabs of the region show the content at rest, so that a window part-way through a
// repaint is never stitched in. A grab counts once the next one, at least the gap later, equals it
// outside one small changing area, and the server reported no change outside that area for the
// quiet time (when it reports changes at all).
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
    // Where the last settled grab still changed (empty when it held wholly still).
    QRect movingArea() const { return moving; }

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
    QRect moving;
    QList<Damage> pendingDamage;
};
