#include "libs/bundle/flatten.h"

#include "libs/bundle/fragments.h"
#include "libs/bundle/moov.h"

#include <algorithm>
#include <map>
#include <optional>

namespace vantrel::bundle {
namespace {

// What reading a track's fragments keeps beside its sample tables.
struct TrackReading {
    SampleDefaults defaults;
    std::optional<std::uint64_t> first_decode_time;
    std::uint64_t decode_end = 0;   // decode time reached, from the first fragment's
    std::vector<FilePiece> sources; // where each chunk's samples lie in the source
};

// The tracks by id: their tables for the moov writer, and their reading state.
struct Tracks {
    std::map<std::uint32_t, FlatTrack> flat;
    std::map<std::uint32_t, TrackReading> reading;
};

// The sample count of the track's stsz; 0 when it has none.
Result<std::uint32_t> listed_samples(ByteView file, const std::vector<BoxEntry>& mdia) {
    const BoxEntry* minf = find_box(mdia, fourcc("minf"));
    if (minf == nullptr) {
        return 0;
    }
    auto in_minf = children(file, *minf);
    if (!in_minf) {
        return std::unexpected(in_minf.error());
    }
    const BoxEntry* stbl = find_box(*in_minf, fourcc("stbl"));
    if (stbl == nullptr) {
        return 0;
    }
    auto in_stbl = children(file, *stbl);
    if (!in_stbl) {
        return std::unexpected(in_stbl.error());
    }
    const BoxEntry* stsz = find_box(*in_stbl, fourcc("stsz"));
    if (stsz == nullptr) {
        return 0;
    }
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
    for (const BoxEntry& trak : moov) {
        if (trak.fourcc != fourcc("trak")) {
            continue;
        }
        auto in = children(file, trak);
        auto tkhd =
            in ? need_box(*in, fourcc("tkhd"), "track has no tkhd") : std::unexpected(in.error());
        auto mdia_box = tkhd ? need_box(*in, fourcc("mdia"), "track has no mdia") : tkhd;
        auto id = mdia_box ? read_track_id(file, *tkhd) : std::unexpected(mdia_box.error());
        auto mdia = id ? children(file, *mdia_box) : std::unexpected(id.error());
        auto mdhd = mdia ? need_box(*mdia, fourcc("mdhd"), "media has no mdhd")
                         : std::unexpected(mdia.error());
        auto timescale = mdhd ? read_timescale(file, *mdhd) : std::unexpected(mdhd.error());
        auto listed = timescale ? listed_samples(file, *mdia) : std::unexpected(timescale.error());
        if (!listed) {
            return std::unexpected(listed.error());
        }
        if (*listed != 0) {
            return std::unexpected(BundleError::unsupported("samples in the movie box"));
        }
        tracks.flat[*id] = FlatTrack{*timescale, {}, 0};
        tracks.reading[*id] = TrackReading{};
    }
    auto defaults = read_track_defaults(file, moov);
    if (!defaults) {
        return std::unexpected(defaults.error());
    }
    for (const TrackDefaults& d : *defaults) {
        if (auto it = tracks.reading.find(d.track_id); it != tracks.reading.end()) {
            it->second.defaults = d.defaults;
        }
    }
    if (tracks.flat.empty()) {
        return std::unexpected(BundleError::no_video());
    }
    return tracks;
}

// Adds one track fragment's samples to its track, one chunk per run.
Result<void> read_track_fragment(ByteView file, const BoxEntry& moof, const BoxEntry& traf,
                                 SampleWalker& walker, Tracks& tracks) {
    auto fragment = list_track_fragment(file, traf);
    auto header = fragment ? read_fragment_header(file, fragment->tfhd, moof.offset)
                           : std::unexpected(fragment.error());
    if (!header) {
        return std::unexpected(header.error());
    }
    auto found = tracks.reading.find(header->track_id);
    if (found == tracks.reading.end()) {
        return std::unexpected(BundleError::malformed("a fragment of an unknown track"));
    }
    TrackReading& t = found->second;
    SampleTable& table = tracks.flat[header->track_id].table;
    if (fragment->tfdt) {
        auto time = read_decode_time(file, *fragment->tfdt);
        if (!time) {
            return std::unexpected(time.error());
        }
        if (!t.first_decode_time) {
            t.first_decode_time = time->time;
        } else if (time->time >= *t.first_decode_time) {
            // A gap between fragments lengthens the last sample before it.
            const std::uint64_t at = time->time - *t.first_decode_time;
            if (at > t.decode_end && !table.durations.empty()) {
                table.durations.back() += std::uint32_t(at - t.decode_end);
                t.decode_end = at;
            }
        }
    }
    const SampleDefaults defaults = header->over(t.defaults);
    const std::uint32_t description = defaults.description.value_or(1);
    const std::uint64_t len = file.size();
    return walker.walk(
        *fragment, header->base, defaults, [&](const FragmentSample& s) -> Result<void> {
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
            if ((s.flags.value_or(0) & kSampleIsNotSync) == 0) {
                table.sync.push_back(std::uint32_t(table.durations.size()));
            }
            t.decode_end += duration;
            return {};
        });
}

} // namespace

std::uint64_t FlatMovie::size() const {
    std::uint64_t n = head.size();
    for (const FilePiece& p : pieces) {
        n += p.length;
    }
    return n;
}

Result<FlatMovie> flatten_movie(ByteView file) {
    auto top = list_boxes(file, 0, file.size());
    if (!top) {
        return std::unexpected(top.error());
    }
    for (const BoxEntry& b : *top) {
        if ((b.fourcc == fourcc("ftyp") || b.fourcc == fourcc("moov") ||
             b.fourcc == fourcc("moof")) &&
            b.size > kLargestHeaderBox) {
            return std::unexpected(BundleError::unsupported("a header box too big"));
        }
    }
    auto moov = need_box(*top, fourcc("moov"), "no moov");
    auto in_moov = moov ? children(file, *moov) : std::unexpected(moov.error());
    if (!in_moov) {
        return std::unexpected(in_moov.error());
    }
    if (find_box(*in_moov, fourcc("mvex")) == nullptr) {
        return std::unexpected(BundleError::unsupported("a movie without fragments"));
    }
    auto tracks = read_tracks(file, *in_moov);
    if (!tracks) {
        return std::unexpected(tracks.error());
    }
    SampleWalker walker(file);
    for (const BoxEntry& moof : *top) {
        if (moof.fourcc != fourcc("moof")) {
            continue;
        }
        if (moof.offset < moov->offset) {
            return std::unexpected(BundleError::unsupported("a fragment before the movie box"));
        }
        auto in = children(file, moof);
        if (!in) {
            return std::unexpected(in.error());
        }
        for (const BoxEntry& traf : *in) {
            if (traf.fourcc != fourcc("traf")) {
                continue;
            }
            if (auto r = read_track_fragment(file, moof, traf, walker, *tracks); !r) {
                return std::unexpected(r.error());
            }
        }
    }

    // The chunks of all tracks in the order of their data in the source.
    struct Placed {
        Chunk* chunk;
        const FilePiece* source;
    };
    std::vector<Placed> order;
    for (auto& [id, reading] : tracks->reading) {
        FlatTrack& flat = tracks->flat[id];
        flat.first_decode_time = reading.first_decode_time.value_or(0);
        for (std::size_t i = 0; i < reading.sources.size(); ++i) {
            order.push_back({&flat.table.chunks[i], &reading.sources[i]});
        }
    }
    std::sort(order.begin(), order.end(),
              [](const Placed& a, const Placed& b) { return a.source->from < b.source->from; });
    std::uint64_t payload = 0;
    for (const Placed& p : order) {
        payload += p.source->length;
    }
    // The moov's size does not depend on the chunk offsets (co64): one build
    // finds the layout and a second fills the offsets in.
    auto first = flat_moov(file, *moov, tracks->flat);
    if (!first) {
        return std::unexpected(first.error());
    }
    Bytes ftyp;
    if (const BoxEntry* f = find_box(*top, fourcc("ftyp"))) {
        ftyp.assign(file.begin() + std::ptrdiff_t(f->offset),
                    file.begin() + std::ptrdiff_t(f->end()));
    }
    std::uint8_t mdat[16] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    be::put64(mdat + 8, payload + 16);
    FlatMovie out;
    std::uint64_t at = ftyp.size() + first->size() + sizeof mdat;
    for (const Placed& p : order) {
        p.chunk->offset = at;
        out.pieces.push_back({at, p.source->from, p.source->length});
        at += p.source->length;
    }
    auto second = flat_moov(file, *moov, tracks->flat);
    if (!second) {
        return std::unexpected(second.error());
    }
    out.head.reserve(ftyp.size() + second->size() + sizeof mdat);
    out.head.insert(out.head.end(), ftyp.begin(), ftyp.end());
    out.head.insert(out.head.end(), second->begin(), second->end());
    out.head.insert(out.head.end(), mdat, mdat + sizeof mdat);
    return out;
}

std::expected<FlatMovie, FlattenError> flatten_file(int fd) {
    auto image = FileImage::of(fd);
    if (!image) {
        return std::unexpected(image.error());
    }
    if (auto r =
            image->load_boxes({fourcc("ftyp"), fourcc("moov"), fourcc("moof")}, kLargestHeaderBox);
        !r) {
        return std::unexpected(r.error());
    }
    auto flat = flatten_movie(image->view());
    if (!flat) {
        return std::unexpected(flat.error());
    }
    return std::move(*flat);
}

} // namespace vantrel::bundle
