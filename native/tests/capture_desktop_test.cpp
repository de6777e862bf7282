// Real captures of the private desktop's screen, checked box by box and decoded
// by ffprobe/ffmpeg.

#include "capture_test_util.h"
#include "tests/support/wait.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>

using namespace vantrel::test;

namespace {

// Seconds on the monotonic clock. The tests compare segment start times against it, both before
// the capture starts and after segments arrive, so those starts are expected on this same clock.
double host_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Samples in one media segment, from its trun boxes.
std::uint32_t sample_count(const std::vector<std::uint8_t>& d) {
    // Adds the sample_count field of every trun in every traf of the segment's moof. A segment
    // without a moof counts as 0 samples.
    std::uint32_t total = 0;
    auto top = boxes(d, 0, d.size());
    auto moof = find(top, "moof");
    if (!moof) {
        return 0;
    }
    for (auto& traf : children(d, *moof)) {
        if (traf.type != "traf") {
            continue;
        }
        for (auto& b : children(d, traf)) {
            if (b.type == "trun") {
                // Offset 12 is the 8-byte box header plus the 4 bytes of version and flags. It
                // assumes the short header form, not the 64-bit size.
                total += be32(&d[b.offset + 12]);
            }
        }
    }
    return total;
}

// The video track's timescale, from the initialization segment's mdhd.
std::uint32_t timescale(const std::vector<std::uint8_t>& init) {
    // Each step is taken only when the one before it was found, so any missing box gives 0. Only
    // the first trak is read; the init segment is checked elsewhere to hold exactly one.
    auto moov = find(boxes(init, 0, init.size()), "moov");
    auto trak = moov ? find(children(init, *moov), "trak") : std::nullopt;
    auto mdia = trak ? find(children(init, *trak), "mdia") : std::nullopt;
    auto mdhd = mdia ? find(children(init, *mdia), "mdhd") : std::nullopt;
    if (!mdhd) {
        return 0;
    }
    const std::size_t body = mdhd->offset + mdhd->header;
    // In version 1, creation and modification times are 8 bytes each, so the timescale sits at
    // 4+8+8 = 20. In version 0 they are 4 bytes each, so it sits at 4+4+4 = 12.
    return be32(&init[body + (init[body] == 1 ? 20 : 12)]);
}

// The durations of the samples of one media segment in seconds, in order,
// from its trun entries or the default of its tfhd.
std::vector<double> sample_seconds(const std::vector<std::uint8_t>& d, std::uint32_t scale) {
    std::vector<double> out;
    auto moof = find(boxes(d, 0, d.size()), "moof");
    // A zero timescale would divide by zero below, so it yields no durations. The caller's empty
    // check then fails the test.
    if (!moof || scale == 0) {
        return out;
    }
    for (auto& traf : children(d, *moof)) {
        if (traf.type != "traf") {
            continue;
        }
        // The default duration from tfhd applies only within its own traf, so it is reset for each
        // traf.
        std::optional<std::uint32_t> fallback;
        for (auto& b : children(d, traf)) {
            std::size_t at = b.offset + b.header;
            const std::size_t end = b.offset + b.size;
            // Only tfhd and trun carry durations. Boxes too short for the fixed fields read below
            // are passed over.
            if ((b.type != "tfhd" && b.type != "trun") || at + 16 > end) {
                continue;
            }
            // The flags are the low 24 bits of the full-box word; the top byte is the version.
            const std::uint32_t flags = be32(&d[at]) & 0xffffff;
            if (b.type == "tfhd") {
                at += 8; // version, flags, track
                // Optional tfhd fields, in order: 0x1 is an 8-byte base data offset, 0x2 is a
                // 4-byte sample description index, and 0x8 is the default sample duration that is
                // read next.
                at += (flags & 0x1) ? 8 : 0;
                at += (flags & 0x2) ? 4 : 0;
                if ((flags & 0x8) && at + 4 <= end) {
                    fallback = be32(&d[at]);
                }
            } else if (b.type == "trun") {
                // The sample count follows the version/flags word. Optional 4-byte fields come
                // next: 0x1 is the data offset and 0x4 is the first sample's flags.
                const std::uint32_t count = be32(&d[at + 4]);
                at += 8;
                at += (flags & 0x1) ? 4 : 0;
                at += (flags & 0x4) ? 4 : 0;
                // Each sample entry holds 4 bytes for each of flags 0x100 (duration), 0x200
                // (size), 0x400 (flags) and 0x800 (composition offset). For example, flags 0x301
                // give popcount(0x300) = 2, so entries are 8 bytes.
                const std::size_t entry = 4 * std::size_t(std::popcount(flags & 0xf00));
                // If the entries would run past the box, the whole result is dropped rather than
                // read beyond it.
                if (at + std::size_t(count) * entry > end) {
                    return {};
                }
                for (std::uint32_t i = 0; i < count; ++i) {
                    // A sample uses its own duration when 0x100 is set, and otherwise the tfhd
                    // default. Without either there is nothing to report, so the result is empty.
                    std::optional<std::uint32_t> ticks = fallback;
                    if (flags & 0x100) {
                        ticks = be32(&d[at]);
                        at += 4;
                    }
                    at += (flags & 0x200) ? 4 : 0;
                    at += (flags & 0x400) ? 4 : 0;
                    at += (flags & 0x800) ? 4 : 0;
                    if (!ticks) {
                        return {};
                    }
                    // Ticks become seconds. For example, 3000 ticks at a timescale of 90000 give
                    // 0.0333 s.
                    out.push_back(double(*ticks) / scale);
                }
            }
        }
    }
    return out;
}

// A media segment runs from one key frame to the next, and a key frame is the
// first frame 2 s or more after the one before: the segment lasts 2 s or a
// little more, and its last frame began before the 2 s were up. How far past
// 2 s the next frame came is the machine's speed, not the capture's; the
// segment's own samples tell where its last frame began.
void expect_two_second_segment(const Segment& media, std::uint32_t scale) {
    // An empty list fails here, whether from a missing moof, a zero timescale or an unreadable
    // trun.
    const auto samples = sample_seconds(media.bytes, scale);
    ASSERT_FALSE(samples.empty()) << "no sample durations in the segment";
    double sum = 0;
    for (double s : samples) {
        sum += s;
    }
    // The summed sample durations must match the segment's reported duration to within 5 ms.
    EXPECT_NEAR(sum, media.duration, 0.005) << "the samples against the reported duration";
    // The 2 ms margin absorbs rounding of the tick durations.
    EXPECT_GE(media.duration, 2.0 - 0.002);
    // Duration minus the last sample's length is when that sample began. For example, 2.05 s less
    // 0.10 s is 1.95 s, which is under 2 s.
    EXPECT_LT(media.duration - samples.back(), 2.0)
        << "the last frame began " << samples.back() << " s before the segment's end";
}

// A window's screen position and size as xwininfo prints them. Any field whose label is missing
// from the output is -1.
struct AbsoluteRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

AbsoluteRect window_rect(std::uint32_t id) {
    // run returns a pair whose second member is the command's output text.
    auto out = run("xwininfo -id " + std::to_string(id)).second;
    AbsoluteRect r;
    auto read = [&](const char* label) {
        auto p = out.find(label);
        // atoi reads the number right after the first occurrence of the label.
        return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + std::strlen(label));
    };
    r.x = read("Absolute upper-left X:");
    r.y = read("Absolute upper-left Y:");
    r.w = read("Width:");
    r.h = read("Height:");
    return r;
}

// The screen's pixel at x, y as the X server holds it (0xRRGGBB).
unsigned long screen_pixel(int x, int y) {
    // Each call opens and closes its own X connection. No display gives 0, the same value as a
    // black pixel.
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 0;
    }
    unsigned long out = 0;
    if (XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap)) {
        // The result is masked to the low 24 bits, giving the 0xRRGGBB form that the callers
        // compare against.
        out = XGetPixel(img, 0, 0) & 0xffffff;
        XDestroyImage(img);
    }
    XCloseDisplay(dpy);
    return out;
}

// Where the pointer is, on the screen.
std::pair<int, int> pointer_position() {
    // Each call opens its own connection. No display gives -1, -1, which never equals a wanted
    // position.
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return {-1, -1};
    }
    Window root = 0;
    Window child = 0;
    int x = -1;
    int y = -1;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    // The root-relative coordinates land in x and y; the child window, window-relative position
    // and button mask are not used.
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(dpy);
    return {x, y};
}

std::array<int, 3> pixel(const std::vector<std::uint8_t>& rgb, int width, int x, int y) {
    // The buffer holds packed RGB, 3 bytes per pixel, row after row. For example, x = 2, y = 1 and
    // width 1920 give (1920 + 2) * 3 = 5766.
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    3;
    // An index past the buffer gives -1 for every channel, which fails each colour expectation
    // instead of reading out of range.
    if (i + 2 >= rgb.size()) {
        return {-1, -1, -1};
    }
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

class Capture : public ::testing::Test {
  protected:
    // Runs after every test, even a failed one, so that a capture left running cannot make the
    // next start return 4 ("capture already running"), and so that no exclusion list carries over.
    void TearDown() override {
        zn_capture_stop();
        zn_set_excluded_apps(nullptr);
    }
};

} // namespace

TEST_F(Capture, DisplaySegmentsAreFragmentsThatDecodeInAnyConsecutiveRun) {
    // Without --still the window keeps changing the screen, so frames keep coming.
    TestWindow anim({"--class", "VantrelAnim", "--geometry", "640x480+100+100"});
    ASSERT_NE(anim.id(), 0u);
    Collector c;
    // Taken before start, so every segment's start time must fall after it (see the check below).
    double before = host_now();
    std::string message;
    // A null target means the default capture. Its single source must be the 1920x1080 main
    // screen, keyed display-1.
    ASSERT_EQ(c.start(nullptr, &message), 0) << message;
    {
        std::lock_guard g(c.mu);
        ASSERT_EQ(c.sources.size(), 1u);
        EXPECT_EQ(c.sources[0].key, "display-1");
        EXPECT_EQ(c.sources[0].name, "Display 1");
        EXPECT_EQ(c.sources[0].width, 1920);
        EXPECT_EQ(c.sources[0].height, 1080);
        EXPECT_TRUE(c.sources[0].main);
    }
    ASSERT_TRUE(c.wait_media(3));
    // Once stopped, after_stop is set under the collector's lock. Any callback arriving after that
    // is counted in late_calls, and 600 ms gives stray callbacks time to show up.
    c.stop();
    {
        std::lock_guard g(c.mu);
        c.after_stop = true;
    }
    std::this_thread::sleep_for(600ms);
    {
        std::lock_guard g(c.mu);
        EXPECT_EQ(c.late_calls, 0);
        // A stop asked for by the caller is not reported back as a stop event.
        EXPECT_TRUE(c.stops.empty());
    }
    const auto segments = c.segments_now();

    // One initialization segment, first: ftyp + moov with one video trak and no edts.
    ASSERT_TRUE(segments.front().is_init);
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](auto& s) { return s.is_init; }),
              1);
    const auto& init = segments.front().bytes;
    auto top = boxes(init, 0, init.size());
    ASSERT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov"}));
    auto moov = children(init, top[1]);
    EXPECT_EQ(std::count_if(moov.begin(), moov.end(), [](auto& b) { return b.type == "trak"; }), 1);
    EXPECT_TRUE(find(moov, "mvex"));
    auto trak = children(init, *find(moov, "trak"));
    EXPECT_FALSE(find(trak, "edts"));

    // Media segments: moof(mfhd, traf(tfhd, tfdt, trun...)) + mdat, ~2 s, back to back.
    auto media = media_of(segments);
    // At least three are needed because the runs checked below reach media[2].
    ASSERT_GE(media.size(), 3u);
    for (std::size_t i = 0; i < media.size(); ++i) {
        const auto& d = media[i].bytes;
        auto mtop = boxes(d, 0, d.size());
        ASSERT_EQ(types(mtop), (std::vector<std::string>{"moof", "mdat"})) << i;
        auto moof = children(d, mtop[0]);
        ASSERT_EQ(types(moof), (std::vector<std::string>{"mfhd", "traf"})) << i;
        auto traf = types(children(d, moof[1]));
        ASSERT_GE(traf.size(), 3u);
        EXPECT_EQ(traf[0], "tfhd");
        EXPECT_EQ(traf[1], "tfdt");
        EXPECT_EQ(traf[2], "trun");
        {
            SCOPED_TRACE("segment " + std::to_string(i));
            expect_two_second_segment(media[i], timescale(init));
        }
        EXPECT_GT(media[i].start, before);
        EXPECT_LT(media[i].start, host_now());
        if (i > 0) {
            // Segments must be back to back: each starts where the previous one ended, to within 1
            // ms.
            EXPECT_NEAR(media[i].start, media[i - 1].start + media[i - 1].duration, 0.001);
        }
        // At most 30 frames a second, and pictures in every segment. How close
        // to 30 a busy machine comes is its speed, not the capture's: the
        // capture benchmark (bench/native_capture_bench.cpp) measures it.
        auto frames = sample_count(d);
        EXPECT_GT(frames, 0u);
        // For example, 61 frames over 2.0 s is 30.5 a second, which passes, while 62 would not.
        EXPECT_LE(frames / media[i].duration, 30.5) << "frames " << frames;
    }

    // Any run of consecutive segments after the init plays as one H.264 High stream.
    for (auto [first, last] : {std::pair<std::size_t, std::size_t>{0, 2}, {1, 3}, {2, 3}}) {
        std::uint32_t expected = 0;
        for (std::size_t i = first; i < last; ++i) {
            expected += sample_count(media[i].bytes);
        }
        auto path = write_stream(segments, first, last, "capture-run");
        EXPECT_EQ(probe(path), "h264\nHigh\n1920\n1080\n" + std::to_string(expected) + "\n")
            << first << ".." << last;
        std::filesystem::remove(path);
    }
}

TEST_F(Capture, EveryCaptureHasItsOwnInitializationSegment) {
    // Two captures run one after the other in the same test.
    std::vector<std::vector<std::uint8_t>> inits;
    for (int i = 0; i < 2; ++i) {
        Collector c;
        ASSERT_EQ(c.start(nullptr), 0);
        ASSERT_TRUE(c.wait_media(1));
        c.stop();
        inits.push_back(c.segments_now().front().bytes);
    }
    // The two init segments have the same size but different bytes, so each capture writes its own
    // rather than reusing the previous one.
    EXPECT_EQ(inits[0].size(), inits[1].size());
    EXPECT_NE(inits[0], inits[1]);
}

TEST_F(Capture, StillScreenStillGivesTwoSecondSegments) {
    TestWindow still({"--class", "VantrelStill", "--still", "--geometry", "300x200+40+40"});
    ASSERT_NE(still.id(), 0u);
    // Once the window has painted itself (in its default colour) nothing on
    // the screen changes.
    ASSERT_TRUE(eventually(
        [&] {
            const auto r = window_rect(still.id());
            // Reads the screen at the window's centre until it shows the window's default colour
            // 0x3366cc, for up to 60 s.
            return screen_pixel(r.x + r.w / 2, r.y + r.h / 2) == 0x3366cc;
        },
        60s))
        << "waited 60 s for the still window to paint itself";
    Collector c;
    ASSERT_EQ(c.start(nullptr), 0);
    ASSERT_TRUE(c.wait_media(3));
    c.stop();
    const auto segments = c.segments_now();
    auto media = media_of(segments);
    for (std::size_t i = 0; i < media.size(); ++i) {
        {
            SCOPED_TRACE("segment " + std::to_string(i));
            expect_two_second_segment(media[i], timescale(segments.front().bytes));
        }
        auto frames = sample_count(media[i].bytes);
        // Only the beat re-sends the picture: about two frames a second.
        EXPECT_GE(frames, 3u) << i;
        EXPECT_LE(frames, 8u) << i;
    }
    // Decodes from the second media segment through the last one.
    auto path = write_stream(segments, 1, media.size(), "capture-still");
    EXPECT_TRUE(probe(path).starts_with("h264\nHigh\n1920\n1080\n"));
    std::filesystem::remove(path);
}

TEST_F(Capture, WindowCaptureScalesAndEndsWhenTheWindowIsResizedOrClosed) {
    // The odd size 801x601 checks how an odd window size is encoded.
    TestWindow win({"--class", "VantrelWin", "--title", "Täst", "--geometry", "801x601+60+60"});
    ASSERT_NE(win.id(), 0u);
    // The target is written with a '+' before the id, and that form is accepted. The source key
    // echoes it back exactly.
    std::string target = "window:+" + std::to_string(win.id());
    Collector c;
    std::string message;
    ASSERT_EQ(c.start(target.c_str(), &message), 0) << message;
    {
        std::lock_guard g(c.mu);
        ASSERT_EQ(c.sources.size(), 1u);
        EXPECT_EQ(c.sources[0].key, target);
        // The source name is the window class, an em dash, then the title.
        EXPECT_EQ(c.sources[0].name, "VantrelWin \u2014 Täst");
        EXPECT_EQ(c.sources[0].width, 801);
        EXPECT_EQ(c.sources[0].height, 601);
        EXPECT_FALSE(c.sources[0].main);
    }
    ASSERT_TRUE(c.wait_media(1));
    // Two pixels more keeps recording.
    run("xdotool windowsize " + std::to_string(win.id()) + " 803 603");
    std::this_thread::sleep_for(2500ms);
    {
        std::lock_guard g(c.mu);
        EXPECT_TRUE(c.stops.empty());
    }
    {
        auto path = write_stream(c.segments_now(), 0, 1, "capture-window");
        // The stream is 800x600: the odd 801x601 is encoded one pixel smaller in each direction.
        EXPECT_EQ(probe(path).substr(0, 18), "h264\nHigh\n800\n600\n");
        std::filesystem::remove(path);
    }
    // Growing the width by 5 from the original stops the capture with code 3.
    run("xdotool windowsize " + std::to_string(win.id()) + " 806 603");
    ASSERT_TRUE(c.wait_stop());
    {
        std::lock_guard g(c.mu);
        EXPECT_EQ(c.stops.front(), (std::pair<int, std::string>{3, "the window was resized"}));
    }
    // A capture that stopped by itself stays in the slot until it is stopped.
    EXPECT_EQ(c.start(nullptr, &message), 4);
    EXPECT_EQ(message, "capture already running");
    c.stop();

    // Closing the window ends the capture with code 6, reported exactly once.
    TestWindow other({"--class", "VantrelWin", "--geometry", "300x200+500+300"});
    target = "window:" + std::to_string(other.id());
    Collector c2;
    ASSERT_EQ(c2.start(target.c_str(), &message), 0) << message;
    other.close_now();
    ASSERT_TRUE(c2.wait_stop());
    std::lock_guard g(c2.mu);
    EXPECT_EQ(c2.stops.size(), 1u);
    EXPECT_EQ(c2.stops.front(), (std::pair<int, std::string>{6, "the window closed"}));
}

TEST_F(Capture, StartRefusesUnknownTargetsAndASecondCapture) {
    // The refused targets are: an empty id, a non-numeric id, a negative id, an id past the 32-bit
    // range, and the largest 32-bit value with no such window. A prefix spelled "Window:" is not
    // the window form, so it is refused as an unknown display, like display-99.
    const std::pair<const char*, std::pair<int, const char*>> cases[] = {
        {"window:", {6, "that window is not available"}},
        {"window:abc", {6, "that window is not available"}},
        {"window:-1", {6, "that window is not available"}},
        {"window:4294967296", {6, "that window is not available"}},
        {"window:4294967295", {6, "that window is not available"}},
        {"Window:12", {6, "display not connected"}},
        {"display-99", {6, "display not connected"}},
    };
    for (auto& [target, want] : cases) {
        Collector c;
        std::string message;
        EXPECT_EQ(c.start(target, &message), want.first) << target;
        EXPECT_EQ(message, want.second) << target;
        std::lock_guard g(c.mu);
        // A refused start must not announce any source.
        EXPECT_TRUE(c.sources.empty()) << target;
    }

    Collector running;
    ASSERT_EQ(running.start("display-1"), 0);
    Collector second;
    std::string message;
    // Only one capture runs at a time. The second start gets 4, and the first keeps delivering
    // media while the second receives none.
    EXPECT_EQ(second.start(nullptr, &message), 4);
    EXPECT_EQ(message, "capture already running");
    EXPECT_TRUE(running.wait_media(1)); // the first capture is left alone
    std::lock_guard g(second.mu);
    EXPECT_TRUE(second.segments.empty());
}

TEST_F(Capture, HiddenApplicationsArePaintedBlack) {
    // Red and green windows side by side. Only the red one's class will be excluded.
    TestWindow hidden({"--class", "VantrelHidden", "--still", "--color", "ff0000", "--geometry",
                       "300x200+100+150"});
    TestWindow shown({"--class", "VantrelShown", "--still", "--color", "00ff00", "--geometry",
                      "300x200+700+150"});
    Collector c;
    ASSERT_EQ(c.start(nullptr), 0);
    ASSERT_TRUE(c.wait_media(1));
    // Applied to the running capture, and to a window that opens later.
    zn_set_excluded_apps("VantrelOther\nVantrelHidden\n");
    TestWindow late({"--class", "VantrelHidden", "--still", "--color", "ff0000", "--geometry",
                     "300x200+1200+600"});
    std::size_t have = 0;
    {
        std::lock_guard g(c.mu);
        // Counted under the lock. Waiting for two more segments ensures the last one was recorded
        // wholly after the exclusion took effect.
        have = media_of(c.segments).size();
    }
    EXPECT_TRUE(c.wait_media(have + 2));
    c.stop();

    const auto segments = c.segments_now();
    auto media = media_of(segments);
    auto first = write_stream(segments, 0, 1, "capture-unmasked");
    // The first segment predates the exclusion and the last one follows it. Each is decoded from
    // its first frame.
    auto last = write_stream(segments, media.size() - 1, media.size(), "capture-masked");
    auto before = decode_frame(first, 0);
    auto after = decode_frame(last, 0);
    ASSERT_EQ(before.size(), 1920u * 1080u * 3u);
    ASSERT_EQ(after.size(), 1920u * 1080u * 3u);
    auto h = window_rect(hidden.id());
    auto s = window_rect(shown.id());
    auto l = window_rect(late.id());
    auto red = pixel(before, 1920, h.x + h.w / 2, h.y + h.h / 2);
    // The loose thresholds allow for colour drift from encoding.
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
    // Both the window open before the exclusion and the one opened after it must come out near
    // black.
    for (auto r : {h, l}) {
        auto px = pixel(after, 1920, r.x + r.w / 2, r.y + r.h / 2);
        EXPECT_LT(px[0], 20) << r.x;
        EXPECT_LT(px[1], 20) << r.x;
        EXPECT_LT(px[2], 20) << r.x;
    }
    // The window that is not excluded keeps its green.
    auto green = pixel(after, 1920, s.x + s.w / 2, s.y + s.h / 2);
    EXPECT_LT(green[0], 60);
    EXPECT_GT(green[1], 200);
    std::filesystem::remove(first);
    std::filesystem::remove(last);
}

TEST_F(Capture, StartsAndStopsRacingLeaveNoCallbackBehind) {
    // Each round fires a stop, and an exclusion update, 0, 40, up to 200 ms after start begins,
    // hitting different points of startup.
    for (int round = 0; round < 6; ++round) {
        Collector c;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 40));
            zn_set_excluded_apps("VantrelHidden");
            zn_capture_stop();
        });
        int code = c.start(nullptr);
        stopper.join();
        // Depending on timing, start returns 0 or 4; either way no callback may come after the
        // stop.
        EXPECT_TRUE(code == 0 || code == 4) << code;
        c.stop();
        {
            std::lock_guard g(c.mu);
            c.after_stop = true;
        }
        std::this_thread::sleep_for(150ms);
        std::lock_guard g(c.mu);
        EXPECT_EQ(c.late_calls, 0) << round;
        EXPECT_TRUE(c.stops.empty());
    }
}

TEST_F(Capture, PointerIsDrawnIntoTheFrames) {
    // The pointer is moved to 500, 500, and the test waits up to 60 s for the server to report it
    // there.
    run("xdotool mousemove 500 500");
    ASSERT_TRUE(eventually([] { return pointer_position() == std::pair(500, 500); }, 60s))
        << "waited 60 s for the pointer to reach 500, 500";
    Collector c;
    ASSERT_EQ(c.start(nullptr), 0);
    ASSERT_TRUE(c.wait_media(1));
    c.stop();
    auto path = write_stream(c.segments_now(), 0, 1, "capture-pointer");
    auto rgb = decode_frame(path, 0);
    std::filesystem::remove(path);
    ASSERT_EQ(rgb.size(), 1920u * 1080u * 3u);
    // The desktop around the pointer is one plain colour; the pointer is not.
    auto background = pixel(rgb, 1920, 900, 900);
    int differing = 0;
    // A 20x20 box from 496, 496 covers the pointer's image. A pixel counts as differing when its
    // summed channel difference exceeds 60.
    for (int y = 496; y < 516; ++y) {
        for (int x = 496; x < 516; ++x) {
            auto p = pixel(rgb, 1920, x, y);
            int d = std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                    std::abs(p[2] - background[2]);
            differing += d > 60 ? 1 : 0;
        }
    }
    EXPECT_GT(differing, 10);
    // Another point far from the pointer matches the background exactly, which confirms the
    // desktop really is one colour.
    EXPECT_EQ(pixel(rgb, 1920, 1200, 900), background);
}

TEST_F(Capture, TimingTraceGoesToStandardErrorWhenAsked) {
    // The variable is set with an empty value, so its mere presence switches the trace on.
    setenv("VANTREL_DEBUG_TIMES", "", 1);
    ::testing::internal::CaptureStderr();
    Collector c;
    ASSERT_EQ(c.start(nullptr), 0);
    // The result is held and asserted only after stderr capture ends and the variable is unset, so
    // a failed wait leaves neither behind.
    const auto got = c.wait_media(1);
    c.stop();
    auto err = ::testing::internal::GetCapturedStderr();
    unsetenv("VANTREL_DEBUG_TIMES");
    ASSERT_TRUE(got);
    auto media = media_of(c.segments_now());
    char expected[64];
    // The trace must print this segment's start and duration with three decimals. 64 bytes is the
    // buffer size for the expected prefix.
    std::snprintf(expected, sizeof expected, "[times] segment: start %.3f, duration %.3f,",
                  media[0].start, media[0].duration);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_NE(err.find("s ago)\n"), std::string::npos);
}

// Menus and tooltips of a hidden application are override-redirect windows outside
// the window manager's client list; they are its windows all the same.
TEST_F(Capture, PopupsOfHiddenApplicationsArePaintedBlack) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XSetWindowAttributes attrs{};
    // Override-redirect keeps the window manager away. The red background paints the popup without
    // a client, and the class hint names it as the hidden class.
    attrs.override_redirect = True;
    attrs.background_pixel = 0xff0000;
    Window popup =
        XCreateWindow(dpy, DefaultRootWindow(dpy), 400, 500, 240, 160, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    std::string cls = "VantrelHidden";
    XClassHint hint{cls.data(), cls.data()};
    XSetClassHint(dpy, popup, &hint);
    // The exclusion is set before start, unlike in the earlier test.
    zn_set_excluded_apps("VantrelHidden");
    Collector c;
    ASSERT_EQ(c.start(nullptr), 0);
    ASSERT_TRUE(c.wait_media(1));
    XMapRaised(dpy, popup);
    // Syncing ensures the map request reaches the server before segments are counted, so the two
    // awaited segments follow it.
    XSync(dpy, False);
    std::size_t have = 0;
    {
        std::lock_guard g(c.mu);
        have = media_of(c.segments).size();
    }
    EXPECT_TRUE(c.wait_media(have + 2));
    c.stop();
    XDestroyWindow(dpy, popup);
    XCloseDisplay(dpy);

    const auto segments = c.segments_now();
    auto media = media_of(segments);
    auto last = write_stream(segments, media.size() - 1, media.size(), "capture-popup");
    auto frame = decode_frame(last, 0);
    ASSERT_EQ(frame.size(), 1920u * 1080u * 3u);
    // The point 520, 580 lies inside the popup, which spans 400 to 640 across and 500 to 660 down.
    auto px = pixel(frame, 1920, 520, 580);
    EXPECT_LT(px[0], 20);
    EXPECT_LT(px[1], 20);
    EXPECT_LT(px[2], 20);
    std::filesystem::remove(last);
}

// A window target names one application window: the root window (the whole
// screen, hidden applications included) and windows outside the window manager's
// client list are not available.
TEST_F(Capture, WindowTargetMustBeAClientWindow) {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    Window unmanaged =
        XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 50, 300, 200, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attrs);
    XMapRaised(dpy, unmanaged);
    XSync(dpy, False);
    // The root window and an unmanaged override-redirect window are both refused with code 6.
    for (Window w : {DefaultRootWindow(dpy), unmanaged}) {
        Collector c;
        std::string message;
        std::string target = "window:" + std::to_string(w);
        EXPECT_EQ(c.start(target.c_str(), &message), 6) << target;
        EXPECT_EQ(message, "that window is not available") << target;
        // Stop is called after the failed start as well.
        c.stop();
    }
    XDestroyWindow(dpy, unmanaged);
    XCloseDisplay(dpy);
}

// A minimized window still exists: its recording goes on (with its last picture)
// instead of ending as closed; only a window that is gone ends it.
TEST_F(Capture, MinimizedWindowIsNotAClosedWindow) {
    TestWindow win({"--class", "VantrelWin", "--geometry", "300x200+500+300"});
    ASSERT_NE(win.id(), 0u);
    std::string target = "window:" + std::to_string(win.id());
    Collector c;
    std::string message;
    ASSERT_EQ(c.start(target.c_str(), &message), 0) << message;
    ASSERT_TRUE(c.wait_media(1));
    run("xdotool windowminimize " + std::to_string(win.id()));
    ASSERT_TRUE(vantrel::test::eventually(
        [&] {
            // IsUnMapped in xwininfo's output shows the window has gone. The test waits up to 120
            // s for the window manager.
            return run("xwininfo -id " + std::to_string(win.id())).second.find("IsUnMapped") !=
                   std::string::npos;
        },
        120s))
        << "the window manager did not minimize the window";
    // Two more segments: the first may have begun before the window went, the
    // second lies wholly after it, and the capture looks at its window every
    // second while it records.
    const std::size_t have = media_of(c.segments_now()).size();
    EXPECT_TRUE(c.wait_media(have + 2));
    {
        std::lock_guard g(c.mu);
        EXPECT_TRUE(c.stops.empty());
    }
    // Only closing the window ends the capture, with exactly one stop of code 6.
    win.close_now();
    ASSERT_TRUE(c.wait_stop());
    std::lock_guard g(c.mu);
    EXPECT_EQ(c.stops, (std::vector<std::pair<int, std::string>>{{6, "the window closed"}}));
}

// A window partly outside the screen is recorded at its full size, the part on
// the screen in its own colour.
TEST_F(Capture, WindowPartlyOutsideTheScreenIsRecorded) {
    // The pointer is drawn into frames, so it is parked at 10, 10, away from where the window will
    // be.
    run("xdotool mousemove 10 10");
    TestWindow win(
        {"--class", "VantrelWin", "--geometry", "640x360+60+60", "--color", "2080c0", "--still"});
    ASSERT_NE(win.id(), 0u);
    run("xdotool windowmove " + std::to_string(win.id()) + " 1720 200");
    auto r = window_rect(win.id());
    ASSERT_TRUE(vantrel::test::eventually([&] {
        r = window_rect(win.id());
        // Waits until the window reaches past the right edge of the 1920-wide screen.
        return r.x + r.w > 1920; // partly outside the screen
    })) << "the window stays at x "
        << r.x;
    // The window keeps its full 640 width, and at least 100 pixels of it stay on screen.
    ASSERT_EQ(r.w, 640);
    ASSERT_LT(r.x, 1920 - 100);
    std::string target = "window:" + std::to_string(win.id());
    Collector c;
    std::string message;
    ASSERT_EQ(c.start(target.c_str(), &message), 0) << message;
    ASSERT_TRUE(c.wait_media(1));
    {
        std::lock_guard g(c.mu);
        EXPECT_TRUE(c.stops.empty());
    }
    auto path = write_stream(c.segments_now(), 0, 1, "capture-offscreen");
    // The stream has the window's full size, not just its visible part.
    EXPECT_TRUE(probe(path).starts_with("h264\nHigh\n640\n360\n")) << probe(path);
    auto rgb = decode_frame(path, 0);
    ASSERT_EQ(rgb.size(), 640u * 360u * 3u);
    // For example, x = 1720 leaves 200 pixels visible. The sampled points, (100,180), (10,20) and
    // (190,340), all lie in the part on screen.
    const int visible = 1920 - r.x;
    for (auto [x, y] :
         {std::pair{visible / 2, 180}, std::pair{10, 20}, std::pair{visible - 10, 340}}) {
        auto p = pixel(rgb, 640, x, y);
        // Each channel must be within 12 of the window's colour 2080c0.
        EXPECT_NEAR(p[0], 0x20, 12) << x << "," << y;
        EXPECT_NEAR(p[1], 0x80, 12) << x << "," << y;
        EXPECT_NEAR(p[2], 0xc0, 12) << x << "," << y;
    }
    std::filesystem::remove(path);
}
