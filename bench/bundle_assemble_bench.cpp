// Assembling a clip from a footage snapshot and writing it, against cp of a
// file holding the same bytes.

#include "bundle_support_bench.h"
#include "libs/base/durable_write.h"

#include <benchmark/benchmark.h>

namespace vantrel::bundle::bench {
namespace {

void BM_AssembleAndWrite(benchmark::State& state) {
    // The argument is the footage length in seconds, 60 or 600; footage() builds each length once
    // and caches it.
    const int seconds = int(state.range(0));
    const Footage& f = footage(seconds);
    auto views = f.views();
    auto dir = work_dir() / "assemble";
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration plans the clip afresh and writes its pieces under a free name in `dir`;
        // the recorded size comes from the plan.
        auto plan = plan_clip(f.init, views, std::chrono::seconds(seconds));
        auto pieces = plan->pieces();
        auto path = base::write_file_at_free_name(dir, "clip", "mp4", pieces);
        bytes = plan->size();
        // The written file is deleted with timing paused, so the deletion is not counted and files
        // do not pile up across iterations.
        state.PauseTiming();
        std::filesystem::remove(*path);
        state.ResumeTiming();
    }
    // Every iteration plans the same footage, so the last plan's size times the iteration count
    // gives the total bytes.
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

// Assembling into one buffer (no file), for comparison.
void BM_AssembleOnly(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const Footage& f = footage(seconds);
    auto views = f.views();
    for (auto _ : state) {
        auto clip = assemble_clip(f.init, views, std::chrono::seconds(seconds));
        benchmark::DoNotOptimize(clip->bytes.data());
    }
}

void BM_CpSameBytes(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const Footage& f = footage(seconds);
    auto views = f.views();
    // The source file is assembled and written once, outside the loop, so only the cp itself is
    // timed.
    auto clip = assemble_clip(f.init, views, std::chrono::seconds(seconds));
    auto dir = work_dir() / "cp";
    std::filesystem::create_directories(dir);
    write_all(dir / "src.mp4", clip->bytes);
    const std::string cmd =
        "cp '" + (dir / "src.mp4").string() + "' '" + (dir / "dst.mp4").string() + "'";
    for (auto _ : state) {
        run_or_throw(cmd);
        // The copy is removed with timing paused, so each cp creates a new file, as the assemble
        // benchmark does.
        state.PauseTiming();
        std::filesystem::remove(dir / "dst.mp4");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(clip->bytes.size()) * state.iterations());
}

BENCHMARK(BM_AssembleAndWrite)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssembleOnly)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpSameBytes)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace vantrel::bundle::bench

BENCHMARK_MAIN();
