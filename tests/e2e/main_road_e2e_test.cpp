// The main road of the whole program: a window named in VANTREL_RECORD_WINDOW
// is recorded from start, the save shortcut turns the buffered seconds into a
// clip in the clip folder, and a save while paused tells the user so.

#include "road_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

using namespace vantrel::test;

namespace {

std::vector<fs::path> clips_in(const fs::path& folder) {
    return files_in(folder, ".mp4");
}

} // namespace

TEST(MainRoad, ShortcutSavesTheRecordedWindowAsAClip) {
    PrivateBus bus;
    Home home;
    TestWindow window(
        {"--class", "RoadTest", "--title", "Road test window", "--geometry", "640x480+100+100"});
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt,
                home.env({{"VANTREL_RECORD_WINDOW", "Road test"}}));

    ASSERT_TRUE(
        wait_for([&] { return app.log().find("state -> Recording") != std::string::npos; }, 60s))
        << app.log();
    // Let a few segments of footage gather, then press the save shortcut.
    std::this_thread::sleep_for(7s);
    output_of("xdotool key super+shift+h");

    ASSERT_TRUE(wait_for([&] { return !clips_in(home.clips()).empty(); }, 20s)) << app.log();
    auto clips = clips_in(home.clips());
    ASSERT_EQ(clips.size(), 1u);
    const std::string name = clips[0].filename().string();
    EXPECT_TRUE(std::regex_match(
        name, std::regex(R"(Vantrel \d{4}-\d{2}-\d{2} at \d{2}\.\d{2}\.\d{2}\.mp4)")))
        << name;

    // An independent reader decodes the whole clip at the window's size; it
    // holds what was recorded (a few seconds, less than the 60 s window).
    std::string probe =
        output_of("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                  "stream=width,height,nb_read_frames:format=start_time,duration -of "
                  "default=nw=1 '" +
                  clips[0].string() + "' 2>&1");
    EXPECT_NE(probe.find("width=640"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=480"), std::string::npos) << probe;
    EXPECT_EQ(probe.find("rror"), std::string::npos) << probe;
    std::smatch m;
    double start = 0, duration = 0;
    if (std::regex_search(probe, m, std::regex(R"(start_time=(-?[0-9.]+))"))) {
        start = std::stod(m[1]);
    }
    ASSERT_TRUE(std::regex_search(probe, m, std::regex(R"(duration=([0-9.]+))"))) << probe;
    duration = std::stod(m[1]);
    EXPECT_GT(start + duration, 4.0) << probe;
    EXPECT_LT(start + duration, 40.0) << probe;
    EXPECT_NE(app.log().find("[vantrel] saved \"" + name.substr(0, name.size() - 4) + "\""),
              std::string::npos)
        << app.log();
}

TEST(MainRoad, SavingWhilePausedSaysSoAndWritesNothing) {
    PrivateBus bus;
    Home home;
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt, home.env());
    ASSERT_TRUE(
        wait_for([&] { return app.log().find("state -> Paused") != std::string::npos; }, 60s))
        << app.log();
    output_of("xdotool key super+shift+h");
    // No notification server answers on the private bus, so the notice goes to
    // standard error.
    EXPECT_TRUE(wait_for(
        [&] { return app.log().find("Vantrel isn't recording right now.") != std::string::npos; },
        20s))
        << app.log();
    EXPECT_TRUE(clips_in(home.clips()).empty());
}
