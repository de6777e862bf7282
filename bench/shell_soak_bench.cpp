// A long recording of the whole program in a private desktop: an animated
// 1920x1080 window recorded with the default settings for an hour, a clip saved
// every 5 minutes (its review window closed again, as a tester does), and every
// 30 s a sample of the program's whole process tree (the program and its web
// processes): resident and proportional memory (smaps_rollup), open files,
// threads and CPU, and the footage the buffer holds in memory by its own count
// (its diagnostics line), which follows the video's bit rate and so moves by
// design. It prints the slope of each after the settling time and the span each
// moved over, the program's memory less its footage among them, and writes
// every sample as CSV. When the count of open files changes it logs which
// files came and went (process, descriptor, target).
//
//   shell_soak_bench [--minutes N] [--buffer-seconds S] [--settle-minutes M]
//                    [--save-every-minutes K] [--sample-seconds T] [--csv FILE]
//                    [--hidden]
//
// Defaults: 60 minutes, the default settings (no settings file), figures from
// minute 2, a save every 5 minutes, a sample every 30 s, the CSV in
// soak-<time>.csv, the main window open as at a first start (--hidden starts
// the program as autostart does). With a 600 s buffer the newest 300 s stay
// in memory by design, so its figures count from minute 6 (--settle-minutes 6).
//
// VANTREL_BENCH_SMOKE=1 keeps it short (40 s, a sample every 5 s, one save).
// Without a display it runs itself inside scripts/desktop-session.

#include "tests/e2e/road_support.h"
#include "tests/e2e/x_windows.h"
#include "tests/support/desktop_session.h"
#include "tests/support/process_cpu.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vantrel::test;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Vantrel soak window";
constexpr const char* kReviewTitle = "Review clip";

struct Options {
    double minutes = 60;
    std::optional<int> buffer_seconds;
    double settle_minutes = 2;
    double save_every_minutes = 5;
    double sample_seconds = 30;
    std::string csv;
    bool hidden = false;
};

Options g_options;

// One look at the process tree.
struct Sample {
    double t = 0; // seconds since recording began
    double rss_mb = 0, pss_mb = 0;
    double main_rss_mb = 0, main_pss_mb = 0;
    double footage_mb = 0; // sealed footage the buffer holds in memory, by its own count
    long fds = 0, threads = 0, processes = 0;
    double cpu_percent = 0; // of one core, since the sample before
    int saves = 0;          // saves done before this sample
};

// "Rss:" and "Pss:" of a process in kB; zeros when it is gone.
std::pair<long, long> rss_pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long rss = 0, pss = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Rss:")) {
            rss = std::atol(line.c_str() + 4);
        } else if (line.starts_with("Pss:")) {
            pss = std::atol(line.c_str() + 4);
        }
    }
    return {rss, pss};
}

long count_entries(const std::string& dir) {
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// The buffer's footage in memory from the program's newest diagnostics line
// ("... buffered=60.3s segs=30 25.1MB ...").
double footage_mb(const std::string& log) {
    const auto at = log.rfind(" segs=");
    if (at == std::string::npos) {
        return 0;
    }
    const auto space = log.find(' ', at + 1);
    return space == std::string::npos ? 0 : std::strtod(log.c_str() + space + 1, nullptr);
}

// Every open file of the tree as "<name>[<pid>] fd <n> -> <target>", sorted,
// so that a change in the count can be told by what came or went.
std::vector<std::string> open_files(pid_t root) {
    std::vector<std::string> out;
    for (pid_t p : process_tree(root)) {
        const std::string proc = "/proc/" + std::to_string(p);
        std::string name = read_file(proc + "/comm");
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        std::error_code ec;
        for (auto it = fs::directory_iterator(proc + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const auto target = fs::read_symlink(it->path(), ec);
            out.push_back(name + "[" + std::to_string(p) + "] fd " +
                          it->path().filename().string() + " -> " +
                          (ec ? std::string("?") : target.string()));
            ec.clear();
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Prints to stderr what came and went between two lists of open files.
void log_file_changes(double t, const std::vector<std::string>& before,
                      const std::vector<std::string>& now) {
    std::vector<std::string> gone, came;
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(),
                        std::back_inserter(gone));
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(came));
    for (const auto& f : gone) {
        std::fprintf(stderr, "[soak] %6.0fs file - %s\n", t, f.c_str());
    }
    for (const auto& f : came) {
        std::fprintf(stderr, "[soak] %6.0fs file + %s\n", t, f.c_str());
    }
}

// The tree's memory, threads and processes; its open files are counted by
// open_files.
Sample sample(pid_t root) {
    Sample s;
    for (pid_t p : process_tree(root)) {
        const auto [rss, pss] = rss_pss_kb(p);
        s.rss_mb += double(rss) / 1024;
        s.pss_mb += double(pss) / 1024;
        if (p == root) {
            s.main_rss_mb = double(rss) / 1024;
            s.main_pss_mb = double(pss) / 1024;
        }
        s.threads += count_entries("/proc/" + std::to_string(p) + "/task");
        s.processes += 1;
    }
    return s;
}

// Least-squares slope of y over t (per minute) and the span y moved over.
struct Trend {
    double per_minute = 0, first = 0, last = 0, low = 0, high = 0;
};

template <class Get> Trend trend(const std::vector<Sample>& samples, double from, Get get) {
    Trend out;
    double n = 0, st = 0, sy = 0, stt = 0, sty = 0;
    bool any = false;
    for (const auto& s : samples) {
        if (s.t < from) {
            continue;
        }
        const double t = s.t / 60, y = get(s);
        if (!any) {
            out.first = out.low = out.high = y;
            any = true;
        }
        out.last = y;
        out.low = std::min(out.low, y);
        out.high = std::max(out.high, y);
        n += 1, st += t, sy += y, stt += t * t, sty += t * y;
    }
    const double d = n * stt - st * st;
    out.per_minute = n > 1 && d != 0 ? (n * sty - st * sy) / d : 0;
    return out;
}

// The mean CPU of the samples taken within [from, to) seconds.
double mean_cpu(const std::vector<Sample>& samples, double from, double to) {
    double sum = 0;
    int n = 0;
    for (const auto& s : samples) {
        if (s.t > from && s.t <= to) {
            sum += s.cpu_percent;
            ++n;
        }
    }
    return n ? sum / n : 0;
}

void write_csv(const std::vector<Sample>& samples, const std::string& path) {
    std::ofstream out(path);
    out << "seconds,tree_rss_mb,tree_pss_mb,main_rss_mb,main_pss_mb,footage_mb,open_files,"
           "threads,processes,cpu_percent,saves\n";
    for (const auto& s : samples) {
        char line[256];
        std::snprintf(line, sizeof line, "%.1f,%.2f,%.2f,%.2f,%.2f,%.2f,%ld,%ld,%ld,%.1f,%d\n", s.t,
                      s.rss_mb, s.pss_mb, s.main_rss_mb, s.main_pss_mb, s.footage_mb, s.fds,
                      s.threads, s.processes, s.cpu_percent, s.saves);
        out << line;
    }
}

// Saves with the shortcut, waits for the clip and its review window, closes
// the window and removes the clip (only the program's own memory matters
// here). An empty answer when all went well.
std::string save_and_close(X& x, Program& app, const Home& home) {
    const std::size_t before = files_in(home.clips(), ".mp4").size();
    output_of("xdotool key super+shift+h");
    if (!wait_for([&] { return x.viewable(x.find(app.pid(), kReviewTitle)); }, 120s)) {
        return "the review window did not open";
    }
    if (!wait_for([&] { return files_in(home.clips(), ".mp4").size() > before; }, 60s)) {
        return "no clip was saved";
    }
    x.close(x.find(app.pid(), kReviewTitle));
    if (!wait_for([&] { return x.find(app.pid(), kReviewTitle) == 0; }, 60s)) {
        return "the review window did not close";
    }
    std::error_code ec;
    for (const auto& clip : files_in(home.clips(), ".mp4")) {
        fs::remove(clip, ec);
    }
    return "";
}

void print_summary(const std::vector<Sample>& samples, const Options& o) {
    const double from = o.settle_minutes * 60;
    struct Row {
        const char* name;
        const char* unit;
        double (*get)(const Sample&);
    };
    const Row rows[] = {
        {"tree RSS", "MB", [](const Sample& s) { return s.rss_mb; }},
        {"tree PSS", "MB", [](const Sample& s) { return s.pss_mb; }},
        {"program RSS", "MB", [](const Sample& s) { return s.main_rss_mb; }},
        {"program PSS", "MB", [](const Sample& s) { return s.main_pss_mb; }},
        {"footage", "MB", [](const Sample& s) { return s.footage_mb; }},
        {"RSS-footage", "MB", [](const Sample& s) { return s.main_rss_mb - s.footage_mb; }},
        {"open files", "", [](const Sample& s) { return double(s.fds); }},
        {"threads", "", [](const Sample& s) { return double(s.threads); }},
        {"processes", "", [](const Sample& s) { return double(s.processes); }},
        {"CPU", "% of a core", [](const Sample& s) { return s.cpu_percent; }},
    };
    std::printf("soak: %.1f min, buffer %s, %d saves, %zu samples; figures from minute %.1f\n",
                samples.empty() ? 0.0 : samples.back().t / 60,
                o.buffer_seconds ? (std::to_string(*o.buffer_seconds) + " s").c_str() : "default",
                samples.empty() ? 0 : samples.back().saves, samples.size(), o.settle_minutes);
    std::printf("%-12s %12s %10s %10s %10s %10s %14s\n", "", "slope/min", "first", "last", "low",
                "high", "last-first");
    for (const auto& r : rows) {
        const Trend t = trend(samples, from, r.get);
        std::printf("%-12s %12.3f %10.1f %10.1f %10.1f %10.1f %14.1f %s\n", r.name, t.per_minute,
                    t.first, t.last, t.low, t.high, t.last - t.first, r.unit);
    }
    const double cpu_first = mean_cpu(samples, from, from + 60);
    const double cpu_last = samples.empty() ? 0 : mean_cpu(samples, samples.back().t - 60, 1e18);
    std::printf("CPU: first minute from minute %.1f %.1f%%, last minute %.1f%% (%+.1f%%)\n",
                o.settle_minutes, cpu_first, cpu_last,
                cpu_first > 0 ? 100 * (cpu_last - cpu_first) / cpu_first : 0.0);
    // The level of files and threads before a save is the lowest of the three
    // samples before it, the level after it the lowest of the three samples
    // after it: the JavaScript collector's helper threads of the program and its
    // web process (eight at a time) come and go by themselves, so one sample
    // can fall on them either side.
    long worst_fds = 0, worst_threads = 0;
    int saves_fds_up = 0, saves_threads_up = 0;
    const auto lowest = [&](std::size_t from, std::size_t to, long Sample::*field) {
        long low = samples[from].*field;
        for (std::size_t j = from; j < std::min(samples.size(), to); ++j) {
            low = std::min(low, samples[j].*field);
        }
        return low;
    };
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].saves == samples[i - 1].saves) {
            continue;
        }
        const std::size_t before = i < 3 ? 0 : i - 3;
        const long fds = lowest(i, i + 3, &Sample::fds) - lowest(before, i, &Sample::fds);
        const long threads =
            lowest(i, i + 3, &Sample::threads) - lowest(before, i, &Sample::threads);
        worst_fds = std::max(worst_fds, fds);
        worst_threads = std::max(worst_threads, threads);
        saves_fds_up += fds > 0;
        saves_threads_up += threads > 0;
    }
    const int saves = samples.empty() ? 0 : samples.back().saves;
    std::printf("after a save, the lowest of the three samples after it against the three before "
                "it: open files at most %+ld (higher after %d of %d saves), threads at most %+ld "
                "(higher after %d of %d saves)\n",
                worst_fds, saves_fds_up, saves, worst_threads, saves_threads_up, saves);
}

void BM_Soak(benchmark::State& state) {
    const Options& o = g_options;
    X x;
    for (auto _ : state) {
        const std::string settings =
            o.buffer_seconds ? "{\"buffer_seconds\": " + std::to_string(*o.buffer_seconds) + "}"
                             : "";
        Home home(settings);
        TestWindow window({"--class", "VantrelSoak", "--title", kWindowTitle, "--geometry",
                           "1920x1080+0+0", "--fullscreen", "--fps", "30"});
        PrivateBus bus;
        std::vector<std::string> args;
        if (o.hidden) {
            args.push_back("--hidden");
        }
        Program app = recording_program(bus, home, kWindowTitle, args);
        if (!wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) {
            state.SkipWithError("the program did not start recording");
            break;
        }
        std::printf("load at start: %s", read_file("/proc/loadavg").c_str());
        std::vector<Sample> samples;
        const long hz = sysconf(_SC_CLK_TCK);
        std::vector<std::string> files = open_files(app.pid());
        for (const auto& f : files) {
            std::fprintf(stderr, "[soak] open at start: %s\n", f.c_str());
        }
        const auto t0 = Clock::now();
        long long ticks = tree_cpu_ticks(app.pid());
        auto last = t0;
        int saves = 0;
        const int steps = int(std::lround(o.minutes * 60 / o.sample_seconds));
        const int save_every =
            std::max(1, int(std::lround(o.save_every_minutes * 60 / o.sample_seconds)));
        std::string failure;
        // A save due at the end (the twelfth of an hour) gets three samples
        // after it, as every other save has, to tell whether files and threads
        // came back.
        int last_step = steps;
        for (int step = 1; step <= last_step && failure.empty(); ++step) {
            std::this_thread::sleep_until(
                t0 + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(step * o.sample_seconds)));
            if (!app.running()) {
                failure = "the program ended";
                break;
            }
            Sample s = sample(app.pid());
            const auto now = Clock::now();
            const long long t = tree_cpu_ticks(app.pid());
            s.t = std::chrono::duration<double>(now - t0).count();
            s.cpu_percent = 100.0 * double(t - ticks) / double(hz) /
                            std::chrono::duration<double>(now - last).count();
            s.saves = saves;
            s.footage_mb = footage_mb(app.log());
            ticks = t;
            last = now;
            std::vector<std::string> now_files = open_files(app.pid());
            s.fds = long(now_files.size());
            samples.push_back(s);
            if (now_files.size() != files.size()) {
                log_file_changes(s.t, files, now_files);
            }
            files = std::move(now_files);
            std::fprintf(stderr,
                         "[soak] %6.0fs rss %.1f pss %.1f (program %.1f, footage %.1f) files %ld "
                         "threads %ld cpu %.0f%%\n",
                         s.t, s.rss_mb, s.pss_mb, s.main_rss_mb, s.footage_mb, s.fds, s.threads,
                         s.cpu_percent);
            if (step % save_every == 0 && step <= steps) {
                if (step == steps) {
                    last_step = steps + 3;
                }
                failure = save_and_close(x, app, home);
                ++saves;
                // The save's own CPU belongs to the save, not to recording.
                ticks = tree_cpu_ticks(app.pid());
                last = Clock::now();
            }
        }
        std::printf("load at end: %s", read_file("/proc/loadavg").c_str());
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
        }
        const std::string csv =
            o.csv.empty() ? "soak-" + std::to_string(std::time(nullptr)) + ".csv" : o.csv;
        write_csv(samples, csv);
        std::printf("samples written to %s\n", csv.c_str());
        print_summary(samples, o);
        const Trend rss =
            trend(samples, o.settle_minutes * 60, [](const Sample& s) { return s.rss_mb; });
        state.counters["rss_mb_per_min"] = rss.per_minute;
        state.SetIterationTime(samples.empty() ? 0 : samples.back().t);
    }
}

Options parse(int& argc, char** argv) {
    Options o;
    if (std::getenv("VANTREL_BENCH_SMOKE")) {
        o.minutes = 40.0 / 60;
        o.sample_seconds = 5;
        o.save_every_minutes = 20.0 / 60;
        o.settle_minutes = 10.0 / 60;
        o.hidden = true;
        o.csv = "/dev/null";
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--minutes" && has_value) {
            o.minutes = std::atof(argv[++i]);
        } else if (a == "--buffer-seconds" && has_value) {
            o.buffer_seconds = std::atoi(argv[++i]);
        } else if (a == "--settle-minutes" && has_value) {
            o.settle_minutes = std::atof(argv[++i]);
        } else if (a == "--save-every-minutes" && has_value) {
            o.save_every_minutes = std::atof(argv[++i]);
        } else if (a == "--sample-seconds" && has_value) {
            o.sample_seconds = std::atof(argv[++i]);
        } else if (a == "--csv" && has_value) {
            o.csv = argv[++i];
        } else if (a == "--hidden") {
            o.hidden = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return o;
}

} // namespace

int main(int argc, char** argv) {
    if (!ensure_desktop_session(argc, argv)) {
        return 127;
    }
    g_options = parse(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_Soak", BM_Soak)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
