// gtest first: Xlib defines macros (None, Bool, Status) that clash with it.
#include <gtest/gtest.h>

#include "native/x11_apps.h"
#include "tests/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

using namespace vantrel::native;
using vantrel::test::eventually;

// The window gets a class hint, a UTF-8 title and this process's pid, so that the title, app and
// own-window reads below have something to find.
TEST(X11Apps, ManagedWindowsTheirTitlesAppsAndFocus) {
    XConnection x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop's X server";
    Display* dpy = x.get();
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 300, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>("vantrel-probe"), const_cast<char*>("VantrelProbe")};
    XSetClassHint(dpy, w, &hint);
    // The title includes non-ASCII letters, so it must be read back byte for byte as UTF-8.
    const char* title = "Probe — ünïcode";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), std::strlen(title));
    // Format 32 properties are passed to Xlib as arrays of long, hence unsigned long rather than
    // pid_t.
    unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(dpy, w);
    // XSync waits until the server has handled the requests, so the map reaches the window manager
    // before polling starts.
    XSync(dpy, False);

    // The window manager lists the window in its own time, hence the polling.
    ASSERT_TRUE(eventually([&] {
        auto list = client_windows(dpy);
        return std::find(list.begin(), list.end(), w) != list.end();
    })) << "the window manager never listed the window";
    EXPECT_EQ(window_title(dpy, w), title);
    EXPECT_TRUE(is_own_window(dpy, w));
    // Both fields of the expected value are the class part of the hint, not the instance name.
    EXPECT_EQ(app_for_window(dpy, w), (AppIdentity{"VantrelProbe", "VantrelProbe"}));
    auto stacked = stacked_client_windows(dpy);
    EXPECT_NE(std::find(stacked.begin(), stacked.end(), w), stacked.end());

    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    // openbox keeps _NET_ACTIVE_WINDOW in step with the focus it gives.
    EXPECT_TRUE(eventually([&] { return active_window(dpy) == w; }))
        << "the window manager never made the window the active one";

    // The id is kept after the window is destroyed, so the reads below go to a window the server
    // no longer has.
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    EXPECT_TRUE(window_title(dpy, w).empty()); // a gone window reads as nothing, no X error
    EXPECT_FALSE(window_pid(dpy, w));
}
