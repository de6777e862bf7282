// Steady-state memory of the rolling buffer at 4 Mbit/s (2 s segments of
// 1,000,000 bytes) for a 60 s and a 600 s window, older footage spilling to a
// folder: the in-memory part, against its bound of 300 s of footage plus one
// segment, and the process's resident growth.

#include "libs/buffer/footage_buffer.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using vantrel::buffer::Bytes;
using vantrel::buffer::FootageBuffer;
using vantrel::buffer::SpillSettings;
namespace fs = std::filesystem;

constexpr std::size_t kSegmentBytes = 1'000'000; // 2 s at 4 Mbit/s
constexpr std::size_t kSealed = kSegmentBytes + 28;

double rss_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
        }
    }
    return 0;
}

void BM_SteadyStateMemory(benchmark::State& state) {
    const auto window = std::chrono::seconds(state.range(0));
    const vantrel::test::TempDir scratch("vantrel-bench");
    const fs::path dir = scratch / "buffer";
    fs::create_directories(dir);
    Bytes segment(kSegmentBytes);
    for (std::size_t i = 0; i < segment.size(); ++i) {
        segment[i] = static_cast<std::uint8_t>(i * 131);
    }
    std::size_t peak_memory = 0;
    double rss_growth = 0;
    for (auto _ : state) {
        const double rss_before = rss_bytes();
        double rss_peak = rss_before;
        {
            FootageBuffer buf(window, SpillSettings{dir, 300s, 0}, Bytes(800));
            // Three windows' worth: well past the point where trimming and spilling balance.
            const long pushes = 3 * window.count() / 2;
            for (long i = 0; i < pushes; ++i) {
                buf.push(segment, 2s, 2s * i);
                peak_memory = std::max(peak_memory, buf.stats().memory_bytes);
                if (i % 16 == 0) {
                    rss_peak = std::max(rss_peak, rss_bytes());
                }
            }
            rss_peak = std::max(rss_peak, rss_bytes());
        }
        rss_growth = rss_peak - rss_before;
    }
    // 300 s of footage plus one segment, and the sealed initialization segment.
    const std::size_t in_memory_secs = std::min<std::size_t>(window.count(), 300);
    const double bound = static_cast<double>((in_memory_secs / 2 + 1) * kSealed + 800 + 28);
    state.counters["memory_MB"] = static_cast<double>(peak_memory) / 1e6;
    state.counters["bound_MB"] = bound / 1e6;
    state.counters["memory_vs_bound"] = static_cast<double>(peak_memory) / bound;
    state.counters["rss_growth_MB"] = rss_growth / 1e6;
}
BENCHMARK(BM_SteadyStateMemory)->Arg(60)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
