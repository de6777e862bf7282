// The box walker, the fragment reader and clip assembly on small synthetic
// boxes, where each fault can be shown exactly.

#include "bundle_support.h"
#include "libs/bundle/bytes.h"
#include "libs/bundle/lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

namespace vantrel::bundle {
namespace {
using namespace testing;
using namespace std::chrono_literals;

TEST(ListBoxes, ReadsSizesOfEveryForm) {
    // Three boxes in the three size forms: a 12-byte free box; a "wide" one with size word 1 and a
    // 64-bit size of 20 (16-byte header, 4 payload bytes); and a size-0 "rest" box, whose 13 bytes
    // run from 32 to the buffer's end at 45.
    Bytes buf = cat({box("free", Bytes(4, 0)), u32(1), Bytes{'w', 'i', 'd', 'e'}, u64(20),
                     Bytes(4, 1), u32(0), Bytes{'r', 'e', 's', 't'}, Bytes(5, 2)});
    auto boxes = list_boxes(buf, 0, buf.size());
    ASSERT_TRUE(boxes) << boxes.error().text();
    ASSERT_EQ(boxes->size(), 3u);
    EXPECT_EQ((*boxes)[0], (BoxEntry{0, 12, 8, fourcc("free")}));
    EXPECT_EQ((*boxes)[1], (BoxEntry{12, 20, 16, fourcc("wide")}));
    EXPECT_EQ((*boxes)[2], (BoxEntry{32, 13, 8, fourcc("rest")})); // size 0 runs to the end
    // An empty range lists no boxes and is not an error.
    EXPECT_TRUE(list_boxes(buf, 5, 5)->empty());
}

TEST(ListBoxes, RefusesBrokenStructure) {
    struct Case {
        const char* name;
        Bytes bytes;
        // In order: 5 bytes cannot hold an 8-byte header; 40 exceeds the 8 bytes there; 4 is below
        // the 8-byte header; the 64-bit size has 2 of its 8 bytes; 12 is below the 16-byte wide
        // header.
        std::string text;
    } cases[] = {
        {"short header", Bytes{0, 0, 0, 8, 'a'}, "malformed video data: truncated box header"},
        {"overrun", cat({u32(40), Bytes{'a', 'b', 'c', 'd'}}),
         "malformed video data: box overruns its parent"},
        {"below header", cat({u32(4), Bytes{'a', 'b', 'c', 'd'}}),
         "malformed video data: box overruns its parent"},
        {"wide size cut", cat({u32(1), Bytes{'a', 'b', 'c', 'd'}, Bytes{0, 0}}),
         "malformed video data: truncated"},
        {"wide below header", cat({u32(1), Bytes{'a', 'b', 'c', 'd'}, u64(12)}),
         "malformed video data: box overruns its parent"},
    };
    for (const auto& c : cases) {
        auto r = list_boxes(c.bytes, 0, c.bytes.size());
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

TEST(FragmentInfo, ReadsTimesAndFieldPositions) {
    // Three samples of 100 ticks from 5000 end at 5300.
    Bytes seg = make_segment({.start = 5000, .count = 3, .duration = 100});
    auto info = fragment_info(seg);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->start, 5000u);
    EXPECT_EQ(info->end, 5300u);
    EXPECT_TRUE(info->tfdt_64);
    EXPECT_EQ(be::u64(seg, info->tfdt_offset), 5000u);
    // mfhd_offset points at the sequence number, 7 in this segment.
    EXPECT_EQ(be::u32(seg, info->mfhd_offset), 7u);

    // Four samples of 30 ticks from 70 end at 190, the duration coming from the tfhd default
    // instead of per-sample entries.
    Bytes narrow = make_segment({.start = 70,
                                 .count = 4,
                                 .duration = 30,
                                 .tfdt64 = false,
                                 .per_sample = false,
                                 .default_in_tfhd = true});
    auto n = fragment_start(narrow);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, (std::pair<std::uint64_t, std::uint64_t>{70, 190}));
}

TEST(FragmentInfo, RefusesWhatItCannotRead) {
    Bytes no_tfdt = box("moof", cat({box("mfhd", cat({full(0, 0), u32(1)})),
                                     box("traf", box("tfhd", cat({full(0, 0), u32(1)})))}));
    // tfhd flags 0x020008 announce a default sample duration (0x000008) and the moof as base
    // (0x020000), but the payload holds only the track id; the trun (flag 0x000200: sizes present)
    // lists two samples of 4 bytes.
    Bytes tfhd_short = box(
        "moof",
        cat({box("mfhd", cat({full(0, 0), u32(1)})),
             box("traf", cat({box("tfhd", cat({full(0, 0x020008), u32(1)})),
                              box("tfdt", cat({full(1, 0), u64(0)})),
                              box("trun", cat({full(0, 0x000200), u32(2), u32(4), u32(4)}))}))}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"no moof", box("mdat", Bytes(4, 0)), "malformed video data: segment has no moof"},
        {"no mfhd", box("moof", box("traf", Bytes{})), "malformed video data: moof has no mfhd"},
        {"two trafs", make_segment({.trafs = 2}),
         "unsupported video data: expected exactly one track fragment"},
        {"no tfdt", no_tfdt, "malformed video data: traf has no tfdt"},
        // The header announces a default duration it does not hold: the next
        // box's bytes are not taken for it.
        {"tfhd shorter than its fields", tfhd_short, "malformed video data: truncated"},
        {"no duration", make_segment({.per_sample = false}),
         "unsupported video data: samples without a duration"},
        {"overflow", make_segment({.start = UINT64_MAX - 10, .count = 1, .duration = 100}),
         "malformed video data: duration overflow"},
    };
    for (const auto& c : cases) {
        auto r = fragment_info(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

std::vector<Bytes> worked_example_segments() {
    std::vector<Bytes> segs;
    // Ten segments starting at 0, 1200, ... 10800, each two 600-tick samples, so the footage runs
    // from 0 to 12000 ticks.
    for (std::uint64_t start = 0; start <= 10800; start += 1200) {
        segs.push_back(make_segment({.start = start, .count = 2, .duration = 600}));
    }
    return segs;
}

std::vector<ByteView> views(const std::vector<Bytes>& v) {
    return {v.begin(), v.end()};
}

// Splits an assembled clip back into its init part and fragments.
std::vector<FragmentInfo> fragments_of(const Bytes& clip, std::size_t init_size) {
    std::vector<FragmentInfo> out;
    ByteView rest(clip.data() + init_size, clip.size() - init_size);
    auto top = list_boxes(rest, 0, rest.size());
    // Each segment is taken to be two top-level boxes, a moof and an mdat, so boxes are paired.
    for (std::size_t i = 0; i + 1 < top->size(); i += 2) {
        ByteView seg = rest.subspan((*top)[i].offset, (*top)[i].size + (*top)[i + 1].size);
        out.push_back(*fragment_info(seg));
        // Replacing the position by the value read there lets tests compare sequence numbers.
        out.back().mfhd_offset = be::u32(seg, out.back().mfhd_offset); // the number itself
    }
    return out;
}

TEST(AssembleClip, WorkedExampleWithEditList) {
    Bytes init = make_init({});
    auto segs = worked_example_segments();
    // 9 s is 5400 ticks (the edit's duration below), so the cut falls at 12000 - 5400 = 6600: the
    // segments from 6000 to 10800 are kept and 600 ticks of the first are hidden by the edit list.
    auto clip = assemble_clip(init, views(segs), 9s);
    ASSERT_TRUE(clip) << clip.error().text();
    EXPECT_EQ(clip->length, 9s);
    // Five kept segments, all as long as the first, behind the init with a 36-byte edit box.
    ASSERT_EQ(clip->bytes.size(), init.size() + 36 + 5 * segs[0].size());

    // The edit box sits right after tkhd; trak and moov grew by 36; the rest is unchanged.
    auto top = list_boxes(clip->bytes, 0, init.size() + 36);
    ASSERT_TRUE(top);
    const BoxEntry* moov = find_box(*top, fourcc("moov"));
    auto in_moov = list_boxes(clip->bytes, moov->payload(), moov->end());
    const BoxEntry* trak = find_box(*in_moov, fourcc("trak"));
    auto in_trak = list_boxes(clip->bytes, trak->payload(), trak->end());
    ASSERT_TRUE(in_trak);
    ASSERT_EQ((*in_trak)[1].fourcc, fourcc("edts"));
    const std::uint8_t* e = clip->bytes.data() + (*in_trak)[1].offset;
    const Bytes want = cat({u32(36), Bytes{'e', 'd', 't', 's'}, u32(28), Bytes{'e', 'l', 's', 't'},
                            full(0, 0), u32(1), u32(5400), u32(600), Bytes{0, 1, 0, 0}});
    EXPECT_EQ(Bytes(e, e + 36), want);
    // Cutting the edit box out and restoring the moov and trak sizes must give back the init byte
    // for byte, so the box is the only change.
    const std::uint64_t at = (*in_trak)[1].offset;
    Bytes without(clip->bytes.begin(), clip->bytes.begin() + std::ptrdiff_t(at));
    without.insert(without.end(), clip->bytes.begin() + std::ptrdiff_t(at + 36),
                   clip->bytes.begin() + std::ptrdiff_t(init.size() + 36));
    be::put32(without.data() + moov->offset, std::uint32_t(moov->size - 36));
    be::put32(without.data() + trak->offset, std::uint32_t(trak->size - 36));
    EXPECT_EQ(without, init);

    auto frags = fragments_of(clip->bytes, init.size() + 36);
    ASSERT_EQ(frags.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        // Rebased to start at 0 and renumbered from 1.
        EXPECT_EQ(frags[i].start, 1200 * i);
        EXPECT_EQ(frags[i].mfhd_offset, i + 1); // sequence numbers 1..5
    }
}

TEST(AssembleClip, CutsWithoutEditList) {
    Bytes init = make_init({});
    auto segs = worked_example_segments();
    struct Case {
        std::chrono::nanoseconds window;
        std::size_t kept;
        std::chrono::nanoseconds length;
    } cases[] = {
        {10s, 5, 10s},   // cut exactly on a boundary: the segment ending there is dropped
        {600s, 10, 20s}, // longer than the footage: everything, rebased to 0
    };
    for (const auto& c : cases) {
        auto clip = assemble_clip(init, views(segs), c.window);
        ASSERT_TRUE(clip) << clip.error().text();
        EXPECT_EQ(Bytes(clip->bytes.begin(), clip->bytes.begin() + std::ptrdiff_t(init.size())),
                  init);
        auto frags = fragments_of(clip->bytes, init.size());
        ASSERT_EQ(frags.size(), c.kept) << c.window.count();
        EXPECT_EQ(frags.front().start, 0u);
        EXPECT_EQ(clip->length, c.length);
    }
}

TEST(AssembleClip, WideHeadersAndTheirLimits) {
    auto segs = worked_example_segments();
    // A moov written with a 64-bit size keeps its 16-byte header and size word 1 in the clip.
    Bytes wide = make_init({.large_moov = true});
    auto clip = assemble_clip(wide, views(segs), 9s);
    ASSERT_TRUE(clip) << clip.error().text();
    auto top = list_boxes(clip->bytes, 0, wide.size() + 36);
    ASSERT_TRUE(top) << top.error().text();
    const BoxEntry* moov = find_box(*top, fourcc("moov"));
    EXPECT_EQ(moov->header_len, 16u);
    EXPECT_EQ(be::u32(clip->bytes, moov->offset), 1u);

    // A moov whose size field is 0 (it runs to the end) receives an explicit size.
    Bytes init = make_init({});
    auto t = list_boxes(init, 0, init.size());
    const BoxEntry* m = find_box(*t, fourcc("moov"));
    Bytes open_ended = init;
    be::put32(open_ended.data() + m->offset, 0);
    auto grown = assemble_clip(open_ended, views(segs), 9s);
    ASSERT_TRUE(grown) << grown.error().text();
    // The grown size is written out: the source moov size plus the 36-byte edit box.
    EXPECT_EQ(be::u32(grown->bytes, m->offset), m->size + 36);
}

TEST(AssembleClip, ABoxThatRanToTheEndOfItsPartHoldsTogetherInTheClip) {
    // The init segment's last box and each segment's mdat, left running to the
    // end of their part: in the clip the segments follow them. With and
    // without an edit list, the clip is the one made of the parts as written.
    const Bytes init = make_init({});
    const auto segs = worked_example_segments();
    const Bytes open_init = run_to_end(init, {"moov"});
    std::vector<Bytes> open_segs;
    for (const Bytes& seg : segs) {
        open_segs.push_back(run_to_end(seg, {"mdat"}));
    }
    // 9 s takes the edit-list path and 10 s the path without one.
    for (auto window : {9s, 10s}) {
        const auto want = assemble_clip(init, views(segs), window);
        ASSERT_TRUE(want) << want.error().text();
        const auto clip = assemble_clip(open_init, views(open_segs), window);
        ASSERT_TRUE(clip) << clip.error().text();
        EXPECT_EQ(clip->bytes, want->bytes) << window.count();
    }

    // A tkhd that ran to its trak's end, with the edit box put after it.
    const Bytes tkhd_last = run_to_end(init, {"moov", "trak", "tkhd"});
    const auto clip = assemble_clip(tkhd_last, views(segs), 9s);
    ASSERT_TRUE(clip) << clip.error().text();
    auto top = list_boxes(clip->bytes, 0, clip->bytes.size());
    ASSERT_TRUE(top) << top.error().text();
    // The init's two top-level boxes, then a moof and an mdat for each of the five kept segments.
    ASSERT_EQ(top->size(), 2 + 2 * 5u);
    auto in_moov = children(clip->bytes, *find_box(*top, fourcc("moov")));
    ASSERT_TRUE(in_moov) << in_moov.error().text();
    auto in_trak = children(clip->bytes, *find_box(*in_moov, fourcc("trak")));
    ASSERT_TRUE(in_trak) << in_trak.error().text();
    std::vector<std::uint32_t> types;
    for (const BoxEntry& b : *in_trak) {
        types.push_back(b.fourcc);
    }
    EXPECT_EQ(types, (std::vector{fourcc("mdia"), fourcc("tkhd"), fourcc("edts")}));
    EXPECT_EQ((*in_trak)[2].size, 36u);
}

// An init segment whose moov (8-byte header) is `moov_size` long: the small
// init's boxes, then a free box filling the rest. Mapped without backing, so
// only the pages with headers are ever touched.
class HugeInit {
  public:
    explicit HugeInit(std::uint32_t moov_size) {
        const Bytes small = make_init({});
        auto top = list_boxes(small, 0, small.size());
        const BoxEntry moov = *find_box(*top, fourcc("moov"));
        // The moov is taken to be the small init's last box, so the image ends where the enlarged
        // moov does.
        size_ = moov.offset + moov_size;
        // MAP_NORESERVE reserves no swap, and pages not written read as zeros, so a moov of nearly
        // 4 GiB costs only the pages holding headers.
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            std::abort();
        }
        data_ = static_cast<std::uint8_t*>(p);
        std::memcpy(data_, small.data(), small.size());
        be::put32(data_ + moov.offset, moov_size);
        // The free box fills the moov from the end of the small init's bytes to its new size.
        const std::uint64_t pad = moov_size - moov.size;
        be::put32(data_ + small.size(), std::uint32_t(pad));
        std::memcpy(data_ + small.size() + 4, "free", 4);
    }
    ~HugeInit() { ::munmap(data_, size_); }
    HugeInit(const HugeInit&) = delete;
    HugeInit& operator=(const HugeInit&) = delete;
    ByteView view() const { return {data_, size_}; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

TEST(AssembleClip, RefusesShapesItCannotMake) {
    auto segs = worked_example_segments();
    std::vector<Bytes> out_of_order = {make_segment({.start = 5000}), make_segment({.start = 100})};
    std::vector<Bytes> ticks = {make_segment({.start = 0, .count = 1, .duration = 2}),
                                make_segment({.start = 2, .count = 1, .duration = 2}),
                                make_segment({.start = 4, .count = 1, .duration = 2})};
    const Bytes plain = make_init({});
    const Bytes with_edts = make_init({.edts = true});
    const Bytes two_traks = make_init({.traks = 2});
    const Bytes no_moov = box("ftyp", Bytes(8, 0));
    const Bytes zero_ts = make_init({.media_ts = 0});
    const Bytes slow_movie = make_init({.movie_ts = 4000000000u, .media_ts = 1});
    // The edit box would take moov's size to exactly 2^32.
    const HugeInit huge(UINT32_MAX - 35);
    struct Case {
        const char* name;
        ByteView init;
        std::vector<Bytes> segs;
        std::chrono::nanoseconds window;
        std::string text;
    } cases[] = {
        {"edts present", with_edts, segs, 9s,
         "unsupported video data: the init segment already has an edit list"},
        {"two tracks", two_traks, segs, 9s, "unsupported video data: expected exactly one track"},
        {"no moov", no_moov, segs, 9s, "malformed video data: init segment has no moov"},
        {"zero timescale", zero_ts, segs, 9s, "malformed video data: zero timescale"},
        {"no segments", plain, {}, 9s, "no video to save"},
        {"bad segment outside the window",
         plain,
         {make_segment({.trafs = 2}), segs[0]},
         1s,
         "unsupported video data: expected exactly one track fragment"},
        {"out of order", plain, out_of_order, 600s,
         "malformed video data: segments are out of order"},
        {"edit longer than 32 bits", slow_movie, ticks, 3s,
         "unsupported video data: clip too long"},
        {"box too big", huge.view(), segs, 9s, "unsupported video data: box too big"},
    };
    for (const auto& c : cases) {
        auto r = assemble_clip(c.init, views(c.segs), c.window);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
}

TEST(AssembleClip, SixtyFourBitDecodeTimesStayWide) {
    std::vector<Bytes> segs = {make_segment({.start = 1, .count = 1, .duration = 1}),
                               make_segment({.start = (1ull << 33) + 1, .count = 1})};
    // A window of 100 years keeps every segment.
    auto clip = assemble_clip(make_init({}), views(segs), std::chrono::hours(24 * 365 * 100));
    ASSERT_TRUE(clip) << clip.error().text();
    auto frags = fragments_of(clip->bytes, make_init({}).size());
    ASSERT_EQ(frags.size(), 2u);
    EXPECT_EQ(frags[1].start, 1ull << 33);
    EXPECT_TRUE(frags[1].tfdt_64);

    // A version 0 field keeps its width up to the largest 32-bit time.
    std::vector<Bytes> narrow = {
        make_segment({.start = 0, .count = 1, .duration = 1, .tfdt64 = false}),
        make_segment({.start = UINT32_MAX, .count = 1, .duration = 1, .tfdt64 = false})};
    auto kept = assemble_clip(make_init({}), views(narrow), std::chrono::hours(24 * 365 * 100));
    ASSERT_TRUE(kept) << kept.error().text();
    auto narrow_frags = fragments_of(kept->bytes, make_init({}).size());
    ASSERT_EQ(narrow_frags.size(), 2u);
    EXPECT_EQ(narrow_frags[1].start, UINT32_MAX);
    EXPECT_FALSE(narrow_frags[1].tfdt_64);
}

} // namespace
} // namespace vantrel::bundle
