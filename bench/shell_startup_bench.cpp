// Start-up and idle cost of the whole program in a private desktop, against a
// reference measured in the same run: a bare GTK window with one WebKit view
// showing a page of the same background colour (what any WebKitGTK program
// pays). Figures: start of the process to the main page painted with its own
// content (median of 5), and CPU use of the whole process tree while idle with
// the window open.
//
// Without a display the benchmark runs itself inside scripts/desktop-session.

#include "tests/support/child.h"
#include "tests/support/desktop_session.h"
#include "tests/support/paths.h"
#include "tests/support/private_bus.h"
#include "tests/support/process_cpu.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

constexpr unsigned long kBackground = 0xf3f4f7; // the pages' light --bg
std::string g_self;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The reference program: one window, one web view, one page.
int reference_main() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Vantrel");
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 460, 740);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body style='background:#f3f4f7'></body>", nullptr);
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}

long pid_of(Display* dpy, Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &n, &after, &data) == Success &&
        data && n == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

Window find_window(Display* dpy, Window w, pid_t pid, int depth = 0) {
    if (depth > 3) {
        return 0;
    }
    if (depth > 0 && pid_of(dpy, w) == pid) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable && a.width >= 400) {
            return w;
        }
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        found = find_window(dpy, kids[i], pid, depth + 1);
    }
    if (kids) {
        XFree(kids);
    }
    return found;
}

// The bare reference page is only its background: painted once the centre
// of the window has the page's colour.
bool background_painted(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) {
        return false;
    }
    XImage* img = XGetImage(dpy, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!img) {
        return false;
    }
    unsigned long px = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return px == kBackground;
}

// The program's index page shows the same background before the main page
// mounts, so that alone says nothing. The main page draws its status line
// ("Paused", "Recording — …", "Starting…") in dark text at the top left:
// painted once that band is mostly page background with dark text in it.
bool main_page_painted(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) {
        return false;
    }
    const int width = std::min(a.width, 240), height = std::min(a.height, 80);
    XImage* img = XGetImage(dpy, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) {
        return false;
    }
    long background = 0, dark = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long px = XGetPixel(img, x, y) & 0xffffff;
            if (px == kBackground) {
                ++background;
            } else if (((px >> 16) & 0xff) < 0x60 && ((px >> 8) & 0xff) < 0x60 &&
                       (px & 0xff) < 0x60) {
                ++dark;
            }
        }
    }
    XDestroyImage(img);
    return background * 10 >= long(width) * height * 6 && dark >= 40;
}

// Seconds from the start of the process until its page is painted.
std::optional<double> start_to_paint(Display* dpy, pid_t pid, double started, bool reference) {
    double deadline = started + 30;
    while (now_seconds() < deadline) {
        Window w = find_window(dpy, DefaultRootWindow(dpy), pid);
        if (w && (reference ? background_painted(dpy, w) : main_page_painted(dpy, w))) {
            return now_seconds() - started;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

std::vector<std::string> command(bool reference) {
    if (reference) {
        return {g_self, "--reference-window"};
    }
    return {vantrel::test::program_path().string()};
}

std::map<std::string, std::vector<double>> g_paint;
std::map<std::string, double> g_idle;

void BM_StartToPaint(benchmark::State& state, bool reference) {
    Display* dpy = XOpenDisplay(nullptr);
    for (auto _ : state) {
        vantrel::test::PrivateBus bus;
        double started = now_seconds();
        vantrel::test::Child program(
            command(reference),
            vantrel::test::ChildOptions().with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        auto took = start_to_paint(dpy, program.pid(), started, reference);
        program.stop();
        if (!took) {
            state.SkipWithError("the page was never painted");
            break;
        }
        state.SetIterationTime(*took);
        g_paint[reference ? "reference" : "vantrel"].push_back(*took);
    }
    XCloseDisplay(dpy);
}

void BM_IdleCpu(benchmark::State& state, bool reference) {
    Display* dpy = XOpenDisplay(nullptr);
    for (auto _ : state) {
        vantrel::test::PrivateBus bus;
        double started = now_seconds();
        vantrel::test::Child program(
            command(reference),
            vantrel::test::ChildOptions().with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
        const pid_t pid = program.pid();
        if (!start_to_paint(dpy, pid, started, reference)) {
            state.SkipWithError("the page was never painted");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        long long before = vantrel::test::tree_cpu_ticks(pid);
        double t0 = now_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        long long after = vantrel::test::tree_cpu_ticks(pid);
        double percent =
            100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / (now_seconds() - t0);
        program.stop();
        state.SetIterationTime(now_seconds() - t0);
        state.counters["cpu_percent"] = percent;
        g_idle[reference ? "reference" : "vantrel"] = percent;
    }
    XCloseDisplay(dpy);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

BENCHMARK_CAPTURE(BM_StartToPaint, reference, true)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToPaint, vantrel, false)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IdleCpu, reference, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_IdleCpu, vantrel, false)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    g_self = vantrel::test::own_path();
    if (argc > 1 && std::string(argv[1]) == "--reference-window") {
        return reference_main();
    }
    if (!vantrel::test::ensure_desktop_session(argc, argv)) {
        return 127;
    }
    // Windows come and go while the tree is searched: ignore their errors.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double ref = median(g_paint["reference"]), app = median(g_paint["vantrel"]);
    if (ref > 0 && app > 0) {
        std::printf("start to painted page, median of %zu: vantrel %.3f s, reference %.3f s, "
                    "ratio %.2f\n",
                    g_paint["vantrel"].size(), app, ref, app / ref);
    }
    if (g_idle.count("vantrel") && g_idle.count("reference")) {
        std::printf("idle CPU, whole process tree: vantrel %.2f%% of one core, reference %.2f%%\n",
                    g_idle["vantrel"], g_idle["reference"]);
    }
    return 0;
}
