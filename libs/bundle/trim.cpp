#include "libs/bundle/trim.h"

#include "libs/bundle/bytes.h"
#include "libs/bundle/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vantrel::bundle {
namespace {

using be::u128;

BundleError malformed(const char* t) {
    return BundleError::malformed(t);
}
BundleError unsupported(const char* t) {
    return BundleError::unsupported(t);
}

struct Range {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Sample {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    bool key = false;
};

struct TrackDefaults {
    std::optional<std::uint32_t> duration;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> flags;
};

struct SourceTrack {
    Range mvhd, tkhd, mdhd, hdlr, vmhd, dinf, stsd;
    std::uint32_t movie_timescale = 0;
    std::uint32_t media_timescale = 0;
    ByteView file;
};

struct SampleTables {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;
    std::vector<std::uint32_t> stss;
    std::vector<std::uint32_t> sizes;
    std::uint32_t count = 0;
};

// Appends big-endian values to a box under construction.
struct Writer {
    Bytes& out;
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        be::put32(b, v);
        out.insert(out.end(), b, b + 4);
    }
    void tag(const char* t) { out.insert(out.end(), t, t + 4); }
    void bytes(ByteView v) { out.insert(out.end(), v.begin(), v.end()); }
};

Bytes make_box(const char* type, ByteView payload) {
    Bytes out;
    out.reserve(payload.size() + 8);
    Writer w{out};
    w.u32(std::uint32_t(payload.size() + 8));
    w.tag(type);
    w.bytes(payload);
    return out;
}

Bytes ftyp_box() {
    Bytes p;
    Writer w{p};
    w.tag("isom");
    w.u32(512);
    for (const char* b : {"isom", "iso2", "avc1", "mp41"}) {
        w.tag(b);
    }
    return make_box("ftyp", p);
}

Bytes stts_box(const SampleTables& t) {
    Bytes p;
    Writer w{p};
    w.u32(0);
    w.u32(std::uint32_t(t.stts.size()));
    for (auto [count, delta] : t.stts) {
        w.u32(count);
        w.u32(delta);
    }
    return make_box("stts", p);
}

Bytes stss_box(const SampleTables& t) {
    Bytes p;
    Writer w{p};
    w.u32(0);
    w.u32(std::uint32_t(t.stss.size()));
    for (auto n : t.stss) {
        w.u32(n);
    }
    return make_box("stss", p);
}

Bytes stsc_box(const SampleTables& t) {
    Bytes p;
    Writer w{p};
    for (std::uint32_t v : {0u, 1u, 1u, t.count, 1u}) {
        w.u32(v);
    }
    return make_box("stsc", p);
}

Bytes stsz_box(const SampleTables& t) {
    Bytes p;
    p.reserve(12 + 4 * t.sizes.size());
    Writer w{p};
    w.u32(0);
    w.u32(0);
    w.u32(t.count);
    for (auto s : t.sizes) {
        w.u32(s);
    }
    return make_box("stsz", p);
}

Bytes stco_box(std::uint32_t chunk_offset) {
    Bytes p;
    Writer w{p};
    w.u32(0);
    w.u32(1);
    w.u32(chunk_offset);
    return make_box("stco", p);
}

Bytes build_edts(std::uint32_t movie_duration, std::uint32_t preroll) {
    Bytes p;
    Writer w{p};
    w.u32(0);
    w.u32(1);
    w.u32(movie_duration);
    w.u32(preroll);
    w.u32(0x00010000);
    return make_box("edts", make_box("elst", p));
}

Result<Bytes> copy_box(ByteView file, Range r) {
    if (!be::fits(file.size(), r.offset, r.size)) {
        return std::unexpected(malformed("truncated"));
    }
    auto b = file.begin() + std::ptrdiff_t(r.offset);
    return Bytes(b, b + std::ptrdiff_t(r.size));
}

Result<std::vector<BoxEntry>> kids(ByteView f, const BoxEntry& b) {
    return list_boxes(f, b.payload(), b.end());
}

Range range_of(const BoxEntry& b) {
    return {b.offset, b.size};
}

// Finds the first box of `type` in `list` or fails with `missing`.
Result<BoxEntry> need(const std::vector<BoxEntry>& list, const char (&type)[5],
                      const char* missing) {
    if (const BoxEntry* b = find_box(list, fourcc(type))) {
        return *b;
    }
    return std::unexpected(malformed(missing));
}

Result<std::uint64_t> read_edit_media_time(ByteView f, const BoxEntry& edts) {
    auto in = kids(f, edts);
    if (!in) {
        return std::unexpected(in.error());
    }
    const BoxEntry* elst = find_box(*in, fourcc("elst"));
    if (elst == nullptr) {
        return 0;
    }
    const std::uint64_t p = elst->payload();
    const std::uint64_t plen = elst->end() - p;
    if (plen < 8) {
        return std::unexpected(malformed("truncated"));
    }
    if (be::u32(f, p + 4) != 1) {
        return std::unexpected(unsupported("more than one edit"));
    }
    std::int64_t media_time = 0;
    if (f[p] == 1) {
        if (plen < 24) {
            return std::unexpected(malformed("truncated"));
        }
        media_time = std::int64_t(be::u64(f, p + 16));
    } else {
        if (plen < 16) {
            return std::unexpected(malformed("truncated"));
        }
        media_time = std::int32_t(be::u32(f, p + 12));
    }
    if (media_time < 0) {
        return std::unexpected(unsupported("an empty edit"));
    }
    return std::uint64_t(media_time);
}

Result<std::uint32_t> read_header_timescale(ByteView f, const BoxEntry& b) {
    if (!be::fits(f.size(), b.offset + 8, 1)) {
        return std::unexpected(malformed("truncated"));
    }
    const bool v1 = f[b.offset + 8] == 1;
    if (!be::fits(f.size(), b.offset + (v1 ? 16 : 8), 16)) {
        return std::unexpected(malformed("truncated"));
    }
    std::uint32_t ts = be::u32(f, b.offset + (v1 ? 28 : 20));
    if (ts == 0) {
        return std::unexpected(malformed("zero timescale"));
    }
    return ts;
}

Result<TrackDefaults> read_trex_defaults(ByteView f, const std::vector<BoxEntry>& moov) {
    TrackDefaults d;
    const BoxEntry* mvex = find_box(moov, fourcc("mvex"));
    if (mvex == nullptr) {
        return d;
    }
    auto in = kids(f, *mvex);
    if (!in) {
        return std::unexpected(in.error());
    }
    const BoxEntry* trex = find_box(*in, fourcc("trex"));
    if (trex == nullptr) {
        return d;
    }
    const std::uint64_t p = trex->payload();
    if (trex->end() - p < 24) {
        return std::unexpected(malformed("truncated"));
    }
    auto nonzero = [](std::uint32_t v) { return v ? std::optional(v) : std::nullopt; };
    d.duration = nonzero(be::u32(f, p + 12));
    d.size = nonzero(be::u32(f, p + 16));
    d.flags = be::u32(f, p + 20);
    return d;
}

// Reads every frame of every fragment, in file order.
Result<void> read_fragment(ByteView f, const BoxEntry& moof, const TrackDefaults& trex,
                           std::vector<Sample>& samples) {
    auto in = kids(f, moof);
    if (!in) {
        return std::unexpected(in.error());
    }
    const BoxEntry* traf = nullptr;
    int trafs = 0;
    for (const auto& b : *in) {
        if (b.fourcc == fourcc("traf")) {
            traf = trafs++ == 0 ? &b : traf;
        }
    }
    if (trafs != 1) {
        return std::unexpected(unsupported("expected exactly one track fragment"));
    }
    auto tin = kids(f, *traf);
    if (!tin) {
        return std::unexpected(tin.error());
    }
    const BoxEntry* tfhd = find_box(*tin, fourcc("tfhd"));
    if (tfhd == nullptr) {
        return std::unexpected(malformed("traf has no tfhd"));
    }
    const std::uint64_t len = f.size();
    const std::uint64_t limit = tfhd->end();
    std::uint64_t p = tfhd->payload();
    auto field = [&](std::uint64_t& at, std::uint64_t end) -> std::optional<std::uint32_t> {
        if (!be::fits(end, at, 4)) {
            return std::nullopt;
        }
        std::uint32_t v = be::u32(f, at);
        at += 4;
        return v;
    };
    auto first_word = field(p, limit);
    if (!first_word) {
        return std::unexpected(malformed("truncated"));
    }
    const std::uint32_t hflags = *first_word & 0xFFFFFF;
    p += 4; // track id
    std::uint64_t base = moof.offset;
    if (hflags & 0x000001) {
        if (!be::fits(limit, p, 8)) {
            return std::unexpected(malformed("truncated"));
        }
        base = be::u64(f, p);
        p += 8;
    }
    if (hflags & 0x000002) {
        p += 4;
    }
    TrackDefaults d = trex;
    auto take = [&](std::uint32_t bit, std::optional<std::uint32_t>& slot) -> bool {
        if (!(hflags & bit)) {
            return true;
        }
        auto v = field(p, limit);
        if (!v) {
            return false;
        }
        slot = *v;
        return true;
    };
    if (!take(0x000008, d.duration) || !take(0x000010, d.size) || !take(0x000020, d.flags)) {
        return std::unexpected(malformed("truncated"));
    }

    std::uint64_t pos = base;
    for (const auto& run : *tin) {
        if (run.fourcc != fourcc("trun")) {
            continue;
        }
        std::uint64_t q = run.payload();
        const std::uint64_t rend = run.end();
        auto w0 = field(q, rend);
        auto cnt = field(q, rend);
        if (!w0 || !cnt) {
            return std::unexpected(malformed("truncated"));
        }
        const std::uint32_t flags = *w0 & 0xFFFFFF;
        const std::uint32_t count = *cnt;
        if (count > len) {
            return std::unexpected(malformed("more frames than bytes"));
        }
        if (flags & 0x000001) {
            auto off = field(q, rend);
            if (!off) {
                return std::unexpected(malformed("truncated"));
            }
            const std::int64_t delta = std::int32_t(*off);
            if ((delta < 0 && base < std::uint64_t(-delta)) ||
                (delta > 0 && base > UINT64_MAX - std::uint64_t(delta))) {
                return std::unexpected(malformed("data offset out of range"));
            }
            pos = base + std::uint64_t(delta);
        }
        std::optional<std::uint32_t> first_flags;
        if (flags & 0x000004) {
            auto v = field(q, rend);
            if (!v) {
                return std::unexpected(malformed("truncated"));
            }
            first_flags = *v;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            std::optional<std::uint32_t> dur = d.duration, size = d.size, sflags;
            if (flags & 0x000100) {
                if (!(dur = field(q, rend))) {
                    return std::unexpected(malformed("truncated"));
                }
            } else if (!dur) {
                return std::unexpected(unsupported("frames without a duration"));
            }
            if (flags & 0x000200) {
                if (!(size = field(q, rend))) {
                    return std::unexpected(malformed("truncated"));
                }
            } else if (!size) {
                return std::unexpected(unsupported("frames without a size"));
            }
            if (flags & 0x000400) {
                if (!(sflags = field(q, rend))) {
                    return std::unexpected(malformed("truncated"));
                }
            } else if (i == 0 && first_flags) {
                sflags = first_flags;
            } else {
                sflags = d.flags;
            }
            if (flags & 0x000800) {
                auto cto = field(q, rend);
                if (!cto) {
                    return std::unexpected(malformed("truncated"));
                }
                if (*cto != 0) {
                    return std::unexpected(unsupported("frames shown out of order"));
                }
            }
            if (*size == 0) {
                return std::unexpected(malformed("an empty frame"));
            }
            if (!sflags) {
                return std::unexpected(unsupported("frames without flags"));
            }
            if (!be::fits(len, pos, *size)) {
                return std::unexpected(malformed("a frame lies outside the file"));
            }
            samples.push_back({pos, *size, *dur, (*sflags & 0x10000) == 0});
            pos += *size;
        }
    }
    return {};
}

Result<void> set_duration(Bytes& box, std::uint64_t duration, std::uint64_t at_v1,
                          std::uint64_t at_v0, bool check32) {
    if (box.size() < 9 || box[8] > 1) {
        return std::unexpected(unsupported("unknown header version"));
    }
    if (box[8] == 1) {
        if (box.size() < at_v1 + 8) {
            return std::unexpected(malformed("truncated"));
        }
        be::put64(box.data() + at_v1, duration);
        return {};
    }
    if (box.size() < at_v0 + 4) {
        return std::unexpected(malformed("truncated"));
    }
    if (check32 && duration > UINT32_MAX) {
        return std::unexpected(unsupported("clip too long"));
    }
    be::put32(box.data() + at_v0, std::uint32_t(duration));
    return {};
}

struct CutValues {
    std::uint64_t media_duration = 0;
    std::uint64_t kept = 0;
    std::uint64_t preroll = 0;
};

Result<Bytes> build_moov(const SourceTrack& src, const SampleTables& tables, const CutValues& cut,
                         std::uint32_t chunk_offset) {
    const u128 movie128 = u128(cut.kept) * src.movie_timescale / src.media_timescale;
    if (movie128 > UINT64_MAX) {
        return std::unexpected(unsupported("clip too long"));
    }
    const std::uint64_t movie = std::uint64_t(movie128);
    auto mvhd = copy_box(src.file, src.mvhd);
    auto tkhd = copy_box(src.file, src.tkhd);
    auto mdhd = copy_box(src.file, src.mdhd);
    auto hdlr = copy_box(src.file, src.hdlr);
    auto vmhd = copy_box(src.file, src.vmhd);
    auto dinf = copy_box(src.file, src.dinf);
    auto stsd = copy_box(src.file, src.stsd);
    for (auto* b : {&mvhd, &tkhd, &mdhd, &hdlr, &vmhd, &dinf, &stsd}) {
        if (!*b) {
            return std::unexpected(b->error());
        }
    }
    if (auto r = set_duration(*mvhd, movie, 32, 24, true); !r) {
        return std::unexpected(r.error());
    }
    if (auto r = set_duration(*tkhd, movie, 36, 28, true); !r) {
        return std::unexpected(r.error());
    }
    (*tkhd)[9] = 0;
    (*tkhd)[10] = 0;
    (*tkhd)[11] = 3;
    if (auto r = set_duration(*mdhd, cut.media_duration, 32, 24, true); !r) {
        return std::unexpected(r.error());
    }
    if (movie > UINT32_MAX || cut.preroll > INT32_MAX) {
        return std::unexpected(unsupported("clip too long"));
    }
    auto cat = [](std::initializer_list<const Bytes*> parts) {
        std::size_t n = 0;
        for (auto* p : parts) {
            n += p->size();
        }
        Bytes out;
        out.reserve(n);
        for (auto* p : parts) {
            out.insert(out.end(), p->begin(), p->end());
        }
        return out;
    };
    Bytes stts = stts_box(tables), stss = stss_box(tables), stsc = stsc_box(tables),
          stsz = stsz_box(tables), stco = stco_box(chunk_offset);
    Bytes stbl = make_box("stbl", cat({&*stsd, &stts, &stss, &stsc, &stsz, &stco}));
    Bytes minf = make_box("minf", cat({&*vmhd, &*dinf, &stbl}));
    Bytes mdia = make_box("mdia", cat({&*mdhd, &*hdlr, &minf}));
    Bytes edts = build_edts(std::uint32_t(movie), std::uint32_t(cut.preroll));
    Bytes trak = make_box("trak", cat({&*tkhd, &edts, &mdia}));
    return make_box("moov", cat({&*mvhd, &trak}));
}

std::uint64_t to_ticks(ClipTime t, std::uint32_t timescale) {
    const u128 ns = u128(t.secs) * 1'000'000'000u + t.nanos;
    const u128 ticks = ns * timescale / 1'000'000'000u;
    return ticks > UINT64_MAX ? UINT64_MAX : std::uint64_t(ticks);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

std::expected<ClipTime, std::string> seconds_to_duration(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds >= 0x1p64) {
        return std::unexpected("That part of the clip makes no sense.");
    }
    double whole = std::floor(seconds);
    std::uint64_t secs = std::uint64_t(whole);
    double frac = std::round((seconds - whole) * 1e9);
    std::uint64_t nanos = std::uint64_t(frac);
    if (nanos >= 1'000'000'000u) {
        nanos -= 1'000'000'000u;
        if (secs == UINT64_MAX) {
            return std::unexpected("That part of the clip makes no sense.");
        }
        ++secs;
    }
    return ClipTime{secs, std::uint32_t(nanos)};
}

std::optional<VoicePlacement> voice_placement(const VoiceTake& take, double start, double end) {
    for (double v : {start, end, take.offset, take.duration}) {
        if (!std::isfinite(v)) {
            return std::nullopt;
        }
    }
    if (take.duration <= 0) {
        return std::nullopt;
    }
    const double a = std::max(take.offset, start);
    const double b = std::min(take.offset + take.duration, end);
    if (b <= a) {
        return std::nullopt;
    }
    return VoicePlacement{a - start, a - take.offset, b - a};
}

namespace {

// Fills [offset, offset + size) of the clip image before frames are copied from it.
using FrameLoader = std::function<std::expected<void, std::string>(std::uint64_t, std::uint64_t)>;

Result<TrimmedClip> cut_image(ByteView f, ClipTime start, ClipTime end, const FrameLoader* load,
                              std::string* read_error) {
    auto top = list_boxes(f, 0, f.size());
    if (!top) {
        return std::unexpected(top.error());
    }
    auto moov_box = need(*top, "moov", "no moov");
    if (!moov_box) {
        return std::unexpected(moov_box.error());
    }
    auto moov = kids(f, *moov_box);
    if (!moov) {
        return std::unexpected(moov.error());
    }
    auto mvhd = need(*moov, "mvhd", "moov has no mvhd");
    if (!mvhd) {
        return std::unexpected(mvhd.error());
    }
    const BoxEntry* trak_box = nullptr;
    int traks = 0;
    for (const auto& b : *moov) {
        if (b.fourcc == fourcc("trak")) {
            trak_box = traks++ == 0 ? &b : trak_box;
        }
    }
    if (traks != 1) {
        return std::unexpected(unsupported("expected exactly one track"));
    }
    auto trak = kids(f, *trak_box);
    if (!trak) {
        return std::unexpected(trak.error());
    }
    auto tkhd = need(*trak, "tkhd", "track has no tkhd");
    if (!tkhd) {
        return std::unexpected(tkhd.error());
    }
    auto mdia_box = need(*trak, "mdia", "track has no mdia");
    if (!mdia_box) {
        return std::unexpected(mdia_box.error());
    }
    auto mdia = kids(f, *mdia_box);
    if (!mdia) {
        return std::unexpected(mdia.error());
    }
    auto mdhd = need(*mdia, "mdhd", "media has no mdhd");
    auto hdlr = need(*mdia, "hdlr", "media has no hdlr");
    auto minf_box = need(*mdia, "minf", "media has no minf");
    for (auto* r : {&mdhd, &hdlr, &minf_box}) {
        if (!*r) {
            return std::unexpected(r->error());
        }
    }
    auto minf = kids(f, *minf_box);
    if (!minf) {
        return std::unexpected(minf.error());
    }
    auto vmhd = need(*minf, "vmhd", "the track is not video");
    auto dinf = need(*minf, "dinf", "media has no dinf");
    auto stbl_box = need(*minf, "stbl", "media has no stbl");
    for (auto* r : {&vmhd, &dinf, &stbl_box}) {
        if (!*r) {
            return std::unexpected(r->error());
        }
    }
    auto stbl = kids(f, *stbl_box);
    if (!stbl) {
        return std::unexpected(stbl.error());
    }
    auto stsd = need(*stbl, "stsd", "media has no stsd");
    if (!stsd) {
        return std::unexpected(stsd.error());
    }
    for (const BoxEntry* b : {&*mvhd, &*tkhd, &*mdhd}) {
        if (b->header_len != 8) {
            return std::unexpected(unsupported("a header box with a 64-bit size"));
        }
    }
    std::uint64_t source_preroll = 0;
    if (const BoxEntry* edts = find_box(*trak, fourcc("edts"))) {
        auto t = read_edit_media_time(f, *edts);
        if (!t) {
            return std::unexpected(t.error());
        }
        source_preroll = *t;
    }
    SourceTrack src;
    src.file = f;
    src.mvhd = range_of(*mvhd);
    src.tkhd = range_of(*tkhd);
    src.mdhd = range_of(*mdhd);
    src.hdlr = range_of(*hdlr);
    src.vmhd = range_of(*vmhd);
    src.dinf = range_of(*dinf);
    src.stsd = range_of(*stsd);
    auto movie_ts = read_header_timescale(f, *mvhd);
    if (!movie_ts) {
        return std::unexpected(movie_ts.error());
    }
    auto media_ts = read_header_timescale(f, *mdhd);
    if (!media_ts) {
        return std::unexpected(media_ts.error());
    }
    src.movie_timescale = *movie_ts;
    src.media_timescale = *media_ts;
    auto defaults = read_trex_defaults(f, *moov);
    if (!defaults) {
        return std::unexpected(defaults.error());
    }

    std::vector<Sample> samples;
    for (const auto& b : *top) {
        if (b.fourcc == fourcc("moof")) {
            if (auto r = read_fragment(f, b, *defaults, samples); !r) {
                return std::unexpected(r.error());
            }
        }
    }
    if (samples.empty()) {
        return std::unexpected(BundleError::no_video());
    }

    // Decode start times; frames come in decode order.
    std::vector<std::uint64_t> starts(samples.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        starts[i] = total;
        total += samples[i].duration;
    }
    const std::uint64_t ts = src.media_timescale;
    const std::uint64_t pre = std::min(total, source_preroll);
    const std::uint64_t t_start = std::min(total, sat_add(pre, to_ticks(start, ts)));
    const std::uint64_t t_end = std::min(total, sat_add(pre, to_ticks(end, ts)));
    if (t_start >= t_end) {
        return std::unexpected(BundleError::no_video());
    }
    // The last frame starting at or before t_start, and the last starting before t_end.
    const std::size_t first =
        std::size_t(std::upper_bound(starts.begin(), starts.end(), t_start) - starts.begin()) - 1;
    const std::size_t last =
        std::size_t(std::lower_bound(starts.begin(), starts.end(), t_end) - starts.begin()) - 1;
    std::size_t key = first + 1;
    for (std::size_t i = first + 1; i-- > 0;) {
        if (samples[i].key) {
            key = i;
            break;
        }
    }
    if (key == first + 1) {
        return std::unexpected(malformed("no keyframe to start from"));
    }

    std::vector<std::uint32_t> durations;
    durations.reserve(last - key + 1);
    for (std::size_t i = key; i <= last; ++i) {
        durations.push_back(samples[i].duration);
    }
    auto& last_d = durations.back();
    last_d = std::uint32_t(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(t_end - starts[last], last_d)));
    const std::uint64_t p = t_start - starts[first];
    if (first != key) {
        auto& before = durations[first - 1 - key];
        before = std::uint32_t(std::min<std::uint64_t>(UINT32_MAX, std::uint64_t(before) + p));
    }
    {
        auto& d = durations[first - key];
        d = d > p ? std::uint32_t(d - p) : 1;
    }
    CutValues cut;
    for (std::size_t i = key; i < first; ++i) {
        cut.preroll += durations[i - key];
    }
    cut.kept = t_end - t_start;
    std::uint64_t payload = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        cut.media_duration += durations[i];
        payload += samples[key + i].size;
    }

    SampleTables tables;
    tables.count = std::uint32_t(durations.size());
    tables.sizes.reserve(durations.size());
    for (std::size_t i = 0; i < durations.size(); ++i) {
        if (!tables.stts.empty() && tables.stts.back().second == durations[i]) {
            ++tables.stts.back().first;
        } else {
            tables.stts.emplace_back(1, durations[i]);
        }
        if (samples[key + i].key) {
            tables.stss.push_back(std::uint32_t(i + 1));
        }
        tables.sizes.push_back(samples[key + i].size);
    }

    const Bytes ftyp = ftyp_box();
    auto probe = build_moov(src, tables, cut, 0);
    if (!probe) {
        return std::unexpected(probe.error());
    }
    const std::uint64_t chunk_offset = ftyp.size() + probe->size() + 8;
    if (chunk_offset + payload >= (1ull << 32)) {
        return std::unexpected(unsupported("clip too big"));
    }
    auto moov_bytes = build_moov(src, tables, cut, std::uint32_t(chunk_offset));
    if (!moov_bytes) {
        return std::unexpected(moov_bytes.error());
    }

    if (load != nullptr) {
        // Frames may be laid out in any order; load the span that holds them all.
        std::uint64_t from = UINT64_MAX, to = 0;
        for (std::size_t i = key; i <= last; ++i) {
            from = std::min(from, samples[i].offset);
            to = std::max(to, samples[i].offset + samples[i].size);
        }
        if (auto r = (*load)(from, to - from); !r) {
            *read_error = r.error();
            return std::unexpected(BundleError::no_video());
        }
    }
    TrimmedClip out;
    out.bytes.resize(chunk_offset + payload);
    std::uint8_t* w = out.bytes.data();
    std::memcpy(w, ftyp.data(), ftyp.size());
    w += ftyp.size();
    std::memcpy(w, moov_bytes->data(), moov_bytes->size());
    w += moov_bytes->size();
    be::put32(w, std::uint32_t(payload + 8));
    std::memcpy(w + 4, "mdat", 4);
    w += 8;
    for (std::size_t i = key; i <= last; ++i) {
        std::memcpy(w, f.data() + samples[i].offset, samples[i].size);
        w += samples[i].size;
    }
    const u128 kept_ns = u128(cut.kept) * 1'000'000'000u / ts;
    out.kept = std::chrono::nanoseconds(std::int64_t(std::min<u128>(kept_ns, INT64_MAX)));
    return out;
}

// An anonymous mapping the size of the clip file: pages that are never filled
// cost nothing, so only the boxes the cut reads and the kept frames come from disk.
class ClipImage {
  public:
    static std::expected<ClipImage, std::string> open(const std::filesystem::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return std::unexpected(errno_text(errno));
        }
        ClipImage img;
        img.fd_ = fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return std::unexpected(errno_text(errno));
        }
        img.size_ = std::uint64_t(st.st_size);
        if (img.size_ > 0) {
            void* p = ::mmap(nullptr, img.size_, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) {
                return std::unexpected(errno_text(errno));
            }
            img.data_ = static_cast<std::uint8_t*>(p);
        }
        return img;
    }
    ClipImage(ClipImage&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)), data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)) {}
    ClipImage& operator=(ClipImage&&) = delete;
    ~ClipImage() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ByteView view() const { return {data_, std::size_t(size_)}; }

    /// Reads [offset, offset + len) of the file into the image (clamped to its size).
    std::expected<void, std::string> load(std::uint64_t offset, std::uint64_t len) {
        if (offset >= size_) {
            return {};
        }
        len = std::min(len, size_ - offset);
        while (len > 0) {
            ssize_t n = ::pread(fd_, data_ + offset, len, off_t(offset));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return std::unexpected(errno_text(errno));
            }
            if (n == 0) {
                return std::unexpected("the file got shorter while it was read");
            }
            offset += std::uint64_t(n);
            len -= std::uint64_t(n);
        }
        return {};
    }

    /// Reads every top-level box header, and the whole of each moov and moof.
    std::expected<void, std::string> load_boxes() {
        std::uint64_t pos = 0;
        while (pos + 8 <= size_) {
            if (auto r = load(pos, 16); !r) {
                return r;
            }
            std::uint64_t box = be::u32(view(), pos);
            std::uint64_t header = 8;
            if (box == 0) {
                box = size_ - pos;
            } else if (box == 1) {
                if (pos + 16 > size_) {
                    break;
                }
                box = be::u64(view(), pos + 8);
                header = 16;
            }
            if (box < header || box > size_ - pos) {
                break; // the box walker reports what is wrong here
            }
            const std::uint32_t type = be::u32(view(), pos + 4);
            if (type == fourcc("moov") || type == fourcc("moof")) {
                if (auto r = load(pos, box); !r) {
                    return r;
                }
            }
            pos += box;
        }
        return {};
    }

  private:
    ClipImage() = default;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace

Result<TrimmedClip> trim_bytes(ByteView f, ClipTime start, ClipTime end) {
    return cut_image(f, start, end, nullptr, nullptr);
}

namespace {

// Writes the cut beside the take under names of its own, has the mixer put the
// take's audio into it and reads the mixed file back. Both files are removed
// afterwards, whatever happened.
std::expected<Bytes, std::string> mix_voice_over(const Bytes& cut, const VoiceTake& take,
                                                 const VoicePlacement& placement,
                                                 const VoiceMixer& mixer) {
    if (!mixer) {
        return std::unexpected("the voice-over mixer is not available");
    }
    const std::filesystem::path folder = take.path.parent_path();
    if (folder.empty()) {
        return std::unexpected("no folder");
    }
    const std::string stem = take.path.stem().string();
    // Every cut reserves its own pair of names, so two cuts of one take never
    // share (or remove) each other's files.
    for (int n = 1; n < 10000; ++n) {
        const std::string sfx = n == 1 ? "" : "-" + std::to_string(n);
        const auto cut_path = folder / (stem + "-cut" + sfx + ".mp4");
        const auto mixed_path = folder / (stem + "-mixed" + sfx + ".mp4");
        auto cut_file = ExclusiveFile::create(cut_path);
        if (!cut_file) {
            if (cut_file.error().first == EEXIST) {
                continue;
            }
            return std::unexpected(cut_file.error().second);
        }
        auto mixed_file = ExclusiveFile::create(mixed_path);
        if (!mixed_file) {
            if (mixed_file.error().first == EEXIST) {
                continue;
            }
            return std::unexpected(mixed_file.error().second);
        }
        mixed_file->close();
        if (auto w = cut_file->write(cut); !w) {
            return std::unexpected(w.error());
        }
        cut_file->close();
        if (auto m = mixer(cut_path, take.path, mixed_path, placement); !m) {
            return std::unexpected(m.error());
        }
        return read_whole_file(mixed_path);
    }
    return std::unexpected(errno_text(EEXIST));
}

} // namespace

std::expected<TrimmedClip, std::string> trim_clip(const std::filesystem::path& path,
                                                  const std::optional<VoiceTake>& take,
                                                  double start, double end,
                                                  const VoiceMixer& mixer) {
    auto s = seconds_to_duration(start);
    if (!s) {
        return std::unexpected(s.error());
    }
    auto e = seconds_to_duration(end);
    if (!e) {
        return std::unexpected(e.error());
    }
    auto image = ClipImage::open(path);
    if (!image) {
        return std::unexpected("The clip couldn't be read (" + image.error() + ").");
    }
    if (auto r = image->load_boxes(); !r) {
        return std::unexpected("The clip couldn't be read (" + r.error() + ").");
    }
    std::string read_error;
    const FrameLoader load = [&](std::uint64_t offset, std::uint64_t len) {
        return image->load(offset, len);
    };
    auto cut = cut_image(image->view(), *s, *e, &load, &read_error);
    if (!read_error.empty()) {
        return std::unexpected("The clip couldn't be read (" + read_error + ").");
    }
    if (!cut) {
        return std::unexpected("The clip couldn't be cut (" + cut.error().text() + ").");
    }
    if (!take) {
        return std::move(*cut);
    }
    auto placement = voice_placement(*take, start, end);
    if (!placement) {
        return std::move(*cut);
    }
    // The mixed file replaces the cut; the voice-over mixer does the audio work.
    auto mixed = mix_voice_over(cut->bytes, *take, *placement, mixer);
    if (!mixed) {
        return std::unexpected("The voice-over couldn't be added to the video (" + mixed.error() +
                               ").");
    }
    cut->bytes = std::move(*mixed);
    return std::move(*cut);
}

} // namespace vantrel::bundle
