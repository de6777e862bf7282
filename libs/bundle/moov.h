#pragma once
// The movie box: the header fields a cut or a flattening reads, and the moov
// writer with its complete sample tables.

#include "libs/bundle/boxes.h"

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vantrel::bundle {

/// A box of `type` around `payload`, with a 32-bit size.
Bytes make_box(const char* type, ByteView payload);

/// The timescale of an mvhd or mdhd.
Result<std::uint32_t> read_timescale(ByteView file, const BoxEntry& header);

/// The track id of a tkhd.
Result<std::uint32_t> read_track_id(ByteView file, const BoxEntry& tkhd);

/// The header boxes that carry a duration.
enum class HeaderBox { Movie, Track, Media };

/// Sets the duration in a copy of an mvhd, tkhd or mdhd whose header is
/// `header_len` bytes: 64 bits in version 1, 32 bits in version 0.
Result<void> set_duration(std::span<std::uint8_t> box, std::uint64_t header_len, HeaderBox kind,
                          std::uint64_t duration);

/// One entry of an edit list.
struct Edit {
    std::uint64_t duration = 0;  // movie timescale
    std::int64_t media_time = 0; // media timescale; negative: an empty edit
    std::uint64_t media_time_field = 0;
};

/// An elst box: its entry count and the entries its bytes hold, up to that count.
struct EditList {
    bool wide = false; // version 1: 64-bit fields
    std::uint32_t count = 0;
    std::vector<Edit> entries;
};

Result<EditList> read_edit_list(ByteView file, const BoxEntry& elst);

/// An edts holding one edit: play `duration` (movie ticks) from `media_time`.
Bytes edit_box(std::uint32_t duration, std::uint32_t media_time);

/// A group of samples stored one after another in the written file.
struct Chunk {
    std::uint32_t samples = 0;
    std::uint32_t description = 1;
    std::uint64_t offset = 0; // in the written file
};

/// The sample tables of one track, samples in decode order.
struct SampleTable {
    std::vector<std::uint32_t> durations;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> sync;       // 1-based numbers of the sync samples
    std::vector<std::int32_t> composition; // per sample; empty when all are 0
    std::vector<Chunk> chunks;
};

/// Whether stss is written when every sample is a sync sample.
enum class SyncList { Always, WhenSomeAreNot };
/// 32-bit chunk offsets (stco) or 64-bit ones (co64).
enum class ChunkOffsets { Narrow, Wide };

/// stbl: `stsd` (the source's, copied) and the tables stts, ctts (only when a
/// sample has a composition offset), stss, stsc, stsz and stco or co64.
Bytes sample_table_box(ByteView stsd, const SampleTable& table, SyncList sync,
                       ChunkOffsets offsets);

/// What a cut keeps of a clip's one video track: ranges of the clip in memory.
struct SourceTrack {
    BoxEntry mvhd, tkhd, mdhd, hdlr, vmhd, dinf, stsd;
    std::uint32_t movie_timescale = 0;
    std::uint32_t media_timescale = 0;
    ByteView file;
};

/// The lengths a cut keeps, in media ticks.
struct CutValues {
    std::uint64_t media_duration = 0; // of the kept frames
    std::uint64_t kept = 0;           // shown
    std::uint64_t preroll = 0;        // hidden by the edit list
};

/// The moov of a cut: mvhd, then trak with tkhd, a new edit list and mdia
/// (mdhd, hdlr, minf with vmhd, dinf and stbl), all frames in one chunk.
Result<Bytes> cut_moov(const SourceTrack& src, const SampleTable& table, const CutValues& cut,
                       std::uint32_t chunk_offset);

/// One track of a fragmented movie laid out plainly.
struct FlatTrack {
    std::uint32_t timescale = 1;
    SampleTable table;
    std::uint64_t first_decode_time = 0; // where its edit list's media times counted from
};

/// The source moov rewritten for a plain movie: its boxes kept in order except
/// mvex, durations from the samples, edit lists moved onto the timeline that
/// starts at the first fragment, and complete sample tables (co64).
Result<Bytes> flat_moov(ByteView file, const BoxEntry& moov,
                        const std::map<std::uint32_t, FlatTrack>& tracks);

} // namespace vantrel::bundle
