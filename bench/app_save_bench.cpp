// A plain save of a full 60 s window (1920x1080 H.264 at about 4 Mbit/s, real
// segments from tests/fixtures/make-segments) through the recorder and the
// save pipeline: the time from the arrival of the fresh segment the save waits
// for until the clip file is complete, against writing the same number of
// bytes to a new file in the same folder. Medians of several saves.

#include "app/save.h"
#include "app/settings.h"
#include "libs/base/durable_write.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::capture;
using Clock = std::chrono::steady_clock;

struct Segments {
    Bytes init;
    std::vector<RecorderMsg::Segment> media;
};

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// 64 s of 2 s segments, made once and kept in the temporary folder.
const Segments& segments() {
    static Segments s = [] {
        const fs::path dir = fs::temp_directory_path() / "vantrel-bench-save-1080p-64s";
        if (!fs::exists(dir / "segments.json")) {
            const std::string cmd = std::string("python3 '") + VANTREL_SOURCE_DIR +
                                    "/tests/fixtures/make-segments' '" + dir.string() +
                                    "' --seconds 64 --size 1920x1080";
            if (std::system(cmd.c_str()) != 0) {
                std::abort();
            }
        }
        Segments out;
        out.init = read_all(dir / "init.mp4");
        std::ifstream in(dir / "segments.json");
        const auto doc = nlohmann::json::parse(in);
        for (const auto& seg : doc.at("segments")) {
            out.media.push_back({read_all(dir / seg.at("file").get<std::string>()),
                                 std::chrono::round<Nanos>(std::chrono::duration<double>(
                                     seg.at("duration").get<double>())),
                                 std::chrono::round<Nanos>(std::chrono::duration<double>(
                                     seg.at("start").get<double>()))});
        }
        return out;
    }();
    return s;
}

// Hands the recorder's channel to the benchmark; one display, always granted.
class FeedBackend final : public CaptureBackend {
  public:
    bool permission_missing() override { return false; }
    void request_permission() override {}
    std::expected<std::vector<CaptureSource>, std::string> displays() override {
        return std::vector<CaptureSource>{source()};
    }
    std::expected<CaptureSource, CaptureError> start(RecorderSender sender,
                                                     std::optional<std::string>) override {
        std::lock_guard lock(mu);
        this->sender = std::move(sender);
        return source();
    }
    void stop() override {
        std::lock_guard lock(mu);
        sender = RecorderSender();
    }
    bool send(RecorderMsg msg) {
        std::lock_guard lock(mu);
        return sender.send(std::move(msg));
    }
    static CaptureSource source() {
        return make_capture_source("display-1", "Bench", 1920, 1080, true);
    }

    std::mutex mu;
    RecorderSender sender;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SaveSixtySeconds(benchmark::State& state) {
    const vantrel::test::TempHome home;
    app::register_settings(app::LoadedSettings{});
    app::update_settings([](app::Settings& s) { s.buffer_seconds = 60; });
    const Segments& seg = segments();
    if (seg.media.size() < 31) {
        state.SkipWithError("the segment fixture is too short");
        return;
    }

    auto backend = std::make_unique<FeedBackend>();
    FeedBackend* feed = backend.get();
    RecorderOptions options;
    options.timing.stall_limit = 1h;
    options.timing.source_check_interval = 1h;
    auto recorder = Recorder::create(
        std::move(backend), [](const RecorderStatus&) {}, 60, options);
    recorder->enable_recording();

    std::vector<double> save_ms;
    std::vector<double> write_ms;
    std::size_t clip_bytes = 0;
    for (auto _ : state) {
        // A fresh capture holding exactly 60 s.
        if (!recorder->start(true)) {
            state.SkipWithError("start failed");
            break;
        }
        feed->send(RecorderMsg{RecorderMsg::Init{seg.init}});
        const std::uint64_t before = recorder->segments_received();
        for (std::size_t i = 0; i < 30; ++i) {
            feed->send(RecorderMsg{seg.media[i]});
        }
        while (recorder->segments_received() < before + 30) {
            std::this_thread::sleep_for(1ms);
        }

        auto saved = std::async(std::launch::async,
                                [&] { return app::save_clip_pipeline(*recorder, std::nullopt); });
        std::this_thread::sleep_for(100ms); // the save now waits for a fresh segment
        const auto sent = Clock::now();
        feed->send(RecorderMsg{seg.media[30]});
        auto clip = saved.get();
        const auto done = Clock::now();
        if (!clip) {
            std::fprintf(stderr, "save failed: %s\n", clip.error().text().c_str());
            state.SkipWithError("save failed");
            break;
        }
        save_ms.push_back(std::chrono::duration<double, std::milli>(done - sent).count());
        clip_bytes = fs::file_size(clip->path);

        // The reference: the same bytes written to a new file beside it.
        const Bytes bytes = read_all(clip->path);
        fs::remove(clip->path);
        const auto w0 = Clock::now();
        auto written =
            base::write_file_at_free_name(clip->path.parent_path(), "reference", "mp4", bytes);
        const auto w1 = Clock::now();
        if (!written) {
            state.SkipWithError("reference write failed");
            break;
        }
        fs::remove(*written);
        write_ms.push_back(std::chrono::duration<double, std::milli>(w1 - w0).count());
    }
    if (!save_ms.empty()) {
        state.counters["save_after_segment_ms_median"] = median(save_ms);
        state.counters["reference_write_ms_median"] = median(write_ms);
        state.counters["ratio"] = median(save_ms) / median(write_ms);
        state.counters["clip_MB"] = double(clip_bytes) / 1048576.0;
    }
}
BENCHMARK(BM_SaveSixtySeconds)->Iterations(11)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
