#pragma once
// The fragment reader: what a movie fragment (moof) says about its time span,
// and every sample its track fragments list, with their defaults applied.

#include "libs/bundle/boxes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::bundle {

/// What one media segment tells about itself (times in media ticks).
struct FragmentInfo {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t tfdt_offset = 0; // position of the tfdt time field in the segment
    std::uint64_t mfhd_offset = 0; // position of the mfhd sequence number
    bool tfdt_64 = false;
    /// Position of its last box when that box's size field is 0 (it runs to
    /// the segment's end, which is not the end of a file it is put into).
    std::optional<std::uint64_t> runs_to_end;
};

/// Reads one media segment (moof + mdat).
Result<FragmentInfo> fragment_info(ByteView segment);
/// The segment's decode-time span (start, end) in media ticks.
Result<std::pair<std::uint64_t, std::uint64_t>> fragment_start(ByteView segment);

/// Values a track's samples fall back on when their run does not list them.
struct SampleDefaults {
    std::optional<std::uint32_t> description;
    std::optional<std::uint32_t> duration;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> flags;
};

/// A track's defaults from its trex box: a stored duration or size of 0 counts as absent.
struct TrackDefaults {
    std::uint32_t track_id = 0;
    SampleDefaults defaults;
};

/// The trex boxes of the first mvex among a moov's children, in order; none without mvex.
Result<std::vector<TrackDefaults>> read_track_defaults(ByteView file,
                                                       const std::vector<BoxEntry>& moov);

/// The boxes of one track fragment (traf).
struct TrackFragment {
    BoxEntry tfhd;
    std::optional<BoxEntry> tfdt;
    std::vector<BoxEntry> runs; // every trun, in order
};

/// Lists a traf's children; a traf without tfhd is Malformed.
Result<TrackFragment> list_track_fragment(ByteView file, const BoxEntry& traf);

/// A track fragment header (tfhd).
struct FragmentHeader {
    std::uint32_t track_id = 0;
    std::uint64_t base = 0;  // where its runs' data offsets count from
    SampleDefaults defaults; // only what tfhd itself carries

    /// The track's defaults with this header's own over them.
    SampleDefaults over(const SampleDefaults& track) const;
};

/// Reads a tfhd of the moof at `moof_offset`, whose position is the base
/// unless the header gives one.
Result<FragmentHeader> read_fragment_header(ByteView file, const BoxEntry& tfhd,
                                            std::uint64_t moof_offset);

/// A track fragment's decode time (tfdt).
struct DecodeTime {
    std::uint64_t time = 0;
    std::uint64_t field = 0; // position of the time field
    bool wide = false;       // 64 bits (version 1), else 32
};

Result<DecodeTime> read_decode_time(ByteView file, const BoxEntry& tfdt);

/// The trun flags that say which fields a run holds.
namespace run_flags {
inline constexpr std::uint32_t kDataOffset = 0x000001;
inline constexpr std::uint32_t kFirstSampleFlags = 0x000004;
inline constexpr std::uint32_t kDuration = 0x000100;
inline constexpr std::uint32_t kSize = 0x000200;
inline constexpr std::uint32_t kFlags = 0x000400;
inline constexpr std::uint32_t kCompositionOffset = 0x000800;
} // namespace run_flags

/// One sample record of a run; the fields the run does not list are absent.
struct RunRecord {
    std::optional<std::uint32_t> duration;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> flags;
    std::optional<std::uint32_t> composition_offset;
};

/// A track run (trun): its header, and where its sample records lie.
struct TrackRun {
    std::uint8_t version = 0;
    std::uint32_t flags = 0;
    std::uint32_t count = 0;
    std::optional<std::int32_t> data_offset;
    std::optional<std::uint32_t> first_sample_flags;
    std::uint64_t records = 0;     // position of the first record
    std::uint64_t record_size = 0; // 4 bytes for each field the records hold
    std::uint64_t end = 0;         // end of the trun box

    /// Record `i`; Malformed "truncated" when it does not lie inside the box.
    Result<RunRecord> record(ByteView file, std::uint32_t i) const;
};

Result<TrackRun> read_track_run(ByteView file, const BoxEntry& trun);

/// Bit 16 of a sample's flags: the sample is not a sync sample.
inline constexpr std::uint32_t kSampleIsNotSync = 0x10000;

/// A sample as a track fragment lists it, with its run's and the fragment's
/// defaults applied; what neither gives is absent.
struct FragmentSample {
    std::uint64_t offset = 0; // of its data in the file
    std::optional<std::uint32_t> duration;
    std::optional<std::uint32_t> size;
    std::optional<std::uint32_t> flags;
    std::int32_t composition_offset = 0; // signed in version 1 runs
    bool starts_run = false;
};

/// Walks the samples of a file's track fragments in file order, keeping count
/// so that the runs of the whole file never list more samples than it has bytes.
class SampleWalker {
  public:
    using Visit = std::function<Result<void>(const FragmentSample&)>;

    explicit SampleWalker(ByteView file) : file_(file) {}
    /// Calls `visit` for each sample of the fragment's runs; data without a
    /// data offset follows the previous run's, the first starting at `base`.
    Result<void> walk(const TrackFragment& fragment, std::uint64_t base,
                      const SampleDefaults& defaults, const Visit& visit);

  private:
    ByteView file_;
    std::uint64_t listed_ = 0;
};

} // namespace vantrel::bundle
