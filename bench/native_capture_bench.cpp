// Cost of the screen capture: CPU per captured second and the frame rate held.
// Needs an X display; bench/native-capture-bench runs it against ffmpeg's
// x11grab on the same screen inside the private desktop.

#include "native/zn.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

struct SegmentFrames {
    std::uint32_t samples = 0;
    std::uint32_t gaps = 0; // frame intervals longer than 1.5 frames of 30 Hz
};

// Reads the trun boxes of a media segment (moof/traf/trun; 90 kHz timescale).
SegmentFrames frames_of(const std::uint8_t* d, long len) {
    SegmentFrames out;
    auto walk = [&](auto& self, long from, long to) -> void {
        while (from + 8 <= to) {
            long size = be32(d + from);
            if (size < 8 || from + size > to) {
                return;
            }
            std::string type(reinterpret_cast<const char*>(d + from + 4), 4);
            if (type == "moof" || type == "traf") {
                self(self, from + 8, from + size);
            } else if (type == "trun" && from + 16 <= to) {
                std::uint32_t flags = be32(d + from + 8) & 0xffffff;
                std::uint32_t count = be32(d + from + 12);
                out.samples += count;
                long p = from + 16 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 4 : 0);
                long step = 4 * (((flags >> 8) & 1) + ((flags >> 9) & 1) + ((flags >> 10) & 1) +
                                 ((flags >> 11) & 1));
                for (std::uint32_t i = 0; (flags & 0x100) != 0 && i < count; ++i, p += step) {
                    if (p + 4 <= from + size && be32(d + p) > 4500) {
                        ++out.gaps;
                    }
                }
            }
            from += size;
        }
    };
    walk(walk, 0, len);
    return out;
}

struct Tally {
    std::mutex mu;
    std::uint64_t frames = 0;
    std::uint64_t gaps = 0;
    double media_seconds = 0;
    int segments = 0;
    int stops = 0;
};

void BM_CaptureScreen(benchmark::State& state) {
    const char* env = std::getenv("VANTREL_BENCH_SECONDS");
    double seconds = env != nullptr ? std::atof(env) : 3.0;
    Tally tally;
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        char err[256] = {};
        double cpu0 = cpu_seconds();
        double wall0 = wall_seconds();
        int code = zn_capture_start(
            [](void* user, bool is_init, const std::uint8_t* bytes, long len, double duration,
               double) {
                auto* t = static_cast<Tally*>(user);
                if (is_init) {
                    return;
                }
                std::lock_guard g(t->mu);
                auto f = frames_of(bytes, len);
                t->frames += f.samples;
                t->gaps += f.gaps;
                t->media_seconds += duration;
                ++t->segments;
            },
            [](void* user, std::int32_t, const char*) {
                auto* t = static_cast<Tally*>(user);
                std::lock_guard g(t->mu);
                ++t->stops;
            },
            [](void*, const char*, const char*, std::int32_t, std::int32_t, bool) {}, &tally,
            nullptr, err, sizeof err);
        if (code != 0) {
            state.SkipWithError(
                ("capture did not start (needs an X display): " + std::string(err)).c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        zn_capture_stop();
        cpu += cpu_seconds() - cpu0;
        wall += wall_seconds() - wall0;
    }
    std::lock_guard g(tally.mu);
    state.counters["cpu_cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["segments"] = tally.segments;
    state.counters["frames"] = static_cast<double>(tally.frames);
    state.counters["fps"] = tally.media_seconds > 0 ? tally.frames / tally.media_seconds : 0;
    // On content that changes all the time, every gap is a frame the capture had
    // no time for.
    state.counters["gaps"] = static_cast<double>(tally.gaps);
    state.counters["stops"] = tally.stops;
}

} // namespace

BENCHMARK(BM_CaptureScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
