// Saving on the main road beyond the plain shortcut: a clip that holds no more
// than the buffer, the save that records a while longer, the .zip written
// beside the clip, and recording started from the tray menu then saved by the
// shortcut.

#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>

using namespace vantrel::test;

namespace {

// The clip's end time (start_time + duration) as an independent reader sees
// it, after decoding every frame without an error.
double clip_end(const fs::path& clip, std::string& probe) {
    probe =
        output_of("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                  "stream=width,height,nb_read_frames:format=start_time,duration -of default=nw=1 "
                  "'" +
                  clip.string() + "' 2>&1");
    std::smatch m;
    double start = 0;
    if (std::regex_search(probe, m, std::regex(R"(start_time=(-?[0-9.]+))"))) {
        start = std::stod(m[1]);
    }
    if (!std::regex_search(probe, m, std::regex(R"(duration=([0-9.]+))")) ||
        probe.find("rror") != std::string::npos) {
        return -1;
    }
    return start + std::stod(m[1]);
}

} // namespace

TEST(SaveRoad, ClipHoldsTheLastBufferSecondsOfALongerRecording) {
    PrivateBus bus;
    Home home(R"({"buffer_seconds": 10})");
    TestWindow window = test_window("Buffer length window");
    Program app = recording_program(bus, home, "Buffer length");
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    // Half as long again as the buffer, so the buffer has dropped footage.
    std::this_thread::sleep_for(16s);
    output_of("xdotool key super+shift+h");

    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    auto clips = files_in(home.clips(), ".mp4");
    ASSERT_EQ(clips.size(), 1u);
    std::string probe;
    const double end = clip_end(clips[0], probe);
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    // The 10 buffered seconds, give or take one segment (about 2 s).
    RecordProperty("clip_end_seconds", std::to_string(end));
    EXPECT_GT(end, 8.0) << probe;
    EXPECT_LT(end, 12.5) << probe;
}

TEST(SaveRoad, SaveIncludingTheNextSecondsWaitsForThePostRoll) {
    PrivateBus bus;
    Home home(R"({"buffer_seconds": 10, "post_roll_seconds": 10})");
    TestWindow window = test_window("Post roll window");
    Program app = recording_program(bus, home, "Post roll");
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    // More than the 10 s buffer gathers, so the clip holds the full buffer.
    std::this_thread::sleep_for(13s);

    const auto pressed = std::chrono::steady_clock::now();
    output_of("xdotool key super+alt+shift+h");
    // No notification server answers on the private bus: the notice that the
    // save waits goes to standard error.
    EXPECT_TRUE(
        wait_for([&] { return logged(app, "Vantrel will save your clip in 10 seconds."); }, 20s))
        << app.log();
    // Nothing is written while the post-roll runs.
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 30s))
        << app.log();
    const auto written = std::chrono::steady_clock::now();
    EXPECT_GE(written - pressed, 9500ms) << app.log();

    auto clips = files_in(home.clips(), ".mp4");
    ASSERT_EQ(clips.size(), 1u);
    std::string probe;
    const double end = clip_end(clips[0], probe);
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    // The 10 buffered seconds and the 10 after the press, give or take a
    // segment at either end.
    EXPECT_GT(end, 17.0) << probe;
    EXPECT_LT(end, 24.0) << probe;
    // A .zip is only written when asked for.
    EXPECT_TRUE(files_in(home.clips(), ".zip").empty());
}

TEST(SaveRoad, ZipBesideTheClipHoldsTheVideoAndSystemDetails) {
    PrivateBus bus;
    Home home(R"({"zip_with_clip": true})");
    TestWindow window = test_window("Zip road window");
    Program app = recording_program(bus, home, "Zip road");
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    std::this_thread::sleep_for(5s);
    output_of("xdotool key super+shift+h");

    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".zip").empty(); }, 20s))
        << app.log();
    auto clips = files_in(home.clips(), ".mp4");
    auto zips = files_in(home.clips(), ".zip");
    ASSERT_EQ(clips.size(), 1u);
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].stem(), clips[0].stem());

    const std::string zip = "'" + zips[0].string() + "'";
    std::string test = output_of("unzip -t " + zip + " 2>&1; echo status=$?");
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    EXPECT_NE(test.find("status=0"), std::string::npos) << test;
    std::string names = output_of("unzip -Z1 " + zip + " 2>&1");
    EXPECT_EQ(names, "video.mp4\nsystem.json\n");
    // The video in the archive is the clip itself.
    EXPECT_EQ(
        std::system(
            ("unzip -p " + zip + " video.mp4 | cmp -s - '" + clips[0].string() + "'").c_str()),
        0);
    std::string details = output_of("unzip -p " + zip + " system.json");
    EXPECT_EQ(details.front(), '{') << details;
    // The details name the recorded window's kind and the plain save.
    EXPECT_NE(details.find("\"kind\": \"window\""), std::string::npos) << details;
    EXPECT_NE(details.find("\"postRollSeconds\": null"), std::string::npos) << details;
}

TEST(SaveRoad, RecordingStartedFromTheTraySavesByShortcut) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt, home.env());
    // However long a busy machine takes to start the program.
    ASSERT_TRUE(host.wait_for_item(60s).has_value()) << "the program never showed its tray item\n"
                                                     << app.log();

    std::vector<TrayMenuEntry> menu;
    ASSERT_TRUE(wait_for(
        [&] {
            menu = host.menu();
            return menu.size() == 12 && menu[0].label == "Paused";
        },
        20s))
        << app.log();
    ASSERT_EQ(menu[7].label, "Start Recording");
    EXPECT_FALSE(menu[1].enabled);
    ASSERT_TRUE(host.click(menu[7].id));
    ASSERT_TRUE(wait_for(
        [&] {
            menu = host.menu();
            // The tray's status line changes a moment before its items do.
            return menu.size() == 12 && menu[0].label.starts_with("Recording — ") &&
                   menu[7].label == "Pause" && menu[1].enabled;
        },
        20s))
        << app.log();

    std::this_thread::sleep_for(5s);
    output_of("xdotool key super+shift+h");
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    auto clips = files_in(home.clips(), ".mp4");
    ASSERT_EQ(clips.size(), 1u);
    std::string probe;
    const double end = clip_end(clips[0], probe);
    EXPECT_GT(end, 3.0) << probe;
    EXPECT_LT(end, 40.0) << probe;
    EXPECT_TRUE(logged(app, "[vantrel] saved \"" + clips[0].stem().string() + "\"")) << app.log();
}
