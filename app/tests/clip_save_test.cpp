// Saving clips from a real recorder fed real capture segments: the file, its
// length as ffprobe reads it, the post-roll joined only where it continues, the
// .zip, the steps, the failures and their notices, and the review window's
// commands on the saved clip.

#include "app/capture.h"
#include "app/commands.h"
#include "app/launch.h"
#include "app/control_commands.h"
#include "app/registry.h"
#include "app/review.h"
#include "app/save.h"
#include "app/settings.h"
#include "libs/bundle/lib.h"
// The recorder's scripted backend, real segment fixtures and test clocks.
#include "libs/capture/tests/recorder_support.h"
#include "recording_desktop.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel::capture;
using namespace vantrel::capture::testing;
using nlohmann::json;
using test::recording_desktop;
using test::TempHome;

// One frame at 30 fps, about 0.0333 s. It is the tolerance for clip lengths and the expected
// spacing between frames.
constexpr double kFrame = 1.0 / 30.0;

// The fixture's 2 s segments; 40 s are enough for every test here.
const SegmentFixture& fixture() {
    // segment_fixture(40) yields 20 segments of 2 s; the highest index any test feeds is 15.
    return segment_fixture(40);
}

// The settings, and the review window as main hands it over.
void ensure_settings() {
    // The static is initialised once per process, so settings registration and the review Launch
    // happen only once however many tests call this.
    static bool done = [] {
        register_settings(LoadedSettings{});
        manage(std::make_shared<Launch>(
            Launch{{}, "0.1.0", {"review", "/review", "Review clip", 900, 820, 720, 680, true}}));
        return true;
    }();
    (void)done;
}

// What the hooks saw: notices posted, files revealed.
struct Seen {
    // Notices arrive from save threads; cv wakes wait_notices whenever one is added.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<fs::path> revealed;

    void notice(const std::string& t, const std::string& b) {
        std::lock_guard lock(mu);
        notices.emplace_back(t, b);
        cv.notify_all();
    }
    bool wait_notices(std::size_t n) {
        std::unique_lock lock(mu);
        // Returns false after 10 s without n notices, so callers ASSERT on the result instead of
        // hanging.
        return cv.wait_for(lock, 10s, [&] { return notices.size() >= n; });
    }
};

// The poll interval given to the recorder; HeldClock recognises a save's segment poll by this
// exact duration.
constexpr auto kSegmentPoll = 25ms;

// The recorder's clock: real time, except that a test can hold it still so
// that a wait with a deadline can end only by what it waits for, however slow
// the machine; it also tells when a save has begun polling for a segment.
class HeldClock final : public RecorderClock {
  public:
    Instant now() override {
        std::lock_guard lock(mu_);
        // While held, every caller sees the same instant, so no deadline measured on this clock
        // can pass.
        return held_ ? *held_ : real_->now();
    }
    void sleep_for(Nanos duration) override {
        // Only sleeps equal to kSegmentPoll count as polls; every sleep, counted or not, still
        // takes real time.
        if (duration == kSegmentPoll) {
            std::lock_guard lock(mu_);
            ++polls_;
            cv_.notify_all();
        }
        real_->sleep_for(duration);
    }
    void hold() {
        std::lock_guard lock(mu_);
        // Freezes at the current time and resets the poll count, so wait_for_poll only sees polls
        // made after this hold.
        held_ = real_->now();
        polls_ = 0;
    }
    void release() {
        std::lock_guard lock(mu_);
        held_.reset();
    }
    // A guard against a hang, not a measure: true once a save polls.
    bool wait_for_poll() {
        std::unique_lock lock(mu_);
        // The 60 s limit only stops a hung save from blocking the test forever.
        return cv_.wait_for(lock, 60s, [&] { return polls_ > 0; });
    }

  private:
    std::shared_ptr<RecorderClock> real_ = monotonic_clock();
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Instant> held_;
    int polls_ = 0;
};

// The program's one recorder (registered, so that the post-roll hold widens
// its window) over the scripted backend, with the stall and source checks far
// away so that only the test moves it.
struct Shared {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<HeldClock> clock = std::make_shared<HeldClock>();
    std::shared_ptr<Recorder> recorder;
};
Shared& shared() {
    // One recorder for the whole process, built with the held clock. The 1 h stall limit and
    // source-check interval keep both from firing during a test, so only the test moves the
    // recorder.
    static Shared s = [] {
        Shared made;
        RecorderOptions options;
        options.clock = made.clock;
        options.timing.segment_wait = 1s;
        options.timing.segment_poll = kSegmentPoll;
        options.timing.stall_limit = 1h;
        options.timing.source_check_interval = 1h;
        made.recorder = manage(Recorder::create(
            std::make_unique<ScriptedBackend>(made.script), [](const RecorderStatus&) {}, 10,
            options));
        return made;
    }();
    return s;
}

// A fresh capture of the main display (or `target`) with the given buffer.
struct Rig {
    std::shared_ptr<Script> script = shared().script;
    std::shared_ptr<Recorder> recorder = shared().recorder;
    std::size_t sent = 0;

    // Stops any earlier capture first, so every Rig begins a fresh one. The buffer is applied
    // before starting, then the fixture's init is sent.
    explicit Rig(std::uint64_t buffer_seconds, std::optional<std::string> target = std::nullopt) {
        recorder->stop();
        apply_buffer_seconds(buffer_seconds);
        recorder->set_target(target);
        recorder->enable_recording();
        EXPECT_TRUE(recorder->start(true).has_value());
        EXPECT_TRUE(script->sender().send(RecorderMsg{RecorderMsg::Init{fixture().init}}));
        // segments_received counts across every Rig on the shared recorder, so this baseline lets
        // feed compute an absolute target.
        base = recorder->segments_received();
    }
    // Sends the fixture's segments [from, to) and waits until they are stored.
    void feed(std::size_t from, std::size_t to) {
        // `sent` adds up across calls: feed(0, 8) then feed(8, 16) waits for base + 16.
        for (std::size_t i = from; i < to; ++i) {
            const auto& seg = fixture().segments.at(i);
            EXPECT_TRUE(script->send_segment(seg.data, seg.duration, seg.start));
            ++sent;
        }
        const std::uint64_t want = base + sent;
        // Uses EXPECT, not ASSERT, so a timeout is recorded and the test continues.
        EXPECT_TRUE(eventually([&] { return recorder->segments_received() >= want; }));
    }
    std::uint64_t base = 0;
};

struct Probe {
    double start = 0;
    double duration = 0;
    int frames = 0;
    std::vector<double> pts;
};

// Runs ffprobe on the first video stream for the container's start and duration and each packet's
// pts. The pts are sorted because packets come in decode order, which need not be presentation
// order.
Probe probe(const fs::path& file) {
    Probe p;
    auto out =
        run_and_read({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "format=start_time,duration:packet=pts_time", "-of", "json", file.string()});
    EXPECT_TRUE(out.has_value()) << "ffprobe refused " << file;
    // If ffprobe fails, the failure is already recorded and a zeroed Probe comes back.
    if (!out) {
        return p;
    }
    const json doc = json::parse(*out);
    // ffprobe's JSON gives these values as strings, so they are converted with stod.
    p.start = std::stod(doc["format"]["start_time"].get<std::string>());
    p.duration = std::stod(doc["format"]["duration"].get<std::string>());
    for (const auto& pk : doc["packets"]) {
        p.pts.push_back(std::stod(pk["pts_time"].get<std::string>()));
    }
    p.frames = int(p.pts.size());
    std::sort(p.pts.begin(), p.pts.end());
    return p;
}

// Every frame decodes without a complaint.
bool decodes_cleanly(const fs::path& file) {
    // The file path goes in as $0 of the shell command, so it needs no quoting; stderr is merged
    // into the captured output, so any text at all means a decode complaint.
    auto out =
        run_and_read({"sh", "-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", file.string()});
    return out && out->empty();
}

// No missing frame between the first and the last.
void expect_no_gap(const Probe& p) {
    // Adjacent sorted timestamps must be one frame apart within 2 ms; a dropped frame would show
    // as about 0.0667 s.
    for (std::size_t i = 1; i < p.pts.size(); ++i) {
        ASSERT_NEAR(p.pts[i] - p.pts[i - 1], kFrame, 0.002) << "gap before frame " << i;
    }
}

class ClipSave : public ::testing::Test {
  protected:
    // Each test starts with a clean desktop log, a 10 s buffer, a 10 s post-roll, no zip and the
    // default folder. The hooks record notices and reveals into `seen` instead of reaching the
    // desktop.
    void SetUp() override {
        ensure_settings();
        (void)fixture();
        recording_desktop().reset();
        update_settings([](Settings& s) {
            s.buffer_seconds = 10;
            s.post_roll_seconds = 10;
            s.zip_with_clip = false;
            s.save_folder.reset();
        });
        ClipSeams hooks;
        hooks.notify = [this](const std::string& t, const std::string& b) {
            seen.notice(t, b);
            return true;
        };
        hooks.reveal = [this](const fs::path& p) {
            std::lock_guard lock(seen.mu);
            seen.revealed.push_back(p);
        };
        hooks.app_version = "0.1.0";
        install_seams<ClipSeams>(hooks);
    }
    // Empty seams replace the hooks that capture `this`, so no save after this fixture can call
    // into it.
    void TearDown() override { install_seams<ClipSeams>({}); }

    // With save_folder reset, clips go to this folder under the temporary home.
    fs::path clips() const { return home.home() / "Videos" / "Vantrel"; }
    std::vector<fs::path> files_in_clips() const {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error_code overload, a folder that does not exist yields an empty list instead
        // of throwing.
        for (const auto& e : fs::directory_iterator(clips(), ec)) {
            out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs `post` as the post-roll's sleep.
    void on_post_roll(std::function<void()> post) {
        ClipSeams hooks = current_seams<ClipSeams>();
        hooks.sleep = [post](std::chrono::seconds) { post(); };
        install_seams<ClipSeams>(hooks);
    }

    TempHome home;
    Seen seen;
};

// Nine 2 s segments make 18 s; the 10 s buffer keeps 10 s, so the clip must end at 10 s within one
// frame.
TEST_F(ClipSave, KeepsTheLastBufferSecondsInANamedPlayableFile) {
    Rig rig(10);
    rig.feed(0, 9); // 18 s recorded, the buffer keeps about 10

    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();

    EXPECT_TRUE(std::regex_match(saved->path.filename().string(),
                                 std::regex(R"(Vantrel \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.mp4)")))
        << saved->path;
    EXPECT_EQ(saved->path.parent_path(), clips());
    EXPECT_EQ(saved->name, saved->path.stem().string());
    EXPECT_EQ(files_in_clips(), std::vector<fs::path>{saved->path}) << "no .part left behind";
    EXPECT_FALSE(saved->zip.has_value());
    EXPECT_FALSE(saved->steps.has_value()) << "the input watcher is not running";

    const Probe p = probe(saved->path);
    EXPECT_NEAR(p.start + p.duration, 10.0, kFrame);
    EXPECT_NEAR(saved->seconds, 10.0, kFrame);
    EXPECT_TRUE(decodes_cleanly(saved->path));

    EXPECT_EQ(saved->system["recording"]["clipSeconds"], 10.0);
    // No post-roll was requested, so this field is null instead of 0.
    EXPECT_TRUE(saved->system["recording"]["postRollSeconds"].is_null());
    EXPECT_EQ(saved->system["recording"]["bufferSeconds"], 10);
    EXPECT_EQ(saved->system["app"]["version"], "0.1.0");
}

TEST_F(ClipSave, WaitsForTheSegmentThatHoldsTheMomentOfTheRequest) {
    // The buffer is 30 s in both the settings and the Rig, so all six segments fit: 6 × 2 s = 12
    // s.
    update_settings([](Settings& s) { s.buffer_seconds = 30; });
    Rig rig(30);
    rig.feed(0, 5);
    // The recorder's time stands still until the late segment is stored, and
    // that segment is sent only once the save waits for it.
    HeldClock& clock = *shared().clock;
    // With the clock held, the 1 s segment_wait can never expire, so the save's wait ends only
    // when the late segment arrives.
    clock.hold();
    // Feeds segment 5 only after the save has polled once, then releases the clock.
    std::thread late([&] {
        EXPECT_TRUE(clock.wait_for_poll()) << "the save never began waiting for a segment";
        rig.feed(5, 6);
        clock.release();
    });
    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    late.join();
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_NEAR(probe(saved->path).duration, 12.0, kFrame) << "six segments, the late one too";
}

// Two refusals: a capture stopped after recording, and a fresh capture that has received no
// segments.
TEST_F(ClipSave, RefusesWhileNotRecordingOrBeforeAnything) {
    {
        Rig rig(10);
        rig.feed(0, 3);
        rig.recorder->stop();
        auto r = save_clip_pipeline(*rig.recorder, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "Vantrel isn't recording right now.");
    }
    {
        Rig rig(10);
        auto r = save_clip_pipeline(*rig.recorder, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "Nothing has been recorded yet. Try again in a few seconds.");
    }
    EXPECT_TRUE(files_in_clips().empty());
}

// A save that fails writes the reason to stderr, posts a notice, keeps the earlier LastClip and
// opens no review window.
TEST_F(ClipSave, AFailedSaveIsNotifiedAndKeepsTheLastClip) {
    Rig rig(10);
    rig.recorder->stop();
    LastClip last;
    last.clip =
        SavedClip{"/x/earlier.mp4", "earlier", std::nullopt, std::nullopt, json::object(), 5};
    ::testing::internal::CaptureStderr();
    run_save(*rig.recorder, last, std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[vantrel] could not save a clip: Vantrel isn't recording right now.\n"),
              std::string::npos)
        << err;
    ASSERT_TRUE(seen.wait_notices(1));
    EXPECT_EQ(seen.notices[0], std::make_pair(std::string("Couldn't save the clip"),
                                              std::string("Vantrel isn't recording right now.")));
    EXPECT_EQ(last_clip(last)->name, "earlier");
    EXPECT_TRUE(recording_desktop().log().opened.empty());
}

TEST_F(ClipSave, ANoticeThatCannotBePostedGoesToStandardError) {
    ClipSeams hooks = current_seams<ClipSeams>();
    // A notify hook that reports failure makes post_notice fall back to stderr as "[vantrel]
    // title: body".
    hooks.notify = [](const std::string&, const std::string&) { return false; };
    install_seams<ClipSeams>(hooks);
    ::testing::internal::CaptureStderr();
    post_notice("Couldn't save the clip", "Vantrel isn't recording right now.");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vantrel] Couldn't save the clip: Vantrel isn't recording right now.\n");
}

// A post-roll longer than the buffer: without holding the window open, the
// buffer would have dropped the first snapshot's newest segment by the second.
TEST_F(ClipSave, PostRollLongerThanTheBufferJoinsWithoutAGap) {
    // 8 segments make 16 s, and the buffer keeps 10 s of them. During the post-roll the window
    // must be at least 10 + 10 + 10 = 30 000 ms. Feeding 8–15 adds 16 s, and the 20 s clip is 600
    // frames at 30 fps.
    Rig rig(10);
    rig.feed(0, 8);
    on_post_roll([&] {
        EXPECT_GE(rig.recorder->window_ms(), 30'000u) << "held at buffer + post-roll + 10 s";
        rig.feed(8, 16); // 16 s of post-roll footage
    });
    auto saved = save_clip_pipeline(*rig.recorder, 10s);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_EQ(rig.recorder->window_ms(), 10'000u) << "the window goes back afterwards";

    const Probe p = probe(saved->path);
    EXPECT_NEAR(p.start + p.duration, 20.0, kFrame);
    EXPECT_EQ(p.frames, 600);
    expect_no_gap(p);
    EXPECT_TRUE(decodes_cleanly(saved->path));
    EXPECT_EQ(saved->system["recording"]["postRollSeconds"], 10);
    EXPECT_EQ(saved->system["recording"]["clipSeconds"], 20.0);
}

TEST_F(ClipSave, PostRollAcrossANewCaptureKeepsOnlyTheFirstPart) {
    struct Case {
        const char* name;
        bool change_init;
    };
    // Both cases restart the capture during the post-roll; one keeps the same init bytes and one
    // changes them. Either way only the first 10 s may stay.
    for (const Case c : {Case{"same init bytes", false}, Case{"new init bytes", true}}) {
        SCOPED_TRACE(c.name);
        Rig rig(10);
        rig.feed(0, 8);
        on_post_roll([&] {
            ASSERT_TRUE(rig.recorder->start(true).has_value()); // a restart: new buffer
            Bytes init = fixture().init;
            if (c.change_init) {
                // Flips the lowest bit of the init's last byte, so the new init differs from the
                // old one.
                init[init.size() - 1] ^= 0x01;
            }
            ASSERT_TRUE(rig.script->sender().send(RecorderMsg{RecorderMsg::Init{init}}));
            // The new capture's segments carry the old ones' decode times.
            rig.feed(0, 8);
        });
        auto saved = save_clip_pipeline(*rig.recorder, 10s);
        ASSERT_TRUE(saved.has_value()) << saved.error().text();
        const Probe p = probe(saved->path);
        EXPECT_NEAR(p.start + p.duration, 10.0, kFrame);
        expect_no_gap(p);
        EXPECT_EQ(saved->system["recording"]["postRollSeconds"], 10);
        fs::remove(saved->path);
    }
}

TEST_F(ClipSave, PostRollStopsAtAGapInTheFootage) {
    Rig rig(10);
    rig.feed(0, 8);
    // Summed from the snapshot taken when the post-roll begins, so the expected end does not
    // depend on how much the buffer had trimmed.
    double before = 0; // seconds held when the post-roll began
    on_post_roll([&] {
        auto snap = rig.recorder->snapshot();
        ASSERT_TRUE(snap && *snap);
        for (const auto& s : (*snap)->segments) {
            before += std::chrono::duration<double>(s.duration).count();
        }
        rig.feed(8, 9);
        // Segment 9 is skipped, so only segment 8 continues the footage; 10–13 come after the gap.
        rig.feed(10, 14); // segment 9 never arrived
    });
    auto saved = save_clip_pipeline(*rig.recorder, 10s);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    const Probe p = probe(saved->path);
    // The window is 20 s, but only segment 8 joins on.
    ASSERT_LT(before, 18.0);
    EXPECT_NEAR(p.start + p.duration, before + 2.0, kFrame);
    expect_no_gap(p);
}

// `first` is segments 0–3 with segment 3 as the anchor. Segments after the anchor join only while
// the init matches, the anchor has the same bytes and host time, and each next segment follows on
// and can be read. "continues" appends 4 and 5, making 6; "gap" appends only 4, making 5. The
// return value is true exactly when something was appended.
TEST(AppendContinuation, JoinsOnlyWhatContinuesTheFirstSnapshot) {
    const auto& f = fixture();
    auto seg = [&](std::size_t i) {
        return BufferedSegment{f.segments[i].data, f.segments[i].duration, f.segments[i].start};
    };
    auto footage = [&](std::vector<std::size_t> idx, Bytes init) {
        Footage out{std::move(init), {}};
        for (auto i : idx) {
            out.segments.push_back(seg(i));
        }
        return out;
    };
    Bytes other_init = f.init;
    other_init.back() ^= 0x01;
    BufferedSegment moved = seg(3);
    // The same bytes 100 s later must not be accepted as the anchor.
    moved.start += 100s; // same bytes, another moment: not the same segment

    struct Case {
        const char* name;
        Footage second;
        std::size_t want_segments;
    };
    std::vector<Case> cases = {
        {"continues", footage({2, 3, 4, 5}, f.init), 6},
        {"another capture", footage({2, 3, 4, 5}, other_init), 4},
        {"newest segment trimmed away", footage({4, 5}, f.init), 4},
        {"gap after the first appended", footage({3, 4, 6, 7}, f.init), 5},
        {"nothing new", footage({2, 3}, f.init), 4},
        {"unreadable segment ends the run",
         [&] {
             Footage s = footage({3, 4, 5}, f.init);
             s.segments[1].data.resize(20);
             return s;
         }(),
         4},
        {"anchor at another host time",
         [&] {
             Footage s = footage({4, 5}, f.init);
             s.segments.insert(s.segments.begin(), moved);
             return s;
         }(),
         4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Footage first = footage({0, 1, 2, 3}, f.init);
        const bool joined = append_continuation(first, c.second);
        EXPECT_EQ(first.segments.size(), c.want_segments);
        EXPECT_EQ(joined, c.want_segments > 4);
        // Every segment kept, appended ones included, must be the fixture's segment at the same
        // index, in order.
        for (std::size_t i = 0; i < first.segments.size(); ++i) {
            EXPECT_EQ(first.segments[i].data, f.segments[i].data) << "segment " << i;
        }
    }
}

TEST_F(ClipSave, WritesTheZipBesideTheClipWhenAsked) {
    update_settings([](Settings& s) { s.zip_with_clip = true; });
    Rig rig(10);
    rig.feed(0, 6);
    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    ASSERT_TRUE(saved->zip.has_value());
    EXPECT_EQ(saved->zip->parent_path(), saved->path.parent_path());
    EXPECT_EQ(saved->zip->stem(), saved->path.stem());
    EXPECT_TRUE(run_and_read({"unzip", "-tq", saved->zip->string()}).has_value());
    auto listing = run_and_read({"unzip", "-Z1", saved->zip->string()});
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(*listing, "video.mp4\nsystem.json\n");
    auto video = run_and_read({"unzip", "-p", saved->zip->string(), "video.mp4"});
    ASSERT_TRUE(video.has_value());
    EXPECT_EQ(*video, test::read_file(saved->path));
}

TEST_F(ClipSave, ListsTheStepsOfTheClipWithoutTheSavePress) {
    InputLog log(3600s);
    const auto& f = fixture();
    // The clip ends where segment 5 ends: 1000 + 12 s on the host clock.
    const HostTime end = f.segments[5].start + f.segments[5].duration;
    auto at = [&](double before_end) {
        return end -
               std::chrono::duration_cast<HostTime>(std::chrono::duration<double>(before_end));
    };
    log.push(InputEvent{"Firefox", at(20), InputClick{1, 0, 5, 5}});        // before the clip
    log.push(InputEvent{"Firefox", at(8), InputClick{1, 0, 10, 20}});       // kept
    log.push(InputEvent{"Terminal", at(6), InputClick{1, 0, 30, 40}});      // other app
    log.push(InputEvent{"Firefox", at(4), InputShortcut{"Ctrl+L"}});        // kept
    // This matches a save-shortcut text, so it is dropped as the save press; at(20) is before the
    // clip and Terminal is another app.
    log.push(InputEvent{"Firefox", at(1), InputShortcut{"Shift+Super+H"}}); // the save press

    ClipSeams hooks = current_seams<ClipSeams>();
    hooks.input_watching = [] { return true; };
    hooks.input_events = [&](HostTime from, HostTime to) { return log.steps_between(from, to); };
    hooks.save_shortcut_texts = [] {
        return std::vector<std::string>{"Shift+Super+H", "Alt+Shift+Super+H"};
    };
    install_seams<ClipSeams>(hooks);

    // The capture targets this window, so the system info records the source kind as "window".
    shared().script->set_windows({window("window:42", "Firefox \u2014 Bug 1234", 1280, 800)});
    Rig rig(10, "window:42");
    rig.feed(0, 6);

    ::testing::internal::CaptureStderr();
    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    ASSERT_TRUE(saved->steps.has_value());
    ASSERT_EQ(saved->steps->size(), 2u);
    EXPECT_EQ((*saved->steps)[0].kind, "click");
    EXPECT_EQ((*saved->steps)[0].at, 2.0);
    EXPECT_EQ((*saved->steps)[1].kind, "shortcut");
    EXPECT_EQ((*saved->steps)[1].at, 6.0);
    EXPECT_NE(err.find(", 2 steps listed\n"), std::string::npos) << err;
    EXPECT_EQ(saved->system["recording"]["source"]["kind"], "window");
}

// The first save opens the review window with the Launch's label, path, title and sizes, and sends
// it no event.
TEST_F(ClipSave, ASuccessfulSaveBecomesTheLastClipAndOpensTheReview) {
    Rig rig(10);
    rig.feed(0, 6);
    LastClip last;
    run_save(*rig.recorder, last, std::nullopt);
    auto clip = last_clip(last);
    ASSERT_TRUE(clip.has_value());
    auto log = recording_desktop().log();
    ASSERT_EQ(log.opened.size(), 1u);
    EXPECT_EQ(log.opened[0].label, "review");
    EXPECT_EQ(log.opened[0].path, "/review");
    EXPECT_EQ(log.opened[0].title, "Review clip");
    EXPECT_EQ(log.opened[0].width, 900);
    EXPECT_EQ(log.opened[0].min_height, 680);
    EXPECT_TRUE(log.events.empty()) << "a window just built reads the clip itself";

    // With the window open, the next save brings it forward and tells it twice.
    rig.feed(6, 7);
    // Clip names have one-second resolution (see ClipNames), so the pause gives the second clip a
    // different name.
    std::this_thread::sleep_for(1100ms); // a name of its own second
    on_post_roll([&] { rig.feed(7, 9); });
    run_save(*rig.recorder, last, 10s);
    ASSERT_TRUE(seen.wait_notices(1));
    EXPECT_EQ(seen.notices[0], std::make_pair(std::string("Recording a bit longer"),
                                              std::string("Vantrel will save your clip in 10 "
                                                          "seconds.")));
    log = recording_desktop().log();
    EXPECT_EQ(log.opened.size(), 1u);
    EXPECT_EQ(log.shown, std::vector<std::string>({"review", "review"}));
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0].first, "new-clip");
    EXPECT_TRUE(log.events[0].second.is_null());
    EXPECT_NE(last_clip(last)->name, clip->name);

    // The page still naming the first clip is refused from now on.
    auto older = current_clip(last, clip->name);
    ASSERT_FALSE(older.has_value());
    EXPECT_EQ(older.error(), kNewerClip);
    EXPECT_TRUE(current_clip(last, last_clip(last)->name).has_value());
}

// Without a clip, the review commands fail with kNoClipToReview. With one, review_info lists its
// fields and allows its file, and it fails with the desktop's allow error or with kClipMoved once
// the file is gone.
TEST_F(ClipSave, ReviewInfoDescribesTheClipAndAllowsItsFile) {
    auto& desktop = recording_desktop();
    LastClip last;
    EXPECT_EQ(review_info(desktop, last).error(), kNoClipToReview);
    EXPECT_EQ(open_review_window(desktop, last).error(), kNoClipToReview);
    EXPECT_EQ(current_clip(last, "x").error(), kNoClipToReview);

    Rig rig(10);
    rig.feed(0, 6);
    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    ASSERT_TRUE(saved.has_value());
    replace_last_clip(last, *saved);

    auto info = review_info(desktop, last);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ((*info)["name"], saved->name);
    EXPECT_EQ((*info)["path"], saved->path.string());
    EXPECT_EQ((*info)["seconds"], saved->seconds);
    EXPECT_EQ((*info)["sizeBytes"], fs::file_size(saved->path));
    EXPECT_EQ(json::parse((*info)["details"].get<std::string>()), saved->system);
    // The details are pretty-printed with a two-space indent, with "app" and its "name" first.
    EXPECT_NE((*info)["details"].get<std::string>().find("\n  \"app\": {\n    \"name\""),
              std::string::npos);
    EXPECT_TRUE((*info)["steps"].is_null()) << "no step list kept, so null, not []";
    EXPECT_EQ(desktop.log().allowed, std::vector<fs::path>{saved->path});

    // The page receives the members in their fixed order, each step's too.
    SavedClip with_steps = *saved;
    with_steps.steps = std::vector<capture::Step>{
        {"Double-clicked in Files", "Files", -4, 20, "click", 1.5},
        {"Typed \u201chi\u201d", "", std::nullopt, std::nullopt, "text", 2}};
    replace_last_clip(last, with_steps);
    const std::string text = answer_text(*review_info(desktop, last));
    std::vector<std::string> keys;
    // ordered_json keeps the keys in the text's order, so `keys` shows the order the page
    // receives.
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "seconds", "sizeBytes", "details",
                                              "steps"}));
    EXPECT_TRUE(text.ends_with(
        R"("steps":[{"at":1.5,"text":"Double-clicked in Files","kind":"click","app":"Files",)"
        R"("x":-4,"y":20},{"at":2.0,"text":"Typed “hi”","kind":"text","app":"","x":null,)"
        R"("y":null}]})"))
        << text;

    desktop.fail_allow("the asset server is not running");
    EXPECT_EQ(review_info(desktop, last).error(), "the asset server is not running");

    fs::remove(saved->path);
    EXPECT_EQ(review_info(desktop, last).error(), kClipMoved);
}

// The zip command writes once and reveals the same .zip on each press; it rewrites a .zip that was
// deleted; with the clip gone too it fails and leaves nothing behind.
TEST_F(ClipSave, ZipCommandWritesOnceThenRevealsAndRewritesAMissingOne) {
    LastClip last;
    EXPECT_EQ(zip_last_clip_blocking(last).error(), "There is no clip to zip.");

    Rig rig(10);
    rig.feed(0, 6);
    auto saved = save_clip_pipeline(*rig.recorder, std::nullopt);
    ASSERT_TRUE(saved.has_value());
    replace_last_clip(last, *saved);

    ASSERT_TRUE(zip_last_clip_blocking(last).has_value());
    const auto zip = last_clip(last)->zip;
    ASSERT_TRUE(zip.has_value());
    EXPECT_TRUE(run_and_read({"unzip", "-tq", zip->string()}).has_value());
    ASSERT_TRUE(zip_last_clip_blocking(last).has_value());
    // Two files, the clip and its .zip: the second press writes nothing new.
    EXPECT_EQ(files_in_clips().size(), 2u) << "the second press writes nothing";
    EXPECT_EQ(seen.revealed, std::vector<fs::path>({*zip, *zip}));

    fs::remove(*zip);
    ASSERT_TRUE(zip_last_clip_blocking(last).has_value());
    EXPECT_TRUE(fs::exists(*last_clip(last)->zip));

    fs::remove(*last_clip(last)->zip);
    fs::remove(saved->path);
    auto gone = zip_last_clip_blocking(last);
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().starts_with("The .zip couldn't be written (")) << gone.error();
    EXPECT_TRUE(files_in_clips().empty()) << "nothing left behind";
}

// The commands as the pages call them, through the command table.
class ClipCommands : public ClipSave {
  protected:
    // Runs a command through the command table as a page would; the reply may come from another
    // thread, so the promise hands the result back, waiting up to 10 s.
    static CommandResult call(const std::string& name, json args) {
        std::promise<CommandResult> answer;
        auto reply =
            std::make_shared<CommandReply>([&](const CommandResult& r) { answer.set_value(r); });
        EXPECT_TRUE(invoke_handler(CommandCall{name, std::move(args), "main", reply}));
        auto fut = answer.get_future();
        EXPECT_EQ(fut.wait_for(10s), std::future_status::ready) << name;
        return fut.get();
    }
};

TEST_F(ClipCommands, AnswerAndFailInTheirOwnWords) {
    // The static makes the LastClip be managed once per process.
    static std::shared_ptr<LastClip> last = manage(std::make_shared<LastClip>());
    // The recorder is stopped, so save_clip with more: true posts both the post-roll notice and
    // the failure. Their arrival order is not fixed, so the test sorts them before checking.
    shared().recorder->stop();
    register_clip_commands();
    ControlSeams seams;
    seams.spawn_save_clip = spawn_save_clip_seconds;
    register_action_commands(seams);
    update_settings([](Settings& s) { s.post_roll_seconds = 30; });

    EXPECT_EQ(call("save_clip", {{"more", true}}), CommandResult(nullptr)) << "answers at once";
    ASSERT_TRUE(seen.wait_notices(2));
    {
        std::lock_guard lock(seen.mu);
        std::sort(seen.notices.begin(), seen.notices.end());
        EXPECT_EQ(seen.notices[0], std::make_pair(std::string("Couldn't save the clip"),
                                                  std::string("Vantrel isn't recording right "
                                                              "now.")));
        EXPECT_EQ(seen.notices[1],
                  std::make_pair(std::string("Recording a bit longer"),
                                 std::string("Vantrel will save your clip in 30 seconds.")));
    }
    // A non-boolean "more" is refused with an error naming save_clip.
    auto bad = call("save_clip", {{"more", "yes"}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("save_clip"), std::string::npos) << bad.error();

    EXPECT_EQ(call("zip_clip", json::object()).error(), "There is no clip to zip.");
    EXPECT_EQ(call("review_clip", json::object()).error(), kNoClipToReview);
    EXPECT_EQ(call("review_info", json::object()).error(), kNoClipToReview);
    // The notification's review action does nothing until start-up is ready.
    last->clip =
        SavedClip{home.home() / "a.mp4", "a", std::nullopt, std::nullopt, json::object(), 1};
    // The review action from a notification does nothing before store_notification_handle; after
    // it, the action opens the review window.
    on_notification_review();
    EXPECT_TRUE(recording_desktop().log().opened.empty());
    store_notification_handle();
    on_notification_review();
    EXPECT_EQ(recording_desktop().log().opened.size(), 1u);
    EXPECT_EQ(call("review_clip", json::object()), CommandResult(nullptr));
    EXPECT_EQ(recording_desktop().log().events.size(), 1u) << "an open window hears new-clip";
}

TEST(ClipNames, LocalDateAndTime) {
    std::tm tm{};
    // tm_mon counts from 0, so 2 is March; tm_isdst = -1 lets mktime work out daylight saving for
    // the local zone.
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 1;
    tm.tm_isdst = -1;
    EXPECT_EQ(clip_name_at(std::mktime(&tm)), "Vantrel 2026-03-07 at 09.05.01");
}

} // namespace
} // namespace vantrel::app
