/*
 * Unit tests for the capture records. They cover which source keys count as windows, how native
 * names and sizes are cleaned, the fixed error texts, and a recorder channel's order and its
 * behaviour once the receiver is gone.
 */
#include "libs/capture/records.h"

#include <gtest/gtest.h>

using namespace vantrel::capture;

// Only the exact lowercase prefix followed by an id counts: a different case or the bare word is
// not a window key.
TEST(CaptureRecords, WindowKeysAreRecognisedExactly) {
    struct Case {
        const char* key;
        bool window;
    } cases[] = {{"window:42", true},
                 {"37D8832A-2D66-02CA-B9F7-8F30A301B230", false},
                 {"display-2", false},
                 {"Window:42", false},
                 {"window", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(make_capture_source(c.key, "n", 1, 1, false).is_window, c.window) << c.key;
    }
}

TEST(CaptureRecords, NativeValuesAreCleaned) {
    // A negative width comes back as zero, and an invalid byte in the name is replaced rather than
    // kept.
    auto s = make_capture_source("display-1", "bad \xff name", -5, 1080, true);
    EXPECT_EQ(s.width, 0u);
    EXPECT_EQ(s.height, 1080u);
    EXPECT_EQ(s.name, "bad \xEF\xBF\xBD name");
    EXPECT_TRUE(s.main);
}

TEST(CaptureRecords, ErrorTexts) {
    EXPECT_EQ(CaptureError::permission_denied().text(), "screen recording permission denied");
    EXPECT_EQ(CaptureError::no_display().text(), "no display found");
    EXPECT_EQ(CaptureError::display_not_connected().text(), "that display is not connected");
    EXPECT_EQ(CaptureError::other("no segment for 12 s").text(),
              "capture failed: no segment for 12 s");
}

TEST(CaptureRecords, ChannelDeliversInOrderAndDropsAfterReceiverGoes) {
    auto [tx, rx] = RecorderChannel::make();
    EXPECT_TRUE(tx.send({RecorderMsg::Init{{1, 2}}}));
    EXPECT_TRUE(tx.send({RecorderMsg::Stopped{CaptureError::no_display()}}));
    auto a = rx.recv();
    ASSERT_TRUE(a && std::holds_alternative<RecorderMsg::Init>(a->value));
    auto b = rx.recv();
    ASSERT_TRUE(b && std::holds_alternative<RecorderMsg::Stopped>(b->value));
    // With the queue drained, a timed receive returns empty instead of blocking.
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(1)));
    { auto gone = std::move(rx); }
    // The receiver was destroyed in the block above, so send now reports false instead of queuing.
    EXPECT_FALSE(tx.send({RecorderMsg::Init{{}}}));
}
