// The review window of the whole program in a private desktop, against a bare
// WebKitGTK page in a window of the same size that shows the same clip file
// from the same loopback file server (the shell's AssetServer), measured in
// the same run:
//   - save to first frame: from the save shortcut to the first frame of the
//     clip on the screen in the review window, against from asking the
//     reference for its window to the first frame on the screen in it;
//     clips of 60 s and 600 s, median of 5 each;
//   - CPU of the whole process tree while the review window plays a
//     1920x1080 clip, against the reference page playing it.
// A frame counts as shown once the window holds a few thousand pixels of the
// recorded test window's magenta, read back from the X server.
//
// VANTREL_BENCH_SMOKE=1 keeps it short (a 10 s clip, one save). Without a
// display the benchmark runs itself inside scripts/desktop-session.

#include "app/shell/asset_server.h"
#include "tests/e2e/road_support.h"
#include "tests/e2e/x_windows.h"
#include "tests/support/desktop_session.h"
#include "tests/support/process_cpu.h"
#include "tests/support/tray_host.h"

#include <benchmark/benchmark.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace vantrel::test;
using Clock = std::chrono::steady_clock;

bool smoke() {
    return std::getenv("VANTREL_BENCH_SMOKE") != nullptr;
}

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

constexpr const char* kReviewTitle = "Review clip";
constexpr const char* kReferenceTitle = "Reference";

// ---- the reference: one window, one web view, one video element ----

struct Reference {
    std::unique_ptr<vantrel::shell::AssetServer> server;
    std::string path;
    bool play = false;
    GtkWidget* window = nullptr;
};

void open_reference_window(Reference& r) {
    const std::string address = r.server->allow(r.path);
    const std::string html =
        "<!doctype html><body style='margin:0;background:#f3f4f7'><video src='" + address +
        "' preload='auto' muted " + (r.play ? "autoplay loop " : "") +
        "style='display:block;width:100%'></video></body>";
    r.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(r.window), kReferenceTitle);
    gtk_window_set_default_size(GTK_WINDOW(r.window), 900, 820);
    gtk_window_set_position(GTK_WINDOW(r.window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(r.window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), nullptr);
    gtk_widget_show_all(r.window);
}

// --reference show|play PATH: says "ready" once GTK and the server run; shows
// its window at SIGUSR1 (show), or at once and playing (play).
int reference_main(const std::string& mode, const std::string& path) {
    gtk_init(nullptr, nullptr);
    static Reference r;
    auto server = vantrel::shell::AssetServer::start();
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    r.server = std::move(*server);
    r.path = path;
    r.play = mode == "play";
    if (r.play) {
        open_reference_window(r);
    } else {
        g_unix_signal_add(
            SIGUSR1,
            [](gpointer) -> gboolean {
                open_reference_window(r);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

// ---- looking at windows ----

// True once the window shows the recorded magenta over a few thousand pixels.
bool shows_clip(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) {
        return false;
    }
    XImage* img =
        XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) {
        return false;
    }
    long magenta = 0;
    for (int y = 0; y < a.height; y += 2) {
        for (int x = 0; x < a.width; x += 2) {
            const unsigned long px = XGetPixel(img, x, y);
            const unsigned r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
            magenta += r > 150 && b > 150 && g < 110;
        }
    }
    XDestroyImage(img);
    return magenta >= 2000;
}

// A digest of what the window shows, to tell a playing video from a still one.
std::uint64_t picture_digest(Display* dpy, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, w, &a)) {
        return 0;
    }
    XImage* img =
        XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) {
        return 0;
    }
    std::uint64_t digest = 1469598103934665603ull;
    for (int y = 0; y < a.height; y += 3) {
        for (int x = 0; x < a.width; x += 3) {
            digest = (digest ^ XGetPixel(img, x, y)) * 1099511628211ull;
        }
    }
    XDestroyImage(img);
    return digest;
}

// Seconds from t0 until the window of `pid` titled `title` shows the clip.
std::optional<double> until_shown(X& x, pid_t pid, const char* title, Clock::time_point t0) {
    while (since(t0) < 60) {
        if (Window w = x.find(pid, title); x.viewable(w) && shows_clip(x.display(), w)) {
            return since(t0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Percent of one core the tree used over `span`.
double tree_cpu(pid_t pid, std::chrono::seconds span) {
    const long long before = tree_cpu_ticks(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    return 100.0 * double(tree_cpu_ticks(pid) - before) / double(sysconf(_SC_CLK_TCK)) / since(t0);
}

// ---- the program ----

// The program recording a magenta test window, with a buffer of `seconds`.
struct Recording {
    Recording(int seconds, const std::string& geometry)
        : home("{\"buffer_seconds\": " + std::to_string(seconds) + "}"),
          window({"--class", "ReviewBench", "--title", "Review bench window", "--geometry",
                  geometry, "--color", "ff00ff", "--fps", "30"}),
          app(recording_program(bus, home, "Review bench")) {}

    bool recording() {
        return wait_for([&] { return logged(app, "state -> Recording"); }, 30s);
    }
    fs::path newest_clip() const {
        auto clips = files_in(home.clips(), ".mp4");
        std::sort(clips.begin(), clips.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b);
        });
        return clips.empty() ? fs::path() : clips.back();
    }
    std::size_t clip_count() const { return files_in(home.clips(), ".mp4").size(); }

    // Pauses recording from the tray, as a tester does; false when it did not pause.
    bool pause() {
        for (const auto& entry : tray.menu()) {
            if (entry.label == "Pause") {
                return tray.click(entry.id) &&
                       wait_for([&] { return logged(app, "state -> Paused"); }, 20s);
            }
        }
        return false;
    }

    PrivateBus bus;
    FakeTrayHost tray{bus.address()};
    Home home;
    TestWindow window;
    Program app;
};

// Closes the review window as its close button does, and waits until it has gone.
bool close_review_window(X& x, pid_t pid) {
    x.close(x.find(pid, kReviewTitle));
    return wait_for([&] { return x.find(pid, kReviewTitle) == 0; }, 20s);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Per clip length: ours, the reference's, and the save's own part of ours.
struct FirstFrames {
    std::vector<double> ours, reference, save;
};
std::map<int, FirstFrames> g_first_frame;

// The seconds the save itself took, from its log line ("ready in 1.0s").
std::optional<double> save_seconds(const std::string& log) {
    static const std::regex ready(R"(ready in ([0-9.]+)s)");
    std::optional<double> last;
    for (std::sregex_iterator it(log.begin(), log.end(), ready), end; it != end; ++it) {
        last = std::stod((*it)[1]);
    }
    return last;
}
std::optional<std::pair<double, double>> g_cpu;

void BM_SaveToFirstFrame(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const int saves = smoke() ? 1 : 5;
    X x;
    for (auto _ : state) {
        // Left of where the review window opens, so that it never shows through.
        Recording rec(seconds, "480x270+0+0");
        if (!rec.recording()) {
            state.SkipWithError("the program did not start recording");
            break;
        }
        // A full buffer, so that every save keeps `seconds` of video.
        std::this_thread::sleep_for(std::chrono::seconds(seconds + 3));
        auto& [ours, reference, save] = g_first_frame[seconds];
        for (int i = 0; i < saves; ++i) {
            const std::size_t before = rec.clip_count();
            const auto t0 = Clock::now();
            output_of("xdotool key super+shift+h");
            auto took = until_shown(x, rec.app.pid(), kReviewTitle, t0);
            if (!took || !wait_for([&] { return rec.clip_count() > before; }, 30s)) {
                state.SkipWithError("the review window never showed the clip");
                break;
            }
            ours.push_back(*took);
            if (auto part = save_seconds(rec.app.log())) {
                save.push_back(*part);
            }
            if (!close_review_window(x, rec.app.pid())) {
                state.SkipWithError("the review window did not close");
                break;
            }

            Child ref({own_path(), "--reference", "show", rec.newest_clip().string()},
                      ChildOptions().with_stdout());
            if (ref.read_line() != "ready") {
                state.SkipWithError("the reference did not start");
                break;
            }
            const auto r0 = Clock::now();
            ::kill(ref.pid(), SIGUSR1);
            auto ref_took = until_shown(x, ref.pid(), kReferenceTitle, r0);
            if (!ref_took) {
                state.SkipWithError("the reference never showed the clip");
                break;
            }
            reference.push_back(*ref_took);
        }
        state.SetIterationTime(median(ours));
    }
}

// Rounds of the review window playing (its kept part is the whole 20 s clip,
// started again from its start when it has ended) and the reference playing,
// one after the other, so that both meet the same load of the machine.
void BM_PlayingCpu(benchmark::State& state) {
    const auto span = std::chrono::seconds(smoke() ? 2 : 4);
    const int rounds = smoke() ? 1 : 3;
    X x;
    for (auto _ : state) {
        Recording rec(20, "1920x1080+0+0");
        if (!rec.recording()) {
            state.SkipWithError("the program did not start recording");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(23));
        output_of("xdotool key super+shift+h");
        if (!until_shown(x, rec.app.pid(), kReviewTitle, Clock::now())) {
            state.SkipWithError("the review window never showed the clip");
            break;
        }
        // Only the review window works from here on.
        if (!rec.pause()) {
            state.SkipWithError("recording did not pause");
            break;
        }
        const std::string review = std::to_string(x.find(rec.app.pid(), kReviewTitle));
        std::vector<double> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            output_of("xdotool windowactivate --sync " + review + " key space 2>/dev/null");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const Window review_window = x.find(rec.app.pid(), kReviewTitle);
            const std::uint64_t ours_before = picture_digest(x.display(), review_window);
            ours.push_back(tree_cpu(rec.app.pid(), span));
            if (picture_digest(x.display(), review_window) == ours_before) {
                state.SkipWithError("the review window did not play while measured");
                return;
            }
            output_of("xdotool windowactivate --sync " + review + " key space 2>/dev/null");

            Child ref({own_path(), "--reference", "play", rec.newest_clip().string()},
                      ChildOptions().with_stdout());
            if (ref.read_line() != "ready" ||
                !until_shown(x, ref.pid(), kReferenceTitle, Clock::now())) {
                state.SkipWithError("the reference did not play");
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const Window ref_window = x.find(ref.pid(), kReferenceTitle);
            const std::uint64_t theirs_before = picture_digest(x.display(), ref_window);
            theirs.push_back(tree_cpu(ref.pid(), span));
            if (picture_digest(x.display(), ref_window) == theirs_before) {
                state.SkipWithError("the reference did not play while measured");
                return;
            }
        }
        g_cpu = {median(ours), median(theirs)};
        state.counters["vantrel_cpu_percent"] = g_cpu->first;
        state.counters["reference_cpu_percent"] = g_cpu->second;
        state.SetIterationTime(double(span.count()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--reference") {
        return reference_main(argv[2], argv[3]);
    }
    if (!ensure_desktop_session(argc, argv)) {
        return 127;
    }
    benchmark::Initialize(&argc, argv);
    for (int seconds : smoke() ? std::vector<int>{10} : std::vector<int>{60, 600}) {
        benchmark::RegisterBenchmark("BM_SaveToFirstFrame", BM_SaveToFirstFrame)
            ->Arg(seconds)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_PlayingCpu", BM_PlayingCpu)->Iterations(1)->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [seconds, times] : g_first_frame) {
        const double ours = median(times.ours), ref = median(times.reference);
        if (ours > 0 && ref > 0) {
            std::printf("save to first frame, %d s clip, median of %zu: vantrel %.3f s (the save "
                        "itself %.1f s), reference %.3f s, ratio %.2f\n",
                        seconds, times.ours.size(), ours, median(times.save), ref, ours / ref);
        }
    }
    if (g_cpu) {
        std::printf("CPU while playing 1920x1080, whole process tree: vantrel %.1f%% of one "
                    "core, reference %.1f%%, ratio %.2f\n",
                    g_cpu->first, g_cpu->second, g_cpu->first / g_cpu->second);
    }
    return 0;
}
