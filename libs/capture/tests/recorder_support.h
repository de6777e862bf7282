#pragma once
// Test helpers for the recorder: a clock driven by hand, a capture backend that
// delivers real fragmented MP4 segments on cue, and the segment fixture.

#include "libs/capture/recorder.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrel::capture::testing {

/// Real capture segments made once per test program by tests/fixtures/make-segments.
struct SegmentFixture {
    std::filesystem::path dir;
    Bytes init;
    struct Segment {
        Bytes data;
        Nanos duration;
        Nanos start;
    };
    std::vector<Segment> segments;
};
/// The fixture of `seconds` seconds (2 s segments), made on first use.
const SegmentFixture& segment_fixture(int seconds = 20);

/// Time moves only when the test advances it; sleepers wake when their time has come.
class ManualClock final : public RecorderClock {
  public:
    ManualClock();
    Instant now() override;
    void sleep_for(Nanos duration) override;

    /// Moves time on, then waits (real time, bounded) until every sleeper whose
    /// time has come has run and `sleepers` threads sleep again.
    void advance(Nanos by, std::size_t sleepers = 1);
    /// Waits until `sleepers` threads sleep with their time still ahead.
    bool settle(std::size_t sleepers = 1);
    /// Ends every sleep for good; for tearing down.
    void release_all();
    Nanos elapsed();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    Instant origin_;
    Instant now_;
    std::multiset<Instant> deadlines_;
    bool released_ = false;
};

/// What the scripted backend does and what was asked of it; shared between the
/// backend inside the recorder and the test.
class Script {
  public:
    explicit Script(std::shared_ptr<ManualClock> clock = nullptr);

    // Set-up.
    void set_displays(std::vector<CaptureSource> displays);
    void set_windows(std::vector<CaptureSource> windows);
    void fail_display_listing(std::string text);
    void set_permission_missing(bool missing);
    /// The next `n` starts are refused for lack of permission (whatever the system reports).
    void refuse_starts(int n);
    /// The next starts fail with these errors, in order.
    void fail_next_starts(std::vector<CaptureError> errors);

    // Cues to the running capture.
    bool send_init();
    bool send_segment(std::size_t i);
    bool send_segment(Bytes data, Nanos duration, Nanos start);
    /// The capture stops by itself with `error`.
    bool stop_by_itself(CaptureError error);
    /// A copy of the running capture's sending end.
    RecorderSender sender();

    // What happened.
    std::vector<std::optional<std::string>> start_targets();
    std::vector<Nanos> start_times(); // on the manual clock, since its origin
    int stops();
    std::optional<CaptureSource> running();

  private:
    friend class ScriptedBackend;
    std::shared_ptr<ManualClock> clock_;
    std::mutex mu_;
    std::vector<CaptureSource> displays_;
    std::vector<CaptureSource> windows_;
    std::optional<std::string> displays_error_;
    bool permission_missing_ = false;
    int refuse_ = 0;
    std::deque<CaptureError> failures_;
    std::vector<std::optional<std::string>> targets_;
    std::vector<Nanos> times_;
    int stops_ = 0;
    RecorderSender sender_;
    std::optional<CaptureSource> running_;
};

class ScriptedBackend final : public CaptureBackend {
  public:
    explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~ScriptedBackend() override { stop(); }
    bool permission_missing() override;
    void request_permission() override {}
    std::expected<std::vector<CaptureSource>, std::string> displays() override;
    std::expected<CaptureSource, CaptureError> start(RecorderSender sender,
                                                     std::optional<std::string> target) override;
    void stop() override;

  private:
    std::shared_ptr<Script> script_;
};

/// Display and window sources for scripts.
CaptureSource display(std::string key, std::string name, std::uint32_t w, std::uint32_t h,
                      bool main = false);
CaptureSource window(std::string key, std::string name, std::uint32_t w, std::uint32_t h);

/// Polls `pred` for up to 10 s of real time.
bool eventually(const std::function<bool()>& pred);

/// Runs argv and gives its standard output, or none when it fails.
std::optional<std::string> run_and_read(std::vector<std::string> argv);

/// Threads of this process with the given name.
int threads_named(const std::string& name);

} // namespace vantrel::capture::testing
