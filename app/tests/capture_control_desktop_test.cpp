// Capture control and the capture commands recording the private desktop's
// real screen and a real test window through the platform layer.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"
#include "app/wiring.h"
#include "control_desktop.h"
#include "libs/capture/native_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <array>
#include <fstream>
#include <thread>

namespace control_test {
namespace {

using namespace std::chrono_literals;
using Kind = capture::RecorderStatus::Kind;
using vantrel::test::eventually;
using vantrel::test::TestWindow;

// The buffered footage as one MP4 file, and ffprobe's "width,height" of it.
std::string recorded_size(capture::Recorder& recorder, const std::filesystem::path& file) {
    // Both the optional and the footage it holds are checked. The init data followed by every
    // segment is written out as one playable file.
    auto footage = recorder.snapshot();
    if (!footage || !*footage) {
        return "no footage";
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>((*footage)->init.data()),
              std::streamsize((*footage)->init.size()));
    for (const auto& s : (*footage)->segments) {
        out.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
    out.close();
    // ffprobe prints "width,height" of the first video stream with no section name; the answer is
    // empty if ffprobe cannot run or fails.
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=width,height -of csv=p=0 '" +
                                file.string() + "'";
    std::string answer;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) {
            answer += buf;
        }
        ::pclose(p);
    }
    // Trailing line breaks are stripped so the answer compares equal to strings like "400,300".
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
        answer.pop_back();
    }
    return answer;
}

// The program-wide objects, made once: a recorder over the platform layer.
struct World {
    test::TempHome home;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<capture::Recorder> recorder;
    // Registers the desktop, tray and default settings, then creates the recorder. It installs the
    // tray and exclusion seams, registers the control commands and reports the paused state the
    // tests start from.
    World() {
        app::manage<app::Desktop>(desktop);
        app::manage(std::make_shared<tray::TrayState>());
        app::register_settings(app::LoadedSettings{});
        recorder = app::create_recorder(std::make_unique<capture::NativeCapture>(), app::Settings{},
                                        std::nullopt);
        // The program's tray, without the input watcher these tests leave off.
        auto tray_seams = app::program_tray_seams();
        // Nulling apply_input_setting keeps the tray from switching the input watcher, which these
        // tests leave off.
        tray_seams.apply_input_setting = nullptr;
        app::install_seams(tray_seams);
        app::install_seams(app::program_exclusion_seams());
        app::register_control_commands({});
        app::report_paused_state();
    }
};
// Built on first use and shared, so the second test begins in whatever state the first left,
// paused after its toggle.
World& world() {
    static World w;
    return w;
}

// The colour at (x, y) of the first frame of the newest buffered segment.
std::array<int, 3> newest_pixel(capture::Recorder& recorder, const std::filesystem::path& file,
                                int x, int y) {
    // With no segment buffered the result is {-1, -1, -1}, which fails every colour check.
    auto footage = recorder.snapshot();
    if (!footage || !*footage || (*footage)->segments.empty()) {
        return {-1, -1, -1};
    }
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>((*footage)->init.data()),
                  std::streamsize((*footage)->init.size()));
        const auto& last = (*footage)->segments.back().data;
        out.write(reinterpret_cast<const char*>(last.data()), std::streamsize(last.size()));
    }
    // Decodes the first frame, crops a 2×2 block at (x, y) and writes it as raw rgb24. The first
    // three bytes read are the block's top-left pixel.
    const std::string command = "ffmpeg -v error -i '" + file.string() +
                                "' -frames:v 1 -vf crop=2:2:" + std::to_string(x) + ":" +
                                std::to_string(y) + " -f rawvideo -pix_fmt rgb24 -";
    std::array<int, 3> rgb{-1, -1, -1};
    if (FILE* p = ::popen(command.c_str(), "r")) {
        unsigned char px[3];
        if (std::fread(px, 1, 3, p) == 3) {
            rgb = {px[0], px[1], px[2]};
        }
        ::pclose(p);
    }
    return rgb;
}

TEST(CaptureControlDesktop, PicksAndRecordsATestWindowThenTheScreen) {
    auto& home = world().home;
    auto desktop = world().desktop;
    auto recorder = world().recorder;

    TestWindow probe(
        {"--class", "ControlProbe", "--title", "probe", "--geometry", "400x300+60+80"});
    ASSERT_NE(probe.id(), 0u);
    // The command lists windows by "window:" followed by the X window id.
    const std::string id = "window:" + std::to_string(probe.id());

    auto windows = call("windows");
    ASSERT_TRUE(windows.has_value()) << windows.error();
    nlohmann::json listed;
    // If several entries share the id the last one wins; none leaves listed null and fails the
    // assertion below.
    for (const auto& w : *windows) {
        if (w["id"] == id) {
            listed = w;
        }
    }
    ASSERT_FALSE(listed.is_null()) << windows->dump();
    EXPECT_EQ(listed["title"], "probe");
    EXPECT_EQ(listed["width"], 400);
    EXPECT_EQ(listed["height"], 300);

    auto displays = call("displays");
    ASSERT_TRUE(displays.has_value());
    // Two entries are expected: a checked first entry for the main display, then display-1 with
    // its title and size.
    ASSERT_EQ(displays->size(), 2u) << displays->dump();
    EXPECT_EQ((*displays)[0]["checked"], true);
    EXPECT_EQ((*displays)[1]["id"], "display-1");
    EXPECT_EQ((*displays)[1]["title"], "Display 1 — 1920×1080");
    EXPECT_EQ(call("screen_permission"), app::CommandResult(true));

    // Picked while paused: stored, nothing recorded.
    const std::string name = listed["app"].get<std::string>() + " — probe";
    EXPECT_EQ(call("pick_window", {{"id", id}, {"name", name}}), app::CommandResult(nullptr));
    app::capture_queue().drain();
    // Picking while paused only stores the choice; the recorder stays Paused.
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{id, name}));
    EXPECT_EQ(recorder->status().kind, Kind::Paused);

    // Started: the window is recorded at its own size.
    EXPECT_EQ(call("retry"), app::CommandResult(nullptr));
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Recording; }));
    EXPECT_EQ(recorder->status().source->key, id);
    // At least two segments are awaited before the buffered footage is probed for its size.
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= 2; }));
    EXPECT_EQ(recorded_size(*recorder, home.root() / "window.mp4"), "400,300");
    ASSERT_TRUE(eventually([&] { return desktop->text("status") == "Recording — " + name; }));

    // The main display chosen while recording is followed.
    EXPECT_EQ(call("pick_display", {{"id", "main"}}), app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_FALSE(app::settings_snapshot().display.has_value());
    ASSERT_TRUE(eventually([&] {
        auto s = recorder->status();
        return s.kind == Kind::Recording && s.source && s.source->key == "display-1";
    }));
    // Counting from here ensures the size is probed on segments recorded from the new source.
    const auto received = recorder->segments_received();
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= received + 2; }));
    EXPECT_EQ(recorded_size(*recorder, home.root() / "screen.mp4"), "1920,1080");

    // Waiting for the tray to show Recording makes the toggle below a pause, not a start.
    ASSERT_TRUE(eventually([] { return tray::tray_status_kind() == tray::StatusKind::Recording; }));
    EXPECT_EQ(call("toggle_recording"), app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_EQ(recorder->status().kind, Kind::Paused);
    EXPECT_EQ(desktop->text("toggle"), "Start Recording");
}

TEST(CaptureControlDesktop, HiddenAppsAreMaskedFromAFreshCaptureDespiteABadId) {
    auto recorder = world().recorder;
    const auto dir = world().home.root();
    TestWindow hidden({"--class", "VantrelHidden", "--still", "--color", "ff0000", "--geometry",
                       "300x200+100+150"});
    ASSERT_NE(hidden.id(), 0u);
    const int x = 250, y = 260; // inside the window, title bar or not

    // The first test left recording paused, so retry starts it again.
    EXPECT_EQ(call("retry"), app::CommandResult(nullptr));
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Recording; }));
    auto seen = recorder->segments_received();
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= seen + 1; }));
    auto px = newest_pixel(*recorder, dir / "shown.mp4", x, y);
    // The still window is red, so its pixel is expected high in red and low in green.
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);

    // Hiding the application restarts the capture with it masked, although
    // another entry's id is unusable.
    const auto generation = recorder->generation();
    app::update_settings([](app::Settings& s) {
        // The first id holds an embedded NUL byte, six bytes long; the second is the test window's
        // class.
        s.hidden_apps = {{std::string("bad\0id", 6), "Broken"}, {"VantrelHidden", "Hidden"}};
    });
    // With true the capture is restarted, which the generation check below confirms by its
    // increase.
    app::restart_capture(true);
    app::capture_queue().drain();
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Recording; }));
    EXPECT_GT(recorder->generation(), generation);
    seen = recorder->segments_received();
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= seen + 1; }));
    px = newest_pixel(*recorder, dir / "masked.mp4", x, y);
    // With the application hidden, the window's area is expected close to black in every channel.
    EXPECT_LT(px[0], 20);
    EXPECT_LT(px[1], 20);
    EXPECT_LT(px[2], 20);

    // Showing it again keeps the capture and unmasks the window in it.
    const auto kept = recorder->generation();
    app::update_settings([](app::Settings& s) { s.hidden_apps.clear(); });
    // With false the capture keeps its generation; two new segments are awaited so one made after
    // unmasking is inspected.
    app::restart_capture(false);
    app::capture_queue().drain();
    seen = recorder->segments_received();
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= seen + 2; }));
    EXPECT_EQ(recorder->generation(), kept);
    px = newest_pixel(*recorder, dir / "unmasked.mp4", x, y);
    EXPECT_GT(px[0], 200);

    // Stops recording and waits for the stop to finish.
    app::stop_recording_and_wait();
}

} // namespace
} // namespace control_test
