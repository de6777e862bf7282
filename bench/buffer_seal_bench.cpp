// Sealing and opening throughput of 2 MiB segments, against the machine's own
// AES-256-GCM figure from `openssl speed -evp aes-256-gcm` (16 KiB blocks),
// measured once at the start of the same run.

#include "libs/buffer/segment_cipher.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp takes the environment explicitly, so openssl is started with this process's own
// environment.
extern char** environ;

namespace {

using vantrel::buffer::Bytes;
using vantrel::buffer::SegmentCipher;

// 2 MiB is 2,097,152 bytes; report() multiplies the iteration count by this figure to get the
// bytes processed.
constexpr std::size_t kSegment = 2 * 1024 * 1024;

// Bytes per second of `openssl speed` for AES-256-GCM on 16 KiB blocks, or 0.
double openssl_gcm_bytes_per_second() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // openssl's stdout goes to the pipe's write end and its stderr is opened onto /dev/null, so
    // only the stdout report reaches the parent.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
    std::vector<std::string> args = {"openssl", "speed", "-evp",     "aes-256-gcm",
                                     "-bytes",  "16384", "-seconds", "3"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    // The read loop runs only when the spawn succeeded, and it stops at end of file or on a read
    // error.
    while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (rc != 0) {
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The last line reads "AES-256-GCM    4230563.94k" (thousands of bytes per second).
    const auto at = out.rfind("AES-256-GCM");
    if (at == std::string::npos) {
        return 0;
    }
    // Adding 11 skips the letters "AES-256-GCM". strtod then skips the spaces and stops at the
    // 'k', so "4230563.94k" gives 4230563.94, and multiplying by 1000 gives about 4.23e9 bytes per
    // second.
    const double k = std::strtod(out.c_str() + at + 11, nullptr);
    return k * 1000.0;
}

double reference() {
    // The static lambda runs openssl and prints its figure only once per process, on the first
    // call; every later call returns the cached value, which may be 0.
    static const double ref = [] {
        const double r = openssl_gcm_bytes_per_second();
        std::fprintf(stderr, "openssl speed -evp aes-256-gcm, 16 KiB blocks: %.1f MB/s\n", r / 1e6);
        return r;
    }();
    return ref;
}

Bytes segment_bytes() {
    Bytes b(kSegment);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Each byte is taken from a product of its index, so the plaintext is fixed from run to
        // run.
        b[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
    return b;
}

using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, Clock::time_point began) {
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // Throughput is total bytes over the wall time since `began`. For example, 1000 iterations in
    // 0.5 s give 2,097,152,000 / 0.5 ≈ 4.19e9 B/s, and against 4.23e9 that is a ratio of about
    // 0.99.
    const double bytes = static_cast<double>(state.iterations()) * kSegment;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    const double ref = reference();
    // When openssl could not be run the reference is 0, and the ratio counter is left out.
    if (ref > 0 && seconds > 0) {
        state.counters["vs_openssl_speed"] = bytes / seconds / ref;
    }
}

void BM_Seal2MiB(benchmark::State& state) {
    // reference() is called before `began` is taken, so the three-second openssl run never falls
    // inside the timed span.
    reference();
    SegmentCipher cipher;
    const Bytes plain = segment_bytes();
    const auto began = Clock::now();
    for (auto _ : state) {
        // Each iteration produces a new blob, so the allocation counts toward the sealing time.
        Bytes blob = cipher.seal(plain);
        benchmark::DoNotOptimize(blob.data());
    }
    report(state, began);
}
BENCHMARK(BM_Seal2MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Open2MiB(benchmark::State& state) {
    reference();
    SegmentCipher cipher;
    // The blob is sealed once, outside the loop; every iteration opens that same blob with the
    // same cipher object.
    const Bytes blob = cipher.seal(segment_bytes());
    const auto began = Clock::now();
    for (auto _ : state) {
        auto plain = cipher.open(blob);
        // A failed open ends the loop and marks the benchmark as errored; report() still runs
        // afterwards.
        if (!plain) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(plain->data());
    }
    report(state, began);
}
BENCHMARK(BM_Open2MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opening into a buffer that is reused, as the snapshot's reference loop does.
void BM_OpenInto2MiB(benchmark::State& state) {
    reference();
    SegmentCipher cipher;
    const Bytes blob = cipher.seal(segment_bytes());
    // `out` starts empty and is filled by the first open_into; later iterations hand the same
    // buffer back in.
    Bytes out;
    const auto began = Clock::now();
    for (auto _ : state) {
        if (!cipher.open_into(blob, out)) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, began);
}
BENCHMARK(BM_OpenInto2MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
