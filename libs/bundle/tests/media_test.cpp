// Clips assembled and cut from real captured footage, checked by ffprobe and
// ffmpeg, which must decode every frame without a complaint.

#include "bundle_support.h"
#include "libs/base/durable_write.h"
#include "libs/bundle/bytes.h"
#include "libs/bundle/flatten.h"
#include "libs/bundle/lib.h"
#include "libs/bundle/trim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>

namespace vantrel::bundle {
namespace {
using namespace testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

double seconds(std::chrono::nanoseconds d) {
    return double(d.count()) / 1e9;
}

TEST(MediaAssembly, ClipsOfRealFootageDecodeWithTheirLength) {
    const Fixture& fx = fixture(12);
    ASSERT_GE(fx.segments.size(), 5u);
    const double frame = 1.0 / fx.fps;
    fs::path dir = temp_dir("assemble-media");
    struct Case {
        std::chrono::nanoseconds window;
        double want;
        bool edit;
    } cases[] = {
        {5s, 5.0, true},
        {7300ms, 7.3, true},
        {4s, 4.0, false}, // two whole fragments
        {600s, 12.0, false},
    };
    for (const auto& c : cases) {
        auto views = fx.views();
        auto clip = assemble_clip(fx.init, views, c.window);
        ASSERT_TRUE(clip) << clip.error().text();
        EXPECT_NEAR(seconds(clip->length), c.want, frame);
        EXPECT_EQ(clip->bytes.size() > fx.init.size() + (c.edit ? 36u : 0u), true);
        // The save writes the plan's pieces straight from the snapshot: same bytes.
        auto plan = plan_clip(fx.init, views, c.window);
        ASSERT_TRUE(plan);
        auto pieces = plan->pieces();
        auto out = base::write_file_at_free_name(dir, "clip-" + std::to_string(c.window.count()),
                                                 "mp4", pieces);
        ASSERT_TRUE(out) << out.error().text();
        std::ifstream in(*out, std::ios::binary);
        EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(in), {}) == clip->bytes);
        Probe p = probe(*out);
        EXPECT_EQ(p.errors, "") << *out;
        // ffprobe shows the edit list's pre-roll as a negative start.
        EXPECT_NEAR(p.start + p.duration, c.want, frame) << *out;
        auto grep = run("ffprobe -v trace " + quote(*out) + " 2>&1 | grep -c 'type:.edts'");
        EXPECT_EQ(std::stoi(grep.out) > 0, c.edit) << *out;
    }
}

// Walks a plain MPEG-4 file: the box tree as "type(children)" text.
std::string tree(ByteView f, std::uint64_t from, std::uint64_t to) {
    static const std::uint32_t containers[] = {fourcc("moov"), fourcc("trak"), fourcc("edts"),
                                               fourcc("mdia"), fourcc("minf"), fourcc("stbl")};
    auto boxes = list_boxes(f, from, to);
    if (!boxes) {
        return "!" + boxes.error().text();
    }
    std::string out;
    for (const auto& b : *boxes) {
        if (!out.empty()) {
            out += " ";
        }
        out += std::string(reinterpret_cast<const char*>(f.data() + b.offset + 4), 4);
        for (auto c : containers) {
            if (b.fourcc == c) {
                out += "(" + tree(f, b.payload(), b.end()) + ")";
            }
        }
    }
    return out;
}

const BoxEntry* path_to(ByteView f, std::initializer_list<const char*> path,
                        std::vector<BoxEntry>& keep) {
    std::uint64_t from = 0, to = f.size();
    const BoxEntry* b = nullptr;
    for (const char* t : path) {
        auto list = list_boxes(f, from, to);
        keep.insert(keep.end(), list->begin(), list->end());
        b = nullptr;
        for (auto& e : keep) {
            if (e.offset >= from && e.end() <= to &&
                e.fourcc == fourcc(*reinterpret_cast<const char(*)[5]>(t))) {
                b = &e;
                break;
            }
        }
        if (b == nullptr) {
            return nullptr;
        }
        from = b->payload();
        to = b->end();
    }
    return b;
}

TEST(MediaTrim, CutsOfARealClipDecodeAndKeepTheirRange) {
    const Fixture& fx = fixture(12);
    const double frame = 1.0 / fx.fps;
    fs::path dir = temp_dir("trim-media");
    auto views = fx.views();
    auto clip = assemble_clip(fx.init, views, 9s); // has an edit list: 3 s of pre-roll hidden
    ASSERT_TRUE(clip);
    fs::path source = dir / "source.mp4";
    write_file(source, clip->bytes);

    struct Case {
        double start, end, kept;
    } cases[] = {
        {0, 9, 9},         {0, 100, 9},     // an end beyond the clip is clamped
        {3.5, 6.25, 2.75}, {1.0, 1.2, 0.2}, // inside a group of frames
        {8.9, 9, 0.1},
    };
    for (const auto& c : cases) {
        auto cut = trim_clip(source, std::nullopt, c.start, c.end);
        ASSERT_TRUE(cut) << cut.error().detail;
        EXPECT_NEAR(seconds(cut->kept), c.kept, 1e-6);
        fs::path out =
            dir / ("cut-" + std::to_string(c.start) + "-" + std::to_string(c.end) + ".mp4");
        write_file(out, cut->bytes);
        const ByteView f = cut->bytes;
        EXPECT_EQ(tree(f, 0, f.size()),
                  "ftyp moov(mvhd trak(tkhd edts(elst) mdia(mdhd hdlr minf(vmhd dinf "
                  "stbl(stsd stts stss stsc stsz stco))))) mdat");
        // The single chunk starts right after the mdat header and holds every frame.
        std::vector<BoxEntry> keep;
        const BoxEntry* stco = path_to(f, {"moov", "trak", "mdia", "minf", "stbl", "stco"}, keep);
        ASSERT_NE(stco, nullptr);
        auto top = list_boxes(f, 0, f.size());
        const BoxEntry& mdat = top->back();
        EXPECT_EQ(be::u32(f, stco->payload() + 8), mdat.payload());
        const BoxEntry* stsz = path_to(f, {"moov", "trak", "mdia", "minf", "stbl", "stsz"}, keep);
        std::uint64_t sum = 0;
        const std::uint32_t n = be::u32(f, stsz->payload() + 8);
        for (std::uint32_t i = 0; i < n; ++i) {
            sum += be::u32(f, stsz->payload() + 12 + 4 * i);
        }
        EXPECT_EQ(sum, mdat.size - 8);
        Probe p = probe(out);
        EXPECT_EQ(p.errors, "") << out;
        EXPECT_NEAR(p.start + p.duration, c.kept, frame) << out;
        // The first frame decoded is a key frame, so every frame decodes; only the
        // pre-roll ones are hidden from the timeline.
        EXPECT_GE(p.frames, int(std::floor(c.kept * fx.fps))) << out;
    }
}

TEST(MediaTrim, VoiceOverIsMixedThroughTheMixerAndTemporariesAreGone) {
    const Fixture& fx = fixture(12);
    fs::path dir = temp_dir("trim-voice");
    auto views = fx.views();
    auto clip = assemble_clip(fx.init, views, 6s);
    ASSERT_TRUE(clip);
    fs::path source = dir / "source.mp4";
    write_file(source, clip->bytes);
    fs::path take = dir / "take-1.m4a";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=5 -c:a aac " +
                  quote(take))
                  .status,
              0);
    // A real mixer: ffmpeg puts the take's audio at insert_at into the cut video.
    int calls = 0;
    VoiceMixer mixer = [&](const fs::path& video, const fs::path& audio, const fs::path& out,
                           const VoicePlacement& at) -> std::expected<void, std::string> {
        ++calls;
        EXPECT_TRUE(fs::exists(video));
        EXPECT_TRUE(video.filename().string().starts_with("take-1-cut"));
        auto r =
            run("ffmpeg -nostdin -v error -y -i " + quote(video) + " -ss " +
                std::to_string(at.skip) + " -t " + std::to_string(at.keep) + " -i " + quote(audio) +
                " -filter_complex '[1:a]adelay=" + std::to_string(int(at.insert_at * 1000)) +
                ":all=1[a]' -map 0:v -map '[a]' -c:v copy -c:a aac -f mp4 " + quote(out));
        if (r.status != 0) {
            return std::unexpected(r.out);
        }
        return {};
    };
    VoiceTake t{take, 1.0, 5.0};
    auto cut = trim_clip(source, t, 3.0, 5.0, mixer);
    ASSERT_TRUE(cut) << cut.error().detail;
    EXPECT_EQ(calls, 1);
    fs::path out = dir / "mixed.mp4";
    write_file(out, cut->bytes);
    auto streams =
        run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(out));
    EXPECT_NE(streams.out.find("audio"), std::string::npos) << streams.out;
    // Only the clip, its take and our output remain.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        left.push_back(e.path().filename());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"mixed.mp4", "source.mp4", "take-1.m4a"}));

    // A take outside the kept part is not mixed; a failing mixer fails the cut.
    EXPECT_TRUE(trim_clip(source, VoiceTake{take, 5.5, 1.0}, 1.0, 5.0, mixer));
    EXPECT_EQ(calls, 1);
    VoiceMixer broken = [](auto&&...) -> std::expected<void, std::string> {
        return std::unexpected("no audio device");
    };
    auto failed = trim_clip(source, t, 3.0, 5.0, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (TrimError{TrimError::Kind::VoiceMix, "no audio device"}));
}

// Every packet of every stream as ffmpeg reads it without decoding: stream,
// dts, pts, size and checksum (durations aside: a plain movie has no gaps, so
// the sample before one lasts until the next).
std::string packets(const fs::path& file) {
    auto r = run("ffmpeg -nostdin -v error -i " + quote(file) +
                 " -map 0 -c copy -f framemd5 - | grep -v '^#' | cut -d, -f1,2,3,5,6");
    return r.status == 0 ? r.out : "exit " + std::to_string(r.status) + ": " + r.out;
}

// The source without its third fragment (moof and mdat): a gap in every track.
Bytes without_third_fragment(const Bytes& file) {
    auto top = list_boxes(file, 0, file.size());
    Bytes out;
    int moofs = 0;
    bool skip = false;
    for (const BoxEntry& b : *top) {
        if (b.fourcc == fourcc("moof")) {
            skip = ++moofs == 3;
        }
        if (!skip) {
            out.insert(out.end(), file.begin() + std::ptrdiff_t(b.offset),
                       file.begin() + std::ptrdiff_t(b.end()));
        }
    }
    return out;
}

TEST(MediaFlatten, FragmentedMoviesBecomePlainWithEveryPacketInPlace) {
    fs::path dir = temp_dir("flatten-media");
    const std::string input = "-f lavfi -i testsrc2=size=160x90:rate=30 -f lavfi -i "
                              "sine=frequency=440 -t 4 -g 30 ";
    struct Case {
        const char* name;
        std::string args;
        bool gap = false;
    } cases[] = {
        {"sound and picture",
         "-c:v libx264 -bf 0 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof"},
        {"reordered frames",
         "-c:v libx264 -bf 2 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof"},
        {"negative composition offsets",
         "-c:v libx264 -bf 2 -an -movflags "
         "frag_keyframe+empty_moov+default_base_moof+negative_cts_offsets"},
        {"base offsets in the fragment headers",
         "-c:v libx264 -bf 0 -c:a aac -movflags frag_keyframe+empty_moov"},
        {"a fragment per track",
         "-c:v libx264 -bf 0 -c:a aac -movflags empty_moov+separate_moof -frag_duration 500000"},
        {"a fragment missing",
         "-c:v libx264 -bf 0 -c:a aac -movflags frag_keyframe+empty_moov+default_base_moof", true},
    };
    for (const auto& c : cases) {
        fs::path source = dir / (std::string(c.name) + ".mp4");
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y " + input + c.args + " " + quote(source)).status,
                  0)
            << c.name;
        if (c.gap) {
            std::ifstream in(source, std::ios::binary);
            write_file(source,
                       without_third_fragment(Bytes(std::istreambuf_iterator<char>(in), {})));
        }
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto flat = flatten_file(fd);
        ::close(fd);
        ASSERT_TRUE(flat) << c.name;

        // The head, then the pieces read from the source.
        std::ifstream in(source, std::ios::binary);
        const Bytes src(std::istreambuf_iterator<char>(in), {});
        Bytes out = flat->head;
        for (const FilePiece& p : flat->pieces) {
            ASSERT_EQ(p.at, out.size()) << c.name;
            out.insert(out.end(), src.begin() + std::ptrdiff_t(p.from),
                       src.begin() + std::ptrdiff_t(p.from + p.length));
        }
        ASSERT_EQ(out.size(), flat->size());
        fs::path plain = dir / (std::string(c.name) + " flat.mp4");
        write_file(plain, out);

        auto top = list_boxes(out, 0, out.size());
        ASSERT_TRUE(top) << c.name;
        EXPECT_EQ(find_box(*top, fourcc("moof")), nullptr) << c.name;
        auto in_moov = children(out, *find_box(*top, fourcc("moov")));
        ASSERT_TRUE(in_moov) << c.name;
        EXPECT_EQ(find_box(*in_moov, fourcc("mvex")), nullptr) << c.name;
        const std::string want = packets(source);
        EXPECT_GT(std::count(want.begin(), want.end(), '\n'), 100) << c.name << want;
        EXPECT_EQ(packets(plain), want) << c.name;
        EXPECT_EQ(
            run("ffmpeg -nostdin -v error -i " + quote(plain) + " -enc_time_base -1 -f null -").out,
            "")
            << c.name;
    }
}

TEST(MediaFlatten, ABoxThatRanToItsParentsEndIsLaidOutWithItsSize) {
    // One of our own clips with a box the flattening puts in a new place left
    // running to the end of what held it: the ftyp (renamed where it stood,
    // and one running to the end of the file added after everything), the
    // mvhd and the stsd. Each flattens to the movie of the clip as written.
    const Fixture& fx = fixture(12);
    const auto clip = assemble_clip(fx.init, fx.views(), 600s);
    ASSERT_TRUE(clip) << clip.error().text();
    const Bytes& bytes = clip->bytes;
    const auto want = flatten_movie(bytes);
    ASSERT_TRUE(want) << want.error().text();
    auto top = list_boxes(bytes, 0, bytes.size());
    ASSERT_TRUE(top && top->front().fourcc == fourcc("ftyp"));
    const BoxEntry ftyp = top->front();
    Bytes ftyp_last = bytes;
    std::memcpy(ftyp_last.data() + 4, "free", 4);
    ftyp_last.insert(ftyp_last.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(ftyp.size));
    be::put32(ftyp_last.data() + bytes.size(), 0);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"ftyp", ftyp_last},
        {"mvhd", run_to_end(bytes, {"moov", "mvhd"})},
        {"stsd", run_to_end(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd"})},
    };
    for (const auto& c : cases) {
        const auto flat = flatten_movie(c.file);
        ASSERT_TRUE(flat) << c.name << ": " << flat.error().text();
        EXPECT_EQ(flat->head, want->head) << c.name;
        EXPECT_EQ(flat->pieces, want->pieces) << c.name;
    }

    // What a player makes of the first.
    const auto flat = flatten_movie(ftyp_last);
    ASSERT_TRUE(flat);
    Bytes out = flat->head;
    for (const FilePiece& p : flat->pieces) {
        out.insert(out.end(), ftyp_last.begin() + std::ptrdiff_t(p.from),
                   ftyp_last.begin() + std::ptrdiff_t(p.from + p.length));
    }
    const fs::path file = temp_dir("flatten-ftyp-last") / "flat.mp4";
    write_file(file, out);
    const Probe p = probe(file);
    EXPECT_EQ(p.errors, "");
    EXPECT_NEAR(p.duration, seconds(clip->length), 1.0 / fx.fps);
    EXPECT_EQ(p.frames, int(std::lround(seconds(clip->length) * fx.fps)));
}

} // namespace
} // namespace vantrel::bundle
