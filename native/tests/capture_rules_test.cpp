/*
 * Checks the capture rules against fixed inputs: frame scaling, window target strings, display
 * keys and names from EDID bytes, exclusion keys and window labels.
 */
#include "native/capture_rules.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace vantrel::native;

TEST(CaptureRules, FramesFitInto1920By1080WithEvenSides) {
    const struct {
        double w, h;
        FrameSize want;
    } cases[] = {
        {2560, 1440, {1920, 1080}},
        {1512, 982, {1512, 982}},
        {801, 601, {800, 600}},
        {3, 3, {2, 2}},
        {1, 1, {2, 2}},
        {3840, 1080, {1920, 540}},
        {1920, 1200, {1728, 1080}},
        {1920, 1080, {1920, 1080}},
    };
    for (auto& c : cases) {
        // 1920x1200 scales by 1080/1200 = 0.9 to 1728x1080 and 3840x1080 by 0.5 to 1920x540; odd
        // sides drop to even (801 to 800), but a side never falls below 2, so 1x1 gives 2x2.
        EXPECT_EQ(scaled_frame_size(c.w, c.h), c.want) << c.w << "x" << c.h;
    }
}

TEST(CaptureRules, WindowTargetsAreUnsigned32BitDecimals) {
    EXPECT_EQ(parse_window_target("window:+42"), 42u);
    EXPECT_EQ(parse_window_target("window:42"), 42u);
    EXPECT_EQ(parse_window_target("window:4294967295"), 4294967295u);
    // Only decimal digits with an optional plus up to 4294967295 pass; spaces, hex, a minus,
    // overflow or a wrong-case prefix fail.
    for (const char* bad : {"window:", "window:+", "window:abc", "window:-1", "window:4294967296",
                            "window: 42", "window:42 ", "window:0x10", "Window:42", "42"}) {
        EXPECT_FALSE(parse_window_target(bad)) << bad;
    }
    // Only the case-sensitive prefix is checked, so an empty number still counts.
    EXPECT_TRUE(is_window_target("window:"));
    EXPECT_FALSE(is_window_target("WINDOW:1"));
}

TEST(CaptureRules, DisplayKeysComeFromTheEdidHashOrTheNumber) {
    std::vector<std::uint8_t> edid(128);
    std::iota(edid.begin(), edid.end(), 0);
    // First 16 bytes of SHA-256 of bytes 0..127, grouped 8-4-4-4-12.
    EXPECT_EQ(display_key_from_edid(edid), "471FB943-AA23-C511-F6F7-2F8D1652D9C8");
    EXPECT_EQ(numbered_display_key(3), "display-3");
}

TEST(CaptureRules, EdidNamesComeFromTheNameDescriptor) {
    std::vector<std::uint8_t> edid(128, 0);
    const char name[] = "DELL U2720Q\n";
    // The second 18-byte descriptor starts at 72; its byte 3 is the tag and its text starts at
    // byte 5.
    edid[54 + 18 + 3] = 0xFC;
    std::copy(name, name + 12, edid.begin() + 54 + 18 + 5);
    EXPECT_EQ(edid_monitor_name(edid), "DELL U2720Q");
    edid[54 + 18 + 3] = 0xFE; // an unspecified text, not a name
    EXPECT_FALSE(edid_monitor_name(edid));
    EXPECT_FALSE(edid_monitor_name(std::vector<std::uint8_t>(64, 0)));
}

TEST(CaptureRules, ExclusionKeysListEveryInstanceSorted) {
    EXPECT_EQ(exclusion_key({}), "");
    // Sorting is by text, so "org.a:30" comes before "org.a:4".
    EXPECT_EQ(exclusion_key({{"org.b", 7}, {"org.a", 30}, {"org.a", 4}}),
              "org.a:30,org.a:4,org.b:7");
}

TEST(CaptureRules, WindowLabelsJoinApplicationAndTitle) {
    EXPECT_EQ(window_label("Files", "Home"), "Files \u2014 Home");
    EXPECT_EQ(window_label("Files", ""), "Files");
    EXPECT_EQ(window_label("", "Home"), "App \u2014 Home");
}
