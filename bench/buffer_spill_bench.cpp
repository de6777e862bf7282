// Pushing 2 s segments of 1,000,000 bytes into a buffer that keeps 60 s in
// memory and moves older footage to spill files, against writing the same
// number of sealed bytes as new files with plain write(2) in the same folder.
// Figures per segment; both sides run in the same process, one after the other.

#include "libs/buffer/footage_buffer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace std::chrono_literals;
using vantrel::buffer::Bytes;
using vantrel::buffer::FootageBuffer;
using vantrel::buffer::SegmentCipher;
using vantrel::buffer::SpillSettings;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kSegmentBytes = 1'000'000;
constexpr long kPushes = 150; // 300 s: 270 s of it spilled

fs::path bench_dir() {
    std::string tmpl = (fs::temp_directory_path() / "vantrel-bench-spill-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        return {};
    }
    return tmpl;
}

Bytes segment() {
    Bytes b(kSegmentBytes);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(i * 131);
    }
    return b;
}

// The reference: the sealed size written to new files, one per segment.
double plain_write_ms_per_segment(const fs::path& dir) {
    const Bytes bytes(kSegmentBytes + SegmentCipher::kOverhead, 7);
    const auto t0 = Clock::now();
    for (long i = 0; i < kPushes; ++i) {
        const auto path = dir / (std::to_string(i) + ".ref");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            std::abort();
        }
        ::close(fd);
    }
    const auto t1 = Clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / kPushes;
}

void BM_PushWithSpill(benchmark::State& state) {
    const fs::path root = bench_dir();
    if (root.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const Bytes seg = segment();
    double push_ms = 0;
    double ref_ms = 0;
    for (auto _ : state) {
        const fs::path dir = root / "buffer";
        fs::create_directories(dir);
        const auto t0 = Clock::now();
        {
            FootageBuffer buf(600s, SpillSettings{dir, 60s, 0}, Bytes(800));
            for (long i = 0; i < kPushes; ++i) {
                buf.push(seg, 2s, 2s * i);
            }
            if (!buf.spilling()) {
                state.SkipWithError("spilling stopped");
                break;
            }
        }
        const auto t1 = Clock::now();
        push_ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / kPushes;
        const fs::path ref = root / "reference";
        fs::create_directories(ref);
        ref_ms = plain_write_ms_per_segment(ref);
        fs::remove_all(ref);
    }
    fs::remove_all(root);
    state.counters["push_ms_per_segment"] = push_ms;
    state.counters["plain_write_ms_per_segment"] = ref_ms;
    state.counters["ratio"] = ref_ms > 0 ? push_ms / ref_ms : 0;
}
BENCHMARK(BM_PushWithSpill)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
