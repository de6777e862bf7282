// NativeCapture driving the real platform layer on the private desktop.

#include "libs/capture/native.h"
#include "libs/capture/native_capture.h"
#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace vantrel::capture;
using namespace std::chrono_literals;
using vantrel::test::eventually;
using vantrel::test::run_and_read;
using vantrel::test::TempDir;
using vantrel::test::TestWindow;
using vantrel::test::write_file;

TEST(NativeCaptureDesktop, RecordsTheMainDisplayIntoTheChannel) {
    NativeCapture backend;
    auto displays = backend.displays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->front(),
              (CaptureSource{"display-1", "Display 1", 1920, 1080, true, false}));

    auto [tx, rx] = RecorderChannel::make();
    auto source = backend.start(tx, std::nullopt);
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_EQ(*source, displays->front());
    // However long a busy machine takes to start the capture and encode.
    auto first = rx.recv_for(60s);
    ASSERT_TRUE(first) << "the capture never sent its stream's start";
    ASSERT_TRUE(std::holds_alternative<RecorderMsg::Init>(first->value));
    auto second = rx.recv_for(60s);
    ASSERT_TRUE(second) << "the capture never sent a segment";
    ASSERT_TRUE(std::holds_alternative<RecorderMsg::Segment>(second->value));
    auto& seg = std::get<RecorderMsg::Segment>(second->value);
    // A segment runs from its key frame to the next, which comes with the
    // first frame 2 s or more later: how much more depends on when a busy
    // machine let the capture take that frame. The length the message gives
    // is the stream's own.
    EXPECT_GE(seg.duration, 1990ms);
    TempDir dir;
    const auto& init = std::get<RecorderMsg::Init>(first->value).data;
    std::string stream(init.begin(), init.end());
    stream.append(seg.data.begin(), seg.data.end());
    write_file(dir / "first.mp4", stream);
    const auto probed = run_and_read({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "csv=p=0", (dir / "first.mp4").string()});
    ASSERT_TRUE(probed && !probed->empty()) << "ffprobe could not read the first segment";
    EXPECT_NEAR(std::stod(*probed), std::chrono::duration<double>(seg.duration).count(), 0.002)
        << *probed;
    EXPECT_GT(seg.start, Nanos{0});

    // A restart stops the running capture first, so it never meets "already running".
    auto [tx2, rx2] = RecorderChannel::make();
    auto again = backend.start(tx2, std::string("display-1"));
    ASSERT_TRUE(again) << again.error().text();
    auto missing = backend.start(tx2, std::string("display-9"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CaptureError::display_not_connected());
    backend.stop();
}

TEST(NativeCaptureDesktop, AClosedWindowReportsAStopAndWindowsListSorted) {
    TestWindow beta(
        {"--class", "Beta", "--title", "one", "--still", "--geometry", "300x200+100+100"});
    TestWindow alpha(
        {"--class", "alpha", "--title", "two", "--still", "--geometry", "300x200+500+100"});
    // The window manager lists a window a moment after it has mapped it.
    std::vector<std::string> ours;
    EXPECT_TRUE(eventually(
        [&] {
            auto windows = list_windows();
            ours.clear();
            for (auto& w : windows ? *windows : std::vector<CapturableWindow>{}) {
                if (w.app == "alpha" || w.app == "Beta") {
                    ours.push_back(w.app);
                }
            }
            return ours.size() == 2;
        },
        60s));
    EXPECT_EQ(ours, (std::vector<std::string>{"alpha", "Beta"}));

    NativeCapture backend;
    auto [tx, rx] = RecorderChannel::make();
    auto source = backend.start(tx, "window:" + std::to_string(alpha.id()));
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_TRUE(source->is_window);
    EXPECT_EQ(source->name, "alpha \u2014 two");
    alpha.close_now();
    std::optional<CaptureError> stopped;
    eventually(
        [&] {
            auto m = rx.recv_for(1s);
            if (m && std::holds_alternative<RecorderMsg::Stopped>(m->value)) {
                stopped = std::get<RecorderMsg::Stopped>(m->value).error;
            }
            return stopped.has_value();
        },
        60s);
    ASSERT_TRUE(stopped) << "the capture never stopped after its window closed";
    EXPECT_EQ(*stopped, CaptureError::display_not_connected());
}
