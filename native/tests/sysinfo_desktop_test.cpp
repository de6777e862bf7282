// The system report on a real X server: RandR monitors with and without EDID,
// and the focused application.

// GoogleTest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "native/sysinfo.h"
#include "native/x11_apps.h"
#include "native/zn.h"
#include "tests/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace vantrel::native {
namespace {
using nlohmann::json;

// Deletes the property only if the output lists it, so a test can start from an output without
// EDID whatever an earlier run left behind. XSync makes the deletion reach the server before the
// next report reads the output.
void drop_property(Display* dpy, RROutput out, Atom atom) {
    int n = 0;
    Atom* props = XRRListOutputProperties(dpy, out, &n);
    for (int i = 0; i < n; ++i) {
        if (props[i] == atom) {
            XRRDeleteOutputProperty(dpy, out, atom);
        }
    }
    XFree(props);
    XSync(dpy, False);
}

// Goes through the C entry point rather than system_report, so the string it returns is released
// with zn_free_string. A null result is flagged, then parsed as an empty object so the test can go
// on.
json report() {
    char* text = zn_system_info_json();
    EXPECT_NE(text, nullptr);
    std::string s = text ? text : "{}";
    zn_free_string(text);
    return json::parse(s);
}

TEST(SystemReportDesktop, MonitorsAreKeyedByTheirEdid) {
    XConnection x;
    ASSERT_TRUE(x.ok());
    Window root = DefaultRootWindow(x.get());
    XRRScreenResources* res = XRRGetScreenResources(x, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->noutput, 0);
    RROutput out = res->outputs[0];
    XRRFreeScreenResources(res);

    Atom edid_atom = XInternAtom(x, "EDID", False);
    // With no EDID the first monitor has nothing to hash, so the report is expected to fall back
    // to the positional id "display-1" and the name "Display 1".
    drop_property(x, out, edid_atom);
    json r = report();
    ASSERT_GE(r["displays"].size(), 1u) << r.dump();
    const json& d = r["displays"][0];
    EXPECT_EQ(d["id"], "display-1");
    EXPECT_EQ(d["main"], true);
    EXPECT_EQ(d["points"], std::to_string(DisplayWidth(x.get(), DefaultScreen(x.get()))) + "x" +
                               std::to_string(DisplayHeight(x.get(), DefaultScreen(x.get()))));
    EXPECT_EQ(d["scale"], 1);
    EXPECT_EQ(d["name"], "Display 1");

    // An arbitrary 128-byte pattern, the size of a base EDID block. The report must key the
    // monitor by edid_display_id of exactly these bytes.
    std::vector<unsigned char> edid(128);
    for (std::size_t i = 0; i < edid.size(); ++i) {
        edid[i] = static_cast<unsigned char>(i ^ 0x5a);
    }
    XRRChangeOutputProperty(x, out, edid_atom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                            int(edid.size()));
    XSync(x, False);
    r = report();
    EXPECT_EQ(r["displays"][0]["id"], edid_display_id(edid));
    // Removed again so later tests and runs see the output as it was.
    drop_property(x, out, edid_atom);
}

TEST(SystemReportDesktop, FocusedApplicationIsTheActiveWindow) {
    XConnection x;
    ASSERT_TRUE(x.ok());
    Window w = XCreateSimpleWindow(x, DefaultRootWindow(x.get()), 10, 10, 200, 100, 0, 0, 0);
    XClassHint hint;
    // Instance and class differ, and the title carries a byte that is not valid UTF-8, so the
    // expected focusedApp shows that both bundleId and name come from the class.
    std::string instance = "vantrelprobe", cls = "VantrelProbe";
    hint.res_name = instance.data();
    hint.res_class = cls.data();
    XSetClassHint(x, w, &hint);
    XStoreName(x, w, "probe \xff title");
    XSelectInput(x, w, StructureNotifyMask);
    XMapRaised(x, w);
    XEvent ev;
    // StructureNotifyMask was selected above, so MapNotify arrives once the window is mapped. Only
    // then can the window manager focus it.
    do {
        XNextEvent(x, &ev);
    } while (ev.type != MapNotify);
    ASSERT_TRUE(vantrel::test::eventually([&] { return active_window(x) == w; }))
        << "the window manager never focused the probe window";
    json r = report();
    EXPECT_EQ(r["focusedApp"], (json{{"bundleId", "VantrelProbe"}, {"name", "VantrelProbe"}}));
    XDestroyWindow(x, w);
    XSync(x, False);
}

} // namespace
} // namespace vantrel::native
