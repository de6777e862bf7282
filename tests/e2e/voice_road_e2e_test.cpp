// A voice-over in the real review window: the tester keeps 1 s to 5 s of a
// real save, records over it from the desktop's sine microphone, the take
// stops by itself at the kept end, "Save video only" writes the kept part
// with the voice from its first moment, and closing the window removes the
// take's folder.

#include "review_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

using namespace vantrel::test;

TEST(VoiceRoad, ATakeOverTheKeptPartGoesIntoTheSavedVideo) {
    ReviewedProgram p("Voice road");
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    const auto saved = p.save_by_shortcut();
    ASSERT_TRUE(saved) << p.app.log();
    // However long a busy machine takes to open the review window and its player.
    ASSERT_TRUE(wait_for([&] { return logged(p.app, "[vantrel] review: player: "); }, 60s))
        << "the review window's player never read the clip\n"
        << p.app.log();
    ASSERT_TRUE(p.page_shows("Record voice-over", 20s)) << p.page();

    ASSERT_FALSE(p.activate_review_window().empty());
    p.keep_one_to_five();
    ASSERT_TRUE(p.page_shows("Video, 0:04.0 of ", 30s)) << p.page();

    // The take runs while the kept part plays: at least its 4 s of video, and
    // no longer than the test's own clock saw from the press to the take's end.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.press("Record voice-over")) << p.page();
    ASSERT_TRUE(p.page_shows("Recording…", 30s)) << p.page() << p.app.log();
    ASSERT_TRUE(logged(p.app, "[vantrel] voice-over: recording from 1.0s")) << p.app.log();
    // The clip plays to the kept end, which ends the take.
    const std::regex kept(R"(\[vantrel\] voice-over: kept ([0-9.]+)s from 1\.0s)");
    std::smatch m;
    std::string log;
    ASSERT_TRUE(wait_for(
        [&] {
            log = p.app.log();
            return std::regex_search(log, m, kept);
        },
        30s))
        << log;
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    const double seconds = std::stod(m[1]);
    EXPECT_GE(seconds, 3.5) << log;
    // The log gives the take to a tenth of a second.
    EXPECT_LE(seconds, spent + 0.05) << log;
    ASSERT_TRUE(p.page_shows("Your voice, ", 30s)) << p.page();
    // The take ended where the playing stopped: at the kept end.
    EXPECT_TRUE(p.page_shows("0:05.0 / ", 30s)) << p.page();
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(run, nullptr);
    const fs::path folder = fs::path(run) / ("vantrel-voice-" + std::to_string(p.app.pid()));
    EXPECT_TRUE(fs::exists(folder / "voice-1.m4a"));

    ASSERT_TRUE(p.press("Save video only")) << p.page();
    const fs::path video = p.home.clips() / (saved->stem().string() + " (trimmed).mp4");
    ASSERT_TRUE(p.page_shows("Saved " + video.filename().string(), 30s)) << p.page() << p.app.log();
    EXPECT_EQ(output_of("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                        video.string() + "'"),
              "video\naudio\n");
    const std::string audio = output_of("ffprobe -v error -select_streams a:0 -show_entries "
                                        "stream=start_time,duration -of csv=p=0 '" +
                                        video.string() + "'");
    ASSERT_NE(audio.find(','), std::string::npos) << audio;
    EXPECT_NEAR(std::stod(audio), 0.0, 0.025) << audio;
    EXPECT_NEAR(std::stod(audio.substr(audio.find(',') + 1)), std::min(seconds, 4.0), 0.05);
    EXPECT_NEAR(media_seconds(video), 4.0, 0.05);

    // Closing the review window discards the take and its folder.
    ASSERT_FALSE(p.activate_review_window().empty());
    output_of("xdotool key ctrl+w");
    EXPECT_TRUE(wait_for([&] { return !fs::exists(folder); }, 20s)) << p.app.log();
    EXPECT_TRUE(p.app.running());
}
