/*
 * Runs the background threads that start_watchers launches. MenuBarWatcher polls whether the tray
 * icon is hidden for lack of room and, on the first hide, turns on the taskbar entry once.
 * DiagnosticsMonitor prints buffer, CPU and memory figures every 10 seconds.
 * record_window_from_env looks for a window by title text and switches recording to it. They reach
 * the tray, the window list and the recording start through WatcherSeams, and sleep through a
 * RecorderClock, the monotonic one when none is given. The hidden flag is process-wide; check
 * writes it and menu_bar_hidden reads it.
 */
#include "app/watchers.h"

#include "app/capture.h"
#include "app/desktop.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "app/tray.h"
#include "libs/base/utf8.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>

namespace vantrel::app {

using namespace std::chrono_literals;

namespace {

std::atomic<bool>& hidden_flag() {
    // Starts false, so a tray that is visible from the start logs nothing.
    static std::atomic<bool> flag{false};
    return flag;
}

std::shared_ptr<capture::RecorderClock>
clock_or_default(std::shared_ptr<capture::RecorderClock> c) {
    return c ? std::move(c) : capture::monotonic_clock();
}

} // namespace

bool menu_bar_hidden() {
    return hidden_flag().load();
}

// ---- MenuBarWatcher ----

MenuBarWatcher::MenuBarWatcher(WatcherSeams seams) : seams_(std::move(seams)) {
    seams_.clock = clock_or_default(seams_.clock);
}

void MenuBarWatcher::run() {
    // The first look comes 3 s after start, then one every 10 s; the loop never returns.
    seams_.clock->sleep_for(3s);
    for (;;) {
        check();
        seams_.clock->sleep_for(10s);
    }
}

void MenuBarWatcher::check() {
    // Only ZN_TRAY_HIDDEN counts as hidden. A missing seam or any other value, including no icon
    // found, counts as visible.
    const bool hidden = seams_.status_item_hidden && seams_.status_item_hidden() == ZN_TRAY_HIDDEN;
    // exchange stores the new value and returns the old, so only changes go on; seeing hidden
    // twice returns early the second time.
    const bool was = hidden_flag().exchange(hidden);
    if (hidden == was) {
        return;
    }
    std::fprintf(stderr, "[vantrel] system tray icon is %s\n",
                 hidden ? "hidden: no room in the system tray" : "visible");
    if (!hidden) {
        return;
    }
    const Settings snapshot = settings_snapshot();
    // Once dock or dock_offered is set, the taskbar is never forced again, even if the user later
    // turns the dock off.
    if (snapshot.dock || snapshot.dock_offered) {
        return;
    }
    // Settings are saved before the taskbar changes. A failing set_taskbar_visible is only logged
    // and leaves the saved settings as they are.
    update_settings([](Settings& s) {
        s.dock = true;
        s.dock_offered = true;
    });
    if (auto r = state<Desktop>()->set_taskbar_visible(true); !r) {
        std::fprintf(stderr, "[vantrel] could not change the taskbar setting: %s\n",
                     r.error().c_str());
    }
    // The main window comes forward even when the taskbar change failed.
    tray::show_main_window();
}

// ---- DiagnosticsMonitor ----

ProcessFigures process_figures() {
    ProcessFigures f;
    struct rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        // User plus system time, each as seconds plus microseconds over 1e6.
        f.cpu_seconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                        double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    }
    // The resident set is the closest Linux figure to the physical footprint.
    f.footprint_bytes = std::nan("");
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            char* end = nullptr;
            // strtoll skips the spaces after the label. The number is taken as kB, so "VmRSS:
            // 20480 kB" gives 20480 × 1024 = 20971520 bytes.
            const long long kb = std::strtoll(line.c_str() + 6, &end, 10);
            if (end != line.c_str() + 6) {
                f.footprint_bytes = double(kb) * 1024.0;
            }
            break;
        }
    }
    return f;
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string diagnostics_line(std::uint64_t seconds, std::string_view state,
                             const capture::BufferStats& stats, double cpu_percent,
                             double footprint_bytes) {
    char mem[32];
    const double mb = footprint_bytes / 1048576.0;
    // NaN is written as "NaN" explicitly, so the text does not depend on how printf spells it.
    if (std::isnan(mb)) {
        std::snprintf(mem, sizeof mem, "NaN");
    } else {
        std::snprintf(mem, sizeof mem, "%.0f", mb);
    }
    char buf[512];
    // The text after "t=<seconds>" begins with "s", giving "[vantrel] t=42s state=…". Buffer
    // memory shows one decimal and mem a whole number of MB. Output beyond 512 bytes is cut off.
    std::snprintf(buf, sizeof buf, "s state=%s buffered=%.1fs segs=%zu %.1fMB cpu=%.1f%% mem=%sMB",
                  debug_quoted(state).c_str(), std::chrono::duration<double>(stats.total).count(),
                  stats.segments, double(stats.memory_bytes) / 1048576.0, cpu_percent, mem);
    return "[vantrel] t=" + std::to_string(seconds) + buf;
}

DiagnosticsMonitor::DiagnosticsMonitor(std::shared_ptr<capture::Recorder> recorder,
                                       std::shared_ptr<capture::RecorderClock> clock,
                                       std::function<ProcessFigures()> figures)
    : recorder_(std::move(recorder)), clock_(clock_or_default(std::move(clock))),
      figures_(std::move(figures)) {
    // The baselines are taken at construction, so the first line's CPU figure covers the time
    // since then.
    started_ = clock_->now();
    previous_ = started_;
    previous_cpu_ = figures_().cpu_seconds;
}

void DiagnosticsMonitor::run() {
    for (;;) {
        const std::string line = next_line();
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

std::string DiagnosticsMonitor::next_line() {
    clock_->sleep_for(10s);
    // The buffer's lock and then the state lock, never both at once.
    const capture::BufferStats stats = recorder_->buffer_stats();
    const ProcessFigures figures = figures_();
    const capture::Instant now = clock_->now();
    const double wall = std::chrono::duration<double>(now - previous_).count();
    // 0.5 s of CPU over 10 s of wall time gives 5.0. Several cores can push it past 100, and zero
    // wall time gives 0.
    const double cpu = wall > 0 ? (figures.cpu_seconds - previous_cpu_) / wall * 100.0 : 0.0;
    const std::string state = tray::status_label(recorder_->status()).text;
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    // The baselines move only after the figures are computed, so each line covers the interval
    // since the one before.
    previous_ = now;
    previous_cpu_ = figures.cpu_seconds;
    return diagnostics_line(std::uint64_t(since), state, stats, cpu, figures.footprint_bytes);
}

// ---- record_window_from_env ----

bool record_window_from_env(const std::string& text,
                            const std::shared_ptr<capture::Recorder>& recorder,
                            const WatcherSeams& seams) {
    const auto clock = clock_or_default(seams.clock);
    // 40 looks 500 ms apart, about 20 s plus the time spent listing windows.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (seams.list_windows) {
            // A failed listing is simply retried on the next look.
            if (auto windows = seams.list_windows()) {
                for (const auto& w : *windows) {
                    // A case-sensitive substring match; the first match in the list's order wins.
                    if (w.title.find(text) == std::string::npos) {
                        continue;
                    }
                    // The store and the new target go through the capture
                    // queue, as every source change does, so that a choice
                    // made meanwhile in the tray or the page keeps its order.
                    capture_queue().post([recorder, id = w.id,
                                          name = w.app + " \u2014 " + w.title] {
                        update_settings([&](Settings& s) { s.display = SavedDisplay{id, name}; });
                        recorder->set_target(id);
                    });
                    // Called after the post, so the start it queues lands behind the target
                    // change.
                    if (seams.start_recording) {
                        seams.start_recording();
                    }
                    // On success report_paused is not called; the recording start takes over the
                    // state.
                    return true;
                }
            }
        }
        clock->sleep_for(500ms);
    }
    std::fprintf(stderr, "[vantrel] no window with %s in its title appeared\n",
                 debug_quoted(text).c_str());
    // Start-up left the first report to this thread: without it the tray
    // would stay on "Starting…", where the toggle does nothing.
    if (seams.report_paused) {
        seams.report_paused();
    }
    return false;
}

std::optional<std::string> record_window_text() {
    const char* value = std::getenv("VANTREL_RECORD_WINDOW");
    // Unset and empty are treated alike.
    if (!value || !*value) {
        return std::nullopt;
    }
    std::string text(value);
    // utf8_lossy changes invalid bytes, so a difference means the text is not valid UTF-8 and is
    // ignored.
    if (base::utf8_lossy(text) != text) {
        return std::nullopt;
    }
    return text;
}

void start_watchers(WatcherSeams seams, std::optional<std::string> record_window) {
    // Each thread gets its own copy of the seams and runs until the process ends.
    spawn_detached([seams] { MenuBarWatcher(seams).run(); });
    auto recorder = state<capture::Recorder>();
    // The monitor shares the seams' clock and uses the default process_figures.
    spawn_detached([recorder, clock = seams.clock] { DiagnosticsMonitor(recorder, clock).run(); });
    if (record_window) {
        // The window search runs only when record_window was given, on its own thread so the 20 s
        // wait blocks nothing else.
        spawn_detached([seams, recorder, text = std::move(*record_window)] {
            record_window_from_env(text, recorder, seams);
        });
    }
}

} // namespace vantrel::app
