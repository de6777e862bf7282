/*
 * Test doubles for the recorder tests: a segment fixture made by an external script, a clock that
 * moves only when told, and a scripted capture backend. segment_fixture runs the make-segments
 * Python script once per duration, reads init.mp4 and the files listed in segments.json into
 * memory, and caches the result for the process. ManualClock keeps a multiset of sleepers'
 * deadlines under one mutex and condition variable, so advance can wait until woken threads have
 * gone back to sleep. Script holds both the knobs a test sets and a record of what was asked;
 * ScriptedBackend reads and writes it under Script's mutex, and the cue methods send through the
 * sender stored by the last successful start.
 */
#include "recorder_support.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed to posix_spawnp so children inherit it.
extern char** environ;

namespace vantrel::capture::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The extra parentheses keep this a constructor call rather than a function declaration; a
    // file that fails to open gives an empty buffer.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Nanos seconds_to_nanos(double s) {
    // Rounds to the nearest nanosecond rather than truncating, so a JSON value of 2.0 becomes
    // exactly 2 000 000 000 ns even if its double lies a hair below.
    return std::chrono::round<Nanos>(std::chrono::duration<double>(s));
}

SegmentFixture make_fixture(int seconds) {
    SegmentFixture f;
    // The pid keeps test processes running at once from sharing a folder; the seconds keep
    // fixtures of different lengths apart.
    f.dir = fs::path(VANTREL_BUILD_DIR) / "test-fixtures" /
            ("recorder-segments-" + std::to_string(seconds) + "-" + std::to_string(::getpid()));
    // Leftovers from an earlier run are removed; only the parent folder is created here.
    fs::remove_all(f.dir);
    fs::create_directories(f.dir.parent_path());
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/fixtures/make-segments";
    const std::string out = f.dir.string();
    const std::string secs = std::to_string(seconds);
    std::vector<std::string> args = {"python3", script, out, "--seconds", secs};
    std::vector<char*> argv;
    for (auto& a : args) {
        // posix_spawnp takes non-const char pointers; args outlives argv, so the pointers stay
        // valid through the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // python3 is looked up on PATH; failing to spawn, or the script exiting non-zero or by a
    // signal, aborts the whole test program.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "could not run make-segments\n");
        std::abort();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "make-segments failed\n");
        std::abort();
    }
    f.init = read_all(f.dir / "init.mp4");
    std::ifstream in(f.dir / "segments.json");
    // Each entry names a file relative to the folder plus a duration and start in seconds; at()
    // throws when a key is missing.
    const auto doc = nlohmann::json::parse(in);
    for (const auto& s : doc.at("segments")) {
        f.segments.push_back({read_all(f.dir / s.at("file").get<std::string>()),
                              seconds_to_nanos(s.at("duration").get<double>()),
                              seconds_to_nanos(s.at("start").get<double>())});
    }
    return f;
}

} // namespace

// Each duration is built at most once per process; the mutex serializes callers, so a second
// caller for the same duration waits for the first build instead of running the script again.
const SegmentFixture& segment_fixture(int seconds) {
    static std::mutex mu;
    static std::map<int, std::unique_ptr<SegmentFixture>> made;
    std::lock_guard lock(mu);
    // operator[] inserts an empty slot on first use, which the null check below fills.
    auto& slot = made[seconds];
    if (!slot) {
        slot = std::make_unique<SegmentFixture>(make_fixture(seconds));
        // The files are read; the folder is of no further use.
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing.
        fs::remove_all(slot->dir, ec);
    }
    return *slot;
}

// The origin lies 1000 hours past the default Instant, so instants from this clock are never the
// default value; the recorder tests rebuild instants the same way.
ManualClock::ManualClock() : origin_(Instant{} + 1000h), now_(origin_) {}

Instant ManualClock::now() {
    std::lock_guard lock(mu_);
    return now_;
}

// Registers the deadline, wakes settle and advance so they see the new sleeper, then blocks until
// time reaches the deadline or release_all is called. Erasing by iterator removes just this entry,
// so two sleepers with the same deadline stay counted apart.
void ManualClock::sleep_for(Nanos duration) {
    std::unique_lock lock(mu_);
    const Instant deadline = now_ + duration;
    auto it = deadlines_.insert(deadline);
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ || now_ >= deadline; });
    deadlines_.erase(it);
    // This second notify lets settle see the sleeper count drop.
    cv_.notify_all();
}

// Waits up to 10 s of real time for exactly `sleepers` deadlines, the earliest still ahead of now;
// false on timeout. Example: after advance(1s) a keeper due at now wakes, erases its deadline and
// registers one a second later, making the count 1 again with its deadline ahead.
bool ManualClock::settle(std::size_t sleepers) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] {
        if (deadlines_.size() != sleepers) {
            return false;
        }
        return deadlines_.empty() || *deadlines_.begin() > now_;
    });
}

// Time moves before the notify so woken sleepers see the new now_; failing to settle aborts, as
// the test would otherwise go on against threads in an unknown state.
void ManualClock::advance(Nanos by, std::size_t sleepers) {
    {
        std::lock_guard lock(mu_);
        now_ += by;
    }
    cv_.notify_all();
    if (!settle(sleepers)) {
        std::fprintf(stderr, "ManualClock: threads did not settle\n");
        std::abort();
    }
}

// Every sleep's predicate also checks this flag, so current and later sleeps all return at once.
void ManualClock::release_all() {
    {
        std::lock_guard lock(mu_);
        released_ = true;
    }
    cv_.notify_all();
}

// Zero until advance is first called.
Nanos ManualClock::elapsed() {
    std::lock_guard lock(mu_);
    return now_ - origin_;
}

Script::Script(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {
    // A script starts with one main 1920x1080 display and no windows, so a start without a target
    // succeeds by default.
    displays_ = {display("4C4C4544-0000-0000-0000-000000000001", "Built-in", 1920, 1080, true)};
}

void Script::set_displays(std::vector<CaptureSource> displays) {
    std::lock_guard lock(mu_);
    displays_ = std::move(displays);
}
void Script::set_windows(std::vector<CaptureSource> windows) {
    std::lock_guard lock(mu_);
    windows_ = std::move(windows);
}
void Script::fail_display_listing(std::string text) {
    std::lock_guard lock(mu_);
    displays_error_ = std::move(text);
}
void Script::set_permission_missing(bool missing) {
    std::lock_guard lock(mu_);
    permission_missing_ = missing;
}
void Script::refuse_starts(int n) {
    std::lock_guard lock(mu_);
    refuse_ = n;
}
void Script::fail_next_starts(std::vector<CaptureError> errors) {
    std::lock_guard lock(mu_);
    // Replaces any failures still queued; each later start takes one from the front.
    failures_.assign(errors.begin(), errors.end());
}

RecorderSender Script::sender() {
    std::lock_guard lock(mu_);
    return sender_;
}

bool Script::send_init() {
    // The default 20 s fixture.
    return sender().send(RecorderMsg{RecorderMsg::Init{segment_fixture().init}});
}

bool Script::send_segment(std::size_t i) {
    // at() throws for an index past the fixture's segments, which number 10 for 20 s of 2 s
    // segments.
    const auto& s = segment_fixture().segments.at(i);
    return send_segment(s.data, s.duration, s.start);
}

bool Script::send_segment(Bytes data, Nanos duration, Nanos start) {
    return sender().send(RecorderMsg{RecorderMsg::Segment{std::move(data), duration, start}});
}

bool Script::stop_by_itself(CaptureError error) {
    return sender().send(RecorderMsg{RecorderMsg::Stopped{std::move(error)}});
}

std::vector<std::optional<std::string>> Script::start_targets() {
    std::lock_guard lock(mu_);
    return targets_;
}
std::vector<Nanos> Script::start_times() {
    std::lock_guard lock(mu_);
    return times_;
}
int Script::stops() {
    std::lock_guard lock(mu_);
    return stops_;
}
std::optional<CaptureSource> Script::running() {
    std::lock_guard lock(mu_);
    return running_;
}

bool ScriptedBackend::permission_missing() {
    std::lock_guard lock(script_->mu_);
    return script_->permission_missing_;
}

std::expected<std::vector<CaptureSource>, std::string> ScriptedBackend::displays() {
    std::lock_guard lock(script_->mu_);
    if (script_->displays_error_) {
        return std::unexpected(*script_->displays_error_);
    }
    return script_->displays_;
}

// Every call drops the running capture and records its target and clock time; missing permission
// or a pending refusal then wins over queued failures, which win over the target lookup. A failed
// start leaves the default sender in place.
std::expected<CaptureSource, CaptureError>
ScriptedBackend::start(RecorderSender sender, std::optional<std::string> target) {
    std::lock_guard lock(script_->mu_);
    // Like the native backend: a start first ends the running capture.
    script_->sender_ = RecorderSender();
    script_->running_.reset();
    script_->targets_.push_back(target);
    // Without a clock every start time is recorded as zero.
    script_->times_.push_back(script_->clock_ ? script_->clock_->elapsed() : Nanos::zero());
    // refuse_ counts down only when set, so permission_missing_ alone refuses every start without
    // using a refusal up.
    if (script_->permission_missing_ || script_->refuse_ > 0) {
        if (script_->refuse_ > 0) {
            --script_->refuse_;
        }
        return std::unexpected(CaptureError::permission_denied());
    }
    if (!script_->failures_.empty()) {
        CaptureError e = script_->failures_.front();
        script_->failures_.pop_front();
        return std::unexpected(e);
    }
    std::optional<CaptureSource> found;
    // The target is searched among displays then windows, the last match winning, so a window
    // sharing a display's key is chosen.
    if (target) {
        for (const auto& s : script_->displays_) {
            if (s.key == *target) {
                found = s;
            }
        }
        for (const auto& s : script_->windows_) {
            if (s.key == *target) {
                found = s;
            }
        }
        if (!found) {
            return std::unexpected(CaptureError::display_not_connected());
        }
    } else {
        // Without a target the first display flagged main is used; when none is flagged the start
        // fails with no_display even if displays exist.
        for (const auto& s : script_->displays_) {
            if (s.main) {
                found = s;
                break;
            }
        }
        if (!found) {
            return std::unexpected(CaptureError::no_display());
        }
    }
    // Only a successful start installs the new sender and source.
    script_->sender_ = std::move(sender);
    script_->running_ = found;
    return *found;
}

// Counts every call, even with nothing running; the destructor calls it too, so destroying a
// backend adds one stop.
void ScriptedBackend::stop() {
    std::lock_guard lock(script_->mu_);
    script_->stops_ += 1;
    script_->sender_ = RecorderSender();
    script_->running_.reset();
}

CaptureSource display(std::string key, std::string name, std::uint32_t w, std::uint32_t h,
                      bool main) {
    return make_capture_source(key, name, w, h, main);
}

CaptureSource window(std::string key, std::string name, std::uint32_t w, std::uint32_t h) {
    return make_capture_source(key, name, w, h, false);
}

// Checks once more after the deadline, so a condition that turned true during the last 2 ms sleep
// still counts.
bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

std::optional<std::string> run_and_read(std::vector<std::string> args) {
    int fds[2];
    // O_CLOEXEC keeps the pipe ends out of the child; the dup2 onto fd 1 gives the child its
    // stdout without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    // On spawn failure the read end is closed before returning.
    if (rc != 0) {
        return std::nullopt;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Output of a process that exited non-zero or by a signal is discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

// Counts threads whose /proc/self/task/<tid>/comm matches exactly; Linux-only, and a failed
// listing counts 0 instead of throwing. The kernel truncates thread names to 15 bytes, so longer
// names never match.
int threads_named(const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(e.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) {
            ++n;
        }
    }
    return n;
}

} // namespace vantrel::capture::testing
