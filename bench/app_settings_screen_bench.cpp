// CPU use of the whole program tree, paused with its main window open, while
// the settings screen is shown (it reads the capture sources and the overview
// every 2 s on top of the main page's poll every second), against the same
// program showing its home view, measured in the same run. Each figure comes
// from its own run of the program, the two alternated twice, so a change of
// load on the machine meets both alike. The settings screen is opened from
// the tray's Settings item, as a tester does.
//
// Without a display the benchmark runs itself inside scripts/desktop-session.
// VANTREL_BENCH_SECONDS sets the measured span of each run (default 20).

#include "tests/e2e/x_windows.h"
#include "tests/support/desktop_session.h"
#include "tests/support/private_bus.h"
#include "tests/support/process_cpu.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tray_host.h"
#include "tests/support/wait.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
namespace test = vantrel::test;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The window's pixels, to tell one view from another.
std::vector<unsigned long> pixels(Display* dpy, Window w) {
    std::vector<unsigned long> out;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) {
        return out;
    }
    XImage* img =
        XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) {
        return out;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            out.push_back(XGetPixel(img, x, y) & 0xffffff);
        }
    }
    XDestroyImage(img);
    return out;
}

long changed(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b) {
    if (a.size() != b.size()) {
        return -1;
    }
    long n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        n += a[i] != b[i];
    }
    return n;
}

int measured_seconds() {
    if (std::getenv("VANTREL_BENCH_SMOKE")) {
        return 3;
    }
    const char* s = std::getenv("VANTREL_BENCH_SECONDS");
    return s ? std::max(1, std::atoi(s)) : 20;
}

std::map<std::string, std::vector<double>> g_percent;

// One run of the program, paused with its window open; with `settings` the
// settings screen is opened from the tray before the span is measured.
void BM_PausedCpu(benchmark::State& state, bool settings) {
    Display* dpy = XOpenDisplay(nullptr);
    for (auto _ : state) {
        test::PrivateBus bus;
        test::FakeTrayHost tray(bus.address());
        test::TempDir home("vantrel-settings-bench");
        test::Program program(bus, {}, home / "vantrel.log", std::nullopt,
                              {{"HOME", home.path().string()},
                               {"XDG_CONFIG_HOME", (home / ".config").string()},
                               {"XDG_CACHE_HOME", (home / ".cache").string()}});
        test::X x;
        Window w = 0;
        if (!test::eventually([&] { return x.viewable(w = x.find(program.pid(), "Vantrel")); },
                              30s) ||
            !test::eventually(
                [&] { return program.log().find("state -> Paused") != std::string::npos; }, 30s)) {
            state.SkipWithError("the program did not come up paused with its window");
            break;
        }
        // The page settles: two pictures a second apart are alike.
        std::vector<unsigned long> home_view;
        test::eventually(
            [&] {
                auto a = pixels(dpy, w);
                std::this_thread::sleep_for(1s);
                home_view = pixels(dpy, w);
                return changed(a, home_view) == 0;
            },
            30s);
        if (settings) {
            int item = 0;
            if (tray.wait_for_item(20s)) {
                for (const auto& e : tray.menu()) {
                    if (e.label.rfind("Settings", 0) == 0) {
                        item = e.id;
                    }
                }
            }
            if (item == 0 || !tray.click(item) ||
                !test::eventually([&] { return changed(home_view, pixels(dpy, w)) > 20000; },
                                  20s)) {
                state.SkipWithError("the settings screen did not open");
                break;
            }
        }
        // Past the settings screen's start: its first reads have answered.
        std::this_thread::sleep_for(5s);
        const long long before = test::tree_cpu_ticks(program.pid());
        const double t0 = now_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(measured_seconds()));
        const long long after = test::tree_cpu_ticks(program.pid());
        const double span = now_seconds() - t0;
        const double percent = 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / span;
        state.SetIterationTime(span);
        state.counters["cpu_percent"] = percent;
        g_percent[settings ? "settings" : "home"].push_back(percent);
    }
    XCloseDisplay(dpy);
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0 : sum / double(v.size());
}

} // namespace

// Alternated: home, settings, home, settings.
BENCHMARK_CAPTURE(BM_PausedCpu, home_view, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_PausedCpu, settings_screen, true)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_PausedCpu, home_view_again, false)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(BM_PausedCpu, settings_screen_again, true)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
    if (!vantrel::test::ensure_desktop_session(argc, argv)) {
        return 127;
    }
    // Windows come and go while the tree is searched: ignore their errors.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double home = mean(g_percent["home"]), settings = mean(g_percent["settings"]);
    if (!g_percent["home"].empty() && !g_percent["settings"].empty()) {
        std::printf("paused, window open, whole process tree: settings screen %.2f%% of one core, "
                    "home view %.2f%% (mean of %zu runs each), ratio %.2f\n",
                    settings, home, g_percent["settings"].size(), home > 0 ? settings / home : 0);
    }
    return 0;
}
