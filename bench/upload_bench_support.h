#pragma once
// What the video upload benchmarks share: the video's size, the process's
// resident memory figures, the progress events' busiest second, one round
// of curl beside the program, and the rounds' medians.

#include "libs/jira/upload.h"
#include "tests/support/child.h"
#include "tests/support/process_cpu.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace vantrel::bench {

/// 300 MB, or 8 MB in the smoke run.
inline std::size_t upload_video_bytes() {
    return std::getenv("VANTREL_BENCH_SMOKE") != nullptr ? (8u << 20) : (300u << 20);
}

/// The video of an upload benchmark: its bytes in memory, and the same bytes
/// in a file for curl.
struct UploadVideo {
    UploadVideo() : bytes(std::make_shared<std::vector<std::uint8_t>>(upload_video_bytes())) {
        std::iota(bytes->begin(), bytes->end(), 0);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }

    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    test::TempDir dir;
    std::string file = (dir.path() / "clip.mp4").string();
};

/// The times of the progress events of one upload, as its emitter sees them.
class EventTimes {
  public:
    void record() {
        std::lock_guard lock(mu_);
        times_.push_back(std::chrono::steady_clock::now());
    }

    /// The most events that fell within any one second.
    std::size_t busiest_second() const {
        std::lock_guard lock(mu_);
        std::size_t most = 0;
        for (std::size_t i = 0; i < times_.size(); ++i) {
            const auto end = std::upper_bound(times_.begin() + long(i), times_.end(),
                                              times_[i] + std::chrono::seconds(1));
            most = std::max(most, std::size_t(end - times_.begin()) - i);
        }
        return most;
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

/// Rounds of a full run (curl then the program in each), one in the smoke run.
inline int upload_rounds() {
    return std::getenv("VANTREL_BENCH_SMOKE") != nullptr ? 1 : 5;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// One round's figures: curl's time and the program's, in seconds, the peak
/// resident rise during the program's upload, and its busiest second.
struct UploadRound {
    double curl_seconds = 0;
    double ours_seconds = 0;
    double rise_mb = 0;
    std::size_t busiest_second = 0;
};

/// One round: the shell command `curl`, then `upload` given a fresh progress
/// reporter for `event` over `total` bytes; `upload` answers its error text,
/// or none when the video went up. The round's figures, or what failed.
inline std::expected<UploadRound, std::string> upload_round(
    const std::string& curl, const std::string& event, std::size_t total,
    const std::function<std::optional<std::string>(std::shared_ptr<jira::ProgressReporter>)>&
        upload) {
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    if (test::run(curl).first != 0) {
        return std::unexpected("curl failed");
    }
    UploadRound round;
    round.curl_seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EventTimes events;
    auto reporter = std::make_shared<jira::ProgressReporter>(
        [&](const std::string&, const nlohmann::ordered_json&) { events.record(); }, event, "video",
        0, total);
    test::reset_peak();
    const long before = test::status_kib("VmRSS:");
    start = Clock::now();
    if (auto failed = upload(std::move(reporter))) {
        return std::unexpected(*failed);
    }
    round.ours_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    round.rise_mb = double(test::status_kib("VmHWM:") - before) / 1024.0;
    round.busiest_second = events.busiest_second();
    return round;
}

/// Reports the rounds' medians (and the busiest second of any round).
inline void report_upload_rounds(benchmark::State& state, std::size_t video_bytes,
                                 const std::vector<UploadRound>& rounds) {
    if (rounds.empty()) {
        return;
    }
    const double mb = double(video_bytes) / double(1 << 20);
    std::vector<double> ratios, ours, curl, rises;
    std::size_t busiest = 0;
    for (const auto& r : rounds) {
        ratios.push_back(r.curl_seconds / r.ours_seconds);
        ours.push_back(mb / r.ours_seconds);
        curl.push_back(mb / r.curl_seconds);
        rises.push_back(r.rise_mb);
        busiest = std::max(busiest, r.busiest_second);
    }
    state.counters["video_MB"] = mb;
    state.counters["rounds"] = double(rounds.size());
    state.counters["ours_MBps"] = median(ours);
    state.counters["curl_MBps"] = median(curl);
    state.counters["throughput_ratio"] = median(ratios);
    state.counters["throughput_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["rss_rise_over_video_MB"] = median(rises);
    state.counters["progress_events_busiest_second"] = double(busiest);
}

} // namespace vantrel::bench
