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
// moov is skipped by players) or the plain one. Fragments are read while the file is written, so
// the finish reads only the last few: what is left to do at the end is writing the index.
#include <QByteArray>
#include <QString>

#include <memory>

namespace kv::mp4 {

// The muxer's header (ftyp, then moov) with the reserve inserted after ftyp; empty when `header`
// does not start with a whole ftyp box.
QByteArray withReserve(QByteArray const& header);

// The full index of the fragmented file at one path, gathered as the file grows.
class FragmentIndex {
public:
    explicit FragmentIndex(QString const& path);
    ~FragmentIndex();
    FragmentIndex(FragmentIndex const&) = delete;
    FragmentIndex& operator=(FragmentIndex const&) = delete;

    // Reads the fragments written whole since the last call; the file may still be growing.
    void readNewFragments();
    // Once the file is complete and closed: reads the rest and writes the full index (laid out as
    // above). Returns an empty string on success, else why not: the file then stays fragmented,
    // as playable as before.
    QString finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

}
