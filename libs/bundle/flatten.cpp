/*
 * Turns a fragmented movie into a plain one without copying media. flatten_movie lists the
 * top-level boxes and reads each track's timescale and trex defaults from the moov. It then walks
 * every moof's track fragments in file order with one SampleWalker, appending samples to per-track
 * sample tables and recording where each run's data lies in the source. The chunks of all tracks
 * are sorted by source position and laid out back to back after a new ftyp, moov and 64-bit mdat
 * header, and the moov is built twice so its chunk offsets point at the new positions.
 * flatten_file first loads the header boxes of an open file into a FileImage.
 */
#include "libs/bundle/flatten.h"

#include "libs/base/try.h"
#include "libs/bundle/fragments.h"
#include "libs/bundle/moov.h"

#include <algorithm>
#include <map>
#include <optional>

namespace vantrel::bundle {
namespace {

// What reading a track's fragments keeps beside its sample tables.
struct TrackReading {
    // The trex defaults for the track, which a fragment's tfhd overrides field by field.
    SampleDefaults defaults;
    // Decode time of the first fragment that had a tfdt; later tfdt values are measured from it,
    // and decode_end counts in the same relative ticks.
    std::optional<std::uint64_t> first_decode_time;
    std::uint64_t decode_end = 0;   // decode time reached, from the first fragment's
    // Grows in step with the table's chunks: entry i is the source range of chunk i, and the final
    // layout pairs them by index.
    std::vector<FilePiece> sources; // where each chunk's samples lie in the source
};

// The tracks by id: their tables for the moov writer, and their reading state.
struct Tracks {
    // Both maps get the same keys in read_tracks, so flat[id] later finds an existing entry
    // instead of inserting one.
    std::map<std::uint32_t, FlatTrack> flat;
    std::map<std::uint32_t, TrackReading> reading;
};

// The sample count of the track's stsz; 0 when it has none.
Result<std::uint32_t> listed_samples(ByteView file, const std::vector<BoxEntry>& mdia) {
    // A missing minf or stbl on the way down counts as no listed samples rather than an error.
    const BoxEntry* minf = find_box(mdia, fourcc("minf"));
    if (minf == nullptr) {
        return 0;
    }
    const auto in_minf = VANTREL_TRY(children(file, *minf));
    const BoxEntry* stbl = find_box(in_minf, fourcc("stbl"));
    if (stbl == nullptr) {
        return 0;
    }
    const auto in_stbl = VANTREL_TRY(children(file, *stbl));
    const BoxEntry* stsz = find_box(in_stbl, fourcc("stsz"));
    if (stsz == nullptr) {
        return 0;
    }
    // The sample count follows the 4-byte version and flags and the 4-byte sample size in stsz's
    // payload.
    const std::uint64_t count_at = stsz->payload() + 8;
    if (!be::fits(stsz->end(), count_at, 4)) {
        return std::unexpected(BundleError::malformed("truncated"));
    }
    return be::u32(file, count_at);
}

// The tracks of the movie with their timescales and trex defaults. A track
// whose moov already lists samples would lose them: such a movie is refused.
Result<Tracks> read_tracks(ByteView file, const std::vector<BoxEntry>& moov) {
    Tracks tracks;
    // Only trak children count; each must have tkhd, mdia and an mdhd, else the whole read fails.
    for (const BoxEntry& trak : moov) {
        if (trak.fourcc != fourcc("trak")) {
            continue;
        }
        const auto in = VANTREL_TRY(children(file, trak));
        const BoxEntry tkhd = VANTREL_TRY(need_box(in, fourcc("tkhd"), "track has no tkhd"));
        const BoxEntry mdia_box = VANTREL_TRY(need_box(in, fourcc("mdia"), "track has no mdia"));
        const std::uint32_t id = VANTREL_TRY(read_track_id(file, tkhd));
        const auto mdia = VANTREL_TRY(children(file, mdia_box));
        const BoxEntry mdhd = VANTREL_TRY(need_box(mdia, fourcc("mdhd"), "media has no mdhd"));
        const std::uint32_t timescale = VANTREL_TRY(read_timescale(file, mdhd));
        if (VANTREL_TRY(listed_samples(file, mdia)) != 0) {
            return std::unexpected(BundleError::unsupported("samples in the movie box"));
        }
        // A repeated track id replaces the earlier entry in both maps.
        tracks.flat[id] = FlatTrack{timescale, {}, 0};
        tracks.reading[id] = TrackReading{};
    }
    // trex entries for ids that no trak declared are skipped.
    for (const TrackDefaults& d : VANTREL_TRY(read_track_defaults(file, moov))) {
        if (auto it = tracks.reading.find(d.track_id); it != tracks.reading.end()) {
            it->second.defaults = d.defaults;
        }
    }
    // A moov without any trak is refused as having no video.
    if (tracks.flat.empty()) {
        return std::unexpected(BundleError::no_video());
    }
    return tracks;
}

// Adds one track fragment's samples to its track, one chunk per run.
Result<void> read_track_fragment(ByteView file, const BoxEntry& moof, const BoxEntry& traf,
                                 SampleWalker& walker, Tracks& tracks) {
    const TrackFragment fragment = VANTREL_TRY(list_track_fragment(file, traf));
    const FragmentHeader header =
        VANTREL_TRY(read_fragment_header(file, fragment.tfhd, moof.offset));
    auto found = tracks.reading.find(header.track_id);
    if (found == tracks.reading.end()) {
        return std::unexpected(BundleError::malformed("a fragment of an unknown track"));
    }
    TrackReading& t = found->second;
    SampleTable& table = tracks.flat[header.track_id].table;
    if (fragment.tfdt) {
        const DecodeTime time = VANTREL_TRY(read_decode_time(file, *fragment.tfdt));
        // The first tfdt seen becomes the zero point; a later tfdt earlier than it changes
        // nothing.
        if (!t.first_decode_time) {
            t.first_decode_time = time.time;
        } else if (time.time >= *t.first_decode_time) {
            // A gap between fragments lengthens the last sample before it.
            const std::uint64_t at = time.time - *t.first_decode_time;
            // Example: first tfdt 1000 and samples so far reaching decode_end 3000; a tfdt of 5000
            // gives at 4000, so the last duration grows by 1000 and decode_end becomes 4000. A
            // tfdt at or before the reached time changes nothing.
            if (at > t.decode_end && !table.durations.empty()) {
                table.durations.back() += std::uint32_t(at - t.decode_end);
                t.decode_end = at;
            }
        }
    }
    const SampleDefaults defaults = header.over(t.defaults);
    // The description index falls back to 1 when neither trex nor tfhd gives one.
    const std::uint32_t description = defaults.description.value_or(1);
    const std::uint64_t len = file.size();
    // Each run's first sample opens a new chunk and its source piece, so chunks.back() and
    // sources.back() exist for every later sample. A sample without a size, of size 0, or reaching
    // past the file fails the whole flattening.
    return walker.walk(
        fragment, header.base, defaults, [&](const FragmentSample& s) -> Result<void> {
            if (!s.size || *s.size == 0) {
                return std::unexpected(BundleError::malformed("an empty frame"));
            }
            if (!be::fits(len, s.offset, *s.size)) {
                return std::unexpected(BundleError::malformed("a frame lies outside the file"));
            }
            if (s.starts_run) {
                table.chunks.push_back({0, description, 0});
                t.sources.push_back({0, s.offset, 0});
            }
            ++table.chunks.back().samples;
            t.sources.back().length += *s.size;
            const std::uint32_t duration = s.duration.value_or(0);
            table.durations.push_back(duration);
            table.sizes.push_back(*s.size);
            table.composition.push_back(s.composition_offset);
            // Sync samples are stored by 1-based number: the third sample pushed has
            // durations.size() 3. A sample with no flags at all counts as sync.
            if ((s.flags.value_or(0) & kSampleIsNotSync) == 0) {
                table.sync.push_back(std::uint32_t(table.durations.size()));
            }
            // A sample without a duration adds 0 both to the table and to the reached decode time.
            t.decode_end += duration;
            return {};
        });
}

} // namespace

// The total flattened size: the head plus every piece's length.
std::uint64_t FlatMovie::size() const {
    std::uint64_t n = head.size();
    for (const FilePiece& p : pieces) {
        n += p.length;
    }
    return n;
}

Result<FlatMovie> flatten_movie(ByteView file) {
    // Header boxes over kLargestHeaderBox (64 MiB) are refused before anything is parsed from
    // them.
    const auto top = VANTREL_TRY(list_boxes(file, 0, file.size()));
    for (const BoxEntry& b : top) {
        if ((b.fourcc == fourcc("ftyp") || b.fourcc == fourcc("moov") ||
             b.fourcc == fourcc("moof")) &&
            b.size > kLargestHeaderBox) {
            return std::unexpected(BundleError::unsupported("a header box too big"));
        }
    }
    const BoxEntry moov = VANTREL_TRY(need_box(top, fourcc("moov"), "no moov"));
    const auto in_moov = VANTREL_TRY(children(file, moov));
    // Without mvex the moov describes no fragments, and the movie is refused.
    if (find_box(in_moov, fourcc("mvex")) == nullptr) {
        return std::unexpected(BundleError::unsupported("a movie without fragments"));
    }
    Tracks tracks = VANTREL_TRY(read_tracks(file, in_moov));
    // One walker serves all moofs, so its running sample count bounds the whole file, not each
    // fragment.
    SampleWalker walker(file);
    for (const BoxEntry& moof : top) {
        if (moof.fourcc != fourcc("moof")) {
            continue;
        }
        // moofs are walked in their file order, and each must come after the moov.
        if (moof.offset < moov.offset) {
            return std::unexpected(BundleError::unsupported("a fragment before the movie box"));
        }
        for (const BoxEntry& traf : VANTREL_TRY(children(file, moof))) {
            if (traf.fourcc == fourcc("traf")) {
                VANTREL_TRY(read_track_fragment(file, moof, traf, walker, tracks));
            }
        }
    }

    // The chunks of all tracks in the order of their data in the source.
    struct Placed {
        Chunk* chunk;
        const FilePiece* source;
    };
    std::vector<Placed> order;
    // The pointers into chunks and sources stay valid because neither vector grows after this
    // loop; both hold one entry per run, pushed together.
    for (auto& [id, reading] : tracks.reading) {
        FlatTrack& flat = tracks.flat[id];
        // A track whose fragments had no tfdt starts at 0.
        flat.first_decode_time = reading.first_decode_time.value_or(0);
        for (std::size_t i = 0; i < reading.sources.size(); ++i) {
            order.push_back({&flat.table.chunks[i], &reading.sources[i]});
        }
    }
    // Sorting by source position keeps the new mdat in the source's data order, so the pieces are
    // read forward through the file.
    std::sort(order.begin(), order.end(),
              [](const Placed& a, const Placed& b) { return a.source->from < b.source->from; });
    // payload is the sum of all piece lengths, the content size of the new mdat.
    std::uint64_t payload = 0;
    for (const Placed& p : order) {
        payload += p.source->length;
    }
    // The moov's size does not depend on the chunk offsets (co64): one build
    // finds the layout and a second fills the offsets in.
    const Bytes first = VANTREL_TRY(flat_moov(file, moov, tracks.flat));
    Bytes ftyp;
    if (const BoxEntry* f = find_box(top, fourcc("ftyp"))) {
        // In front of the moov now, wherever it stood in the source.
        VANTREL_TRY(append_box(ftyp, file, *f));
    }
    // A size field of 1 means a 64-bit size follows the type; it counts the 16-byte header plus
    // the payload, so the mdat can exceed 4 GiB.
    std::uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    be::put64(mdat + 8, payload + 16);
    FlatMovie out;
    // Example: a 32-byte ftyp and a 1000-byte moov put the first chunk at 32 + 1000 + 16 = 1048,
    // and each later chunk right after the previous piece.
    std::uint64_t at = ftyp.size() + first.size() + sizeof mdat;
    for (const Placed& p : order) {
        // Writes through the pointer into tracks.flat, so the second flat_moov sees the new
        // offsets.
        p.chunk->offset = at;
        out.pieces.push_back({at, p.source->from, p.source->length});
        at += p.source->length;
    }
    // The offsets computed from first.size() hold only because this build comes out the same
    // length.
    const Bytes second = VANTREL_TRY(flat_moov(file, moov, tracks.flat));
    out.head.reserve(ftyp.size() + second.size() + sizeof mdat);
    out.head.insert(out.head.end(), ftyp.begin(), ftyp.end());
    out.head.insert(out.head.end(), second.begin(), second.end());
    out.head.insert(out.head.end(), mdat, mdat + sizeof mdat);
    return out;
}

std::expected<FlatMovie, FlattenError> flatten_file(int fd) {
    FileImage image = VANTREL_TRY(FileImage::of(fd));
    // Only ftyp, moov and moof are requested, bounded by kLargestHeaderBox, which is what
    // flatten_movie reads besides box headers.
    VANTREL_TRY(
        image.load_boxes({fourcc("ftyp"), fourcc("moov"), fourcc("moof")}, kLargestHeaderBox));
    return VANTREL_TRY(flatten_movie(image.view()));
}

} // namespace vantrel::bundle
