#pragma once
// What the video upload benchmarks share: the video's size, the process's
// resident memory figures, and the progress events' busiest second.

#include "tests/support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

/// A /proc/self/status figure in KiB.
inline long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::string(key).size());
        }
    }
    return 0;
}

/// Starts the peak resident figure (VmHWM) afresh from the current one.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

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

} // namespace vantrel::bench
