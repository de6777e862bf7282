// Snapshot of a full 600 s window at 4 Mbit/s (2 s segments of 1,000,000
// bytes, the older half spilled to disk) through the recorder, against reading
// and decrypting the same bytes in one plain loop; time and peak extra memory.

#include "libs/capture/recorder.h"
#include "tests/support/process_cpu.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vantrel::buffer::Bytes;
using vantrel::buffer::SegmentCipher;
using namespace vantrel::capture;

constexpr std::size_t kSegmentBytes = 1'000'000;
constexpr int kSegments = 300; // 600 s

Bytes segment(int i) {
    Bytes b(kSegmentBytes);
    for (std::size_t k = 0; k < b.size(); ++k) {
        b[k] = static_cast<std::uint8_t>(k * 131 + static_cast<std::size_t>(i));
    }
    return b;
}

// Hands the recorder's channel to the benchmark; one source, always granted.
class FeedBackend final : public CaptureBackend {
  public:
    bool permission_missing() override { return false; }
    void request_permission() override {}
    std::expected<std::vector<CaptureSource>, std::string> displays() override {
        return std::vector{source()};
    }
    std::expected<CaptureSource, CaptureError> start(RecorderSender tx,
                                                     std::optional<std::string>) override {
        sender = std::move(tx);
        return source();
    }
    void stop() override { sender = RecorderSender(); }
    static CaptureSource source() {
        return make_capture_source("bench", "Bench", 1920, 1080, true);
    }
    RecorderSender sender;
};

struct Filled {
    vantrel::test::TempDir dir{"vantrel-bench"};
    std::shared_ptr<Recorder> recorder;
};

Filled& filled_recorder() {
    static Filled f = [] {
        Filled out;
        auto backend = std::make_unique<FeedBackend>();
        FeedBackend* feed = backend.get();
        RecorderOptions options;
        options.timing.stall_limit = 24h; // the benchmark feeds nothing while it measures
        out.recorder = Recorder::create(std::move(backend), nullptr, 600, options);
        out.recorder->use_disk(out.dir / "buffer");
        out.recorder->enable_recording();
        if (!out.recorder->start(true)) {
            std::abort();
        }
        feed->sender.send(RecorderMsg{RecorderMsg::Init{Bytes(800)}});
        for (int i = 0; i < kSegments; ++i) {
            feed->sender.send(RecorderMsg{RecorderMsg::Segment{segment(i), 2s, 2s * i}});
        }
        while (out.recorder->segments_received() < kSegments) {
            std::this_thread::sleep_for(5ms);
        }
        return out;
    }();
    return f;
}

// The same bytes, sealed under one key, the older half in files: read and
// decrypt them in one plain loop. `keep` true: every plaintext goes to a new
// buffer that is kept, as a snapshot's result must be; false: into one reused
// buffer, the floor of reading and decrypting alone.
class PlainLoop {
  public:
    PlainLoop() {
        for (int i = 0; i < kSegments; ++i) {
            Bytes blob = cipher_.seal(segment(i));
            if (i < kSegments / 2) {
                files_.push_back(dir_ / (std::to_string(i) + ".seg"));
                std::ofstream(files_.back(), std::ios::binary)
                    .write(reinterpret_cast<const char*>(blob.data()),
                           static_cast<std::streamsize>(blob.size()));
            } else {
                in_memory_.push_back(std::move(blob));
            }
        }
        init_ = cipher_.seal(Bytes(800));
    }
    PlainLoop(const PlainLoop&) = delete;
    PlainLoop& operator=(const PlainLoop&) = delete;

    bool run(bool keep) {
        std::vector<Bytes> kept;
        kept.reserve(kSegments + 1);
        auto open = [&](const Bytes& sealed) {
            if (!keep) {
                return cipher_.open_into(sealed, reused_);
            }
            kept.emplace_back();
            return cipher_.open_into(sealed, kept.back());
        };
        bool ok = open(init_);
        for (const auto& path : files_) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            blob_.resize(static_cast<std::size_t>(fs::file_size(path)));
            ok = ok && ::read(fd, blob_.data(), blob_.size()) == static_cast<ssize_t>(blob_.size());
            ::close(fd);
            ok = ok && open(blob_);
        }
        for (const auto& b : in_memory_) {
            ok = ok && open(b);
        }
        benchmark::DoNotOptimize(kept.data());
        benchmark::DoNotOptimize(reused_.data());
        return ok;
    }

  private:
    vantrel::test::TempDir dir_{"vantrel-bench"};
    SegmentCipher cipher_;
    std::vector<Bytes> in_memory_;
    std::vector<fs::path> files_;
    Bytes init_;
    Bytes blob_;
    Bytes reused_;
};

using Clock = std::chrono::steady_clock;

// Seconds per run of the plain loop that keeps every plaintext, measured once
// in this process (the mean of a few runs after a warm-up) as the reference
// for the snapshot.
double loop_seconds() {
    static const double seconds = [] {
        PlainLoop loop;
        loop.run(true);
        constexpr int kRuns = 5;
        const auto began = Clock::now();
        for (int i = 0; i < kRuns; ++i) {
            if (!loop.run(true)) {
                return 0.0;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - began).count() / kRuns;
        std::fprintf(stderr, "read and decrypt loop, 600 s kept: %.1f ms\n", s * 1e3);
        return s;
    }();
    return seconds;
}

void BM_Snapshot600s(benchmark::State& state) {
    Filled& f = filled_recorder();
    const double reference = loop_seconds();
    double extra = 0;
    double taken = 0;
    std::size_t footage_bytes = 0;
    for (auto _ : state) {
        vantrel::test::reset_peak();
        const long before = vantrel::test::status_kib("VmRSS:");
        const auto began = Clock::now();
        {
            auto snap = f.recorder->snapshot();
            if (!snap || !*snap || (*snap)->segments.size() != kSegments) {
                state.SkipWithError("snapshot failed");
                break;
            }
            footage_bytes = (*snap)->init.size();
            for (const auto& s : (*snap)->segments) {
                footage_bytes += s.data.size();
            }
            benchmark::DoNotOptimize((*snap)->segments.back().data.data());
        }
        taken += std::chrono::duration<double>(Clock::now() - began).count();
        extra = std::max(extra, 1024.0 * double(vantrel::test::status_kib("VmHWM:") - before));
    }
    const auto st = f.recorder->buffer_stats();
    state.counters["footage_MB"] = static_cast<double>(footage_bytes) / 1e6;
    state.counters["in_memory_MB"] = static_cast<double>(st.memory_bytes) / 1e6;
    state.counters["peak_extra_MB"] = extra / 1e6;
    state.counters["peak_extra_vs_footage"] = extra / static_cast<double>(footage_bytes);
    if (reference > 0 && state.iterations() > 0) {
        // Snapshot time (its result freed) against the loop that keeps its result.
        state.counters["vs_read_decrypt_loop"] =
            taken / static_cast<double>(state.iterations()) / reference;
    }
}
BENCHMARK(BM_Snapshot600s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndDecryptLoop600s(benchmark::State& state) {
    const bool keep = state.range(0) == 1;
    PlainLoop loop;
    double extra = 0;
    for (auto _ : state) {
        vantrel::test::reset_peak();
        const long before = vantrel::test::status_kib("VmRSS:");
        if (!loop.run(keep)) {
            state.SkipWithError("open failed");
            break;
        }
        extra = std::max(extra, 1024.0 * double(vantrel::test::status_kib("VmHWM:") - before));
    }
    state.counters["peak_extra_MB"] = extra / 1e6;
}
BENCHMARK(BM_ReadAndDecryptLoop600s)
    ->ArgName("keep")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
