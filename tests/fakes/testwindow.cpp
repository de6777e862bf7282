// Test helper for the capture tests.
//
//   vantrel-testwindow window [--class NAME] [--title TEXT] [--geometry WxH+X+Y]
//                             [--color RRGGBB] [--still] [--fps N] [--fullscreen]
//     Opens a window of that WM_CLASS and fills it with the colour; unless --still,
//     scrolling stripes and a noise patch change it every frame. Prints
//     "window <id>" once the window is mapped, then runs until killed. With
//     --fullscreen it asks the window manager for the whole screen, without
//     decorations, so that all of it is on the screen.
//   vantrel-testwindow monitor NAME WxH+X+Y [--edid-name TEXT]
//     Adds (or replaces) a RandR monitor; with --edid-name it takes the screen's
//     output and gets a 128-byte EDID naming it TEXT.
//   vantrel-testwindow clear-monitors
//     Removes every monitor added by the helper and the output's EDID.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set only from the signal handler and polled once per frame by the drawing loop in run_window,
// which then leaves the loop and frees its X resources before exiting.
volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
    stop_requested = 1;
}

// Succeeds only when all four numbers are present, as in "400x300+50+50"; for "400x300" sscanf
// returns 2, so the call fails, though w and h may already have been overwritten.
bool parse_geometry(const char* text, int& w, int& h, int& x, int& y) {
    return std::sscanf(text, "%dx%d+%d+%d", &w, &h, &x, &y) == 4;
}

// Uses the monotonic clock so frame pacing is not thrown off when the wall clock is changed.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// argv[1] is the mode word, so options are read from index 2 on.
int run_window(int argc, char** argv) {
    std::string cls = "VantrelTest";
    std::string title = "Vantrel test window";
    int w = 400;
    int h = 300;
    int x = 50;
    int y = 50;
    unsigned long color = 0x3366cc;
    bool still = false;
    bool fullscreen = false;
    int fps = 60;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but is last on the line has no next, so it falls through to
        // the unknown-argument error.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--class" && next) {
            cls = argv[++i];
        } else if (a == "--title" && next) {
            title = argv[++i];
        } else if (a == "--geometry" && next) {
            if (!parse_geometry(argv[++i], w, h, x, y)) {
                std::fprintf(stderr, "bad geometry\n");
                return 2;
            }
        } else if (a == "--color" && next) {
            // Parsed as hex without a prefix, so "ff0000" gives 0xff0000; text that is not hex
            // gives 0.
            color = std::strtoul(argv[++i], nullptr, 16);
        } else if (a == "--still") {
            still = true;
        } else if (a == "--fullscreen") {
            fullscreen = true;
        } else if (a == "--fps" && next) {
            fps = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    int screen = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 0, 0, color);
    XClassHint hint;
    // A separate copy gives res_name its own writable buffer with the same text as res_class.
    std::string instance = cls;
    hint.res_name = instance.data();
    hint.res_class = cls.data();
    XSetClassHint(dpy, win, &hint);
    XStoreName(dpy, win, title.c_str());
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    // Sets the UTF-8 title as well as the WM_NAME set just above, so readers of either property
    // see the same text.
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // Held in a long because Xlib passes format-32 property data as longs; the test-side search
    // matches windows on this pid together with the title.
    long pid = getpid();
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints size{};
    // The user-specified flags ask the window manager to keep the requested position and size
    // instead of placing the window itself.
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = x;
    size.y = y;
    size.width = w;
    size.height = h;
    XSetWMNormalHints(dpy, win, &size);
    if (fullscreen) {
        // Set before mapping, so the window manager sees the fullscreen request when it first
        // manages the window.
        Atom state = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_STATE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
    }
    XSelectInput(dpy, win, StructureNotifyMask | ExposureMask);
    XMapWindow(dpy, win);
    // Blocks until the window is mapped, so the "window <id>" line is printed only once it can be
    // found and captured.
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) {
            break;
        }
    }
    GC gc = XCreateGC(dpy, win, 0, nullptr);
    std::printf("window %lu\n", win);
    std::fflush(stdout);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

    // A noise patch, so that every frame carries real encoding work.
    int nw = std::min(w, 320);
    int nh = std::min(h, 240);
    Visual* visual = DefaultVisual(dpy, screen);
    // The image borrows this vector's memory for its pixels; it is detached again before the image
    // is destroyed.
    std::vector<std::uint32_t> noise(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh));
    XImage* img = XCreateImage(dpy, visual, static_cast<unsigned>(DefaultDepth(dpy, screen)),
                               ZPixmap, 0, reinterpret_cast<char*>(noise.data()),
                               static_cast<unsigned>(nw), static_cast<unsigned>(nh), 32, 0);
    std::uint32_t seed = 12345;
    long frame = 0;
    double next = now_seconds();
    int cur_w = w;
    int cur_h = h;
    while (!stop_requested) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // Tracks resizes, including a fullscreen change, so later frames fill the window's
            // current size.
            if (ev.type == ConfigureNotify) {
                cur_w = ev.xconfigure.width;
                cur_h = ev.xconfigure.height;
            } else if (ev.type == Expose && still) {
                XSetForeground(dpy, gc, color);
                XFillRectangle(dpy, win, gc, 0, 0, static_cast<unsigned>(cur_w),
                               static_cast<unsigned>(cur_h));
            }
        }
        if (!still) {
            const int stripes = 16;
            // With a 400-pixel width each stripe is 25 wide; the shift (frame*7)%25 moves them
            // left, and the seventeenth stripe fills the gap left at the right edge.
            int sw = std::max(1, cur_w / stripes);
            for (int s = 0; s < stripes + 1; ++s) {
                int sx = s * sw - static_cast<int>((frame * 7) % sw);
                // Neighbouring stripes alternate between the colour and its inverse, and the
                // pattern swaps every 30 frames.
                unsigned long c = (s + frame / 30) % 2 == 0 ? color : (color ^ 0xffffff);
                XSetForeground(dpy, gc, c);
                XFillRectangle(dpy, win, gc, sx, 0, static_cast<unsigned>(sw),
                               static_cast<unsigned>(cur_h));
            }
            XSetForeground(dpy, gc, 0xffffff);
            XFillRectangle(dpy, win, gc, static_cast<int>((frame * 5) % std::max(1, cur_w)),
                           cur_h / 3, 40, static_cast<unsigned>(cur_h / 3));
            for (auto& px : noise) {
                // A fixed seed makes every run draw the same noise sequence; shifting right by 8
                // keeps the upper 24 bits.
                seed = seed * 1664525u + 1013904223u;
                px = seed >> 8;
            }
            // Centres the patch; a window smaller than 320x240 gets a patch of its own size.
            XPutImage(dpy, win, gc, img, 0, 0, (cur_w - nw) / 2, (cur_h - nh) / 2,
                      static_cast<unsigned>(nw), static_cast<unsigned>(nh));
            XFlush(dpy);
            ++frame;
        }
        // Moves the deadline on by one frame, or by 0.1 s when still; when the loop is already
        // late, the deadline resets to now instead of drawing a burst of frames to catch up.
        next += still ? 0.1 : 1.0 / fps;
        double wait = next - now_seconds();
        if (wait > 0) {
            usleep(static_cast<useconds_t>(wait * 1e6));
        } else {
            next = now_seconds();
        }
    }
    // Clears the borrowed pointer so XDestroyImage does not free the vector's memory.
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(dpy, gc);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}

std::vector<unsigned char> make_edid(const std::string& name) {
    std::vector<unsigned char> e(128, 0);
    // The first eight bytes are a fixed header copied as given; the bytes set after it, including
    // the name length at index 10, are written as constants and not derived from anything else
    // here.
    const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::memcpy(e.data(), header, 8);
    e[8] = 0x59; // manufacturer "VNT"-ish
    e[9] = 0xd4;
    e[10] = static_cast<unsigned char>(name.size());
    e[18] = 1;
    e[19] = 4;
    // Display-name descriptor in the first descriptor slot.
    unsigned char* d = e.data() + 54;
    d[3] = 0xfc;
    // The name field holds 13 bytes; a longer name is cut off, and a shorter one ends in a newline
    // padded with spaces, so "Left" gives '\n' at d[9] and spaces from d[10] to d[17].
    std::size_t n = std::min<std::size_t>(name.size(), 13);
    std::memcpy(d + 5, name.data(), n);
    if (n < 13) {
        d[5 + n] = '\n';
        for (std::size_t i = 6 + n; i < 18; ++i) {
            d[i] = ' ';
        }
    }
    for (int slot = 1; slot < 4; ++slot) {
        // Marks the other three 18-byte descriptor slots with a fixed type byte.
        e[54 + slot * 18 + 3] = 0x10; // dummy descriptors
    }
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) {
        sum += e[static_cast<std::size_t>(i)];
    }
    // Makes all 128 bytes add up to a multiple of 256: a sum of 300 gives 300%256 = 44, so the
    // byte is 212 and the total becomes 512.
    e[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    return e;
}

int run_monitor(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "monitor NAME WxH+X+Y [--edid-name TEXT]\n");
        return 2;
    }
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
    if (!parse_geometry(argv[3], w, h, x, y)) {
        std::fprintf(stderr, "bad geometry\n");
        return 2;
    }
    std::string edid_name;
    // --edid-name is recognised only directly after the geometry.
    if (argc >= 6 && std::string(argv[4]) == "--edid-name") {
        edid_name = argv[5];
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    // Allocates room for one output only when an EDID is requested, because only then is an output
    // attached to the monitor.
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, edid_name.empty() ? 0 : 1);
    m->name = XInternAtom(dpy, argv[2], False);
    m->primary = False;
    m->automatic = False;
    m->x = x;
    m->y = y;
    m->width = w;
    m->height = h;
    // Physical size is a quarter of the pixel size, so 800x600 becomes 200x150.
    m->mwidth = w / 4;
    m->mheight = h / 4;
    if (!edid_name.empty()) {
        if (res == nullptr || res->noutput < 1) {
            std::fprintf(stderr, "no output for an EDID\n");
            return 1;
        }
        // Takes the screen's first output for the monitor and writes the EDID on that same output.
        m->outputs[0] = res->outputs[0];
        auto edid = make_edid(edid_name);
        XRRChangeOutputProperty(dpy, res->outputs[0], XInternAtom(dpy, "EDID", False), XA_INTEGER,
                                8, PropModeReplace, edid.data(), static_cast<int>(edid.size()));
    }
    // Adds the monitor, replacing any existing one with the same name, and XSync makes sure the
    // server has handled it before the display is closed.
    XRRSetMonitor(dpy, root, m);
    XSync(dpy, False);
    XFree(m);
    if (res != nullptr) {
        XRRFreeScreenResources(res);
    }
    XCloseDisplay(dpy);
    return 0;
}

int run_clear() {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return 1;
    }
    Window root = DefaultRootWindow(dpy);
    int n = 0;
    XRRMonitorInfo* ms = XRRGetMonitors(dpy, root, False, &n);
    for (int i = 0; i < n; ++i) {
        // Only monitors that are not automatic are removed, such as those run_monitor adds with
        // automatic set to False.
        if (!ms[i].automatic) {
            XRRDeleteMonitor(dpy, root, ms[i].name);
        }
    }
    XRRFreeMonitors(ms);
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    // Outputs that never got an EDID refuse its removal; that is fine here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (res != nullptr) {
        for (int i = 0; i < res->noutput; ++i) {
            XRRDeleteOutputProperty(dpy, res->outputs[i], XInternAtom(dpy, "EDID", False));
        }
        XRRFreeScreenResources(res);
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}

} // namespace

// Picks the mode from the first argument; an unknown or missing mode prints the usage and returns
// 2, the same code used for bad options.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window") {
        return run_window(argc, argv);
    }
    if (mode == "monitor") {
        return run_monitor(argc, argv);
    }
    if (mode == "clear-monitors") {
        return run_clear();
    }
    std::fprintf(stderr, "usage: vantrel-testwindow window|monitor|clear-monitors ...\n");
    return 2;
}
