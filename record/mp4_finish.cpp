/*
 * Turns a fragmented MP4 into a plain one in place, without moving any media. It gathers every
 * sample's file offset, size and timing from the moof boxes, appends a moov with full sample
 * tables, and then overwrites the reserve after ftyp with the header of one mdat that encloses all
 * the old contents behind it. withReserve must have put that reserve into the header before the
 * recording was written. FragmentIndex can read along while the file grows; finish() reads the
 * rest and writes the index. The first error is kept in the shared State and stops all later
 * steps.
 */
#include "record/mp4_finish.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::mp4 {

namespace {

// Exactly an mdat header with a 64-bit size: 4 bytes of size, 4 of type and 8 of the real size.
// writeIndex puts that header over the reserve, so the two must stay equally long.
constexpr qint64 kReserveSize = 16;
// A moof holds the index of half a second of media: a few kilobytes. Anything far larger is not ours.
constexpr quint64 kLargestMoof = quint64(64) << 20;
constexpr qint64 kReadWindow = 1024;

// Flags of the fragment boxes (ISO/IEC 14496-12).
constexpr quint32 kTfhdBaseDataOffset = 0x01;
constexpr quint32 kTfhdSampleDescriptionIndex = 0x02;
constexpr quint32 kTfhdDefaultDuration = 0x08;
constexpr quint32 kTfhdDefaultSize = 0x10;
constexpr quint32 kTfhdDefaultFlags = 0x20;
constexpr quint32 kTfhdDefaultBaseIsMoof = 0x20000;
constexpr quint32 kTrunDataOffset = 0x01;
constexpr quint32 kTrunFirstSampleFlags = 0x04;
constexpr quint32 kTrunDuration = 0x100;
constexpr quint32 kTrunSize = 0x200;
constexpr quint32 kTrunFlags = 0x400;
constexpr quint32 kTrunCompositionOffset = 0x800;
constexpr quint32 kSampleIsNotSync = 0x10000;

// Big-endian reads within one buffer; a read past its end makes the reader fail, not crash.
class Reader {
public:
    // `to` is cut to the buffer, so a box that claims more bytes than are there makes a read fail.
    // Only a reference is kept: the buffer must outlive the reader.
    Reader(QByteArray const& bytes, qsizetype from, qsizetype to)
        : bytes(bytes), position(from), end(std::min(to, bytes.size()))
    {
    }

    quint32 u8() { return quint32(take(1)); }
    quint32 u32() { return quint32(take(4)); }
    quint64 u64() { return take(8); }
    qint32 s32() { return qint32(u32()); }
    // Compares with what is left instead of adding first, so a large count cannot overflow. A
    // failed skip parks the position at the end, which makes the reads after it fail too.
    void skip(qsizetype count) { position = count <= end - position ? position + count : (failed = true, end); }
    bool ok() const { return !failed; }

private:
    // Builds the number from its most significant byte on: 00 00 01 02 gives 258. A read that does
    // not fit returns 0 and the failure sticks, so callers can read several fields and ask ok()
    // once.
    quint64 take(int count)
    {
        if (end - position < count) {
            failed = true;
            position = end;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | quint8(bytes[position + i]);
        position += count;
        return value;
    }

    QByteArray const& bytes;
    qsizetype position;
    qsizetype end;
    bool failed = false;
};

// The positions count from the start of the buffer the box was parsed from, so a Box is of use
// only together with that buffer.
struct Box {
    QByteArray type;
    qsizetype start = 0;
    qsizetype payload = 0; // where the contents start (after the header)
    qsizetype end = 0;
};

// The boxes in bytes [from, to) of `bytes`; nullopt when one runs past `to`.
std::optional<std::vector<Box>> boxesIn(QByteArray const& bytes, qsizetype from, qsizetype to)
{
    std::vector<Box> boxes;
    while (from < to) {
        Reader reader(bytes, from, to);
        quint64 size = reader.u32();
        Box box;
        box.type = bytes.mid(from + 4, 4);
        reader.skip(4);
        box.payload = from + 8;
        // A size of 1 says that the real size follows the type in 64 bits, which makes the header
        // 16 bytes long; a size of 0 says that the box reaches to the end of the range.
        if (size == 1) {
            size = reader.u64();
            box.payload = from + 16;
        } else if (size == 0) {
            size = quint64(to - from);
        }
        // A box is at least as long as its header, so `from` moves on at each turn and the loop
        // ends. The size is compared as an unsigned 64-bit number before it is narrowed to
        // qsizetype.
        if (!reader.ok() || size < quint64(box.payload - from) || size > quint64(to - from))
            return std::nullopt;
        box.start = from;
        box.end = from + qsizetype(size);
        boxes.push_back(box);
        from = box.end;
    }
    return boxes;
}

// Gives the first direct child of that type. One malformed child makes the whole parent
// unreadable, and the result is then the same as for a missing child.
std::optional<Box> childBox(QByteArray const& bytes, Box const& parent, const char* type)
{
    if (auto children = boxesIn(bytes, parent.payload, parent.end)) {
        for (Box const& child : *children) {
            if (child.type == type)
                return child;
        }
    }
    return std::nullopt;
}

void putU32(QByteArray& out, quint64 value)
{
    const char bytes[4] = {char((value >> 24) & 0xff), char((value >> 16) & 0xff), char((value >> 8) & 0xff), char(value & 0xff)};
    out.append(bytes, 4);
}

void putU64(QByteArray& out, quint64 value)
{
    putU32(out, value >> 32);
    putU32(out, value & 0xffffffffu);
}

// Overwrites bytes that must already exist; withDuration compares the box's size with the field's
// end before it calls this.
void setU32(QByteArray& out, qsizetype at, quint64 value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((value >> (24 - 8 * i)) & 0xff);
}

void setU64(QByteArray& out, qsizetype at, quint64 value)
{
    setU32(out, at, value >> 32);
    setU32(out, at + 4, value & 0xffffffffu);
}

// The size counts the header as well: 12 bytes of contents make a box of size 20.
QByteArray makeBox(const char* type, QByteArray const& contents)
{
    QByteArray out;
    putU32(out, quint64(contents.size()) + 8);
    out.append(type, 4);
    return out + contents;
}

// The version is the top byte of the first word and the 24 flag bits below it stay 0, so version 1
// is stored as 01 00 00 00.
QByteArray makeFullBox(const char* type, quint32 version, QByteArray const& contents)
{
    QByteArray head;
    putU32(head, version << 24);
    return makeBox(type, head + contents);
}

// Sets the duration field of an mvhd, tkhd or mdhd box (a copy); a version 0 box that cannot hold
// the value keeps the largest it can.
QByteArray withDuration(QByteArray box, quint64 duration)
{
    const bool tkhd = box.mid(4, 4) == "tkhd";
    const bool wide = quint8(box[8]) == 1;
    // Counted from the box's start: 8 bytes of header, 4 of version and flags, then two times of 4
    // bytes each (8 in version 1). mvhd and mdhd have the timescale next, so the duration is at 12
    // + 8 + 4 = 24, or 12 + 16 + 4 = 32. tkhd has the track id and a reserved word there, which
    // puts it 4 bytes further on.
    const qsizetype at = wide ? (tkhd ? 36 : 32) : (tkhd ? 28 : 24);
    if (box.size() < at + (wide ? 8 : 4))
        return box;
    if (wide)
        setU64(box, at, duration);
    else
        setU32(box, at, std::min<quint64>(duration, std::numeric_limits<quint32>::max()));
    return box;
}

// Returns 0 for a box that is too short. Callers treat 0 as unusable, since a timescale serves as
// a divisor.
quint32 timescaleOf(QByteArray const& bytes, Box const& header)
{
    // mvhd and mdhd: version 0 has 32-bit times before the timescale, version 1 64-bit ones.
    Reader reader(bytes, header.payload, header.end);
    const quint32 version = reader.u8();
    reader.skip(3 + (version == 1 ? 16 : 8));
    const quint32 timescale = reader.u32();
    return reader.ok() ? timescale : 0;
}

// Rounds to the nearest tick by adding half the divisor: 1000 ticks at 48000 become (1000 * 1000 +
// 24000) / 48000 = 21 at 1000. The product of a 64-bit time and a 32-bit timescale may need more
// than 64 bits, hence the wider type.
quint64 rescale(quint64 value, quint32 from, quint32 to)
{
    return from == 0 ? 0 : quint64((static_cast<unsigned __int128>(value) * to + from / 2) / from);
}

// `offset` counts from the start of the file and stays valid in the finished one, as no media
// moves. The times are in the track's own timescale.
struct Sample {
    quint64 offset = 0;
    quint32 size = 0;
    quint32 duration = 0;
    qint32 compositionOffset = 0;
    bool sync = true;
};

// Samples are kept in the order the fragments list them. nextDecodeTime is always firstDecodeTime
// plus the durations of all samples so far, so code that changes a sample's duration must move it
// by the same amount.
struct Track {
    quint32 id = 0;
    quint32 timescale = 0;
    quint32 defaultDuration = 0;
    quint32 defaultSize = 0;
    quint32 defaultFlags = 0;
    std::vector<Sample> samples;
    quint64 firstDecodeTime = 0;
    quint64 nextDecodeTime = 0;
    bool started = false;

    quint64 mediaDuration() const { return nextDecodeTime - firstDecodeTime; }
};

// The tracks of the fragmented moov: ids, timescales and the defaults of its mvex.
std::vector<Track> tracksOf(QByteArray const& moov, Box const& moovBox)
{
    std::vector<Track> tracks;
    const auto children = boxesIn(moov, moovBox.payload, moovBox.end);
    if (!children)
        return tracks;
    for (Box const& child : *children) {
        if (child.type != "trak")
            continue;
        const auto tkhd = childBox(moov, child, "tkhd");
        const auto mdia = childBox(moov, child, "mdia");
        const auto mdhd = mdia ? childBox(moov, *mdia, "mdhd") : std::nullopt;
        // One unreadable trak gives up the whole list instead of being left out: fullMoov pairs
        // tracks with trak boxes by their order, and a missing entry would give the later ones the
        // wrong samples.
        if (!tkhd || !mdhd)
            return {};
        // tkhd holds the track id at the place where mvhd and mdhd hold the timescale, so the same
        // skip over the two times leads to it.
        Reader reader(moov, tkhd->payload, tkhd->end);
        const quint32 version = reader.u8();
        reader.skip(3 + (version == 1 ? 16 : 8));
        Track track;
        track.id = reader.u32();
        track.timescale = timescaleOf(moov, *mdhd);
        if (!reader.ok() || track.timescale == 0)
            return {};
        tracks.push_back(track);
    }
    if (const auto mvex = childBox(moov, moovBox, "mvex")) {
        for (Box const& trex : boxesIn(moov, mvex->payload, mvex->end).value_or(std::vector<Box>())) {
            if (trex.type != "trex")
                continue;
            Reader reader(moov, trex.payload, trex.end);
            reader.skip(4);
            const quint32 id = reader.u32();
            reader.skip(4); // sample description index
            const quint32 duration = reader.u32();
            const quint32 size = reader.u32();
            const quint32 flags = reader.u32();
            for (Track& track : tracks) {
                // Defaults are taken only from a trex that could be read to its last field. A
                // track without one keeps zeros, which count wherever a fragment gives no value of
                // its own.
                if (reader.ok() && track.id == id) {
                    track.defaultDuration = duration;
                    track.defaultSize = size;
                    track.defaultFlags = flags;
                }
            }
        }
    }
    return tracks;
}

// Adds the samples of one moof (read whole into `moof`, found at `moofStart` in the file).
bool readFragment(QByteArray const& moof, quint64 moofStart, std::vector<Track>& tracks)
{
    // When this returns false, some of the moof's samples may already have been added. The tracks
    // must not be used after that; State sees to it by keeping the error.
    const auto trafs = boxesIn(moof, 8, moof.size());
    if (!trafs)
        return false;
    quint64 previousDataEnd = moofStart;
    bool firstTraf = true;
    for (Box const& traf : *trafs) {
        if (traf.type != "traf")
            continue;
        const auto parts = boxesIn(moof, traf.payload, traf.end);
        if (!parts)
            return false;
        // Stays null until a tfhd names the track. A tfdt or trun before that is passed over, as
        // it would have neither defaults nor a base to count from.
        Track* track = nullptr;
        quint32 duration = 0, size = 0, flags = 0;
        quint64 base = 0;
        quint64 dataEnd = 0;
        for (Box const& part : *parts) {
            Reader reader(moof, part.payload, part.end);
            if (part.type == "tfhd") {
                const quint32 tfhdFlags = reader.u32() & 0xffffff;
                const quint32 id = reader.u32();
                auto found = std::find_if(tracks.begin(), tracks.end(), [id](Track const& t) { return t.id == id; });
                if (found == tracks.end())
                    return false;
                // Points into the vector, so `tracks` must not grow while a fragment is being
                // read.
                track = &*found;
                duration = track->defaultDuration;
                size = track->defaultSize;
                flags = track->defaultFlags;
                // Without an explicit offset, data positions count from the moof for the first
                // traf or when the flag asks for it, and otherwise from where the previous traf's
                // data ended.
                base = (tfhdFlags & kTfhdDefaultBaseIsMoof) || firstTraf ? moofStart : previousDataEnd;
                if (tfhdFlags & kTfhdBaseDataOffset)
                    base = reader.u64();
                // The optional fields are present only when their flag is set and lie in exactly
                // this order. The description index is not used, but it has to be skipped for the
                // fields after it to line up.
                if (tfhdFlags & kTfhdSampleDescriptionIndex)
                    reader.skip(4);
                if (tfhdFlags & kTfhdDefaultDuration)
                    duration = reader.u32();
                if (tfhdFlags & kTfhdDefaultSize)
                    size = reader.u32();
                if (tfhdFlags & kTfhdDefaultFlags)
                    flags = reader.u32();
                dataEnd = base;
            } else if (part.type == "tfdt" && track) {
                const quint32 version = reader.u8();
                reader.skip(3);
                const quint64 decodeTime = version == 1 ? reader.u64() : reader.u32();
                // The first decode time does not touch any sample; it marks where the track
                // begins, and editList later turns it into an empty edit.
                if (!track->started) {
                    track->started = true;
                    track->firstDecodeTime = track->nextDecodeTime = decodeTime;
                } else if (decodeTime != track->nextDecodeTime && !track->samples.empty()) {
                    // A gap or overlap between fragments: the last sample lasts until the next one.
                    Sample& last = track->samples.back();
                    // If the last sample lasts 100 and the next one was due at 3000, a fragment
                    // that starts at 3050 makes it 150, and one at 2950 makes it 50. When the
                    // result would be zero, negative or too large for 32 bits, both the duration
                    // and nextDecodeTime stay as they are.
                    const qint64 lastDuration = qint64(last.duration) + qint64(decodeTime) - qint64(track->nextDecodeTime);
                    if (lastDuration > 0 && lastDuration <= std::numeric_limits<quint32>::max()) {
                        last.duration = quint32(lastDuration);
                        track->nextDecodeTime = decodeTime;
                    }
                }
            } else if (part.type == "trun" && track) {
                const quint32 versionAndFlags = reader.u32();
                const quint32 version = versionAndFlags >> 24;
                const quint32 trunFlags = versionAndFlags & 0xffffff;
                const quint32 count = reader.u32();
                quint64 offset = dataEnd;
                // The offset is signed and counts from the base: base 100000 and offset 512 give
                // 100512. A trun without one goes on where the trun before it ended, or at the
                // base if it is the first.
                if (trunFlags & kTrunDataOffset)
                    offset = quint64(qint64(base) + reader.s32());
                std::optional<quint32> firstFlags;
                if (trunFlags & kTrunFirstSampleFlags)
                    firstFlags = reader.u32();
                // A track whose first samples come without a tfdt starts at 0. Marking it started
                // keeps a tfdt in a later fragment from moving that start.
                if (!track->started)
                    track->started = true;
                for (quint32 i = 0; i < count && reader.ok(); ++i) {
                    Sample sample;
                    sample.offset = offset;
                    // Each sample's fields lie in the order duration, size, flags, composition
                    // offset, and each is present only when its flag is set. The reads must keep
                    // this order; a value that is not present comes from the defaults.
                    sample.duration = (trunFlags & kTrunDuration) ? reader.u32() : duration;
                    sample.size = (trunFlags & kTrunSize) ? reader.u32() : size;
                    quint32 sampleFlags = (trunFlags & kTrunFlags) ? reader.u32() : flags;
                    // The flags given for the first sample win over its own and the default ones.
                    // A fragment can so mark its opening keyframe while the default says that
                    // samples are not sync points.
                    if (i == 0 && firstFlags)
                        sampleFlags = *firstFlags;
                    // Composition offsets are unsigned in version 0 and signed in version 1. A
                    // version 0 value too large for the signed field is cut to the largest that
                    // fits.
                    if (trunFlags & kTrunCompositionOffset)
                        sample.compositionOffset = version == 0 ? qint32(std::min<quint32>(reader.u32(), std::numeric_limits<qint32>::max())) : reader.s32();
                    sample.sync = !(sampleFlags & kSampleIsNotSync);
                    offset += sample.size;
                    track->nextDecodeTime += sample.duration;
                    track->samples.push_back(sample);
                }
                dataEnd = offset;
            }
            // Each part has a reader that ends with its box, so a field or sample list that runs
            // past the box is caught here, before the next part is looked at.
            if (!reader.ok())
                return false;
        }
        previousDataEnd = dataEnd;
        firstTraf = false;
    }
    return true;
}

// Counts equal neighbours, not equal values overall, so the order is kept: 10, 10, 20, 10 gives
// (2, 10), (1, 20), (1, 10).
template <typename Value, typename Key>
std::vector<std::pair<quint32, Value>> runs(std::vector<Sample> const& samples, Key key)
{
    std::vector<std::pair<quint32, Value>> result;
    for (Sample const& sample : samples) {
        const Value value = key(sample);
        if (!result.empty() && result.back().second == value)
            ++result.back().first;
        else
            result.emplace_back(1, value);
    }
    return result;
}

// The sample tables of one track: its samples in chunks of media that lie back to back.
QByteArray sampleTables(Track const& track, QByteArray const& stsd)
{
    const std::vector<Sample>& samples = track.samples;
    // `stsd` is the whole box with its header, copied as it was; the tables made here follow it.
    QByteArray out = stsd;

    QByteArray stts;
    const auto durations = runs<quint32>(samples, [](Sample const& s) { return s.duration; });
    putU32(stts, durations.size());
    for (auto const& [count, duration] : durations) {
        putU32(stts, count);
        putU32(stts, duration);
    }
    out += makeFullBox("stts", 0, stts);

    const auto offsets = runs<qint32>(samples, [](Sample const& s) { return s.compositionOffset; });
    // The table is left out when every offset is 0, as a missing ctts means just that.
    if (offsets.size() > 1 || (offsets.size() == 1 && offsets.front().second != 0)) {
        QByteArray ctts;
        putU32(ctts, offsets.size());
        bool negative = false;
        for (auto const& [count, offset] : offsets) {
            putU32(ctts, count);
            putU32(ctts, quint32(offset));
            negative = negative || offset < 0;
        }
        // Version 1 makes readers take the offsets as signed. The stored bits are the same in both
        // versions, so this can be decided after the entries were written.
        out += makeFullBox("ctts", negative ? 1 : 0, ctts);
    }

    // Without an stss every sample counts as a sync point, so the box is needed as soon as one is
    // not. Its sample numbers start at 1.
    if (std::any_of(samples.begin(), samples.end(), [](Sample const& s) { return !s.sync; })) {
        QByteArray stss;
        QByteArray entries;
        quint32 count = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].sync) {
                putU32(entries, i + 1);
                ++count;
            }
        }
        putU32(stss, count);
        out += makeFullBox("stss", 0, stss + entries);
    }

    std::vector<quint64> chunkOffsets;
    std::vector<quint32> chunkSizes;
    for (size_t i = 0; i < samples.size(); ++i) {
        // A chunk ends where the next sample does not start right behind the last one. Samples of
        // 50, 30 and 20 bytes at 100, 150 and 400 make two chunks: one at 100 with two samples and
        // one at 400 with one.
        if (i == 0 || samples[i].offset != samples[i - 1].offset + samples[i - 1].size) {
            chunkOffsets.push_back(samples[i].offset);
            chunkSizes.push_back(0);
        }
        ++chunkSizes.back();
    }
    QByteArray stsc;
    QByteArray stscEntries;
    quint32 stscCount = 0;
    for (size_t i = 0; i < chunkSizes.size(); ++i) {
        // An entry holds for all chunks up to the next entry, so only a change in the number of
        // samples needs one: chunks of 24, 24 and 12 samples give the entries (1, 24) and (3, 12).
        // The last value selects the first sample description.
        if (i == 0 || chunkSizes[i] != chunkSizes[i - 1]) {
            putU32(stscEntries, i + 1);
            putU32(stscEntries, chunkSizes[i]);
            putU32(stscEntries, 1);
            ++stscCount;
        }
    }
    putU32(stsc, stscCount);
    out += makeFullBox("stsc", 0, stsc + stscEntries);

    QByteArray stsz;
    const bool sameSize = !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](Sample const& s) { return s.size == samples.front().size; });
    putU32(stsz, sameSize ? samples.front().size : 0);
    putU32(stsz, samples.size());
    if (!sameSize) {
        for (Sample const& sample : samples)
            putU32(stsz, sample.size);
    }
    out += makeFullBox("stsz", 0, stsz);

    // Always 64-bit offsets, so a recording beyond 4 GiB needs no other kind of table.
    QByteArray co64;
    putU32(co64, chunkOffsets.size());
    for (quint64 offset : chunkOffsets)
        putU64(co64, offset);
    out += makeFullBox("co64", 0, co64);
    return out;
}

// The edit list: the track starts where its first fragment said (an empty edit before a late
// start), and shows its media from the first sample's presentation time on.
QByteArray editList(Track const& track, quint32 movieTimescale)
{
    QByteArray entries;
    quint32 count = 0;
    // A media time of -1 marks an edit that shows nothing. A track that starts at 4800 with
    // timescale 48000 waits 100 ticks in a movie timescale of 1000. 0x10000 is the normal rate,
    // 1.0 in 16.16 fixed point.
    if (track.firstDecodeTime > 0) {
        putU32(entries, rescale(track.firstDecodeTime, track.timescale, movieTimescale));
        putU32(entries, quint32(-1));
        putU32(entries, 0x10000);
        ++count;
    }
    // The edit's length is in the movie's timescale but its media time in the track's own.
    // Starting at the first sample's composition offset keeps that offset from delaying the
    // picture.
    putU32(entries, rescale(track.mediaDuration(), track.timescale, movieTimescale));
    putU32(entries, quint32(track.samples.empty() ? 0 : track.samples.front().compositionOffset));
    putU32(entries, 0x10000);
    ++count;
    QByteArray elst;
    putU32(elst, count);
    return makeBox("edts", makeFullBox("elst", 0, elst + entries));
}

// Includes the wait before a late track, so this is where the track ends on the movie's timeline;
// the largest one becomes the movie's duration.
quint64 presentedDuration(Track const& track, quint32 movieTimescale)
{
    return rescale(track.firstDecodeTime + track.mediaDuration(), track.timescale, movieTimescale);
}

// The contents of `parent` with each child replaced by what `replace` returns for it.
template <typename Replace>
QByteArray rebuilt(QByteArray const& bytes, Box const& parent, Replace replace)
{
    // Returns contents without a header: the caller wraps them with makeBox, which computes the
    // new size. `replace` may return nothing to drop a child, or several boxes in its place.
    QByteArray out;
    for (Box const& child : boxesIn(bytes, parent.payload, parent.end).value_or(std::vector<Box>()))
        out += replace(child, bytes.mid(child.start, child.end - child.start));
    return out;
}

// Rebuilds the moov from the inside out, because each box's size covers all it contains. Boxes
// that need no change are copied byte for byte.
QByteArray fullMoov(QByteArray const& moov, Box const& moovBox, std::vector<Track> const& tracks)
{
    const auto mvhd = childBox(moov, moovBox, "mvhd");
    const quint32 movieTimescale = mvhd ? timescaleOf(moov, *mvhd) : 0;
    if (movieTimescale == 0)
        return {};
    quint64 movieDuration = 0;
    for (Track const& track : tracks)
        movieDuration = std::max(movieDuration, presentedDuration(track, movieTimescale));
    size_t trackIndex = 0;
    const QByteArray contents = rebuilt(moov, moovBox, [&](Box const& box, QByteArray const& copy) -> QByteArray {
        if (box.type == "mvhd")
            return withDuration(copy, movieDuration);
        // mvex announces that fragments follow, which is no longer true once the tables list every
        // sample.
        if (box.type == "mvex")
            return {};
        if (box.type != "trak")
            return copy;
        // Paired by position: tracksOf made one entry per trak, in the same order.
        Track const& track = tracks[trackIndex++];
        return makeBox("trak", rebuilt(moov, box, [&](Box const& trakPart, QByteArray const& trakCopy) -> QByteArray {
            // The new edit list goes right behind tkhd, and an edts that was already there is
            // dropped below, so the track ends up with one.
            if (trakPart.type == "tkhd")
                return withDuration(trakCopy, presentedDuration(track, movieTimescale)) + editList(track, movieTimescale);
            if (trakPart.type == "edts")
                return {};
            if (trakPart.type != "mdia")
                return trakCopy;
            return makeBox("mdia", rebuilt(moov, trakPart, [&](Box const& mdiaPart, QByteArray const& mdiaCopy) -> QByteArray {
                if (mdiaPart.type == "mdhd")
                    return withDuration(mdiaCopy, track.mediaDuration());
                if (mdiaPart.type != "minf")
                    return mdiaCopy;
                return makeBox("minf", rebuilt(moov, mdiaPart, [&](Box const& minfPart, QByteArray const& minfCopy) -> QByteArray {
                    if (minfPart.type != "stbl")
                        return minfCopy;
                    // Only the sample descriptions survive from the old stbl; every other table in
                    // it is replaced.
                    const auto stsd = childBox(moov, minfPart, "stsd");
                    return makeBox("stbl", sampleTables(track, stsd ? moov.mid(stsd->start, stsd->end - stsd->start) : QByteArray()));
                }));
            }));
        }));
    });
    return makeBox("moov", contents);
}

// Owns a descriptor opened for reading and writing, which does not create a missing file. Reads
// and writes name their position, so none of them depends on an earlier one. Copying is forbidden
// because the destructor closes the descriptor.
class File {
public:
    explicit File(QString const& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
    }
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
    File(File const&) = delete;
    File& operator=(File const&) = delete;

    bool isOpen() const { return fd >= 0; }
    qint64 size() const
    {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? qint64(info.st_size) : -1;
    }

    // All or nothing: pread may deliver less than asked, so it is repeated, and an error or the
    // end of the file before `count` bytes gives an empty array.
    QByteArray read(qint64 at, qint64 count) const
    {
        QByteArray bytes(qsizetype(count), Qt::Uninitialized);
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd, bytes.data() + done, size_t(count - done), off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return {};
            done += got;
        }
        return bytes;
    }

    // False may mean that part of the bytes was written; undoing that is left to the caller.
    bool write(qint64 at, QByteArray const& bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(at + done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            done += put;
        }
        return true;
    }

    bool truncate(qint64 size) { return ::ftruncate(fd, off_t(size)) == 0; }

private:
    int fd;
};

// Must come right after the failed call: another system call can change errno, so writeIndex
// fetches the text before it truncates.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}

// Inserts the reserve between ftyp and what follows. As a free box it is skipped by readers for as
// long as the file stays fragmented. A header that does not start with ftyp gives an empty result.
QByteArray withReserve(QByteArray const& header)
{
    const auto boxes = boxesIn(header, 0, header.size());
    if (!boxes || boxes->empty() || boxes->front().type != "ftyp")
        return {};
    QByteArray reserve;
    putU32(reserve, kReserveSize);
    reserve.append("free", 4);
    reserve.append(int(kReserveSize) - 8, '\0');
    QByteArray out = header;
    out.insert(boxes->front().end, reserve);
    return out;
}

struct FragmentIndex::State {
    explicit State(QString const& path)
        : file(path)
    {
    }

    File file;
    // The first reason the index cannot be written; the file then stays fragmented.
    QString error;
    // Where ftyp ends, and where the mdat of the finished file will start.
    qint64 reserveAt = 0;
    // Where the next top-level box not read yet starts; 0 before the head was read.
    qint64 readTo = 0;
    // Kept from the head until the end, as the new index is built from it; box positions in it
    // count from its own first byte.
    QByteArray moov;
    std::vector<Track> tracks;

    // ftyp, the reserve and the moov: the first few kilobytes, written before any fragment. A
    // head not yet whole in a file being written is read at the next call.
    QString readHead(bool complete)
    {
        if (!file.isOpen())
            return systemError();
        const qint64 fileSize = file.size();
        const QByteArray head = file.read(0, std::min<qint64>(fileSize, 64 * 1024));
        Reader ftypReader(head, 0, head.size());
        const qint64 ftypSize = ftypReader.u32();
        // The writer may not have come this far yet. Nothing has been stored, and readTo stays 0,
        // so the next call starts over.
        if (!complete && (head.size() < 8 || head.size() < ftypSize + kReserveSize + 8))
            return {};
        if (head.mid(4, 4) != "ftyp" || ftypSize < 8 || head.size() < ftypSize + kReserveSize + 8)
            return QStringLiteral("not a recording's MP4");
        Reader reserveReader(head, ftypSize, head.size());
        // writeIndex turns the reserve into an mdat header, so a file that was already finished is
        // refused here and not indexed twice.
        if (reserveReader.u32() != kReserveSize || head.mid(ftypSize + 4, 4) != "free")
            return QStringLiteral("no reserve after ftyp (finished already?)");
        const qint64 moovAt = ftypSize + kReserveSize;
        Reader moovReader(head, moovAt, head.size());
        const qint64 moovSize = moovReader.u32();
        if (!complete && (!moovReader.ok() || moovSize < 8 || moovAt + moovSize > fileSize))
            return {};
        if (head.mid(moovAt + 4, 4) != "moov" || moovSize < 8 || moovAt + moovSize > fileSize)
            return QStringLiteral("no moov after the reserve");
        // A moov that reaches beyond the first 64 KiB is read again from the file in one piece.
        moov = moovAt + moovSize <= head.size() ? head.mid(moovAt, moovSize) : file.read(moovAt, moovSize);
        tracks = tracksOf(moov, Box {"moov", 0, 8, moov.size()});
        if (tracks.empty())
            return QStringLiteral("the moov names no tracks");
        reserveAt = ftypSize;
        // Set last, because a readTo above 0 is what tells read() that the head is done.
        readTo = moovAt + moovSize;
        return {};
    }

    // Adds the samples of the fragments after readTo. While the file is being written
    // (`complete` false) a box not yet whole ends the reading until the next call; in a complete
    // file it is an error.
    QString readFragments(bool complete)
    {
        // Taken once for the whole pass: what the writer appends meanwhile waits for the next
        // call.
        const qint64 fileSize = file.size();
        // One read at each moof takes it whole and the header of the mdat after it.
        QByteArray window;
        qint64 windowAt = 0;
        // Serves from the window when it can, and otherwise reads at least kReadWindow bytes from
        // `at`, or up to the end of the file. Callers ask only for ranges inside the file.
        auto bytesAt = [&](qint64 at, qint64 count) {
            if (at < windowAt || at + count > windowAt + window.size()) {
                windowAt = at;
                window = file.read(at, std::min(std::max<qint64>(count, kReadWindow), fileSize - at));
            }
            return window.mid(at - windowAt, count);
        };
        while (readTo < fileSize) {
            const qint64 at = readTo;
            const QByteArray header = bytesAt(at, std::min<qint64>(16, fileSize - at));
            Reader reader(header, 0, header.size());
            quint64 size = reader.u32();
            reader.skip(4);
            if (size == 1)
                size = reader.u64();
            else if (size == 0 && complete)
                size = quint64(fileSize - at);
            if (!reader.ok() || size < 8 || size > quint64(fileSize - at)) {
                // The muxer writes a box's size last (0 until then) and its contents first.
                if (!complete)
                    return {};
                return QStringLiteral("a box at %1 runs past the end").arg(at);
            }
            if (header.mid(4, 4) == "moof") {
                // Refused before it is read, so a damaged size cannot demand a huge buffer.
                if (size > kLargestMoof)
                    return QStringLiteral("a moof of %1 bytes").arg(size);
                const QByteArray moof = bytesAt(at, qint64(size));
                if (moof.isEmpty() || !readFragment(moof, quint64(at), tracks))
                    return QStringLiteral("cannot read the moof at %1").arg(at);
            }
            // Other boxes are stepped over by their size, so the media itself is not loaded.
            // readTo moves only after a moof was taken in whole, which keeps a later call from
            // adding its samples twice.
            readTo = at + qint64(size);
        }
        return {};
    }

    QString writeIndex()
    {
        const qint64 fileSize = file.size();
        // Checked before the file is touched: the offsets come from the fragments, and each sample
        // has to lie inside the mdat that will run from the reserve to the present end.
        for (Track const& track : tracks) {
            for (Sample const& sample : track.samples) {
                if (sample.offset < quint64(reserveAt) || sample.offset + sample.size > quint64(fileSize))
                    return QStringLiteral("a sample lies outside the media");
            }
        }
        const QByteArray index = fullMoov(moov, Box {"moov", 0, 8, moov.size()}, tracks);
        if (index.isEmpty())
            return QStringLiteral("the moov has no movie header");
        // The index is written first, behind the media. Until the reserve changes, the head still
        // describes a fragmented file, so the order must not be swapped.
        if (!file.write(fileSize, index)) {
            const QString error = systemError();
            // What part of the index reached the disk goes again: the fragmented file stays as it was.
            file.truncate(fileSize);
            return error;
        }
        // The one write that turns the fragmented file into a plain one.
        QByteArray mdat;
        putU32(mdat, 1);
        mdat.append("mdat", 4);
        // Runs from the reserve to the old end, so the old moov and all fragments become plain
        // mdat contents. With an ftyp of 32 bytes and a file of 1000000, the size is 999968 and
        // the new moov follows directly at 1000000.
        putU64(mdat, quint64(fileSize - reserveAt));
        if (!file.write(reserveAt, mdat)) {
            const QString error = systemError();
            file.truncate(fileSize);
            return error;
        }
        return {};
    }

    // One call can do both steps, the head and then the fragments behind it. Once an error is set
    // it does nothing more.
    void read(bool complete)
    {
        if (error.isEmpty() && readTo == 0)
            error = readHead(complete);
        if (error.isEmpty() && readTo > 0)
            error = readFragments(complete);
    }
};

FragmentIndex::FragmentIndex(QString const& path)
    : state(std::make_unique<State>(path))
{
}

// Defined here because unique_ptr needs the complete State to delete it.
FragmentIndex::~FragmentIndex() = default;

// Reports nothing: an error met here is kept and comes out of finish().
void FragmentIndex::readNewFragments()
{
    state->read(false);
}

// Call it once, after the writer has ended, since a box that is cut short now counts as an error.
// An empty string means success.
QString FragmentIndex::finish()
{
    state->read(true);
    if (state->error.isEmpty())
        state->error = state->writeIndex();
    return state->error;
}

}
