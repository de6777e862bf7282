// Keeping 10 s of a saved clip as a .zip with its system details, as "Save
// .zip" in the review window does, against the same with ffmpeg and zip:
// `ffmpeg -ss -to -c copy` of the range, then `zip -0` of that video and the
// same system.json. Clips of 60 s and 600 s; the ratio of the medians.

#include "app/clips.h"
#include "app/review_export.h"
#include "app/system_details.h"
#include "bundle_support_bench.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace vantrel::bundle::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kClipName = "Vantrel 2026-03-07 at 09.05.01";

// A saved clip of that many seconds in a folder of its own.
const app::SavedClip& saved_clip(int seconds) {
    static std::map<int, app::SavedClip> made;
    if (auto it = made.find(seconds); it != made.end()) {
        return it->second;
    }
    const fs::path folder = work_dir() / ("export-" + std::to_string(seconds));
    fs::create_directories(folder);
    const Footage& f = footage(seconds);
    auto views = f.views();
    auto clip = assemble_clip(f.init, views, std::chrono::seconds(seconds));
    app::SavedClip saved;
    saved.path = folder / (std::string(kClipName) + ".mp4");
    saved.name = kClipName;
    saved.seconds = std::chrono::duration<double>(clip->length).count();
    saved.system = {{"app", {{"name", "Vantrel"}, {"version", "0.1.0"}}},
                    {"os", {{"name", "Debian GNU/Linux"}, {"version", "12"}}},
                    {"recording", {{"clipSeconds", saved.seconds}}}};
    write_all(saved.path, clip->bytes);
    return made[seconds] = saved;
}

// Standard error goes nowhere while the loop runs: every export writes a line.
struct QuietStderr {
    int saved = ::dup(2);
    QuietStderr() {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved, 2);
        ::close(saved);
    }
};

std::map<std::string, std::vector<double>> g_times;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SaveZip(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const app::SavedClip& clip = saved_clip(seconds);
    app::LastClip last;
    app::replace_last_clip(last, clip);
    app::LastExport exported;
    app::SaveRequest request;
    request.clip = clip.name;
    request.start = seconds / 2.0 - 5;
    request.end = seconds / 2.0 + 5;
    request.include_details = true;
    request.zip = true;
    QuietStderr quiet;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto written = app::write_review_export_blocking(last, exported, request);
        if (!written) {
            state.SkipWithError(written.error().c_str());
            break;
        }
        fs::remove(*written);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(took);
        g_times["vantrel " + std::to_string(seconds)].push_back(took);
    }
}

void BM_FfmpegAndZip(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const app::SavedClip& clip = saved_clip(seconds);
    const fs::path out = clip.path.parent_path() / "reference";
    fs::create_directories(out);
    write_all(out / "system.json", [&] {
        const std::string text = app::system_json_text(clip.system);
        return Bytes(text.begin(), text.end());
    }());
    const std::string cmd = "ffmpeg -nostdin -v error -y -ss " + std::to_string(seconds / 2.0 - 5) +
                            " -to " + std::to_string(seconds / 2.0 + 5) + " -i '" +
                            clip.path.string() + "' -c copy '" + (out / "video.mp4").string() +
                            "' && cd '" + out.string() +
                            "' && zip -0 -q -X bench.zip video.mp4 system.json && rm bench.zip";
    for (auto _ : state) {
        const auto t0 = Clock::now();
        run_or_throw(cmd);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(took);
        g_times["reference " + std::to_string(seconds)].push_back(took);
    }
}

BENCHMARK(BM_SaveZip)->Arg(60)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegAndZip)->Arg(60)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantrel::bundle::bench

int main(int argc, char** argv) {
    using vantrel::bundle::bench::g_times;
    using vantrel::bundle::bench::median;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int seconds : {60, 600}) {
        const double ours = median(g_times["vantrel " + std::to_string(seconds)]);
        const double ref = median(g_times["reference " + std::to_string(seconds)]);
        if (ours > 0 && ref > 0) {
            std::printf("10 s of a %d s clip as .zip, median: vantrel %.1f ms, ffmpeg + zip %.1f "
                        "ms, ratio %.2f\n",
                        seconds, ours * 1000, ref * 1000, ours / ref);
        }
    }
    return 0;
}
