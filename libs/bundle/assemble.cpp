/*
 * Builds a trimmed clip from an init segment and buffered fragments so that it covers at most the
 * last `window` of media time. plan_clip reads the init's box tree through read_init and finds the
 * first fragment that reaches the cut point. When the cut falls inside that fragment, it copies
 * the init with an edit box after the tkhd and grows the trak and moov sizes to match. Each kept
 * fragment gets a short rewritten copy of its head, with its time shifted to start at zero and its
 * sequence renumbered from 1, plus a view of its untouched rest. pieces() orders the head, then
 * each copy and rest, and assemble_clip concatenates them into one buffer.
 */
#include "libs/bundle/lib.h"

#include "libs/base/try.h"
#include "libs/bundle/moov.h"

#include <algorithm>

namespace vantrel::bundle {
namespace {

// Positions of the boxes that plan_clip rewrites, and the two timescales used to convert the
// window and the edit durations; read_init fills it from the init segment.
struct InitLayout {
    BoxEntry moov;
    BoxEntry trak;
    BoxEntry tkhd;
    BoxEntry last; // the last top-level box
    std::uint32_t movie_timescale = 0;
    std::uint32_t media_timescale = 0;
};

// Walks moov, then trak, then mdia with the box walker. A track that already has edts is refused,
// since the plan adds its own edit list. top.back() exists because finding moov proves the list is
// non-empty.
Result<InitLayout> read_init(ByteView init) {
    const auto top = VANTREL_TRY(list_boxes(init, 0, init.size()));
    const BoxEntry moov = VANTREL_TRY(need_box(top, fourcc("moov"), "init segment has no moov"));
    const auto in_moov = VANTREL_TRY(children(init, moov));
    const BoxEntry mvhd = VANTREL_TRY(need_box(in_moov, fourcc("mvhd"), "moov has no mvhd"));
    const BoxEntry trak =
        VANTREL_TRY(only_box(in_moov, fourcc("trak"), "expected exactly one track"));
    const auto in_trak = VANTREL_TRY(children(init, trak));
    if (find_box(in_trak, fourcc("edts")) != nullptr) {
        return std::unexpected(
            BundleError::unsupported("the init segment already has an edit list"));
    }
    const BoxEntry tkhd = VANTREL_TRY(need_box(in_trak, fourcc("tkhd"), "track has no tkhd"));
    const BoxEntry mdia = VANTREL_TRY(need_box(in_trak, fourcc("mdia"), "track has no mdia"));
    const auto in_mdia = VANTREL_TRY(children(init, mdia));
    const BoxEntry mdhd = VANTREL_TRY(need_box(in_mdia, fourcc("mdhd"), "media has no mdhd"));
    const std::uint32_t movie = VANTREL_TRY(read_timescale(init, mvhd));
    const std::uint32_t media = VANTREL_TRY(read_timescale(init, mdhd));
    return InitLayout{moov, trak, tkhd, top.back(), movie, media};
}

// Bytes the inserted edit box adds to the track, to the moov and to the head's length.
constexpr std::uint64_t kEditBoxSize = 36;

// Whether a box's size field can hold its size grown by the edit box.
bool can_grow(const BoxEntry& box) {
    // A 16-byte header carries a 64-bit size, so it always has room; an 8-byte one must stay
    // within 32 bits after growth.
    return box.header_len == 16 || box.size + kEditBoxSize <= UINT32_MAX;
}

// Grows a box's size field by the inserted edit box; `can_grow` holds.
void grow_box(std::uint8_t* out, const BoxEntry& box) {
    const std::uint64_t grown = box.size + kEditBoxSize;
    // The 64-bit size sits at offset 8, after the 32-bit field (which holds 1) and the type.
    if (box.header_len == 16) {
        be::put64(out + box.offset + 8, grown);
    } else {
        be::put32(out + box.offset, std::uint32_t(grown));
    }
}

} // namespace

Result<ClipPlan> plan_clip(ByteView init, std::span<const ByteView> segments,
                           std::chrono::nanoseconds window) {
    const InitLayout layout = VANTREL_TRY(read_init(init));
    std::vector<FragmentInfo> infos;
    infos.reserve(segments.size());
    for (ByteView seg : segments) {
        infos.push_back(VANTREL_TRY(fragment_info(seg)));
    }
    if (infos.empty()) {
        return std::unexpected(BundleError::no_video());
    }

    const std::uint32_t media_ts = layout.media_timescale;
    // Negative windows count as zero. The product runs in 128 bits so large windows or timescales
    // cannot overflow, and the result is clamped; for example 10 s at a timescale of 90000 gives w
    // = 900000 ticks.
    const std::uint64_t window_ns = window.count() < 0 ? 0 : std::uint64_t(window.count());
    const be::u128 w128 = be::u128(window_ns) * media_ts / 1'000'000'000u;
    const std::uint64_t w = w128 > UINT64_MAX ? UINT64_MAX : std::uint64_t(w128);
    const std::uint64_t last_end = infos.back().end;
    // The cut lies w before the last fragment's end, but never before the first fragment's start.
    const std::uint64_t cut = std::max(infos.front().start, last_end > w ? last_end - w : 0);

    std::size_t first = 0;
    // Skips fragments that end at or before the cut. E.g. fragments [0,180000), [180000,360000),
    // [360000,540000) with w = 270000 give cut = 270000; the first is skipped, so first = 1, base
    // = 180000, kept = 270000 and preroll = 90000.
    while (first < infos.size() && infos[first].end <= cut) {
        ++first;
    }
    // Every fragment ends at or before the cut only when the cut equals last_end (w is zero, or
    // last_end is not past the first start); then first goes back to 0 and all fragments are kept.
    if (first == infos.size()) {
        first = 0;
    }
    const std::uint64_t base = infos[first].start;
    const std::uint64_t kept = last_end > cut ? last_end - cut : 0;
    const std::uint64_t preroll = cut > base ? cut - base : 0;

    ClipPlan plan;
    Bytes& head = plan.head;
    // The cut falls inside the first kept fragment, so an edit list skips the preroll and plays
    // `kept`, converted to the movie timescale. The duration must fit 32 bits and the preroll must
    // stay below 2^31.
    if (cut > base) {
        const be::u128 d = be::u128(kept) * layout.movie_timescale / media_ts;
        if (d > UINT32_MAX || preroll >= (1ull << 31)) {
            return std::unexpected(BundleError::unsupported("clip too long"));
        }
        const Bytes box = edit_box(std::uint32_t(d), std::uint32_t(preroll));
        // Refused before the copy: such an init segment is gigabytes long.
        if (!can_grow(layout.trak) || !can_grow(layout.moov)) {
            return std::unexpected(BundleError::unsupported("box too big"));
        }
        // The edit box goes right after the tkhd, inside the trak.
        const std::uint64_t at = layout.tkhd.end();
        head.reserve(init.size() + kEditBoxSize);
        head.insert(head.end(), init.begin(), init.begin() + std::ptrdiff_t(at));
        head.insert(head.end(), box.begin(), box.end());
        head.insert(head.end(), init.begin() + std::ptrdiff_t(at), init.end());
        // The edit follows the tkhd, and the segments the init's last box.
        if (runs_to_end(init, layout.tkhd)) {
            VANTREL_TRY(state_size(head.data() + layout.tkhd.offset, layout.tkhd.size));
        }
        if (runs_to_end(init, layout.last)) {
            // A last box beyond the insertion point has shifted by the edit box's size; moov
            // itself holds the insertion point, so it starts before it and stays put.
            const std::uint64_t moved = layout.last.offset < at ? 0 : kEditBoxSize;
            VANTREL_TRY(state_size(head.data() + layout.last.offset + moved, layout.last.size));
        }
        // Growing comes after state_size: when moov is the last box and ran to the end, the size
        // stated above is overwritten here by the grown one.
        grow_box(head.data(), layout.trak);
        grow_box(head.data(), layout.moov);
    } else {
        // Without preroll the init is copied unchanged, except that a last box that ran to the end
        // gets its size stated, because the segments follow it.
        head.assign(init.begin(), init.end());
        if (runs_to_end(init, layout.last)) {
            VANTREL_TRY(state_size(head.data() + layout.last.offset, layout.last.size));
        }
    }

    plan.patched.reserve(segments.size() - first);
    plan.rests.reserve(segments.size() - first);
    // Sequence numbers restart at 1 for the first kept fragment.
    std::uint32_t sequence = 1;
    for (std::size_t i = first; i < segments.size(); ++i, ++sequence) {
        const FragmentInfo& info = infos[i];
        // Times are rebased so that the first kept fragment starts at zero; a fragment starting
        // earlier than it means the list is out of order.
        if (info.start < base) {
            return std::unexpected(BundleError::malformed("segments are out of order"));
        }
        const std::uint64_t time = info.start - base;
        const ByteView seg = segments[i];
        const std::uint64_t len = seg.size();
        const std::uint64_t tfdt_width = info.tfdt_64 ? 8 : 4;
        // A 32-bit tfdt cannot hold a rebased time above 32 bits.
        if (!info.tfdt_64 && time > UINT32_MAX) {
            return std::unexpected(BundleError::unsupported("clip too long"));
        }
        if (!be::fits(len, info.tfdt_offset, tfdt_width) || !be::fits(len, info.mfhd_offset, 4)) {
            return std::unexpected(BundleError::malformed("truncated"));
        }
        // Only the rewritten fields differ from the buffered bytes: the
        // times, and the size of a last box that ran to the segment's end,
        // since the next segment follows it. They lie in the fragment's head
        // and the mdat's header; the media data is left where it is.
        std::uint64_t split = std::max(info.tfdt_offset + tfdt_width, info.mfhd_offset + 4);
        if (info.runs_to_end) {
            split = std::max(split, *info.runs_to_end + 4);
        }
        // Only the prefix up to split is copied and patched. The rest stays a view into the
        // caller's segment, which must outlive the plan.
        Bytes patched(seg.begin(), seg.begin() + std::ptrdiff_t(split));
        if (info.tfdt_64) {
            be::put64(patched.data() + info.tfdt_offset, time);
        } else {
            be::put32(patched.data() + info.tfdt_offset, std::uint32_t(time));
        }
        be::put32(patched.data() + info.mfhd_offset, sequence);
        if (info.runs_to_end) {
            // The last box's size becomes the byte count from its offset to the segment's end.
            VANTREL_TRY(state_size(patched.data() + *info.runs_to_end, len - *info.runs_to_end));
        }
        plan.patched.push_back(std::move(patched));
        plan.rests.push_back(seg.subspan(split));
    }
    plan.length = std::chrono::nanoseconds(
        std::int64_t(std::min<be::u128>(be::u128(kept) * 1'000'000'000u / media_ts, INT64_MAX)));
    return plan;
}

// The head first, then each fragment's patched prefix followed by its rest; concatenated in this
// order they form the clip.
std::vector<ByteView> ClipPlan::pieces() const {
    std::vector<ByteView> out;
    out.reserve(1 + 2 * patched.size());
    out.emplace_back(head);
    for (std::size_t i = 0; i < patched.size(); ++i) {
        out.emplace_back(patched[i]);
        out.emplace_back(rests[i]);
    }
    return out;
}

std::uint64_t ClipPlan::size() const {
    // Total bytes of all pieces, which equals the length of the concatenated clip.
    std::uint64_t n = head.size();
    for (std::size_t i = 0; i < patched.size(); ++i) {
        n += patched[i].size() + rests[i].size();
    }
    return n;
}

Result<AssembledClip> assemble_clip(ByteView init, std::span<const ByteView> segments,
                                    std::chrono::nanoseconds window) {
    const ClipPlan plan = VANTREL_TRY(plan_clip(init, segments, window));
    // One allocation, with room for the initialization part, every buffered
    // segment and the edit box, so the copies never grow it.
    std::uint64_t reserve = init.size() + 64;
    for (ByteView seg : segments) {
        reserve += seg.size();
    }
    AssembledClip clip;
    clip.bytes.reserve(reserve);
    for (ByteView piece : plan.pieces()) {
        clip.bytes.insert(clip.bytes.end(), piece.begin(), piece.end());
    }
    clip.length = plan.length;
    return clip;
}

} // namespace vantrel::bundle
