// The grabber against real windows of the private desktop.

#include "capture_test_util.h"

#include "native/capture_grab.h"
#include "native/display_keys.h"
#include "native/x11_apps.h"
#include "tests/support/wait.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace vantrel::test;
using vantrel::native::FrameGrabber;

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameFree> picture(int width, int height) {
    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) {
        return nullptr;
    }
    return f;
}

int luma(const AVFrame* f, int x, int y) {
    return f->data[0][static_cast<std::ptrdiff_t>(y) * f->linesize[0] + x];
}

} // namespace

// A window may shrink by up to 2 pixels and still be recorded: the grab must go on
// showing its current pixels, with the lost edge black, not stop at the last frame.
TEST(FrameGrabber, WindowShrunkWithinTheToleranceIsStillGrabbed) {
    TestWindow win(
        {"--class", "VantrelGrab", "--geometry", "402x302+40+40", "--color", "ffffff", "--still"});
    ASSERT_NE(win.id(), 0u);
    vantrel::native::XConnection conn;
    ASSERT_TRUE(conn.ok());
    vantrel::native::QuietXErrors quiet(conn.get());
    auto grabber = FrameGrabber::for_window(conn.get(), win.id(), 402, 302);
    ASSERT_TRUE(grabber) << grabber.error();
    auto frame = picture(402, 302);
    ASSERT_TRUE(frame);

    ASSERT_TRUE((*grabber)->grab());
    ASSERT_TRUE((*grabber)->convert(frame.get()));
    EXPECT_GT(luma(frame.get(), 401, 301), 200); // white up to the corner

    // The window manager resizes the window and the window paints itself when
    // it gets to it: the grab is looked at until it shows the new size.
    for (const char* size : {"400 300", "401 302"}) {
        run("xdotool windowsize " + std::to_string(win.id()) + " " + size);
        bool grabbed = false;
        EXPECT_TRUE(eventually([&] {
            XSync(conn.get(), False);
            grabbed = (*grabber)->grab() && (*grabber)->convert(frame.get());
            return grabbed && luma(frame.get(), 200, 150) > 200 &&
                   luma(frame.get(), 399, 299) > 200 &&
                   luma(frame.get(), 401, 150) < 40; // beyond the window: black
        })) << size
            << (grabbed ? "" : ": no grab");
    }
}

// The server refuses to read a window that is partly outside the screen; the grab
// must still give all of it, with the visible part in the window's colour.
TEST(FrameGrabber, WindowPartlyOutsideTheScreenIsGrabbed) {
    TestWindow win(
        {"--class", "VantrelGrab", "--geometry", "640x360+40+40", "--color", "ffffff", "--still"});
    ASSERT_NE(win.id(), 0u);
    run("xdotool windowmove " + std::to_string(win.id()) + " 1720 200");
    vantrel::native::XConnection conn;
    ASSERT_TRUE(conn.ok());
    vantrel::native::QuietXErrors quiet(conn.get());
    const int screen_width = DisplayWidth(conn.get(), DefaultScreen(conn.get()));
    int x = 0;
    ASSERT_TRUE(eventually([&] {
        Window child = None;
        int y = 0;
        XTranslateCoordinates(conn.get(), win.id(), DefaultRootWindow(conn.get()), 0, 0, &x, &y,
                              &child);
        return x + 640 > screen_width;
    })) << "the window stays at x "
        << x;
    ASSERT_LT(x, screen_width - 100);

    auto grabber = FrameGrabber::for_window(conn.get(), win.id(), 640, 360);
    ASSERT_TRUE(grabber) << grabber.error();
    EXPECT_EQ((*grabber)->width(), 640);
    EXPECT_EQ((*grabber)->height(), 360);
    auto frame = picture(640, 360);
    ASSERT_TRUE(frame);
    ASSERT_TRUE((*grabber)->grab());
    ASSERT_TRUE((*grabber)->convert(frame.get()));
    EXPECT_GT(luma(frame.get(), 50, 180), 200);
    EXPECT_GT(luma(frame.get(), 100, 350), 200);

    // Moving it further out and back keeps it grabbed.
    // The part that comes back on the screen is painted when the window gets
    // to it: the grab is looked at until it shows it.
    for (int to : {1800, 1600}) {
        run("xdotool windowmove " + std::to_string(win.id()) + " " + std::to_string(to) + " 200");
        bool grabbed = false;
        EXPECT_TRUE(eventually([&] {
            XSync(conn.get(), False);
            grabbed = (*grabber)->grab() && (*grabber)->convert(frame.get());
            return grabbed && luma(frame.get(), 50, 180) > 200;
        })) << to
            << (grabbed ? "" : ": no grab");
    }
}
