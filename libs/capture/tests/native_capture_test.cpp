/*
 * Tests the C-style callbacks that turn native capture events into recorder messages, and the
 * small wrappers around the native layer. Each callback test builds a capture context around a
 * channel's sending end, fires callbacks, then reads the messages back in send order through
 * next(). The expectations pin down odd input: negative, non-finite or overflowing times become
 * zero, unknown stop codes become a generic error carrying the text, invalid UTF-8 gets the
 * replacement character, negative sizes become zero, and strings with a NUL byte are refused
 * before reaching native code.
 */
#include "libs/capture/native.h"
#include "libs/capture/native_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantrel::capture;

namespace {

// Returns the next message, failing the test without aborting it when none arrives within a
// second; the Init fallback keeps later asserts from reading an empty optional.
RecorderMsg next(RecorderReceiver& rx) {
    auto m = rx.recv_for(std::chrono::seconds(1));
    EXPECT_TRUE(m.has_value());
    return m ? std::move(*m) : RecorderMsg{RecorderMsg::Init{}};
}

} // namespace

TEST(NativeCaptureCallbacks, SegmentsBecomeRecorderMessagesWithSaneTimes) {
    auto [tx, rx] = RecorderChannel::make();
    auto ctx = make_capture_context(tx);
    const std::uint8_t bytes[] = {1, 2, 3};
    // With the flag set the bytes arrive as an Init message; both times are given as zero here.
    callbacks::on_segment(ctx.get(), true, bytes, 3, 0, 0);
    // 2.0 and 1234.5 are expected back as a 2 s duration and a 1 234 500 ms start, so times cross
    // the callback as seconds in doubles.
    callbacks::on_segment(ctx.get(), false, bytes, 2, 2.0, 1234.5);
    // Each value is passed as both duration and start and must come out as zero; 1e300 s is far
    // beyond what nanoseconds can hold.
    const double odd[] = {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e300};
    for (double v : odd) {
        callbacks::on_segment(ctx.get(), false, bytes, 1, v, v);
    }

    auto init = next(rx);
    ASSERT_TRUE(std::holds_alternative<RecorderMsg::Init>(init.value));
    EXPECT_EQ(std::get<RecorderMsg::Init>(init.value).data, (Bytes{1, 2, 3}));
    auto seg = next(rx);
    ASSERT_TRUE(std::holds_alternative<RecorderMsg::Segment>(seg.value));
    auto& s = std::get<RecorderMsg::Segment>(seg.value);
    EXPECT_EQ(s.data, (Bytes{1, 2}));
    EXPECT_EQ(s.duration, std::chrono::seconds(2));
    EXPECT_EQ(s.start, std::chrono::milliseconds(1234500));
    // Messages keep send order, so these four segments follow the first two.
    for (double v : odd) {
        auto m = next(rx);
        auto& z = std::get<RecorderMsg::Segment>(m.value);
        EXPECT_EQ(z.duration, Nanos{0}) << v;
        EXPECT_EQ(z.start, Nanos{0}) << v;
    }
}

TEST(NativeCaptureCallbacks, StopCodesMapToCaptureErrors) {
    auto [tx, rx] = RecorderChannel::make();
    auto ctx = make_capture_context(tx);
    // Codes 1, 2 and 6 map to specific errors; 3 and 7 both fall through to a generic error with
    // the given text.
    const std::pair<int, CaptureError> cases[] = {
        {1, CaptureError::no_display()},
        {2, CaptureError::permission_denied()},
        {6, CaptureError::display_not_connected()},
        {3, CaptureError::other("the window was resized")},
        {7, CaptureError::other("the window was resized")},
    };
    for (auto& [code, want] : cases) {
        callbacks::on_stopped(ctx.get(), code, "the window was resized");
        auto m = next(rx);
        ASSERT_TRUE(std::holds_alternative<RecorderMsg::Stopped>(m.value));
        EXPECT_EQ(std::get<RecorderMsg::Stopped>(m.value).error, want) << code;
    }
    callbacks::on_stopped(ctx.get(), 3, "bad \xff byte");
    auto m = next(rx);
    // The lone 0xFF byte is not valid UTF-8 and must come back as the three-byte replacement
    // character.
    EXPECT_EQ(std::get<RecorderMsg::Stopped>(m.value).error.message, "bad \xEF\xBF\xBD byte");
}

TEST(NativeCaptureCallbacks, SourceReportsAreKeptLatestFirst) {
    auto [tx, rx] = RecorderChannel::make();
    auto ctx = make_capture_context(tx);
    // No source has been reported yet, so the context holds none.
    EXPECT_FALSE(context_source(*ctx));
    callbacks::on_source(ctx.get(), "display-1", "Display 1", 1920, 1080, true);
    callbacks::on_source(ctx.get(), "window:42", "Files \xe2\x80\x94 Home", -5, 300, false);
    // The later report replaces the earlier one; its negative width becomes 0 while the height is
    // kept.
    auto s = context_source(*ctx);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->key, "window:42");
    EXPECT_EQ(s->width, 0u);
    EXPECT_EQ(s->height, 300u);
    EXPECT_TRUE(s->is_window);
}

TEST(NativeCapture, TargetWithANulByteIsRefusedWithoutStarting) {
    auto [tx, rx] = RecorderChannel::make();
    NativeCapture backend;
    EXPECT_FALSE(backend.permission_missing());
    // The explicit length keeps the embedded NUL in the 11-byte string, so start must refuse it
    // rather than pass on a shortened id.
    auto r = backend.start(tx, std::string("display-1\0x", 11));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CaptureError::other("display id contains a NUL byte"));
}

TEST(NativeWrappers, WindowsSortByLowerCasedAppThenTitle) {
    std::vector<CapturableWindow> w = {
        {"window:1", "Beta", "b", 1, 1},    {"window:2", "alpha", "Zed", 1, 1},
        {"window:3", "alpha", "abc", 1, 1}, {"window:4", "Alpha", "abc", 1, 1},
        {"window:5", "BETA", "A", 1, 1},
    };
    sort_windows(w);
    std::vector<std::string> ids;
    for (auto& x : w) {
        ids.push_back(x.id);
    }
    // The lower-cased app decides first and titles are compared without case ("abc" before "Zed");
    // window:3 precedes window:4 although both lower-case to the same keys.
    EXPECT_EQ(ids, (std::vector<std::string>{"window:3", "window:4", "window:2", "window:5",
                                             "window:1"}));
}

TEST(NativeWrappers, IdListsJoinWithLineFeedsAndRefuseNulBytes) {
    // Ids are joined by single line feeds with none trailing; an id holding a NUL gives a false
    // result instead.
    EXPECT_EQ(join_id_list({}), "");
    EXPECT_EQ(join_id_list({"org.a", "org.b"}), "org.a\norg.b");
    EXPECT_FALSE(join_id_list({std::string("a\0b", 3)}));

    // A text with a NUL byte never reaches the notifier.
    EXPECT_EQ(notify(std::string("Clip\0saved", 10), "body"), 3);
    // 3 is the result notify is expected to give when either text holds a NUL.
    EXPECT_EQ(notify("Clip saved", std::string("a\0b", 3)), 3);

    RunningApps apps;
    // Pairs are appended in call order, and invalid UTF-8 in the id is replaced as in the stop
    // callback.
    on_running_app(&apps, "org.gnome.Nautilus", "Files");
    on_running_app(&apps, "x\xff", "y");
    EXPECT_EQ(apps, (RunningApps{{"org.gnome.Nautilus", "Files"}, {"x\xEF\xBF\xBD", "y"}}));
}
