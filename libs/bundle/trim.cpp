#include "libs/bundle/trim.h"

#include "libs/base/try.h"
#include "libs/bundle/fragments.h"
#include "libs/bundle/image.h"
#include "libs/bundle/moov.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

namespace vantrel::bundle {
namespace {

using be::u128;

BundleError malformed(const char* t) {
    return BundleError::malformed(t);
}
BundleError unsupported(const char* t) {
    return BundleError::unsupported(t);
}

// One frame of the source clip, in decode order.
struct Sample {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    bool key = false;
};

// What a cut reads of the clip: its track, the pre-roll its edit list hides
// and every frame.
struct ClipFrames {
    SourceTrack track;
    std::uint64_t preroll = 0;
    std::vector<Sample> samples;
};

// The frames a cut keeps (key ... last) and the tables they get.
struct Choice {
    std::size_t key = 0;
    std::size_t last = 0;
    SampleTable table;
    CutValues cut;
    std::uint64_t payload = 0; // bytes of the kept frames
};

// Fills a range of the clip image before frames are copied from it.
using FrameLoader = std::function<std::expected<void, ReadError>(std::uint64_t, std::uint64_t)>;
using CutError = std::variant<BundleError, ReadError>;

Result<std::uint64_t> read_edit_media_time(ByteView f, const BoxEntry& edts) {
    const auto in = VANTREL_TRY(children(f, edts));
    const BoxEntry* elst = find_box(in, fourcc("elst"));
    if (elst == nullptr) {
        return 0;
    }
    const EditList list = VANTREL_TRY(read_edit_list(f, *elst));
    if (list.count != 1) {
        return std::unexpected(unsupported("more than one edit"));
    }
    if (list.entries.empty()) {
        return std::unexpected(malformed("truncated"));
    }
    if (list.entries.front().media_time < 0) {
        return std::unexpected(unsupported("an empty edit"));
    }
    return std::uint64_t(list.entries.front().media_time);
}

// The boxes of the one video track that a cut copies, with its timescales and pre-roll.
Result<std::pair<SourceTrack, std::uint64_t>> read_track(ByteView f,
                                                         const std::vector<BoxEntry>& moov) {
    SourceTrack src;
    src.file = f;
    src.mvhd = VANTREL_TRY(need_box(moov, fourcc("mvhd"), "moov has no mvhd"));
    const auto trak = VANTREL_TRY(
        children(f, VANTREL_TRY(only_box(moov, fourcc("trak"), "expected exactly one track"))));
    src.tkhd = VANTREL_TRY(need_box(trak, fourcc("tkhd"), "track has no tkhd"));
    const auto mdia =
        VANTREL_TRY(children(f, VANTREL_TRY(need_box(trak, fourcc("mdia"), "track has no mdia"))));
    src.mdhd = VANTREL_TRY(need_box(mdia, fourcc("mdhd"), "media has no mdhd"));
    src.hdlr = VANTREL_TRY(need_box(mdia, fourcc("hdlr"), "media has no hdlr"));
    const auto minf =
        VANTREL_TRY(children(f, VANTREL_TRY(need_box(mdia, fourcc("minf"), "media has no minf"))));
    src.vmhd = VANTREL_TRY(need_box(minf, fourcc("vmhd"), "the track is not video"));
    src.dinf = VANTREL_TRY(need_box(minf, fourcc("dinf"), "media has no dinf"));
    const auto stbl =
        VANTREL_TRY(children(f, VANTREL_TRY(need_box(minf, fourcc("stbl"), "media has no stbl"))));
    src.stsd = VANTREL_TRY(need_box(stbl, fourcc("stsd"), "media has no stsd"));
    for (const BoxEntry* b : {&src.mvhd, &src.tkhd, &src.mdhd}) {
        if (b->header_len != 8) {
            return std::unexpected(unsupported("a header box with a 64-bit size"));
        }
    }
    std::uint64_t preroll = 0;
    if (const BoxEntry* edts = find_box(trak, fourcc("edts"))) {
        preroll = VANTREL_TRY(read_edit_media_time(f, *edts));
    }
    src.movie_timescale = VANTREL_TRY(read_timescale(f, src.mvhd));
    src.media_timescale = VANTREL_TRY(read_timescale(f, src.mdhd));
    return std::pair{src, preroll};
}

// Appends every frame of one fragment to `samples`.
Result<void> read_fragment(ByteView f, const BoxEntry& moof, const SampleDefaults& trex,
                           SampleWalker& walker, std::vector<Sample>& samples) {
    const auto in = VANTREL_TRY(children(f, moof));
    const BoxEntry traf =
        VANTREL_TRY(only_box(in, fourcc("traf"), "expected exactly one track fragment"));
    const TrackFragment fragment = VANTREL_TRY(list_track_fragment(f, traf));
    const FragmentHeader header = VANTREL_TRY(read_fragment_header(f, fragment.tfhd, moof.offset));
    const std::uint64_t len = f.size();
    return walker.walk(
        fragment, header.base, header.over(trex), [&](const FragmentSample& s) -> Result<void> {
            if (!s.duration) {
                return std::unexpected(unsupported("frames without a duration"));
            }
            if (!s.size) {
                return std::unexpected(unsupported("frames without a size"));
            }
            if (s.composition_offset != 0) {
                return std::unexpected(unsupported("frames shown out of order"));
            }
            if (*s.size == 0) {
                return std::unexpected(malformed("an empty frame"));
            }
            if (!s.flags) {
                return std::unexpected(unsupported("frames without flags"));
            }
            if (!be::fits(len, s.offset, *s.size)) {
                return std::unexpected(malformed("a frame lies outside the file"));
            }
            samples.push_back({s.offset, *s.size, *s.duration, (*s.flags & kSampleIsNotSync) == 0});
            return {};
        });
}

Result<ClipFrames> read_clip(ByteView f) {
    const auto top = VANTREL_TRY(list_boxes(f, 0, f.size()));
    const auto moov =
        VANTREL_TRY(children(f, VANTREL_TRY(need_box(top, fourcc("moov"), "no moov"))));
    auto [track, preroll] = VANTREL_TRY(read_track(f, moov));
    const auto trex = VANTREL_TRY(read_track_defaults(f, moov));
    ClipFrames frames{track, preroll, {}};
    const SampleDefaults defaults = trex.empty() ? SampleDefaults{} : trex.front().defaults;
    SampleWalker walker(f);
    for (const auto& b : top) {
        if (b.fourcc == fourcc("moof")) {
            VANTREL_TRY(read_fragment(f, b, defaults, walker, frames.samples));
        }
    }
    if (frames.samples.empty()) {
        return std::unexpected(BundleError::no_video());
    }
    return frames;
}

std::uint64_t to_ticks(ClipTime t, std::uint32_t timescale) {
    const u128 ns = u128(t.secs) * 1'000'000'000u + t.nanos;
    const u128 ticks = ns * timescale / 1'000'000'000u;
    return ticks > UINT64_MAX ? UINT64_MAX : std::uint64_t(ticks);
}

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// From the key frame at or before the start to the last frame shown before the
// end, with the first and last shown frames shortened to the kept range.
Result<Choice> choose_frames(const ClipFrames& frames, ClipTime start, ClipTime end) {
    const std::vector<Sample>& samples = frames.samples;
    // Decode start times; frames come in decode order.
    std::vector<std::uint64_t> starts(samples.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        starts[i] = total;
        total += samples[i].duration;
    }
    const std::uint64_t ts = frames.track.media_timescale;
    const std::uint64_t pre = std::min(total, frames.preroll);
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

    Choice c;
    c.key = key;
    c.last = last;
    std::vector<std::uint32_t>& durations = c.table.durations;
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
    for (std::size_t i = key; i < first; ++i) {
        c.cut.preroll += durations[i - key];
    }
    c.cut.kept = t_end - t_start;
    c.table.sizes.reserve(durations.size());
    for (std::size_t i = 0; i < durations.size(); ++i) {
        c.cut.media_duration += durations[i];
        c.payload += samples[key + i].size;
        if (samples[key + i].key) {
            c.table.sync.push_back(std::uint32_t(i + 1));
        }
        c.table.sizes.push_back(samples[key + i].size);
    }
    return c;
}

// Major brand isom, minor version 512, compatible brands isom, iso2, avc1, mp41.
Bytes ftyp_box() {
    static const std::uint8_t payload[] = {'i', 's', 'o', 'm', 0,   0,   2,   0,
                                           'i', 's', 'o', 'm', 'i', 's', 'o', '2',
                                           'a', 'v', 'c', '1', 'm', 'p', '4', '1'};
    return make_box("ftyp", payload);
}

// ftyp, moov (built once to learn its size, then with the real chunk offset),
// and one mdat holding the kept frames, loaded into the image first when the
// clip comes from a file.
std::expected<TrimmedClip, CutError> write_cut(const ClipFrames& frames, const Choice& choice,
                                               const FrameLoader& load) {
    const Bytes ftyp = ftyp_box();
    const Bytes probe = VANTREL_TRY(cut_moov(frames.track, choice.table, choice.cut, 0));
    const std::uint64_t chunk_offset = ftyp.size() + probe.size() + 8;
    if (chunk_offset + choice.payload >= (1ull << 32)) {
        return std::unexpected(unsupported("clip too big"));
    }
    const Bytes moov =
        VANTREL_TRY(cut_moov(frames.track, choice.table, choice.cut, std::uint32_t(chunk_offset)));
    const std::vector<Sample>& samples = frames.samples;
    if (load) {
        // Frames may be laid out in any order; load the span that holds them all.
        std::uint64_t from = UINT64_MAX, to = 0;
        for (std::size_t i = choice.key; i <= choice.last; ++i) {
            from = std::min(from, samples[i].offset);
            to = std::max(to, samples[i].offset + samples[i].size);
        }
        VANTREL_TRY(load(from, to - from));
    }
    const ByteView f = frames.track.file;
    TrimmedClip out;
    out.bytes.resize(chunk_offset + choice.payload);
    std::uint8_t* w = out.bytes.data();
    std::memcpy(w, ftyp.data(), ftyp.size());
    w += ftyp.size();
    std::memcpy(w, moov.data(), moov.size());
    w += moov.size();
    be::put32(w, std::uint32_t(choice.payload + 8));
    std::memcpy(w + 4, "mdat", 4);
    w += 8;
    for (std::size_t i = choice.key; i <= choice.last; ++i) {
        std::memcpy(w, f.data() + samples[i].offset, samples[i].size);
        w += samples[i].size;
    }
    const u128 kept_ns = u128(choice.cut.kept) * 1'000'000'000u / frames.track.media_timescale;
    out.kept = std::chrono::nanoseconds(std::int64_t(std::min<u128>(kept_ns, INT64_MAX)));
    return out;
}

std::expected<TrimmedClip, CutError> cut_image(ByteView f, ClipTime start, ClipTime end,
                                               const FrameLoader& load) {
    const ClipFrames frames = VANTREL_TRY(read_clip(f));
    const Choice choice = VANTREL_TRY(choose_frames(frames, start, end));
    return write_cut(frames, choice, load);
}

} // namespace

std::expected<ClipTime, TrimError> seconds_to_duration(double seconds) {
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds >= 0x1p64) {
        return std::unexpected(TrimError{TrimError::Kind::BadRange, {}});
    }
    double whole = std::floor(seconds);
    std::uint64_t secs = std::uint64_t(whole);
    double frac = std::round((seconds - whole) * 1e9);
    std::uint64_t nanos = std::uint64_t(frac);
    if (nanos >= 1'000'000'000u) {
        nanos -= 1'000'000'000u;
        if (secs == UINT64_MAX) {
            return std::unexpected(TrimError{TrimError::Kind::BadRange, {}});
        }
        ++secs;
    }
    return ClipTime{secs, std::uint32_t(nanos)};
}

Result<TrimmedClip> trim_bytes(ByteView f, ClipTime start, ClipTime end) {
    auto cut = cut_image(f, start, end, {});
    if (!cut) {
        // Without a loader nothing is read.
        return std::unexpected(std::get<BundleError>(cut.error()));
    }
    return std::move(*cut);
}

std::expected<TrimmedClip, TrimError> trim_clip(const std::filesystem::path& path,
                                                const std::optional<VoiceTake>& take, double start,
                                                double end, const VoiceMixer& mixer) {
    const ClipTime s = VANTREL_TRY(seconds_to_duration(start));
    const ClipTime e = VANTREL_TRY(seconds_to_duration(end));
    auto image = FileImage::open(path);
    if (!image) {
        return std::unexpected(TrimError{TrimError::Kind::Unreadable, image.error().text});
    }
    if (auto r = image->load_boxes({fourcc("moov"), fourcc("moof")}); !r) {
        return std::unexpected(TrimError{TrimError::Kind::Unreadable, r.error().text});
    }
    auto cut = cut_image(image->view(), s, e, [&](std::uint64_t offset, std::uint64_t len) {
        return image->load(offset, len);
    });
    if (!cut) {
        if (const auto* read = std::get_if<ReadError>(&cut.error())) {
            return std::unexpected(TrimError{TrimError::Kind::Unreadable, read->text});
        }
        return std::unexpected(
            TrimError{TrimError::Kind::Uncuttable, std::get<BundleError>(cut.error()).text()});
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
        return std::unexpected(TrimError{TrimError::Kind::VoiceMix, mixed.error()});
    }
    cut->bytes = std::move(*mixed);
    return std::move(*cut);
}

} // namespace vantrel::bundle
