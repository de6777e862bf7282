/*
 * Writes movie (moov) boxes for two jobs: cut_moov assembles a one-track moov for a cut from
 * copied source boxes, with every sample in one chunk and a new edit list, and flat_moov rewrites
 * a fragmented movie's moov as a plain one with complete sample tables per track. BoxWriter
 * appends into one buffer and leaves each size at 0 until close() writes it, so nested boxes are
 * opened in order and closed in reverse. Header fields are found by offset arithmetic over the
 * version 0 and version 1 layouts, and values that do not fit their fields come back as "clip too
 * long".
 */
#include "libs/bundle/moov.h"

#include "libs/base/try.h"

#include <algorithm>
#include <initializer_list>

namespace vantrel::bundle {
namespace {

using be::u128;

BundleError truncated() {
    return BundleError::malformed("truncated");
}

// Writes boxes straight into one buffer; a box's size is filled in when it is closed.
class BoxWriter {
  public:
    explicit BoxWriter(Bytes& out) : out_(out) {}

    /// Starts a box; gives its position for close().
    std::size_t open(const char* type) {
        // The size word is written as 0 here and filled in by close(at), so every open needs a
        // matching close after the box's contents.
        const std::size_t at = out_.size();
        u32(0);
        out_.insert(out_.end(), type, type + 4);
        return at;
    }
    /// Starts a full box with version and flags 0 but for `version`.
    std::size_t open_full(const char* type, std::uint8_t version) {
        const std::size_t at = open(type);
        // The version goes in the top byte of the first payload word; the low 24 bits are the
        // flags, left 0.
        u32(std::uint32_t(version) << 24);
        return at;
    }
    // The size counts from the box's first byte to the current end, header included, in 32 bits;
    // boxes of 2^32 bytes or more cannot be written this way, which flat_moov checks before
    // closing the moov.
    void close(std::size_t at) { be::put32(out_.data() + at, std::uint32_t(out_.size() - at)); }

    void u32(std::uint32_t v) {
        const std::size_t n = out_.size();
        out_.resize(n + 4);
        be::put32(out_.data() + n, v);
    }
    void u64(std::uint64_t v) {
        const std::size_t n = out_.size();
        out_.resize(n + 8);
        be::put64(out_.data() + n, v);
    }
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    /// A source box, in a new place among new neighbours.
    Result<void> copy(ByteView file, const BoxEntry& box) { return append_box(out_, file, box); }
    std::size_t size() const { return out_.size(); }
    // A view into the buffer; any later write may reallocate it, so callers use it right away.
    std::span<std::uint8_t> written(std::size_t at, std::size_t n) { return {out_.data() + at, n}; }

  private:
    Bytes& out_;
};

Bytes cat(std::initializer_list<ByteView> parts) {
    std::size_t n = 0;
    for (ByteView p : parts) {
        n += p.size();
    }
    Bytes out;
    out.reserve(n);
    for (ByteView p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A copy of a source box for a place of its own in a new moov.
Result<Bytes> copy_box(ByteView file, const BoxEntry& box) {
    Bytes out;
    VANTREL_TRY(append_box(out, file, box));
    return out;
}

// Runs of equal neighbours: (count, value).
template <typename T> std::vector<std::pair<std::uint32_t, T>> runs_of(const std::vector<T>& v) {
    std::vector<std::pair<std::uint32_t, T>> out;
    for (const T& x : v) {
        if (!out.empty() && out.back().second == x) {
            ++out.back().first;
        } else {
            out.emplace_back(1, x);
        }
    }
    return out;
}

void write_stts(BoxWriter& w, const SampleTable& t) {
    const auto runs = runs_of(t.durations);
    const std::size_t box = w.open_full("stts", 0);
    w.u32(std::uint32_t(runs.size()));
    for (auto [count, delta] : runs) {
        w.u32(count);
        w.u32(delta);
    }
    w.close(box);
}

// Composition offsets, version 1 (signed) when one is negative.
void write_ctts(BoxWriter& w, const SampleTable& t) {
    const auto runs = runs_of(t.composition);
    bool negative = false;
    for (auto [count, offset] : runs) {
        // Offsets are stored as raw 32-bit words; version 1 tells readers to take them as signed,
        // so -2 is written as 0xFFFFFFFE.
        negative |= offset < 0;
    }
    const std::size_t box = w.open_full("ctts", negative ? 1 : 0);
    w.u32(std::uint32_t(runs.size()));
    for (auto [count, offset] : runs) {
        w.u32(count);
        w.u32(std::uint32_t(offset));
    }
    w.close(box);
}

void write_stss(BoxWriter& w, const SampleTable& t) {
    const std::size_t box = w.open_full("stss", 0);
    w.u32(std::uint32_t(t.sync.size()));
    for (auto n : t.sync) {
        w.u32(n);
    }
    w.close(box);
}

// One entry per chunk whose samples or description differ from the chunk before.
void write_stsc(BoxWriter& w, const SampleTable& t) {
    const std::size_t box = w.open_full("stsc", 0);
    // The entry count is known only after the loop, so a 0 is written here and patched below.
    const std::size_t count_at = w.size();
    w.u32(0);
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < t.chunks.size(); ++i) {
        const Chunk& c = t.chunks[i];
        // E.g. chunks holding 4, 4 and 2 samples with description 1 give entries (1, 4, 1) and (3,
        // 2, 1): the second chunk repeats the first and is left out.
        if (i > 0 && t.chunks[i - 1].samples == c.samples &&
            t.chunks[i - 1].description == c.description) {
            continue;
        }
        w.u32(std::uint32_t(i + 1));
        w.u32(c.samples);
        w.u32(c.description);
        ++count;
    }
    be::put32(w.written(count_at, 4).data(), count);
    w.close(box);
}

void write_stsz(BoxWriter& w, const SampleTable& t) {
    const std::size_t box = w.open_full("stsz", 0);
    // A sample size of 0 says sizes differ, so the per-sample list follows.
    w.u32(0);
    w.u32(std::uint32_t(t.sizes.size()));
    for (auto s : t.sizes) {
        w.u32(s);
    }
    w.close(box);
}

void write_chunk_offsets(BoxWriter& w, const SampleTable& t, ChunkOffsets width) {
    const std::size_t box = w.open_full(width == ChunkOffsets::Wide ? "co64" : "stco", 0);
    w.u32(std::uint32_t(t.chunks.size()));
    for (const Chunk& c : t.chunks) {
        if (width == ChunkOffsets::Wide) {
            w.u64(c.offset);
        } else {
            // Narrow offsets are truncated to 32 bits here; the caller picks Narrow only where its
            // offsets fit.
            w.u32(std::uint32_t(c.offset));
        }
    }
    w.close(box);
}

void write_sample_table(BoxWriter& w, ByteView stsd, const SampleTable& table, SyncList sync,
                        ChunkOffsets offsets) {
    const std::size_t box = w.open("stbl");
    w.bytes(stsd);
    write_stts(w, table);
    // An empty composition vector has no nonzero entry, so no ctts is written for it.
    if (std::any_of(table.composition.begin(), table.composition.end(),
                    [](std::int32_t c) { return c != 0; })) {
        write_ctts(w, table);
    }
    // With WhenSomeAreNot, a table whose every sample is a sync sample (as many sync numbers as
    // durations) gets no stss, which readers take to mean all are sync.
    if (sync == SyncList::Always || table.sync.size() != table.durations.size()) {
        write_stss(w, table);
    }
    write_stsc(w, table);
    write_stsz(w, table);
    write_chunk_offsets(w, table, offsets);
    w.close(box);
}

// A copy of an edts whose media times count from `first_decode_time`, and the
// length its edits play.
struct RebasedEdits {
    Bytes box;
    std::uint64_t duration = 0;
};

Result<RebasedEdits> rebase_edits(ByteView file, const BoxEntry& edts,
                                  std::uint64_t first_decode_time) {
    // The copy is patched in place, so the edit list's other fields and any other children of edts
    // stay as in the source.
    RebasedEdits out{VANTREL_TRY(copy_box(file, edts)), 0};
    for (const BoxEntry& elst : VANTREL_TRY(children(file, edts))) {
        if (elst.fourcc != fourcc("elst")) {
            continue;
        }
        const EditList list = VANTREL_TRY(read_edit_list(file, elst));
        for (const Edit& e : list.entries) {
            out.duration += e.duration;
            // A negative media time is an empty edit: it has no media time to move, yet its
            // duration still counts toward the length.
            if (e.media_time < 0) {
                continue;
            }
            // E.g. first_decode_time 1000: media time 1500 becomes 500, and 800 becomes 0 because
            // it points before the first fragment.
            const std::int64_t moved =
                std::max<std::int64_t>(e.media_time - std::int64_t(first_decode_time), 0);
            // media_time_field is a position in the source file; subtracting the edts offset gives
            // its place in the copy.
            std::uint8_t* field = out.box.data() + (e.media_time_field - edts.offset);
            if (list.wide) {
                be::put64(field, std::uint64_t(moved));
            } else {
                be::put32(field, std::uint32_t(moved));
            }
        }
    }
    return out;
}

// Copies `box` into the writer with its duration set.
Result<void> write_with_duration(BoxWriter& w, ByteView file, const BoxEntry& box, HeaderBox kind,
                                 std::uint64_t duration) {
    const std::size_t at = w.size();
    VANTREL_TRY(w.copy(file, box));
    // Patches the copied bytes only, so the source is left untouched.
    return set_duration(w.written(at, box.size), box.header_len, kind, duration);
}

// minf with its stbl replaced by the track's full tables.
Result<void> write_flat_minf(BoxWriter& w, ByteView file, const BoxEntry& minf,
                             const FlatTrack& track) {
    const std::size_t box = w.open("minf");
    for (const BoxEntry& b : VANTREL_TRY(children(file, minf))) {
        if (b.fourcc != fourcc("stbl")) {
            VANTREL_TRY(w.copy(file, b));
            continue;
        }
        const auto tables = VANTREL_TRY(children(file, b));
        Bytes stsd;
        // A stbl without stsd still gets the new tables, with no description box in front of them.
        if (const BoxEntry* s = find_box(tables, fourcc("stsd"))) {
            stsd = VANTREL_TRY(copy_box(file, *s));
        }
        write_sample_table(w, stsd, track.table, SyncList::WhenSomeAreNot, ChunkOffsets::Wide);
    }
    w.close(box);
    return {};
}

Result<void> write_flat_mdia(BoxWriter& w, ByteView file, const BoxEntry& mdia,
                             const FlatTrack& track, std::uint64_t media_duration) {
    const std::size_t box = w.open("mdia");
    for (const BoxEntry& b : VANTREL_TRY(children(file, mdia))) {
        if (b.fourcc == fourcc("mdhd")) {
            VANTREL_TRY(write_with_duration(w, file, b, HeaderBox::Media, media_duration));
        } else if (b.fourcc == fourcc("minf")) {
            VANTREL_TRY(write_flat_minf(w, file, b, track));
        } else {
            VANTREL_TRY(w.copy(file, b));
        }
    }
    w.close(box);
    return {};
}

// Writes a trak of the flattened movie; gives the length it plays in movie ticks.
Result<std::uint64_t> write_flat_trak(BoxWriter& w, ByteView file, const BoxEntry& trak,
                                      std::uint32_t movie_timescale,
                                      const std::map<std::uint32_t, FlatTrack>& tracks) {
    const auto in = VANTREL_TRY(children(file, trak));
    const BoxEntry tkhd = VANTREL_TRY(need_box(in, fourcc("tkhd"), "track has no tkhd"));
    // mdia is demanded here so a missing one fails before anything of the trak is written.
    VANTREL_TRY(need_box(in, fourcc("mdia"), "track has no mdia"));
    auto found = tracks.find(VANTREL_TRY(read_track_id(file, tkhd)));
    if (found == tracks.end()) {
        return std::unexpected(BundleError::malformed("a track without fragments"));
    }
    const FlatTrack& track = found->second;
    std::uint64_t media_duration = 0;
    for (auto d : track.table.durations) {
        media_duration += d;
    }
    // The 128-bit product cannot overflow; e.g. 180000 media ticks at 90000 with a movie timescale
    // of 1000 give 2000 movie ticks.
    const u128 scaled = u128(media_duration) * movie_timescale / track.timescale;
    if (scaled > UINT64_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    std::uint64_t track_duration = std::uint64_t(scaled);
    Bytes edits;
    if (const BoxEntry* edts = find_box(in, fourcc("edts"))) {
        RebasedEdits rebased = VANTREL_TRY(rebase_edits(file, *edts, track.first_decode_time));
        edits = std::move(rebased.box);
        // With an edit list the track plays as long as its edits, not as long as its samples.
        track_duration = rebased.duration;
    }
    const std::size_t box = w.open("trak");
    for (const BoxEntry& b : in) {
        if (b.fourcc == fourcc("tkhd")) {
            VANTREL_TRY(write_with_duration(w, file, b, HeaderBox::Track, track_duration));
        } else if (b.fourcc == fourcc("edts")) {
            // The rebased copy replaces the source edts in the same place among its siblings.
            w.bytes(edits);
        } else if (b.fourcc == fourcc("mdia")) {
            VANTREL_TRY(write_flat_mdia(w, file, b, track, media_duration));
        } else {
            VANTREL_TRY(w.copy(file, b));
        }
    }
    w.close(box);
    return track_duration;
}

} // namespace

Bytes make_box(const char* type, ByteView payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    BoxWriter w(out);
    const std::size_t box = w.open(type);
    w.bytes(payload);
    w.close(box);
    return out;
}

// The 32-bit field right after a header box's creation and modification times
// (mvhd and mdhd: the timescale; tkhd: the track id), which must end by `bound`.
Result<std::uint32_t> field_after_times(ByteView file, const BoxEntry& box, std::uint64_t bound) {
    const std::uint64_t p = box.payload();
    if (!be::fits(bound, p, 1)) {
        return std::unexpected(truncated());
    }
    // Version 1 has two 64-bit times after version and flags (4 + 16 = 20 bytes), version 0 two
    // 32-bit ones (4 + 8 = 12).
    const std::uint64_t at = p + (file[p] == 1 ? 20 : 12);
    if (!be::fits(bound, at, 4)) {
        return std::unexpected(truncated());
    }
    return be::u32(file, at);
}

Result<std::uint32_t> read_timescale(ByteView file, const BoxEntry& header) {
    const std::uint32_t ts = VANTREL_TRY(field_after_times(file, header, file.size()));
    // The timescale is used as a divisor when durations are converted, so 0 is refused here.
    if (ts == 0) {
        return std::unexpected(BundleError::malformed("zero timescale"));
    }
    return ts;
}

Result<std::uint32_t> read_track_id(ByteView file, const BoxEntry& tkhd) {
    // The tkhd's end bounds the read, so a short tkhd cannot take bytes of the next box for its
    // track id.
    return field_after_times(file, tkhd, tkhd.end());
}

Result<void> set_duration(std::span<std::uint8_t> box, std::uint64_t header_len, HeaderBox kind,
                          std::uint64_t duration) {
    if (box.size() <= header_len || box[header_len] > 1) {
        return std::unexpected(BundleError::unsupported("unknown header version"));
    }
    // After version and flags: two times, then the timescale, or in tkhd the
    // track id and a reserved word.
    const bool wide = box[header_len] == 1;
    // E.g. a version 0 mdhd with an 8-byte header: 8 + 4 + 8 + 4 = 24; a version 0 tkhd skips the
    // extra reserved word: 8 + 4 + 8 + 8 = 28.
    const std::uint64_t at = header_len + 4 + (wide ? 16 : 8) + (kind == HeaderBox::Track ? 8 : 4);
    if (wide) {
        if (box.size() < at + 8) {
            return std::unexpected(truncated());
        }
        be::put64(box.data() + at, duration);
        return {};
    }
    if (box.size() < at + 4) {
        return std::unexpected(truncated());
    }
    // A version 0 duration field is 32 bits, so a longer duration is refused rather than cut.
    if (duration > UINT32_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    be::put32(box.data() + at, std::uint32_t(duration));
    return {};
}

Result<EditList> read_edit_list(ByteView file, const BoxEntry& elst) {
    const std::uint64_t p = elst.payload();
    const std::uint64_t end = elst.end();
    // Version, flags and the entry count need 8 bytes.
    if (end - p < 8) {
        return std::unexpected(truncated());
    }
    EditList list;
    list.wide = file[p] == 1;
    list.count = be::u32(file, p + 4);
    // An entry is read when its duration and media time are there.
    const std::uint64_t field = list.wide ? 8 : 4;
    // Each entry also holds a 4-byte media rate, which is skipped; an entry is read only while its
    // duration and media time lie inside the box, so entries may be fewer than count.
    const std::uint64_t entry = 2 * field + 4;
    for (std::uint64_t i = 0, at = p + 8; i < list.count && be::fits(end, at, 2 * field);
         ++i, at += entry) {
        Edit e;
        e.media_time_field = at + field;
        if (list.wide) {
            e.duration = be::u64(file, at);
            e.media_time = std::int64_t(be::u64(file, at + 8));
        } else {
            e.duration = be::u32(file, at);
            // Sign-extends version 0 media times, so 0xFFFFFFFF reads as -1, an empty edit.
            e.media_time = std::int32_t(be::u32(file, at + 4));
        }
        list.entries.push_back(e);
    }
    return list;
}

// The result is 36 bytes: the 8-byte edts header, and an elst of 28 (header, version and flags,
// count, one 12-byte entry).
Bytes edit_box(std::uint32_t duration, std::uint32_t media_time) {
    Bytes out;
    BoxWriter w(out);
    const std::size_t edts = w.open("edts");
    const std::size_t elst = w.open_full("elst", 0);
    w.u32(1);
    w.u32(duration);
    w.u32(media_time);
    w.u32(0x00010000); // rate 1.0
    w.close(elst);
    w.close(edts);
    return out;
}

Bytes sample_table_box(ByteView stsd, const SampleTable& table, SyncList sync,
                       ChunkOffsets offsets) {
    Bytes out;
    BoxWriter w(out);
    write_sample_table(w, stsd, table, sync, offsets);
    return out;
}

Result<Bytes> cut_moov(const SourceTrack& src, const SampleTable& table, const CutValues& cut,
                       std::uint32_t chunk_offset) {
    // The cut keeps media ticks; the movie header and tkhd count in movie ticks.
    const u128 movie128 = u128(cut.kept) * src.movie_timescale / src.media_timescale;
    if (movie128 > UINT64_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    const std::uint64_t movie = std::uint64_t(movie128);
    Bytes mvhd = VANTREL_TRY(copy_box(src.file, src.mvhd));
    Bytes tkhd = VANTREL_TRY(copy_box(src.file, src.tkhd));
    Bytes mdhd = VANTREL_TRY(copy_box(src.file, src.mdhd));
    const Bytes hdlr = VANTREL_TRY(copy_box(src.file, src.hdlr));
    const Bytes vmhd = VANTREL_TRY(copy_box(src.file, src.vmhd));
    const Bytes dinf = VANTREL_TRY(copy_box(src.file, src.dinf));
    const Bytes stsd = VANTREL_TRY(copy_box(src.file, src.stsd));
    // The offset 8 is the 8-byte box header the copies are taken to have.
    VANTREL_TRY(set_duration(mvhd, 8, HeaderBox::Movie, movie));
    VANTREL_TRY(set_duration(tkhd, 8, HeaderBox::Track, movie));
    // Enabled, in the movie.
    tkhd[9] = 0;
    tkhd[10] = 0;
    tkhd[11] = 3;
    VANTREL_TRY(set_duration(mdhd, 8, HeaderBox::Media, cut.media_duration));
    // edit_box takes 32-bit values, so both are checked before the casts below.
    if (movie > UINT32_MAX || cut.preroll > INT32_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    SampleTable one_chunk = table;
    // One chunk of every sample with description 1 at chunk_offset, which is why stsc gets a
    // single entry and stco a single offset.
    one_chunk.chunks = {Chunk{std::uint32_t(table.sizes.size()), 1, chunk_offset}};
    const Bytes stbl = sample_table_box(stsd, one_chunk, SyncList::Always, ChunkOffsets::Narrow);
    const Bytes minf = make_box("minf", cat({vmhd, dinf, stbl}));
    const Bytes mdia = make_box("mdia", cat({mdhd, hdlr, minf}));
    const Bytes edts = edit_box(std::uint32_t(movie), std::uint32_t(cut.preroll));
    const Bytes trak = make_box("trak", cat({tkhd, edts, mdia}));
    return make_box("moov", cat({mvhd, trak}));
}

Result<Bytes> flat_moov(ByteView file, const BoxEntry& moov,
                        const std::map<std::uint32_t, FlatTrack>& tracks) {
    const auto in = VANTREL_TRY(children(file, moov));
    const BoxEntry mvhd = VANTREL_TRY(need_box(in, fourcc("mvhd"), "moov has no mvhd"));
    const std::uint32_t movie_timescale = VANTREL_TRY(read_timescale(file, mvhd));
    // Room for the source boxes and every table at its largest: per sample an
    // stts and a ctts entry, a size and a sync number; per chunk stsc and co64.
    std::uint64_t room = moov.size + 1024;
    for (const auto& [id, t] : tracks) {
        room += 24 * t.table.durations.size() + 20 * t.table.chunks.size() + 256;
    }
    Bytes out;
    out.reserve(room);
    BoxWriter w(out);
    const std::size_t box = w.open("moov");
    // mvhd comes first; its duration, the longest track's, is set once they are written.
    const std::size_t mvhd_at = w.size();
    VANTREL_TRY(w.copy(file, mvhd));
    std::uint64_t movie_duration = 0;
    for (const BoxEntry& b : in) {
        if (b.fourcc == fourcc("trak")) {
            movie_duration = std::max(
                movie_duration, VANTREL_TRY(write_flat_trak(w, file, b, movie_timescale, tracks)));
        }
    }
    VANTREL_TRY(set_duration(w.written(mvhd_at, mvhd.size), mvhd.header_len, HeaderBox::Movie,
                             movie_duration));
    // The boxes other than mvhd, trak and mvex follow the traks; mvex is dropped because the
    // written movie has no fragments.
    for (const BoxEntry& b : in) {
        if (b.fourcc != fourcc("mvhd") && b.fourcc != fourcc("trak") &&
            b.fourcc != fourcc("mvex")) {
            VANTREL_TRY(w.copy(file, b));
        }
    }
    // Every box here has a 32-bit size, and the moov holds all the others.
    if (out.size() > UINT32_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    w.close(box);
    return out;
}

} // namespace vantrel::bundle
