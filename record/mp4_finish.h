#pragma once

// Internal to record/: a recording's MP4 is written in fragments (moof boxes, each with the small
// index of the media in the mdat after it), so that a process that dies mid-run leaves a file that
// plays. Players read durations and seek best with one index, though, so a cleanly stopped file is
// finished in place, without moving or copying any media:
//
//   while recording:  ftyp, reserve (16-byte free box), moov (codecs only), moof, mdat, moof, mdat ...
//   finished:         ftyp, mdat (64-bit, over the old moov and every fragment), moov (full index)
//
// The full moov is appended first and the reserve becomes the mdat header in one 16-byte write
// after it: a process killed at any moment leaves either the fragmented file (a trailing second
// moov is skipped by players) or the plain one. The cost grows with the number of fragments (two
// small reads each), not with the size of the media.
#include <QByteArray>
#include <QString>

namespace kv::mp4 {

// The muxer's header (ftyp, then moov) with the reserve inserted after ftyp; empty when `header`
// does not start with a whole ftyp box.
QByteArray withReserve(QByteArray const& header);

// Writes the full index of the fragmented file at `path` (laid out as above). Returns an empty
// string on success, else why not: the file then stays fragmented, as playable as before.
QString finishFragmentedFile(QString const& path);

}
