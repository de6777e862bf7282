/*
 * Checks the pure tray helpers: accelerator strings become dbusmenu key lists, and tray_pixmap
 * gives a square, alpha-only image that peaks at full opacity while recording and at 115 when
 * idle.
 */
#include "app/shell/tray_sni.h"

#include <gtest/gtest.h>

using namespace vantrel::shell;

TEST(TrayIcon, AcceleratorsBecomeDbusmenuShortcuts) {
    using V = std::vector<std::string>;
    // "CmdOrCtrl" becomes Control rather than Super, and a plain final key passes through as
    // written.
    EXPECT_EQ(shortcut_keys("CmdOrCtrl+Shift+H"), (V{"Control", "Shift", "H"}));
    EXPECT_EQ(shortcut_keys("CmdOrCtrl+Alt+Shift+H"), (V{"Control", "Alt", "Shift", "H"}));
    EXPECT_EQ(shortcut_keys("Super+Option+KeyK"), (V{"Super", "Alt", "K"}));
    EXPECT_EQ(shortcut_keys("shift+super+KeyH"), (V{"Shift", "Super", "H"}));
    EXPECT_EQ(shortcut_keys("control+alt+Digit5"), (V{"Control", "Alt", "5"}));
    EXPECT_EQ(shortcut_keys("shift+F12"), (V{"Shift", "F12"}));
    EXPECT_EQ(shortcut_keys(""), V{});
}

TEST(TrayIcon, RecordingImageIsOpaqueAndIdleImageFaint) {
    for (bool recording : {true, false}) {
        auto px = tray_pixmap(recording);
        ASSERT_EQ(px.size(), std::size_t(kTrayIconSize * kTrayIconSize * 4));
        int max_alpha = 0;
        std::size_t drawn = 0;
        // Each pixel is four bytes with alpha first, so px[i] is its alpha and the other three
        // bytes must stay zero.
        for (std::size_t i = 0; i < px.size(); i += 4) {
            max_alpha = std::max<int>(max_alpha, px[i]);
            drawn += px[i] > 0;
            EXPECT_EQ(px[i + 1] | px[i + 2] | px[i + 3], 0) << "black glyph";
        }
        EXPECT_EQ(max_alpha, recording ? 255 : 115);
        EXPECT_GT(drawn, 400u);
        EXPECT_EQ(px[0], 0) << "transparent corner";
    }
}
