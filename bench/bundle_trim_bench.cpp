// Cutting 10 s out of the middle of a clip and writing the file, against
// ffmpeg's stream copy of the same range.

#include "bundle_support_bench.h"
#include "libs/bundle/trim.h"

#include <benchmark/benchmark.h>

namespace vantrel::bundle::bench {
namespace {

std::filesystem::path clip_file(int seconds) {
    // Each clip length is assembled and written once into the run's folder, and later calls reuse
    // the file.
    auto path = work_dir() / ("clip-" + std::to_string(seconds) + ".mp4");
    if (!std::filesystem::exists(path)) {
        const Footage& f = footage(seconds);
        auto views = f.views();
        write_all(path, assemble_clip(f.init, views, std::chrono::seconds(seconds))->bytes);
    }
    return path;
}

void BM_TrimAndWrite(benchmark::State& state) {
    const int seconds = int(state.range(0));
    auto src = clip_file(seconds);
    // The cut is 10 s centred on the middle: 25 to 35 s for 60, and 295 to 305 s for 600.
    const double mid = seconds / 2.0;
    auto out = work_dir() / "trim-out.mp4";
    for (auto _ : state) {
        // std::nullopt means the cut has no voice take. The result is dereferenced without a
        // check, so a failed cut is not reported.
        auto cut = trim_clip(src, std::nullopt, mid - 5, mid + 5);
        write_all(out, cut->bytes);
    }
}

void BM_FfmpegStreamCopy(benchmark::State& state) {
    const int seconds = int(state.range(0));
    auto src = clip_file(seconds);
    const double mid = seconds / 2.0;
    auto out = work_dir() / "ffmpeg-out.mp4";
    // std::to_string prints six decimals ("25.000000"). With -ss and -to placed before -i, ffmpeg
    // seeks within the input it copies from.
    const std::string cmd = "ffmpeg -nostdin -v error -y -ss " + std::to_string(mid - 5) + " -to " +
                            std::to_string(mid + 5) + " -i '" + src.string() + "' -c copy '" +
                            out.string() + "'";
    for (auto _ : state) {
        run_or_throw(cmd);
    }
}

BENCHMARK(BM_TrimAndWrite)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegStreamCopy)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vantrel::bundle::bench

BENCHMARK_MAIN();
