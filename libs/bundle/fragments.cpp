/*
 * Parses the boxes of movie fragments. fragment_info reads a single media segment's moof, tfdt,
 * tfhd and truns to get its decode-time span and the positions of fields a caller may rewrite. For
 * whole files, read_track_defaults takes trex defaults from the moov's mvex, list_track_fragment
 * and read_fragment_header read each traf, and SampleWalker::walk goes through its truns, merging
 * per-record values with run and header defaults into one FragmentSample per sample. FieldReader
 * and record_at do the big-endian reads, FieldReader checking bounds itself and record_at relying
 * on its callers.
 */
#include "libs/bundle/fragments.h"

#include "libs/base/try.h"

#include <algorithm>

namespace vantrel::bundle {
namespace {

BundleError truncated() {
    return BundleError::malformed("truncated");
}

// Reads 32-bit fields one after another inside [at, end).
struct FieldReader {
    // at moves past each field read successfully and stays put on failure; end is exclusive.
    ByteView buf;
    std::uint64_t at;
    std::uint64_t end;

    Result<std::uint32_t> u32() {
        if (!be::fits(end, at, 4)) {
            return std::unexpected(truncated());
        }
        const std::uint32_t v = be::u32(buf, at);
        at += 4;
        return v;
    }
    Result<std::uint64_t> u64() {
        if (!be::fits(end, at, 8)) {
            return std::unexpected(truncated());
        }
        const std::uint64_t v = be::u64(buf, at);
        at += 8;
        return v;
    }
    // The field when `flags` has `bit`, else nothing.
    Result<std::optional<std::uint32_t>> optional_u32(std::uint32_t flags, std::uint32_t bit) {
        if (!(flags & bit)) {
            return std::nullopt;
        }
        // A field whose bit is not set consumes no bytes, so later fields move forward.
        return VANTREL_TRY(u32());
    }
};

// The record at `at`, which lies inside the run.
RunRecord record_at(const TrackRun& run, ByteView file, std::uint64_t at) {
    // Reads without bounds checks: callers first make sure record_size bytes fit before the run's
    // end.
    auto next = [&] {
        const std::uint32_t v = be::u32(file, at);
        at += 4;
        return v;
    };
    RunRecord out;
    // Fields appear in this fixed order, each only when its flag is set, matching how
    // read_track_run adds 4 to record_size per flag.
    if (run.flags & run_flags::kDuration) {
        out.duration = next();
    }
    if (run.flags & run_flags::kSize) {
        out.size = next();
    }
    if (run.flags & run_flags::kFlags) {
        out.flags = next();
    }
    if (run.flags & run_flags::kCompositionOffset) {
        out.composition_offset = next();
    }
    return out;
}

namespace header_flags {
constexpr std::uint32_t kBaseDataOffset = 0x000001;
constexpr std::uint32_t kDescription = 0x000002;
constexpr std::uint32_t kDuration = 0x000008;
constexpr std::uint32_t kSize = 0x000010;
constexpr std::uint32_t kFlags = 0x000020;
} // namespace header_flags

} // namespace

Result<FragmentInfo> fragment_info(ByteView seg) {
    const auto top = VANTREL_TRY(list_boxes(seg, 0, seg.size()));
    const BoxEntry moof = VANTREL_TRY(need_box(top, fourcc("moof"), "segment has no moof"));
    const auto in_moof = VANTREL_TRY(children(seg, moof));
    const BoxEntry mfhd = VANTREL_TRY(need_box(in_moof, fourcc("mfhd"), "moof has no mfhd"));
    // A segment with more than one traf, or none, is refused.
    const BoxEntry traf =
        VANTREL_TRY(only_box(in_moof, fourcc("traf"), "expected exactly one track fragment"));
    const TrackFragment fragment = VANTREL_TRY(list_track_fragment(seg, traf));
    // Without tfdt the segment has no start time, so it is refused.
    if (!fragment.tfdt) {
        return std::unexpected(BundleError::malformed("traf has no tfdt"));
    }
    const DecodeTime time = VANTREL_TRY(read_decode_time(seg, *fragment.tfdt));
    const FragmentHeader header =
        VANTREL_TRY(read_fragment_header(seg, fragment.tfhd, moof.offset));

    // Example: tfdt 9000 and one run of 30 samples with a tfhd default duration of 3000 give total
    // 90000, so start 9000 and end 99000.
    std::uint64_t total = 0;
    auto add = [&](std::uint64_t v) {
        // Refuses a sum above UINT64_MAX instead of letting it wrap.
        if (total > UINT64_MAX - v) {
            return false;
        }
        total += v;
        return true;
    };
    for (const BoxEntry& box : fragment.runs) {
        const TrackRun run = VANTREL_TRY(read_track_run(seg, box));
        if (run.flags & run_flags::kDuration) {
            for (std::uint32_t i = 0; i < run.count; ++i) {
                const RunRecord record = VANTREL_TRY(run.record(seg, i));
                // The run has the duration flag, so each record's duration is present.
                if (!add(*record.duration)) {
                    return std::unexpected(BundleError::malformed("duration overflow"));
                }
            }
        } else {
            // The segment's own header is all there is: the movie's defaults
            // are not part of a buffered segment.
            if (!header.defaults.duration) {
                return std::unexpected(BundleError::unsupported("samples without a duration"));
            }
            // count is widened to 64 bits before multiplying, so the product of two 32-bit values
            // cannot wrap.
            if (!add(std::uint64_t(run.count) * *header.defaults.duration)) {
                return std::unexpected(BundleError::malformed("duration overflow"));
            }
        }
    }
    if (time.time > UINT64_MAX - total) {
        return std::unexpected(BundleError::malformed("duration overflow"));
    }
    FragmentInfo info;
    info.start = time.time;
    info.end = time.time + total;
    info.tfdt_offset = time.field;
    // Skips mfhd's 4-byte version and flags to reach the sequence number.
    info.mfhd_offset = mfhd.payload() + 4;
    info.tfdt_64 = time.wide;
    // Only the last top-level box is checked for running to the segment's end.
    if (runs_to_end(seg, top.back())) {
        info.runs_to_end = top.back().offset;
    }
    return info;
}

Result<std::pair<std::uint64_t, std::uint64_t>> fragment_start(ByteView segment) {
    const FragmentInfo info = VANTREL_TRY(fragment_info(segment));
    return std::pair{info.start, info.end};
}

Result<std::vector<TrackDefaults>> read_track_defaults(ByteView file,
                                                       const std::vector<BoxEntry>& moov) {
    std::vector<TrackDefaults> out;
    const BoxEntry* mvex = find_box(moov, fourcc("mvex"));
    if (mvex == nullptr) {
        return out;
    }
    const auto in = VANTREL_TRY(children(file, *mvex));
    // description and flags keep a stored 0, unlike duration and size.
    auto nonzero = [](std::uint32_t v) { return v ? std::optional(v) : std::nullopt; };
    for (const BoxEntry& trex : in) {
        if (trex.fourcc != fourcc("trex")) {
            continue;
        }
        const std::uint64_t p = trex.payload();
        // trex needs 24 payload bytes: version and flags, then track id, description index,
        // duration, size and flags, 4 bytes each.
        if (trex.end() - p < 24) {
            return std::unexpected(truncated());
        }
        TrackDefaults t;
        t.track_id = be::u32(file, p + 4);
        t.defaults.description = be::u32(file, p + 8);
        t.defaults.duration = nonzero(be::u32(file, p + 12));
        t.defaults.size = nonzero(be::u32(file, p + 16));
        t.defaults.flags = be::u32(file, p + 20);
        out.push_back(t);
    }
    return out;
}

Result<TrackFragment> list_track_fragment(ByteView file, const BoxEntry& traf) {
    const auto in = VANTREL_TRY(children(file, traf));
    // A tfdt is optional, and every trun is kept in box order.
    TrackFragment out{
        VANTREL_TRY(need_box(in, fourcc("tfhd"), "traf has no tfhd")), std::nullopt, {}};
    if (const BoxEntry* tfdt = find_box(in, fourcc("tfdt"))) {
        out.tfdt = *tfdt;
    }
    for (const BoxEntry& b : in) {
        if (b.fourcc == fourcc("trun")) {
            out.runs.push_back(b);
        }
    }
    return out;
}

SampleDefaults FragmentHeader::over(const SampleDefaults& track) const {
    SampleDefaults d = track;
    // Each field the header carries replaces the track's, and absent ones leave the track's value:
    // a tfhd duration of 10 over a trex duration of 20 gives 10.
    for (auto [own, slot] :
         {std::pair{&defaults.description, &d.description},
          std::pair{&defaults.duration, &d.duration}, std::pair{&defaults.size, &d.size},
          std::pair{&defaults.flags, &d.flags}}) {
        if (*own) {
            *slot = *own;
        }
    }
    return d;
}

Result<FragmentHeader> read_fragment_header(ByteView file, const BoxEntry& tfhd,
                                            std::uint64_t moof_offset) {
    FieldReader r{file, tfhd.payload(), tfhd.end()};
    // The top byte is the box version; only the 24 flag bits are kept.
    const std::uint32_t flags = VANTREL_TRY(r.u32()) & 0xFFFFFF;
    FragmentHeader h;
    h.track_id = VANTREL_TRY(r.u32());
    // Without the base-data-offset bit, runs count from the start of the enclosing moof.
    h.base = flags & header_flags::kBaseDataOffset ? VANTREL_TRY(r.u64()) : moof_offset;
    // The optional fields are read in this order, each only when its bit is set, so their
    // positions depend on which earlier bits are present.
    for (auto [bit, slot] : {std::pair{header_flags::kDescription, &h.defaults.description},
                             std::pair{header_flags::kDuration, &h.defaults.duration},
                             std::pair{header_flags::kSize, &h.defaults.size},
                             std::pair{header_flags::kFlags, &h.defaults.flags}}) {
        *slot = VANTREL_TRY(r.optional_u32(flags, bit));
    }
    return h;
}

Result<DecodeTime> read_decode_time(ByteView file, const BoxEntry& tfdt) {
    const std::uint64_t p = tfdt.payload();
    const std::uint64_t end = tfdt.end();
    if (!be::fits(end, p, 1)) {
        return std::unexpected(truncated());
    }
    DecodeTime t;
    // Version 1 holds a 64-bit time, any other version 32 bits; the time follows 4 bytes of
    // version and flags.
    t.wide = file[p] == 1;
    t.field = p + 4;
    // Needs 12 bytes for a wide field and 8 otherwise, counted from the payload start.
    if (!be::fits(end, p, t.wide ? 12 : 8)) {
        return std::unexpected(truncated());
    }
    t.time = t.wide ? be::u64(file, t.field) : be::u32(file, t.field);
    return t;
}

Result<TrackRun> read_track_run(ByteView file, const BoxEntry& trun) {
    FieldReader r{file, trun.payload(), trun.end()};
    const std::uint32_t word = VANTREL_TRY(r.u32());
    TrackRun run;
    run.version = std::uint8_t(word >> 24);
    run.flags = word & 0xFFFFFF;
    run.count = VANTREL_TRY(r.u32());
    // The data offset is stored unsigned and reinterpreted as signed, so it can point before the
    // base.
    if (const auto offset = VANTREL_TRY(r.optional_u32(run.flags, run_flags::kDataOffset))) {
        run.data_offset = std::int32_t(*offset);
    }
    run.first_sample_flags = VANTREL_TRY(r.optional_u32(run.flags, run_flags::kFirstSampleFlags));
    for (std::uint32_t bit : {run_flags::kDuration, run_flags::kSize, run_flags::kFlags,
                              run_flags::kCompositionOffset}) {
        // Example: the duration and size flags give record_size 8; all four give 16.
        run.record_size += (run.flags & bit) ? 4 : 0;
    }
    // records is where the reader stopped after the optional header fields.
    run.records = r.at;
    run.end = r.end;
    return run;
}

Result<RunRecord> TrackRun::record(ByteView file, std::uint32_t i) const {
    // `records` lies inside the file and record_size * i is below 2^36: no overflow.
    const std::uint64_t at = records + record_size * i;
    // at > end is tested first so that end - at cannot wrap.
    if (at > end || record_size > end - at) {
        return std::unexpected(truncated());
    }
    return record_at(*this, file, at);
}

Result<void> SampleWalker::walk(const TrackFragment& fragment, std::uint64_t base,
                                const SampleDefaults& defaults, const Visit& visit) {
    const std::uint64_t len = file_.size();
    std::uint64_t pos = base;
    for (const BoxEntry& box : fragment.runs) {
        const TrackRun run = VANTREL_TRY(read_track_run(file_, box));
        // Every sample takes at least one byte of the file, whichever run it is in.
        if (run.count > len - listed_) {
            return std::unexpected(BundleError::malformed("more frames than bytes"));
        }
        // A run with a data offset starts at base plus that signed offset; one without continues
        // where the previous run's data ended, or at base for the first run.
        if (run.data_offset) {
            const std::int64_t delta = *run.data_offset;
            // Both directions are range checked, so base + delta neither goes below 0 nor wraps
            // past UINT64_MAX.
            if ((delta < 0 && base < std::uint64_t(-delta)) ||
                (delta > 0 && base > UINT64_MAX - std::uint64_t(delta))) {
                return std::unexpected(BundleError::malformed("data offset out of range"));
            }
            pos = base + std::uint64_t(delta);
        }
        std::uint64_t at = run.records;
        for (std::uint32_t i = 0; i < run.count; ++i, at += run.record_size) {
            // Checked for each record before record_at, which reads without checks.
            if (run.record_size > run.end - at) {
                return std::unexpected(truncated());
            }
            const RunRecord record = record_at(run, file_, at);
            FragmentSample s;
            s.offset = pos;
            // Per-record values win over defaults; flags fall back first to the run's first-sample
            // flags, for sample 0 only, and then to the defaults.
            s.duration = record.duration ? record.duration : defaults.duration;
            s.size = record.size ? record.size : defaults.size;
            s.flags = record.flags                         ? record.flags
                      : (i == 0 && run.first_sample_flags) ? run.first_sample_flags
                                                           : defaults.flags;
            if (record.composition_offset) {
                const std::uint32_t c = *record.composition_offset;
                // Version 0 offsets are unsigned, so they are clamped to INT32_MAX to stay
                // non-negative; version 1 reinterprets them as signed. Example: 0xFFFFFFFF gives
                // INT32_MAX in version 0 and -1 in version 1.
                s.composition_offset = run.version == 0
                                           ? std::int32_t(std::min<std::uint32_t>(c, INT32_MAX))
                                           : std::int32_t(c);
            }
            s.starts_run = i == 0;
            VANTREL_TRY(visit(s));
            // Counted only after visit succeeds.
            ++listed_;
            // A sample with no size advances the position by 0.
            pos += s.size.value_or(0);
        }
    }
    return {};
}

} // namespace vantrel::bundle
