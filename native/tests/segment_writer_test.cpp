// The encoder and fragment cutter on synthetic pictures, checked by ffprobe.

#include "native/segment_writer.h"

#include "native/capture_encoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace vantrel::native;
namespace base = vantrel::base;

namespace {

struct Delivered {
    bool is_init;
    std::vector<std::uint8_t> bytes;
    double duration;
    double start;
};

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameFree> picture(int w, int h, int shade) {
    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    f->format = 0; // AV_PIX_FMT_YUV420P
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>((x + shade * 4) ^ y);
        }
    }
    std::memset(f->data[1], 128, static_cast<std::size_t>(f->linesize[1]) * (h / 2));
    std::memset(f->data[2], 128, static_cast<std::size_t>(f->linesize[2]) * (h / 2));
    return f;
}

std::string probe(const std::vector<Delivered>& segs, std::size_t first, std::size_t last) {
    auto path =
        std::filesystem::temp_directory_path() / ("writer-" + std::to_string(getpid()) + ".mp4");
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < segs.size(); ++i) {
            if (i == 0 || (i >= first && i < last)) {
                out.write(reinterpret_cast<const char*>(segs[i].bytes.data()),
                          static_cast<std::streamsize>(segs[i].bytes.size()));
            }
        }
    }
    std::string cmd = "ffprobe -v error -count_frames -show_entries "
                      "stream=codec_name,profile,width,height,nb_read_frames -of "
                      "default=noprint_wrappers=1:nokey=1 '" +
                      path.string() + "'";
    std::string result;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
        result += buf;
    }
    if (p != nullptr) {
        pclose(p);
    }
    std::filesystem::remove(path);
    return result;
}

} // namespace

TEST(SegmentWriter, CutsAFragmentAtEveryKeyFrameTwoSecondsApart) {
    std::vector<Delivered> got;
    const double t0 = 5000.25;
    auto writer = SegmentWriter::make(
        320, 240, t0, [&](bool is_init, std::span<const std::uint8_t> bytes, double d, double s) {
            got.push_back({is_init, {bytes.begin(), bytes.end()}, d, s});
        });
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].is_init);
    EXPECT_EQ(got[0].duration, 0.0);

    // 7 s at 30 fps, with a repeated time (dropped) and a 1 s still gap in the middle.
    for (int i = 0; i < 210; ++i) {
        if (i >= 100 && i < 130) {
            continue;
        }
        auto pic = picture(320, 240, i);
        ASSERT_TRUE((*writer)->append(pic.get(), t0 + i / 30.0));
        if (i == 50) {
            ASSERT_TRUE((*writer)->append(pic.get(), t0 + i / 30.0)); // not later: dropped
        }
    }
    ASSERT_TRUE((*writer)->append_again(t0 + 7.0)); // the beat: no key frame yet

    // Key frames at 0 s, 2 s, then the first frame at or after 4 s (4.333 s, after
    // the still gap) and 6.333 s; the last fragment is still open.
    ASSERT_EQ(got.size(), 4u);
    const double starts[] = {0, 2.0, 130 / 30.0};
    const double durations[] = {2.0, 130 / 30.0 - 2.0, 2.0};
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_FALSE(got[i].is_init);
        EXPECT_NEAR(got[i].start, t0 + starts[i - 1], 1e-4) << i;
        EXPECT_NEAR(got[i].duration, durations[i - 1], 1e-4) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&got[i].bytes[4]), 4), "moof");
    }
    EXPECT_EQ(probe(got, 1, 4), "h264\nHigh\n320\n240\n160\n");
    EXPECT_EQ(probe(got, 2, 3), "h264\nHigh\n320\n240\n40\n");
    EXPECT_EQ(probe(got, 3, 4), "h264\nHigh\n320\n240\n60\n");
    EXPECT_NEAR((*writer)->key_frame_due(), t0 + 190 / 30.0 + 2.0, 1e-6);
}

// Without randomness there is no id to make the initialization segment unique:
// the writer is not made, nothing is delivered, and the capture is told why.
TEST(SegmentWriter, NoRandomnessNoStart) {
    const base::RandomFill none =
        [](std::span<std::uint8_t>) -> std::expected<void, base::RandomError> {
        return std::unexpected(base::RandomError{ENOSYS});
    };
    int delivered = 0;
    const SegmentSink count = [&](bool, std::span<const std::uint8_t>, double, double) {
        ++delivered;
    };
    auto writer = SegmentWriter::make(320, 240, 1.0, count, none);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().code, 3);
    EXPECT_EQ(writer.error().message, "the system gave no randomness for the capture id");
    EXPECT_EQ(delivered, 0);

    // The capture's encoder makes its writer from the first picture and reports
    // the same failure through the capture's stop.
    std::promise<ZnError> failed;
    {
        CaptureEncoder encoder(
            count, [&](const ZnError& e) { failed.set_value(e); }, none);
        AVFrame* slot = encoder.free_picture(320, 240);
        ASSERT_NE(slot, nullptr);
        auto pic = picture(320, 240, 0);
        ASSERT_EQ(av_frame_copy(slot, pic.get()), 0);
        encoder.push(slot, 1.0);
        auto reported = failed.get_future();
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const ZnError e = reported.get();
        EXPECT_EQ(e.code, 3);
        EXPECT_EQ(e.message, "the system gave no randomness for the capture id");
    }
    EXPECT_EQ(delivered, 0);
}

// The id is what tells two captures' initialization segments apart.
TEST(SegmentWriter, EveryInitializationSegmentCarriesItsOwnId) {
    auto init_of = [](base::RandomFill random) {
        std::vector<std::uint8_t> init;
        auto writer = SegmentWriter::make(
            64, 64, 0.0,
            [&](bool is_init, std::span<const std::uint8_t> bytes, double, double) {
                if (is_init) {
                    init.assign(bytes.begin(), bytes.end());
                }
            },
            random);
        EXPECT_TRUE(writer);
        return std::string(init.begin(), init.end());
    };
    const base::RandomFill fixed =
        [](std::span<std::uint8_t> out) -> std::expected<void, base::RandomError> {
        std::fill(out.begin(), out.end(), 0xab);
        return {};
    };
    EXPECT_NE(init_of(fixed).find("vantrel capture abababababababababababababababab"),
              std::string::npos);
    EXPECT_NE(init_of(base::random_bytes), init_of(base::random_bytes));
}

// A still screen's repeated pictures wait for an encoder that is still busy
// with an earlier one, each with its own time: the segment holds every beat and
// ends at its key frame 2 s on, however slowly the encoder runs.
TEST(SegmentWriter, RepeatsWaitForABusyEncoderAndKeepTheirTimes) {
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Delivered> got;
    {
        CaptureEncoder encoder(
            [&](bool is_init, std::span<const std::uint8_t> bytes, double d, double s) {
                if (is_init) {
                    // The encoder delivers the initialization segment on its own
                    // thread: held here, it is busy until the test lets it go.
                    busy.set_value();
                    released.wait();
                }
                std::lock_guard g(mu);
                got.push_back({is_init, {bytes.begin(), bytes.end()}, d, s});
                cv.notify_all();
            },
            [](const ZnError& e) { ADD_FAILURE() << e.message; });
        AVFrame* slot = encoder.free_picture(320, 240);
        ASSERT_NE(slot, nullptr);
        auto pic = picture(320, 240, 0);
        ASSERT_EQ(av_frame_copy(slot, pic.get()), 0);
        encoder.push(slot, 10.0);
        ASSERT_EQ(busy.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the encoder never took the first picture";
        // The beat, and the key frame due 2 s after the first.
        for (double t : {10.5, 11.0, 11.5, 12.0}) {
            encoder.repeat(t);
        }
        release.set_value();
        std::unique_lock g(mu);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(60), [&] { return got.size() >= 2; }))
            << "waited 60 s for the segment that the key frame at 12.0 s closes";
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[1].is_init);
    EXPECT_NEAR(got[1].start, 10.0, 1e-4);
    EXPECT_NEAR(got[1].duration, 2.0, 1e-4);
    EXPECT_EQ(probe(got, 1, 2), "h264\nHigh\n320\n240\n4\n");
}
