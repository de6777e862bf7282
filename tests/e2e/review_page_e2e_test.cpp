// The review window's page in the real window after a real save, read through
// its accessibility tree as a screen reader would: the clip plays from the
// loopback file server, a trim by keys keeps a part of it, and playing that
// part stops at its end.

#include "review_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

using namespace vantrel::test;

TEST(ReviewPage, SavedClipPlaysAndIsTrimmedByKeys) {
    ReviewedProgram p;
    ASSERT_FALSE(p.a11y.address().empty());
    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    const auto saved = p.save_by_shortcut();
    ASSERT_TRUE(saved) << p.app.log();
    const fs::path clip = *saved;

    // The page logs what its player made of the clip: the recorded window's
    // size and about the length that the clip holds.
    std::smatch m;
    const std::regex player_line(
        R"(\[vantrel\] review: player: (\d+)x(\d+), duration ([0-9.]+)s \(the clip says ([0-9.]+)s\)\n)");
    std::string log;
    ASSERT_TRUE(wait_for(
        [&] {
            log = p.app.log();
            return std::regex_search(log, m, player_line);
        },
        60s))
        << "the review window's player never read the clip\n"
        << log;
    EXPECT_EQ(m[1], "640");
    EXPECT_EQ(m[2], "480");
    const double length = std::stod(m[3]);
    ASSERT_GT(length, 5.5) << log;
    const double probed = media_seconds(clip);
    EXPECT_NEAR(std::stod(m[4]), probed, 0.05) << log;
    EXPECT_NEAR(length, probed, 0.1) << log;
    EXPECT_FALSE(logged(p.app, "player error")) << p.app.log();
    const std::string whole = clock_text(length);
    ASSERT_TRUE(p.page_shows("Video, " + whole + " of " + whole, 20s)) << p.page();
    EXPECT_NE(p.page().find(clip.stem().string()), std::string::npos) << p.page();

    // Keys from the page itself: the playhead 5 s in, the end there, the
    // playhead back 4 s, the start there.
    const std::string review = p.activate_review_window();
    ASSERT_FALSE(review.empty());
    p.keep_one_to_five();
    ASSERT_TRUE(p.page_shows("Video, 0:04.0 of " + whole, 30s)) << p.page();
    EXPECT_NE(p.page().find("0:01.0 / " + whole), std::string::npos) << p.page();

    // Playing the kept part shows Pause, and stops at its end by itself.
    output_of("xdotool key space");
    EXPECT_TRUE(wait_for([&] { return p.page().find("\nPause\n") != std::string::npos; }, 30s))
        << p.page();
    EXPECT_TRUE(p.page_shows("0:05.0 / " + whole, 20s)) << p.page();
    EXPECT_TRUE(p.page_shows("\nPlay the part to keep\n", 30s)) << p.page();
    EXPECT_FALSE(logged(p.app, "play refused")) << p.app.log();

    // Again, minimising the window while it plays: WebKit interrupts the
    // playing and resumes it (the interrupted start is logged as refused),
    // and playing still stops at the end of the kept part.
    output_of("xdotool key space");
    ASSERT_TRUE(wait_for([&] { return p.page().find("\nPause\n") != std::string::npos; }, 30s))
        << p.page();
    output_of("xdotool windowminimize --sync " + review + " 2>/dev/null");
    EXPECT_TRUE(p.page_shows("\nPlay the part to keep\n", 20s)) << p.page();
    output_of("xdotool windowactivate --sync " + review + " 2>/dev/null");
    EXPECT_TRUE(p.page_shows("0:05.0 / " + whole, 30s)) << p.page();
}
