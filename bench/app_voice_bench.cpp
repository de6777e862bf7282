// The voice-over, measured against references in the same run:
//   - cutting 10 s out of a 60 s clip with a voice take mixed in (the cut and
//     the platform layer's mix, as a send or an export does it), against
//     `ffmpeg -ss -to -i clip -i voice -c:v copy -c:a aac` of the same range;
//     and how far from its place the voice starts in the cut, read from the
//     decoded sound;
//   - CPU of the whole program (process tree) while the review window plays
//     its clip with a take running, against the same playing without one,
//     rounds taken in turn.
//
// VANTREL_BENCH_SMOKE=1 keeps it short. Without a display the benchmark runs
// itself inside scripts/desktop-session (the CPU rounds need the real window
// and the desktop's microphone).

#include "app/voiceover.h"
#include "bundle_support_bench.h"
#include "libs/bundle/trim.h"
#include "tests/e2e/review_support.h"
#include "tests/support/desktop_session.h"
#include "tests/support/process_cpu.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using bundle::bench::footage;
using bundle::bench::run_or_throw;
using bundle::bench::work_dir;
using bundle::bench::write_all;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool smoke() {
    return std::getenv("VANTREL_BENCH_SMOKE") != nullptr;
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- the cut with a take ----

// The range kept, and the take: 12 s of a 440 Hz tone recorded from 22 s on,
// so that it begins 2 s into the cut and runs past its end.
constexpr double kFrom = 20, kTo = 30, kTakeAt = 22, kTakeSeconds = 12;

fs::path clip_file() {
    const auto path = work_dir() / "clip-60.mp4";
    if (!fs::exists(path)) {
        const auto& f = footage(60);
        auto views = f.views();
        write_all(path, bundle::assemble_clip(f.init, views, std::chrono::seconds(60))->bytes);
    }
    return path;
}

fs::path take_file() {
    // Beside the cut's scratch files, in a folder of its own, as a take lives.
    const auto dir = work_dir() / "voice";
    const auto path = dir / "voice-1.m4a";
    if (!fs::exists(path)) {
        fs::create_directories(dir);
        run_or_throw("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=" +
                     std::to_string(int(kTakeSeconds)) + " -ac 1 -ar 44100 -c:a aac -b:a 64k '" +
                     path.string() + "'");
    }
    return path;
}

std::optional<double> g_voice_error_ms;

// Seconds into `file` where its sound first rises above -20 dBFS, the time
// before the audio stream's start counted as silence.
double first_sound(const fs::path& file) {
    const auto pcm = work_dir() / "sound.f32";
    run_or_throw("ffmpeg -nostdin -v error -y -i '" + file.string() +
                 "' -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -ar 44100 -f f32le '" +
                 pcm.string() + "'");
    const auto bytes = bundle::bench::read_all(pcm);
    for (std::size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
        float v = 0;
        std::memcpy(&v, bytes.data() + i, sizeof v);
        if (std::fabs(v) > 0.1f) {
            return double(i / sizeof(float)) / 44100;
        }
    }
    return -1;
}

void BM_CutWithVoice(benchmark::State& state) {
    const auto clip = clip_file();
    const bundle::VoiceTake take{take_file(), kTakeAt, kTakeSeconds};
    const bundle::VoiceMixer mixer = [](const fs::path& video, const fs::path& audio,
                                        const fs::path& out, const bundle::VoicePlacement& at) {
        return app::voice_mux(video, audio, out, at.insert_at, at.skip, at.keep);
    };
    const auto out = work_dir() / "cut-with-voice.mp4";
    for (auto _ : state) {
        auto cut = bundle::trim_clip(clip, take, kFrom, kTo, mixer);
        if (!cut) {
            state.SkipWithError(cut.error().detail.c_str());
            return;
        }
        write_all(out, cut->bytes);
    }
    g_voice_error_ms = 1000 * std::fabs(first_sound(out) - (kTakeAt - kFrom));
    state.counters["voice_start_error_ms"] = *g_voice_error_ms;
}

void BM_FfmpegCutWithVoice(benchmark::State& state) {
    const auto clip = clip_file();
    const auto take = take_file();
    const auto out = work_dir() / "ffmpeg-cut-with-voice.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -ss " + std::to_string(kFrom) + " -to " +
                            std::to_string(kTo) + " -i '" + clip.string() + "' -i '" +
                            take.string() + "' -c:v copy -c:a aac '" + out.string() + "'";
    for (auto _ : state) {
        run_or_throw(cmd);
    }
}

// ---- CPU while a take runs ----

std::optional<std::pair<double, double>> g_cpu;

// The process tree's CPU, in per cent of one core, over `span`.
double tree_cpu(pid_t pid, std::chrono::seconds span) {
    const long long before = test::tree_cpu_ticks(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return 100.0 * double(test::tree_cpu_ticks(pid) - before) / double(sysconf(_SC_CLK_TCK)) /
           seconds;
}

void BM_TakeCpu(benchmark::State& state) {
    const auto span = std::chrono::seconds(smoke() ? 2 : 4);
    const int rounds = smoke() ? 1 : 3;
    for (auto _ : state) {
        test::ReviewedProgram p("Voice bench");
        if (!p.recorded_a_while()) {
            state.SkipWithError("the program did not record");
            break;
        }
        // A clip longer than a round: the kept part plays through each one.
        std::this_thread::sleep_for(std::chrono::seconds(span.count() + 2));
        if (!p.save_by_shortcut() || !p.page_shows("Record voice-over", 30s)) {
            state.SkipWithError("the review window never offered a voice-over");
            break;
        }
        std::vector<double> playing, taking;
        for (int round = 0; round < rounds; ++round) {
            if (!p.press("Play the part to keep")) {
                state.SkipWithError("the clip did not play");
                break;
            }
            std::this_thread::sleep_for(500ms);
            playing.push_back(tree_cpu(p.app.pid(), span));
            p.press("Pause");

            // The first take starts at once; later ones past the warning.
            const bool again = round > 0;
            if (!p.press(again ? "Record again" : "Record voice-over") ||
                (again && !p.press("Record again")) || !p.page_shows("Recording…", 30s)) {
                state.SkipWithError("the take did not start");
                break;
            }
            std::this_thread::sleep_for(500ms);
            taking.push_back(tree_cpu(p.app.pid(), span));
            p.press("Stop");
            if (!p.page_shows("Your voice, ", 30s)) {
                state.SkipWithError("the take was not kept");
                break;
            }
        }
        g_cpu = {median(taking), median(playing)};
        state.counters["taking_cpu_percent"] = g_cpu->first;
        state.counters["playing_cpu_percent"] = g_cpu->second;
        state.SetIterationTime(double(span.count()));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!test::ensure_desktop_session(argc, argv)) {
        return 127;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("BM_CutWithVoice", BM_CutWithVoice)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_FfmpegCutWithVoice", BM_FfmpegCutWithVoice)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_TakeCpu", BM_TakeCpu)->Iterations(1)->UseManualTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_voice_error_ms) {
        std::printf("voice start in the cut: %.1f ms from its place\n", *g_voice_error_ms);
    }
    if (g_cpu) {
        std::printf("CPU of the program while the review window plays: with a take %.1f%% of one "
                    "core, without %.1f%%, difference %.3f of a core\n",
                    g_cpu->first, g_cpu->second, (g_cpu->first - g_cpu->second) / 100);
    }
    return 0;
}
