// gtest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gtest/gtest.h>

#include "native/x11_apps.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace vantrel::native;

namespace {

bool wait_until(const std::function<bool()>& ok) {
    for (int i = 0; i < 200; ++i) {
        if (ok()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST(X11Apps, ManagedWindowsTheirTitlesAppsAndFocus) {
    XConnection x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop's X server";
    Display* dpy = x.get();
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>("vantrel-probe"), const_cast<char*>("VantrelProbe")};
    XSetClassHint(dpy, w, &hint);
    const char* title = "Probe — ünïcode";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), std::strlen(title));
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, w);
    XSync(dpy, False);

    ASSERT_TRUE(wait_until([&] {
        auto list = client_windows(dpy);
        return std::find(list.begin(), list.end(), w) != list.end();
    })) << "the window manager never listed the window";
    EXPECT_EQ(window_title(dpy, w), title);
    EXPECT_TRUE(is_own_window(dpy, w));
    EXPECT_EQ(app_for_window(dpy, w), (AppIdentity{"VantrelProbe", "VantrelProbe"}));
    auto stacked = stacked_client_windows(dpy);
    EXPECT_NE(std::find(stacked.begin(), stacked.end(), w), stacked.end());

    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    // openbox keeps _NET_ACTIVE_WINDOW in step with the focus it gives.
    EXPECT_TRUE(wait_until([&] { return active_window(dpy) == w; }));

    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_TRUE(window_title(dpy, w).empty()); // a gone window reads as nothing, no X error
    EXPECT_FALSE(window_pid(dpy, w));
}
