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

// Appends big-endian values to a box under construction.
struct Writer {
    Bytes& out;
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        be::put32(b, v);
        out.insert(out.end(), b, b + 4);
    }
    void u64(std::uint64_t v) {
        u32(std::uint32_t(v >> 32));
        u32(std::uint32_t(v));
    }
    void bytes(ByteView v) { out.insert(out.end(), v.begin(), v.end()); }
};

// A full box: version and flags, then the payload.
Bytes full_box(const char* type, std::uint8_t version, const Bytes& payload) {
    Bytes p;
    p.reserve(payload.size() + 4);
    Writer w{p};
    w.u32(std::uint32_t(version) << 24);
    w.bytes(payload);
    return make_box(type, p);
}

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

Result<Bytes> copy_box(ByteView file, const BoxEntry& box) {
    if (!be::fits(file.size(), box.offset, box.size)) {
        return std::unexpected(truncated());
    }
    auto b = file.begin() + std::ptrdiff_t(box.offset);
    return Bytes(b, b + std::ptrdiff_t(box.size));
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

Bytes stts_box(const SampleTable& t) {
    const auto runs = runs_of(t.durations);
    Bytes p;
    Writer w{p};
    w.u32(std::uint32_t(runs.size()));
    for (auto [count, delta] : runs) {
        w.u32(count);
        w.u32(delta);
    }
    return full_box("stts", 0, p);
}

// Composition offsets, version 1 (signed) when one is negative.
Bytes ctts_box(const SampleTable& t) {
    const auto runs = runs_of(t.composition);
    bool negative = false;
    for (auto [count, offset] : runs) {
        negative |= offset < 0;
    }
    Bytes p;
    Writer w{p};
    w.u32(std::uint32_t(runs.size()));
    for (auto [count, offset] : runs) {
        w.u32(count);
        w.u32(std::uint32_t(offset));
    }
    return full_box("ctts", negative ? 1 : 0, p);
}

Bytes stss_box(const SampleTable& t) {
    Bytes p;
    Writer w{p};
    w.u32(std::uint32_t(t.sync.size()));
    for (auto n : t.sync) {
        w.u32(n);
    }
    return full_box("stss", 0, p);
}

// One entry per chunk whose samples or description differ from the chunk before.
Bytes stsc_box(const SampleTable& t) {
    Bytes entries;
    Writer e{entries};
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < t.chunks.size(); ++i) {
        const Chunk& c = t.chunks[i];
        if (i > 0 && t.chunks[i - 1].samples == c.samples &&
            t.chunks[i - 1].description == c.description) {
            continue;
        }
        e.u32(std::uint32_t(i + 1));
        e.u32(c.samples);
        e.u32(c.description);
        ++count;
    }
    Bytes p;
    Writer w{p};
    w.u32(count);
    w.bytes(entries);
    return full_box("stsc", 0, p);
}

Bytes stsz_box(const SampleTable& t) {
    Bytes p;
    p.reserve(8 + 4 * t.sizes.size());
    Writer w{p};
    w.u32(0);
    w.u32(std::uint32_t(t.sizes.size()));
    for (auto s : t.sizes) {
        w.u32(s);
    }
    return full_box("stsz", 0, p);
}

Bytes chunk_offsets_box(const SampleTable& t, ChunkOffsets width) {
    Bytes p;
    Writer w{p};
    w.u32(std::uint32_t(t.chunks.size()));
    for (const Chunk& c : t.chunks) {
        if (width == ChunkOffsets::Wide) {
            w.u64(c.offset);
        } else {
            w.u32(std::uint32_t(c.offset));
        }
    }
    return full_box(width == ChunkOffsets::Wide ? "co64" : "stco", 0, p);
}

// A copy of an edts whose media times count from `first_decode_time`, and the
// length its edits play.
struct RebasedEdits {
    Bytes box;
    std::uint64_t duration = 0;
};

Result<RebasedEdits> rebase_edits(ByteView file, const BoxEntry& edts,
                                  std::uint64_t first_decode_time) {
    RebasedEdits out{VANTREL_TRY(copy_box(file, edts)), 0};
    for (const BoxEntry& elst : VANTREL_TRY(children(file, edts))) {
        if (elst.fourcc != fourcc("elst")) {
            continue;
        }
        const EditList list = VANTREL_TRY(read_edit_list(file, elst));
        for (const Edit& e : list.entries) {
            out.duration += e.duration;
            if (e.media_time < 0) {
                continue;
            }
            const std::int64_t moved =
                std::max<std::int64_t>(e.media_time - std::int64_t(first_decode_time), 0);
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

// A copy of `box` with its duration set, or the failure.
Result<Bytes> with_duration(ByteView file, const BoxEntry& box, HeaderBox kind,
                            std::uint64_t duration) {
    Bytes copy = VANTREL_TRY(copy_box(file, box));
    VANTREL_TRY(set_duration(copy, box.header_len, kind, duration));
    return copy;
}

// minf with its stbl replaced by the track's full tables.
Result<Bytes> flat_minf(ByteView file, const BoxEntry& minf, const FlatTrack& track) {
    Bytes out;
    for (const BoxEntry& b : VANTREL_TRY(children(file, minf))) {
        if (b.fourcc != fourcc("stbl")) {
            out.insert(out.end(), file.begin() + std::ptrdiff_t(b.offset),
                       file.begin() + std::ptrdiff_t(b.end()));
            continue;
        }
        const auto tables = VANTREL_TRY(children(file, b));
        ByteView stsd;
        if (const BoxEntry* s = find_box(tables, fourcc("stsd"))) {
            stsd = file.subspan(s->offset, s->size);
        }
        const Bytes stbl =
            sample_table_box(stsd, track.table, SyncList::WhenSomeAreNot, ChunkOffsets::Wide);
        out.insert(out.end(), stbl.begin(), stbl.end());
    }
    return make_box("minf", out);
}

Result<Bytes> flat_mdia(ByteView file, const BoxEntry& mdia, const FlatTrack& track,
                        std::uint64_t media_duration) {
    Bytes out;
    for (const BoxEntry& b : VANTREL_TRY(children(file, mdia))) {
        const Bytes part =
            b.fourcc == fourcc("mdhd")
                ? VANTREL_TRY(with_duration(file, b, HeaderBox::Media, media_duration))
            : b.fourcc == fourcc("minf") ? VANTREL_TRY(flat_minf(file, b, track))
                                         : VANTREL_TRY(copy_box(file, b));
        out.insert(out.end(), part.begin(), part.end());
    }
    return make_box("mdia", out);
}

// A trak of the flattened movie and the length it plays in movie ticks.
Result<std::pair<Bytes, std::uint64_t>>
flat_trak(ByteView file, const BoxEntry& trak, std::uint32_t movie_timescale,
          const std::map<std::uint32_t, FlatTrack>& tracks) {
    const auto in = VANTREL_TRY(children(file, trak));
    const BoxEntry tkhd = VANTREL_TRY(need_box(in, fourcc("tkhd"), "track has no tkhd"));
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
    const u128 scaled = u128(media_duration) * movie_timescale / track.timescale;
    if (scaled > UINT64_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    std::uint64_t track_duration = std::uint64_t(scaled);
    Bytes edits;
    if (const BoxEntry* edts = find_box(in, fourcc("edts"))) {
        RebasedEdits rebased = VANTREL_TRY(rebase_edits(file, *edts, track.first_decode_time));
        edits = std::move(rebased.box);
        track_duration = rebased.duration;
    }
    Bytes out;
    for (const BoxEntry& b : in) {
        const Bytes part =
            b.fourcc == fourcc("tkhd")
                ? VANTREL_TRY(with_duration(file, b, HeaderBox::Track, track_duration))
            : b.fourcc == fourcc("edts") ? edits
            : b.fourcc == fourcc("mdia") ? VANTREL_TRY(flat_mdia(file, b, track, media_duration))
                                         : VANTREL_TRY(copy_box(file, b));
        out.insert(out.end(), part.begin(), part.end());
    }
    return std::pair{make_box("trak", out), track_duration};
}

} // namespace

Bytes make_box(const char* type, ByteView payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    Writer w{out};
    w.u32(std::uint32_t(payload.size() + 8));
    out.insert(out.end(), type, type + 4);
    w.bytes(payload);
    return out;
}

Result<std::uint32_t> read_timescale(ByteView file, const BoxEntry& header) {
    const std::uint64_t p = header.payload();
    if (!be::fits(file.size(), p, 1)) {
        return std::unexpected(truncated());
    }
    const std::uint64_t at = p + (file[p] == 1 ? 20 : 12);
    if (!be::fits(file.size(), at, 4)) {
        return std::unexpected(truncated());
    }
    const std::uint32_t ts = be::u32(file, at);
    if (ts == 0) {
        return std::unexpected(BundleError::malformed("zero timescale"));
    }
    return ts;
}

Result<std::uint32_t> read_track_id(ByteView file, const BoxEntry& tkhd) {
    const std::uint64_t p = tkhd.payload();
    if (!be::fits(tkhd.end(), p, 1)) {
        return std::unexpected(truncated());
    }
    const std::uint64_t at = p + (file[p] == 1 ? 20 : 12);
    if (!be::fits(tkhd.end(), at, 4)) {
        return std::unexpected(truncated());
    }
    return be::u32(file, at);
}

Result<void> set_duration(Bytes& box, std::uint64_t header_len, HeaderBox kind,
                          std::uint64_t duration) {
    if (box.size() <= header_len || box[header_len] > 1) {
        return std::unexpected(BundleError::unsupported("unknown header version"));
    }
    // After version and flags: two times, then the timescale, or in tkhd the
    // track id and a reserved word.
    const bool wide = box[header_len] == 1;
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
    if (duration > UINT32_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    be::put32(box.data() + at, std::uint32_t(duration));
    return {};
}

Result<EditList> read_edit_list(ByteView file, const BoxEntry& elst) {
    const std::uint64_t p = elst.payload();
    const std::uint64_t end = elst.end();
    if (end - p < 8) {
        return std::unexpected(truncated());
    }
    EditList list;
    list.wide = file[p] == 1;
    list.count = be::u32(file, p + 4);
    // An entry is read when its duration and media time are there.
    const std::uint64_t field = list.wide ? 8 : 4;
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
            e.media_time = std::int32_t(be::u32(file, at + 4));
        }
        list.entries.push_back(e);
    }
    return list;
}

Bytes edit_box(std::uint32_t duration, std::uint32_t media_time) {
    Bytes p;
    Writer w{p};
    w.u32(1);
    w.u32(duration);
    w.u32(media_time);
    w.u32(0x00010000); // rate 1.0
    return make_box("edts", full_box("elst", 0, p));
}

Bytes sample_table_box(ByteView stsd, const SampleTable& table, SyncList sync,
                       ChunkOffsets offsets) {
    Bytes out(stsd.begin(), stsd.end());
    auto add = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
    add(stts_box(table));
    if (std::any_of(table.composition.begin(), table.composition.end(),
                    [](std::int32_t c) { return c != 0; })) {
        add(ctts_box(table));
    }
    if (sync == SyncList::Always || table.sync.size() != table.durations.size()) {
        add(stss_box(table));
    }
    add(stsc_box(table));
    add(stsz_box(table));
    add(chunk_offsets_box(table, offsets));
    return make_box("stbl", out);
}

Result<Bytes> cut_moov(const SourceTrack& src, const SampleTable& table, const CutValues& cut,
                       std::uint32_t chunk_offset) {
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
    VANTREL_TRY(set_duration(mvhd, 8, HeaderBox::Movie, movie));
    VANTREL_TRY(set_duration(tkhd, 8, HeaderBox::Track, movie));
    // Enabled, in the movie.
    tkhd[9] = 0;
    tkhd[10] = 0;
    tkhd[11] = 3;
    VANTREL_TRY(set_duration(mdhd, 8, HeaderBox::Media, cut.media_duration));
    if (movie > UINT32_MAX || cut.preroll > INT32_MAX) {
        return std::unexpected(BundleError::unsupported("clip too long"));
    }
    SampleTable one_chunk = table;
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
    Bytes traks;
    std::uint64_t movie_duration = 0;
    for (const BoxEntry& b : in) {
        if (b.fourcc != fourcc("trak")) {
            continue;
        }
        const auto [trak, duration] = VANTREL_TRY(flat_trak(file, b, movie_timescale, tracks));
        traks.insert(traks.end(), trak.begin(), trak.end());
        movie_duration = std::max(movie_duration, duration);
    }
    Bytes out = VANTREL_TRY(with_duration(file, mvhd, HeaderBox::Movie, movie_duration));
    out.insert(out.end(), traks.begin(), traks.end());
    for (const BoxEntry& b : in) {
        if (b.fourcc != fourcc("mvhd") && b.fourcc != fourcc("trak") &&
            b.fourcc != fourcc("mvex")) {
            out.insert(out.end(), file.begin() + std::ptrdiff_t(b.offset),
                       file.begin() + std::ptrdiff_t(b.end()));
        }
    }
    return make_box("moov", out);
}

} // namespace vantrel::bundle
