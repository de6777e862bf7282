#pragma once
// Upload bodies that hand a file to the HTTP client in 64 KiB slices, and the
// throttled progress events ("jira-progress", "github-progress",
// "linear-progress") that the review window draws as a progress bar.

#include "libs/http/request.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::jira {

/// Bytes per slice of an upload body; also the step in which `sent` grows.
inline constexpr std::size_t kUploadSlice = 65536;
/// The shortest spacing of two progress events of one upload.
inline constexpr std::chrono::milliseconds kProgressSpacing{100};

/// Sends one event with its payload to the review window; failures are the
/// sender's to drop.
using ProgressEmitter =
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
/// A monotonic clock reading.
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;
/// Blocks the calling thread for the given time.
using WaitFor = std::function<void(std::chrono::steady_clock::duration)>;

/// The progress of one file of a send.
class ProgressReporter {
  public:
    /// `sent_before` counts the earlier files of the same send, `total` all of
    /// them. The first report is never held back. `now` and `wait` default to
    /// the steady clock and sleeping.
    ProgressReporter(ProgressEmitter emit, std::string event, std::string label,
                     std::uint64_t sent_before, std::uint64_t total, MonotonicNow now = {},
                     WaitFor wait = {});

    const std::string& event() const { return event_; }
    const std::string& label() const { return label_; }
    std::uint64_t sent_before() const { return sent_before_; }
    std::uint64_t total() const { return total_; }

  private:
    friend void report_upload_progress(ProgressReporter& reporter, std::uint64_t count);
    ProgressEmitter emit_;
    std::string event_;
    std::string label_;
    MonotonicNow now_;
    WaitFor wait_;
    std::mutex mu_; // held while an event is decided and emitted
    std::chrono::steady_clock::time_point last_emit_;
    std::uint64_t sent_before_ = 0;
    std::uint64_t total_ = 0;
};

/// Emits {label, sent, total} for `count` bytes of this file, at most once per
/// kProgressSpacing since the last event. The event reaching the total always
/// goes out: when it comes too soon, the call waits out the rest of the spacing.
void report_upload_progress(ProgressReporter& reporter, std::uint64_t count);

/// The streaming body of one upload: consecutive slices of the file's bytes,
/// each counted and reported as it is handed over. Nothing is copied.
class UploadBody {
  public:
    UploadBody(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
               std::shared_ptr<ProgressReporter> reporter);

    /// The next slice, or none at the end.
    std::optional<std::span<const std::uint8_t>> next();
    /// Bytes handed out so far.
    std::uint64_t count() const { return count_; }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::shared_ptr<ProgressReporter> reporter_;
    std::uint64_t count_ = 0;
};

/// The file's bytes as a request body of stated size, handed over slice by
/// slice through an UploadBody that reports each slice.
http::SliceStream upload_stream(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                std::shared_ptr<ProgressReporter> reporter);

} // namespace vantrel::jira
