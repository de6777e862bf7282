// Cutting clips: the choice of frames, the edit list and every refusal, on
// small synthetic fragmented files.

#include "bundle_support.h"
#include "libs/bundle/bytes.h"
#include "libs/bundle/trim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <limits>

namespace vantrel::bundle {
namespace {
using namespace testing;
namespace fs = std::filesystem;

struct Frame {
    std::uint32_t duration = 100;
    std::uint32_t size = 10;
    bool key = false;
};

struct ClipShape {
    std::uint32_t movie_ts = 1000;
    std::uint32_t media_ts = 1000;
    std::optional<std::int32_t> edit = 0; // source pre-roll; none: no edts
    std::uint32_t edits = 1;
    int traks = 1;
    bool wide_mvhd = false;
    bool trex = true;
    bool sample_flags = true;
    std::uint32_t cto = 0;
    std::optional<std::uint32_t> count = std::nullopt; // overrides the trun's sample count
    std::int32_t extra_offset = 0;                     // added to the data offset
    std::vector<Frame> frames;
};

// Ten frames of 0.1 s, key frames at 0 and 5, in two fragments of five.
std::vector<Frame> gop_frames() {
    std::vector<Frame> f(10);
    for (std::size_t i = 0; i < f.size(); ++i) {
        f[i].size = 10 + std::uint32_t(i);
        f[i].key = i % 5 == 0;
    }
    return f;
}

Bytes make_clip(const ClipShape& s) {
    // Version 0 mvhd: creation time, modification time, timescale, duration (zero), then 80 zero
    // bytes for the remaining fixed fields.
    Bytes mvhd_body = cat({full(0, 0), u32(0), u32(0), u32(s.movie_ts), u32(0), Bytes(80, 0)});
    // With wide_mvhd the box carries size field 1 and a 64-bit size equal to body plus 16 (an
    // 8-byte header plus the 8-byte large size), which the cut refuses.
    Bytes mvhd =
        s.wide_mvhd
            ? cat({u32(1), Bytes{'m', 'v', 'h', 'd'}, u64(mvhd_body.size() + 16), mvhd_body})
            : box("mvhd", mvhd_body);
    // Track header with flags 7 and an all-zero body.
    Bytes tkhd = box("tkhd", cat({full(0, 7), Bytes(80, 0)}));
    Bytes elst_entries;
    // Each entry has segment duration 0, media time s.edit cast to unsigned (so -1 becomes
    // 0xFFFFFFFF) and rate 0x10000, which is 1.0 in 16.16.
    for (std::uint32_t i = 0; i < s.edits; ++i) {
        elst_entries =
            cat({elst_entries, u32(0), u32(std::uint32_t(s.edit.value_or(0))), u32(0x10000)});
    }
    // With no edit value there is no edts box at all, which the "no edit list" case relies on.
    Bytes edts =
        s.edit ? box("edts", box("elst", cat({full(0, 0), u32(s.edits), elst_entries}))) : Bytes{};
    Bytes mdhd = box("mdhd", cat({full(0, 0), u32(0), u32(0), u32(s.media_ts), u32(0), u32(0)}));
    Bytes hdlr = box("hdlr", cat({full(0, 0), u32(0), Bytes{'v', 'i', 'd', 'e'}, Bytes(13, 0)}));
    // Empty stsd and stts: the samples live only in the fragments that follow moov.
    Bytes stbl =
        box("stbl",
            cat({box("stsd", cat({full(0, 0), u32(0)})), box("stts", cat({full(0, 0), u32(0)}))}));
    Bytes minf = box("minf", cat({box("vmhd", cat({full(0, 1), Bytes(8, 0)})),
                                  box("dinf", box("dref", cat({full(0, 0), u32(0)}))), stbl}));
    Bytes trak = box("trak", cat({tkhd, edts, box("mdia", cat({mdhd, hdlr, minf}))}));
    Bytes moov_body = mvhd;
    for (int i = 0; i < s.traks; ++i) {
        moov_body = cat({moov_body, trak});
    }
    // trex for track 1: sample description 1, default duration 0, default size 0, default flags
    // 0x10000 (non-sync). Dropping it together with per-sample flags leaves frames with no flags
    // anywhere.
    if (s.trex) {
        moov_body = cat({moov_body, box("mvex", box("trex", cat({full(0, 0), u32(1), u32(1), u32(0),
                                                                 u32(0), u32(0x10000)})))});
    }
    Bytes out = cat({box("ftyp", Bytes{'i', 's', 'o', '6', 0, 0, 2, 0}), box("moov", moov_body)});
    // Two fragments; the data offset points just past the mdat header.
    const std::size_t half = (s.frames.size() + 1) / 2;
    for (std::size_t from = 0; from < s.frames.size(); from += half) {
        const std::size_t to = std::min(s.frames.size(), from + half);
        // trun flags: 0x1 data offset present, 0x100 duration, 0x200 size, 0x400 per-sample flags,
        // 0x800 composition offset.
        std::uint32_t flags = 0x000001 | 0x000100 | 0x000200 | (s.sample_flags ? 0x000400 : 0) |
                              (s.cto ? 0x000800 : 0);
        Bytes samples, data;
        for (std::size_t i = from; i < to; ++i) {
            const Frame& f = s.frames[i];
            samples = cat({samples, u32(f.duration), u32(f.size)});
            if (s.sample_flags) {
                // Key frames get flags 0 (sync) and the others 0x10000 (non-sync).
                samples = cat({samples, u32(f.key ? 0 : 0x10000)});
            }
            if (s.cto) {
                samples = cat({samples, u32(s.cto)});
            }
            // Every byte of a frame equals its index, so the first byte of a cut's mdat names the
            // frame it starts with.
            data.insert(data.end(), f.size, std::uint8_t(i));
        }
        // The moof size does not depend on the offset value, so it is built once with 0 to measure
        // it and again with the real offset.
        auto moof_with = [&](std::uint32_t offset) {
            Bytes trun =
                box("trun", cat({full(0, flags), u32(s.count.value_or(std::uint32_t(to - from))),
                                 u32(offset), samples}));
            // tfhd flag 0x020000 makes offsets relative to the moof; tfdt is version 1 with base
            // decode time 0.
            Bytes traf = box("traf", cat({box("tfhd", cat({full(0, 0x020000), u32(1)})),
                                          box("tfdt", cat({full(1, 0), u64(0)})), trun}));
            return box("moof", cat({box("mfhd", cat({full(0, 0), u32(1)})), traf}));
        };
        const std::size_t moof_size = moof_with(0).size();
        // The offset is the moof size plus the 8-byte mdat header. A large extra_offset points
        // past the file, and a large negative one wraps to a huge uint32.
        out = cat({out, moof_with(std::uint32_t(std::int64_t(moof_size) + 8 + s.extra_offset)),
                   box("mdat", data)});
    }
    return out;
}

ClipTime at(double seconds) {
    // Dereferenced unchecked, so it is only meant for seconds the conversion accepts.
    return *seconds_to_duration(seconds);
}

// Reads back what a cut wrote: the elst media time, stts runs, stss and sizes.
struct CutView {
    std::uint32_t movie_duration = 0;
    std::uint32_t media_time = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stts;
    std::vector<std::uint32_t> stss;
    std::vector<std::uint32_t> sizes;
    Bytes data;
};

// Walks moov, trak, edts/elst, mdia, minf and stbl of the cut. find dereferences its results, so
// every box must be present. elst payload+8 is the first entry's segment duration and +12 its
// media time, after version/flags and count. stts entries start at +8 after the count at +4, and
// stsz sizes at +12 after the sample size and count.
CutView view(ByteView f) {
    CutView v;
    std::uint64_t from = 0, to = f.size();
    auto find = [&](std::uint64_t a, std::uint64_t b, const char(&t)[5]) {
        auto list = list_boxes(f, a, b);
        return *find_box(*list, fourcc(t));
    };
    BoxEntry moov = find(from, to, "moov");
    BoxEntry trak = find(moov.payload(), moov.end(), "trak");
    BoxEntry elst = find(find(trak.payload(), trak.end(), "edts").payload(), trak.end(), "elst");
    v.movie_duration = be::u32(f, elst.payload() + 8);
    v.media_time = be::u32(f, elst.payload() + 12);
    BoxEntry mdia = find(trak.payload(), trak.end(), "mdia");
    BoxEntry minf = find(mdia.payload(), mdia.end(), "minf");
    BoxEntry stbl = find(minf.payload(), minf.end(), "stbl");
    BoxEntry stts = find(stbl.payload(), stbl.end(), "stts");
    for (std::uint32_t i = 0, n = be::u32(f, stts.payload() + 4); i < n; ++i) {
        v.stts.emplace_back(be::u32(f, stts.payload() + 8 + 8 * i),
                            be::u32(f, stts.payload() + 12 + 8 * i));
    }
    BoxEntry stss = find(stbl.payload(), stbl.end(), "stss");
    for (std::uint32_t i = 0, n = be::u32(f, stss.payload() + 4); i < n; ++i) {
        v.stss.push_back(be::u32(f, stss.payload() + 8 + 4 * i));
    }
    BoxEntry stsz = find(stbl.payload(), stbl.end(), "stsz");
    for (std::uint32_t i = 0, n = be::u32(f, stsz.payload() + 8); i < n; ++i) {
        v.sizes.push_back(be::u32(f, stsz.payload() + 12 + 4 * i));
    }
    // The first mdat in the file is taken as the cut's payload.
    BoxEntry mdat = find(0, f.size(), "mdat");
    v.data.assign(f.begin() + std::ptrdiff_t(mdat.payload()),
                  f.begin() + std::ptrdiff_t(mdat.end()));
    return v;
}

using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Both timescales are 1000, so ticks are milliseconds. In "start inside a group" the cut still
// begins at key frame 0. The stts runs add up to 800 ticks (the 0.8 s end), media_time 330 hides
// everything before 0.33 s, and kept is 800 − 330 = 470. "start after the last key frame" starts
// at key frame 5 (size 15): 400 ticks, media time 0.72 − 0.5 = 220, kept 180.
TEST(TrimClip, ChoosesFramesAndHidesThePreRoll) {
    struct Case {
        const char* name;
        std::optional<std::int32_t> edit;
        double start, end;
        std::uint32_t media_time;
        Runs stts;
        std::vector<std::uint32_t> stss;
        std::uint32_t first_size; // the key frame the cut starts at
        std::int64_t kept_ms;
    } cases[] = {
        {"everything", 0, 0, 100, 0, {{10, 100}}, {1, 6}, 10, 1000},
        // The cut starts at the clip's first frame, so the source's pre-roll stays.
        {"behind a source pre-roll",
         250,
         0,
         100,
         250,
         {{1, 100}, {1, 150}, {1, 50}, {7, 100}},
         {1, 6},
         10,
         750},
        {"start inside a group",
         0,
         0.33,
         0.8,
         330,
         {{2, 100}, {1, 130}, {1, 70}, {4, 100}},
         {1, 6},
         10,
         470},
        {"start on a key frame, end mid-frame", 0, 0.5, 0.65, 0, {{1, 100}, {1, 50}}, {1}, 15, 150},
        {"start after the last key frame",
         0,
         0.72,
         0.9,
         220,
         {{1, 100}, {1, 120}, {1, 80}, {1, 100}},
         {1},
         15,
         180},
        {"first equals last", 0, 0.31, 0.35, 310, {{2, 100}, {1, 110}, {1, 40}}, {1}, 10, 40},
        {"no edit list", std::nullopt, 0.1, 1.0, 100, {{10, 100}}, {1, 6}, 10, 900},
    };
    for (const auto& c : cases) {
        ClipShape shape{.edit = c.edit, .frames = gop_frames()};
        if (!c.edit) {
            shape.edit = std::nullopt;
        }
        // The pre-roll case keeps the source's media time, 250: its runs sum to 1000 and kept is
        // 1000 − 250 = 750.
        auto cut = trim_bytes(make_clip(shape), at(c.start), at(c.end));
        ASSERT_TRUE(cut) << c.name << ": " << cut.error().text();
        CutView v = view(cut->bytes);
        EXPECT_EQ(v.media_time, c.media_time) << c.name;
        EXPECT_EQ(v.stts, c.stts) << c.name;
        EXPECT_EQ(v.stss, c.stss) << c.name;
        // Frame sizes are 10 plus the index, so this size names the key frame the cut starts from.
        EXPECT_EQ(v.sizes.front(), c.first_size) << c.name;
        EXPECT_EQ(v.movie_duration, std::uint32_t(c.kept_ms)) << c.name;
        EXPECT_EQ(cut->kept, std::chrono::milliseconds(c.kept_ms)) << c.name;
        // The mdat must hold exactly the kept frames' bytes and nothing more.
        std::size_t payload = 0;
        for (auto s : v.sizes) {
            payload += s;
        }
        EXPECT_EQ(v.data.size(), payload) << c.name;
        // Frame bytes equal the frame's index, which is its size minus 10.
        EXPECT_EQ(v.data.front(), std::uint8_t(c.first_size - 10)) << c.name; // frame's own bytes
    }
}

TEST(TrimClip, RefusesWhatItCannotCut) {
    auto frames = gop_frames();
    // With frame 0 not a key frame, a start at 0.2 has no key frame at or before it, since the
    // only remaining one is at 0.5.
    auto no_key = frames;
    no_key[0].key = false;
    auto empty = frames;
    // One zero-length frame inside the first fragment.
    empty[3].size = 0;
    struct Case {
        const char* name;
        ClipShape shape;
        double start, end;
        std::string text;
    } cases[] = {
        {"start at the end", {.frames = frames}, 1.0, 2.0, "no video to save"},
        {"start equals end", {.frames = frames}, 0.4, 0.4, "no video to save"},
        {"two tracks",
         {.traks = 2, .frames = frames},
         0,
         1,
         "unsupported video data: expected exactly one track"},
        {"wide mvhd",
         {.wide_mvhd = true, .frames = frames},
         0,
         1,
         "unsupported video data: a header box with a 64-bit size"},
        {"two edits",
         {.edits = 2, .frames = frames},
         0,
         1,
         "unsupported video data: more than one edit"},
        {"empty edit",
         {.edit = -1, .frames = frames},
         0,
         1,
         "unsupported video data: an empty edit"},
        {"reordered frames",
         {.cto = 2, .frames = frames},
         0,
         1,
         "unsupported video data: frames shown out of order"},
        {"no flags anywhere",
         {.trex = false, .sample_flags = false, .frames = frames},
         0,
         1,
         "unsupported video data: frames without flags"},
        {"empty frame", {.frames = empty}, 0, 1, "malformed video data: an empty frame"},
        {"frame outside",
         {.extra_offset = 100000, .frames = frames},
         0,
         1,
         "malformed video data: a frame lies outside the file"},
        {"offset below zero",
         {.extra_offset = -100000000, .frames = frames},
         0,
         1,
         "malformed video data: data offset out of range"},
        {"count beyond bytes",
         {.count = 0xFFFFFFFF, .frames = frames},
         0,
         1,
         "malformed video data: more frames than bytes"},
        {"no key frame",
         {.frames = no_key},
         0.2,
         0.3,
         "malformed video data: no keyframe to start from"},
        {"no frames", {.frames = {}}, 0, 1, "no video to save"},
        {"movie duration past 32 bits",
         {.movie_ts = 4000000000u, .media_ts = 10, .frames = frames},
         0,
         100,
         "unsupported video data: clip too long"},
    };
    // Each shape differs from the valid clip in one field, so the error text pins down which check
    // fired. For "movie duration past 32 bits", media timescale 10 makes the ten frames last 100
    // s, and 100 s at 4000000000 movie ticks per second exceeds 2^32.
    for (const auto& c : cases) {
        auto r = trim_bytes(make_clip(c.shape), at(c.start), at(c.end));
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
    // Only an ftyp box, with no moov to read.
    Bytes no_moov = box("ftyp", Bytes(8, 0));
    EXPECT_EQ(trim_bytes(no_moov, at(0), at(1)).error().text(), "malformed video data: no moov");

    // Runs that each stay within the file's length but point at the same bytes
    // again and again: the frames of the whole file outnumber its bytes, so a
    // small file cannot ask for frames without end.
    auto crafted = [](std::uint32_t runs, std::uint32_t per_run) {
        Bytes clip = make_clip({.frames = gop_frames()});
        Bytes truns;
        for (std::uint32_t i = 0; i < runs; ++i) {
            // Each run has only the data-offset flag, with offset 0, so its frames take the tfhd
            // defaults and all start at the moof.
            truns = cat({truns, box("trun", cat({full(0, 0x000001), u32(per_run), u32(0)}))});
        }
        // Defaults: 100 ticks, 1 byte, key frame; every run starts at the moof.
        Bytes tfhd =
            box("tfhd",
                cat({full(0, 0x020000 | 0x08 | 0x10 | 0x20), u32(1), u32(100), u32(1), u32(0)}));
        Bytes moof = box(
            "moof", cat({box("mfhd", cat({full(0, 0), u32(3)})), box("traf", cat({tfhd, truns}))}));
        return cat({clip, moof});
    };
    // 4 runs of 100 frames each.
    const Bytes few = crafted(4, 100);
    ASSERT_TRUE(trim_bytes(few, at(0), at(1))) << "frames within the byte count are read";
    // 40 runs of 600 give 24000 one-byte frames, more than the file has bytes, as the next
    // assertion confirms.
    const Bytes many = crafted(40, 600);
    ASSERT_LT(many.size(), 40u * 600u);
    auto r = trim_bytes(many, at(0), at(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "malformed video data: more frames than bytes");
}

TEST(TrimClip, ABoxThatRanToItsParentsEndIsCopiedWithItsSize) {
    // Each box the cut copies into its own moov, moved to the end of what held
    // it and left running to that end: in the cut it has neighbours after it,
    // so the cut must come out as from the clip as written.
    const Bytes clip = make_clip({.frames = gop_frames()});
    // The reference cut from the clip as built. Each moved variant must yield the same bytes.
    const auto want = trim_bytes(clip, at(0.25), at(0.85));
    ASSERT_TRUE(want) << want.error().text();
    const std::vector<std::vector<const char*>> paths = {
        {"moov", "mvhd"},
        {"moov", "trak", "tkhd"},
        {"moov", "trak", "mdia", "mdhd"},
        {"moov", "trak", "mdia", "hdlr"},
        {"moov", "trak", "mdia", "minf", "vmhd"},
        {"moov", "trak", "mdia", "minf", "dinf"},
        {"moov", "trak", "mdia", "minf", "stbl", "stsd"},
    };
    for (const auto& path : paths) {
        const Bytes moved = run_to_end(clip, path);
        auto cut = trim_bytes(moved, at(0.25), at(0.85));
        ASSERT_TRUE(cut) << path.back() << ": " << cut.error().text();
        EXPECT_EQ(cut->bytes, want->bytes) << path.back();
    }
}

TEST(TrimClip, FailuresByKind) {
    // trim_clip is called on a file path here, so the failures carry a kind as well as text.
    fs::path dir = temp_dir("trim-failures");
    fs::path clip = dir / "clip.mp4";
    write_file(clip, make_clip({.frames = gop_frames()}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Kind = TrimError::Kind;
    struct Case {
        fs::path path;
        double start, end;
        TrimError error;
    } cases[] = {
        {clip, -1, 1, {Kind::BadRange, ""}},
        {clip, 0, nan, {Kind::BadRange, ""}},
        {clip, inf, 1, {Kind::BadRange, ""}},
        {clip, 0, 0x1p64, {Kind::BadRange, ""}},
        {clip, 5, 6, {Kind::Uncuttable, "no video to save"}},
        {dir / "gone.mp4", 0, 1, {Kind::Unreadable, "No such file or directory"}},
    };
    for (const auto& c : cases) {
        auto r = trim_clip(c.path, std::nullopt, c.start, c.end);
        ASSERT_FALSE(r) << c.error.detail;
        EXPECT_EQ(r.error(), c.error) << c.start << " " << c.end;
    }
    // Negative zero is accepted as a start, while -1 is refused.
    EXPECT_TRUE(trim_clip(clip, std::nullopt, -0.0, 0.5));
    // Values a hair away from a whole second come out as that whole second, including rounding up
    // into the next one.
    EXPECT_EQ(*seconds_to_duration(1.0000000004), (ClipTime{1, 0}));
    EXPECT_EQ(*seconds_to_duration(2.9999999996), (ClipTime{3, 0}));
}

TEST(TrimClip, CutsOfOneTakeAtOnceUseNamesOfTheirOwn) {
    fs::path dir = temp_dir("trim-concurrent");
    fs::path clip = dir / "clip.mp4";
    write_file(clip, make_clip({.frames = gop_frames()}));
    fs::path take = dir / "take-1.m4a";
    write_file(take, Bytes{1, 2, 3});
    // seen gathers every video and output path the mixer is handed, from both threads.
    std::mutex mu;
    std::vector<fs::path> seen;
    std::atomic<int> inside{0};
    // Stands in for the audio mixer: both cuts are inside it at the same time.
    VoiceMixer mixer = [&](const fs::path& video, const fs::path&, const fs::path& out,
                           const VoicePlacement&) -> std::expected<void, std::string> {
        {
            std::lock_guard lock(mu);
            seen.push_back(video);
            seen.push_back(out);
        }
        // Each call waits here until both are inside, so both cuts hold their temporary files at
        // the same moment.
        ++inside;
        while (inside.load() < 2) {
            std::this_thread::yield();
        }
        fs::copy_file(video, out, fs::copy_options::overwrite_existing);
        return {};
    };
    std::expected<TrimmedClip, TrimError> a, b;
    std::thread ta([&] { a = trim_clip(clip, VoiceTake{take, 0, 1}, 0, 1, mixer); });
    // A different start gives b different bytes from a, so a mix-up between the two cuts shows.
    std::thread tb([&] { b = trim_clip(clip, VoiceTake{take, 0, 1}, 0.5, 1, mixer); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().detail;
    ASSERT_TRUE(b) << b.error().detail;
    EXPECT_NE(a->bytes, b->bytes); // each got its own cut back
    // After sorting, no equal neighbours means the four paths are distinct: no temporary name is
    // shared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 4u);
    std::size_t left = 0;
    // Only the clip and the take may remain, so every temporary file was removed.
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++left;
    }
    EXPECT_EQ(left, 2u); // the clip and the take
}

TEST(VoicePlacement, WhereATakeLands) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the first case the take spans 1–6 and the cut 3–20. They overlap over 3–6, giving {0, 2,
    // 3}. The second take spans 4–34 and is clipped at 20, giving {1, 0, 16}. Zero length and NaN
    // offset give no placement.
    struct Case {
        VoiceTake take;
        double start, end;
        std::optional<VoicePlacement> want;
    } cases[] = {
        {{"t.m4a", 1, 5}, 3, 20, VoicePlacement{0, 2, 3}},
        {{"t.m4a", 4, 30}, 3, 20, VoicePlacement{1, 0, 16}}, // cut off at the end
        {{"t.m4a", 0, 2}, 3, 20, std::nullopt},              // ends before the start
        {{"t.m4a", 21, 2}, 3, 20, std::nullopt},             // begins after the end
        {{"t.m4a", 1, 2}, 3, 20, std::nullopt},              // ends exactly at the start
        {{"t.m4a", 1, 0}, 0, 20, std::nullopt},
        {{"t.m4a", nan, 2}, 0, 20, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voice_placement(c.take, c.start, c.end), c.want) << c.take.offset;
    }
}

} // namespace
} // namespace vantrel::bundle
