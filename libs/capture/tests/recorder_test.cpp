/*
 * Behavioral tests of Recorder driven through ScriptedBackend and ManualClock. Each fixture test
 * builds a recorder whose keeper thread sleeps on the manual clock, enables and starts recording,
 * feeds fixture segments or stop cues through the Script, and moves time one keeper tick at a time
 * to bring about stall detection, reconnect back-off, source checks and permission polling.
 * Results are read from the recorder's getters, the statuses handed to the callback, lines written
 * to stderr, and the Script's record of start targets and times. The last tests check that status
 * reports end on the recorder's real state when threads race.
 */
#include "recorder_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <limits>
#include <thread>
#include <unistd.h>

namespace vantrel::capture {
namespace {

using namespace std::chrono_literals;
using namespace vantrel::capture::testing;
namespace fs = std::filesystem;
using vantrel::test::TempDir;
using Kind = RecorderStatus::Kind;

// Key of the main display every Script starts with.
const std::string kMainKey = "4C4C4544-0000-0000-0000-000000000001";

class RecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = std::make_shared<ManualClock>();
        script = std::make_shared<Script>(clock);
    }

    // Builds the recorder over a buffer window of buffer_seconds and the manual clock, then waits
    // until its keeper is the clock's only sleeper, so the first advance lands on a known tick.
    void make(std::uint64_t buffer_seconds = 60) {
        recorder = Recorder::create(
            std::make_unique<ScriptedBackend>(script),
            [this](const RecorderStatus& s) { on_status(s); }, buffer_seconds,
            RecorderOptions{{}, clock});
        {
            std::lock_guard lock(mu);
            // Guarded by mu because on_status runs on recorder threads and reads it.
            weak = recorder;
        }
        ASSERT_TRUE(clock->settle(1)) << "the keeper sleeps on the clock";
    }

    void TearDown() override {
        recorder.reset();
        clock->release_all();
    }

    void on_status(const RecorderStatus& s) {
        // A weak pointer, so the callback never keeps the recorder alive and a recorder being
        // destroyed is skipped.
        std::weak_ptr<Recorder> w;
        {
            std::lock_guard lock(mu);
            w = weak;
        }
        // Each of these takes a recorder lock: a report made under one would hang here.
        if (auto r = w.lock()) {
            (void)r->status();
            (void)r->buffer_stats();
            (void)r->segments_received();
        }
        std::lock_guard lock(mu);
        statuses.push_back(s);
    }

    std::vector<RecorderStatus> reported() {
        std::lock_guard lock(mu);
        return statuses;
    }

    void start_recording() {
        recorder->enable_recording();
        ASSERT_TRUE(recorder->start(true).has_value());
    }

    void wait_segments(std::uint64_t n) {
        // Waits for the exact count, so overshooting it also fails here.
        ASSERT_TRUE(eventually([&] { return recorder->segments_received() == n; }))
            << "have " << recorder->segments_received() << ", want " << n;
    }

    void wait_buffer() {
        ASSERT_TRUE(eventually([&] {
            auto s = recorder->snapshot();
            // The outer result is the snapshot's success, the inner optional its footage; both are
            // present only once an initialization segment is buffered.
            return s.has_value() && s->has_value();
        }));
    }

    // Advances the clock one keeper tick at a time.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            // Each advance waits until the keeper alone sleeps again.
            clock->advance(1s);
        }
    }

    // Like ticks(), with the running capture delivering a segment before each tick.
    void live_ticks(int n) {
        for (int i = 0; i < n; ++i) {
            // The instant the recorder is expected to stamp this segment with: the clock's 1000 h
            // origin plus elapsed time.
            const Instant at = Instant{} + 1000h + clock->elapsed();
            // Waiting for that stamp makes the worker handle the segment before time moves, so it
            // counts as video for the stall check; a failed send waits for nothing.
            if (script->send_segment(Bytes{0}, 1s, 0s)) {
                ASSERT_TRUE(eventually([&] { return recorder->last_segment_at() == at; }));
            }
            clock->advance(1s);
        }
    }

    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<Script> script;
    std::shared_ptr<Recorder> recorder;
    std::mutex mu;
    std::weak_ptr<Recorder> weak;
    std::vector<RecorderStatus> statuses;
};

TEST_F(RecorderTest, RecordsRealSegmentsIntoTheBufferAndSnapshotsThem) {
    make(60);
    const auto& fx = segment_fixture();
    ::testing::internal::CaptureStderr();
    start_recording();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[recorder] recording \"Built-in\" 1920x1080\n");
    ASSERT_EQ(recorder->status().kind, Kind::Recording);
    EXPECT_EQ(recorder->status().source->key, kMainKey);
    EXPECT_EQ(reported(), std::vector{recorder->status()});
    // A start without a chosen target passes none, and the backend picks the main display.
    EXPECT_EQ(script->start_targets(), std::vector<std::optional<std::string>>{std::nullopt});

    // Nothing to snapshot before the initialization segment.
    auto none = recorder->snapshot();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(script->send_init());
    for (std::size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(script->send_segment(i));
    }
    wait_segments(5);
    auto snap = recorder->snapshot();
    // Five 2 s fixture segments make 10 s, well within the 60 s window.
    ASSERT_TRUE(snap.has_value() && snap->has_value());
    const Footage& f = **snap;
    EXPECT_EQ(f.init, fx.init);
    ASSERT_EQ(f.segments.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(f.segments[i].data, fx.segments[i].data);
        EXPECT_EQ(f.segments[i].duration, 2s);
        EXPECT_EQ(f.segments[i].start, fx.segments[i].start);
    }
    const BufferStats st = recorder->buffer_stats();
    EXPECT_EQ(st.segments, 5u);
    EXPECT_EQ(st.total, 10s);

    // The footage read back is a playable fragmented MP4 of 10 s.
    TempDir tmp;
    const fs::path clip = tmp.path() / "clip.mp4";
    {
        std::ofstream out(clip, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.init.data()),
                  static_cast<std::streamsize>(f.init.size()));
        for (const auto& s : f.segments) {
            out.write(reinterpret_cast<const char*>(s.data.data()),
                      static_cast<std::streamsize>(s.data.size()));
        }
    }
    // ffprobe must be on PATH; it decodes the first video stream and counts its frames, expected
    // to be 300 for these 10 s.
    auto probed = run_and_read({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                "-show_entries", "stream=nb_read_frames", "-of",
                                "default=nw=1:nk=1", clip.string()});
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(*probed, "300\n");
}

TEST_F(RecorderTest, DisabledStartDoesNothingAndEveryStopReportsPaused) {
    make();
    // A start while recording is disabled succeeds without calling the backend or bumping the
    // generation.
    EXPECT_TRUE(recorder->start(false).has_value());
    EXPECT_EQ(recorder->generation(), 0u);
    EXPECT_TRUE(script->start_targets().empty());
    EXPECT_EQ(script->stops(), 0);
    EXPECT_TRUE(reported().empty());

    recorder->stop();
    recorder->stop();
    // Every stop reports Paused and bumps the generation even with nothing running: two stops,
    // generation 2.
    EXPECT_EQ(reported(), (std::vector{RecorderStatus::paused(), RecorderStatus::paused()}));
    EXPECT_EQ(recorder->generation(), 2u);

    // A stop discards the footage and disables recording again.
    start_recording();
    script->send_init();
    script->send_segment(0);
    wait_segments(1);
    recorder->stop();
    EXPECT_EQ(recorder->status(), RecorderStatus::paused());
    EXPECT_FALSE(script->running().has_value());
    // The snapshot succeeds but holds no footage.
    EXPECT_FALSE(recorder->snapshot()->has_value());
    EXPECT_EQ(recorder->segments_received(), 1u) << "the counter is never reset";
    // The stop disabled recording, so this start does nothing.
    EXPECT_TRUE(recorder->start(false).has_value());
    EXPECT_EQ(recorder->status(), RecorderStatus::paused());
}

TEST_F(RecorderTest, WorkerIgnoresAReplacedCaptureAndEndsWithItsChannel) {
    make();
    start_recording();
    script->send_init();
    script->send_segment(0);
    script->send_segment(1);
    wait_segments(2);
    // (Workers of earlier tests end on their own once their channels close.)
    ASSERT_TRUE(eventually([] { return threads_named("recorder") == 1; }));
    RecorderSender old = script->sender();

    start_recording(); // a restart: new generation, empty buffer, new worker
    EXPECT_FALSE(recorder->snapshot()->has_value());
    const auto before = reported().size();
    // Messages of the replaced capture, its Stopped included, must change nothing: no status, no
    // counted segment, no buffer.
    EXPECT_TRUE(old.send(RecorderMsg{RecorderMsg::Init{segment_fixture().init}}));
    EXPECT_TRUE(old.send(RecorderMsg{RecorderMsg::Segment{{1, 2, 3}, 2s, 0s}}));
    EXPECT_TRUE(old.send(RecorderMsg{RecorderMsg::Stopped{CaptureError::other("old")}}));
    old = RecorderSender(); // the old capture's last sending end goes
    ASSERT_TRUE(eventually([] { return threads_named("recorder") == 1; }))
        << "the old worker ends once its channel is closed and drained";
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
    EXPECT_EQ(reported().size(), before);
    EXPECT_EQ(recorder->segments_received(), 2u);
    EXPECT_FALSE(recorder->snapshot()->has_value());

    // A segment before this capture's initialization segment is dropped, uncounted.
    clock->advance(500ms);
    // The clock now reads 500 ms, the stamp this segment is expected to get.
    script->send_segment(2);
    ASSERT_TRUE(eventually([&] {
        return recorder->last_segment_at() - Instant{} == 1000h + 500ms;
    })) << "it still resets the stall timer";
    EXPECT_EQ(recorder->segments_received(), 2u);
    EXPECT_FALSE(recorder->snapshot()->has_value());

    recorder->stop();
    // At least one keeper remains, since a stop ends the worker but not the keeper.
    ASSERT_TRUE(eventually([] { return threads_named("recorder") == 0; }));
    EXPECT_GE(threads_named("recorder-keeper"), 1);
}

TEST_F(RecorderTest, SecondInitialisationSegmentStartsAFreshBuffer) {
    make();
    start_recording();
    script->send_init();
    for (std::size_t i = 0; i < 3; ++i) {
        script->send_segment(i);
    }
    wait_segments(3);
    script->send_init();
    // The init empties the buffer but leaves the counter at 3, so the next segment makes it 4.
    ASSERT_TRUE(eventually([&] { return recorder->buffer_stats().segments == 0; }));
    script->send_segment(3);
    wait_segments(4);
    auto snap = recorder->snapshot();
    ASSERT_TRUE(snap && *snap);
    ASSERT_EQ((*snap)->segments.size(), 1u);
    EXPECT_EQ((*snap)->segments[0].data, segment_fixture().segments[3].data);
}

TEST_F(RecorderTest, StallOfMoreThanTheLimitReconnects) {
    make();
    start_recording(); // at 0 s, the keeper ticks at whole seconds
    ticks(10);
    EXPECT_EQ(recorder->status().kind, Kind::Recording) << "exactly 10 s is no stall";
    ::testing::internal::CaptureStderr();
    // 11 s without video exceeds the 10 s limit: the status becomes Reconnecting with a generic
    // error, is reported and logged.
    ticks(1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto stalled = RecorderStatus::reconnecting(CaptureError::other("no video for 10s"));
    EXPECT_EQ(recorder->status(), stalled);
    EXPECT_EQ(reported().back(), stalled);
    EXPECT_EQ(err, "[recorder] lost the stream: capture failed: no video for 10s\n");

    // The keeper reconnects after 1 s; a segment at 12.5 s moves the stall to 22.5 s.
    ticks(1);
    // 12 s: the reconnect has started a new capture.
    ASSERT_EQ(recorder->status().kind, Kind::Recording);
    clock->advance(500ms);
    script->send_init();
    // Makes sure the worker stamped the init at 12.5 s before the clock moves on.
    wait_buffer();
    clock->advance(500ms);
    ticks(9); // 22 s: 9.5 s without video
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
    ticks(1); // 23 s: 10.5 s
    EXPECT_EQ(recorder->status(), stalled);
}

TEST_F(RecorderTest, ReconnectDelaysDoubleUpToThirtySecondsAndResetOnSuccess) {
    make();
    start_recording();
    // Each reconnect takes one; the seventh finds the queue empty and succeeds.
    script->fail_next_starts(std::vector<CaptureError>(6, CaptureError::other("gone")));
    ::testing::internal::CaptureStderr();
    script->stop_by_itself(CaptureError::other("display asleep"));
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Reconnecting; }));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[recorder] lost the stream: capture failed: display asleep\n");
    EXPECT_EQ(reported().back(),
              RecorderStatus::reconnecting(CaptureError::other("display asleep")));

    // 91 ticks reach the successful start at 91 s.
    ticks(91);
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
    script->stop_by_itself(CaptureError::other("display asleep"));
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Reconnecting; }));
    // After a success the delay is 1 s again, so one tick reconnects.
    ticks(1);
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
    // Starts at 0, then 1, 3, 7, 15, 31 and 61 failing (delays 1, 2, 4, 8, 16, 30, 30),
    // 91 succeeding, and after the next loss 1 s again.
    EXPECT_EQ(script->start_times(), (std::vector<Nanos>{0s, 1s, 3s, 7s, 15s, 31s, 61s, 91s, 92s}));
}

TEST_F(RecorderTest, SettledDisplayChangeRetriesBeforeTheReconnectTime) {
    make();
    start_recording();
    // Two go to the reconnects at 1 s and 3 s; the third to the retry the display change brings
    // on.
    script->fail_next_starts(std::vector<CaptureError>(3, CaptureError::no_display()));
    script->stop_by_itself(CaptureError::no_display());
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Reconnecting; }));
    ticks(3); // fails at 1 s and 3 s; next try due at 7 s
    EXPECT_EQ(script->start_times().size(), 3u);
    clock->advance(500ms);
    // Start times so far: 0, 1 and 3 s.
    recorder->note_display_change(); // at 3.5 s
    clock->advance(500ms);           // 4 s: not settled yet
    EXPECT_EQ(script->start_times().size(), 3u);
    // A change counts as settled somewhere between 0.5 s and 1.5 s after it; this retry at 5 s
    // comes before the 7 s reconnect and fails with the third queued error.
    ticks(1); // 5 s: settled
    EXPECT_EQ(script->start_times().back(), 5s);
    EXPECT_EQ(recorder->status(), RecorderStatus::reconnecting(CaptureError::no_display()));
    ticks(1);
    EXPECT_EQ(script->start_times().size(), 4u) << "no second retry for one change";
}

TEST_F(RecorderTest, StartRefusedDespiteGrantedPermissionIsTriedThreeTimesThenWaits) {
    make();
    // More refusals than this test ever meets, until refuse_starts(0) clears them.
    script->refuse_starts(100);
    recorder->enable_recording();
    // start blocks across its retries, so it runs on another thread while this one moves the
    // clock.
    auto started = std::async(std::launch::async, [&] { return recorder->start(true); });
    // Two sleepers: the keeper and the retrying start.
    ASSERT_TRUE(clock->settle(2)); // first refusal; waiting 1 s
    clock->advance(1s, 2);         // second
    // After the third refusal start returns, leaving only the keeper asleep.
    clock->advance(1s, 1);         // third, and it gives up
    auto result = started.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), CaptureError::permission_denied());
    EXPECT_EQ(script->start_times(), (std::vector<Nanos>{0s, 1s, 2s}));
    EXPECT_EQ(recorder->status(), RecorderStatus::needs_permission());

    // A refusal while the system reports permission granted does not count as a grant; the keeper
    // restarts only after seeing permission missing and then present.
    ticks(3);
    EXPECT_EQ(script->start_times().size(), 3u) << "no start until the permission comes anew";
    script->set_permission_missing(true);
    ticks(1);
    script->set_permission_missing(false);
    script->refuse_starts(0);
    ticks(3);
    EXPECT_EQ(script->start_times().size(), 4u) << "exactly one start per grant";
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
}

TEST_F(RecorderTest, MissingPermissionWaitsForTheGrant) {
    make();
    script->set_permission_missing(true);
    recorder->enable_recording();
    // With permission missing the backend's start is never called.
    auto r = recorder->start(true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CaptureError::permission_denied());
    EXPECT_TRUE(script->start_times().empty());
    EXPECT_EQ(reported().back(), RecorderStatus::needs_permission());
    ticks(2);
    EXPECT_TRUE(script->start_times().empty());
    script->set_permission_missing(false);
    ticks(1);
    EXPECT_EQ(script->start_times().size(), 1u);
    EXPECT_EQ(recorder->status().kind, Kind::Recording);

    // Disabled, the grant starts nothing.
    recorder->stop();
    script->set_permission_missing(true);
    recorder->enable_recording();
    (void)recorder->start(true);
    // The stop disables recording, so the later grant must start nothing.
    recorder->stop();
    script->set_permission_missing(false);
    ticks(2);
    EXPECT_EQ(recorder->status(), RecorderStatus::paused());
}

TEST_F(RecorderTest, WantedDisplayFallsBackToMainAndIsFollowedWhenConnected) {
    make();
    const auto main = display(kMainKey, "Built-in", 1920, 1080, true);
    auto side = display("display-2", "Side", 2560, 1440);
    // While paused the target is only remembered.
    recorder->switch_target("display-2"); // paused: remembered only
    EXPECT_TRUE(script->start_times().empty());
    start_recording();
    // The wanted display is not listed, so its start fails and a start without target follows.
    EXPECT_EQ(script->start_targets(),
              (std::vector<std::optional<std::string>>{"display-2", std::nullopt}));
    EXPECT_EQ(recorder->status().source->key, kMainKey);

    script->set_displays({main, side});
    ::testing::internal::CaptureStderr();
    // Live ticks keep video flowing so no stall fires while the periodic check finds the wanted
    // display and switches to it.
    live_ticks(10); // the source check
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[recorder] switching from \"Built-in\" 1920x1080 to \"Side\" 2560x1440\n"
              "[recorder] recording \"Side\" 2560x1440\n");
    EXPECT_EQ(recorder->status().source->key, "display-2");
    const auto gen = recorder->generation();

    // A check that finds the right display recorded restarts nothing.
    live_ticks(10);
    EXPECT_EQ(recorder->generation(), gen) << "the right display is left alone";

    // A size change of the recorded display brings a restart with the new size.
    side.width = 1280; // the recorded display changes size
    script->set_displays({main, side});
    live_ticks(10);
    EXPECT_EQ(recorder->status().source->width, 1280u);

    // The recorded display goes away: the check falls back to the main display.
    script->set_displays({main});
    live_ticks(10);
    EXPECT_EQ(recorder->status().source->key, kMainKey);

    // A failed listing changes nothing.
    script->set_displays({main, side});
    script->fail_display_listing("could not list displays (code 3)");
    const auto starts = script->start_times().size();
    live_ticks(10);
    EXPECT_EQ(script->start_times().size(), starts);
}

TEST_F(RecorderTest, DisplayChangeWhilePausedIsFollowedAtTheFirstTickOfRecording) {
    make();
    const auto main = display(kMainKey, "Built-in", 1920, 1080, true);
    const auto side = display("display-2", "Side", 2560, 1440);
    recorder->note_display_change(); // while paused: kept for later
    ticks(3);
    recorder->switch_target("display-2");
    start_recording(); // at 3 s; the wanted display is not there yet
    EXPECT_EQ(recorder->status().source->key, kMainKey);
    script->set_displays({main, side});
    live_ticks(1); // 4 s: the change is acted on now, not at the 10 s check
    EXPECT_EQ(recorder->status().source->key, "display-2");
    // The switch happened at the 4 s tick.
    EXPECT_EQ(script->start_times().back(), 4s);
}

TEST_F(RecorderTest, FailedSwitchIsHeldOffForAMinute) {
    make();
    const auto main = display(kMainKey, "Built-in", 1920, 1080, true);
    const auto side = display("display-2", "Side", 2560, 1440);
    script->set_displays({main, side});
    start_recording();
    script->fail_next_starts({CaptureError::display_not_connected()}); // listed, yet gone
    recorder->switch_target("display-2");
    EXPECT_EQ(recorder->status().source->key, kMainKey);
    EXPECT_EQ(script->start_times().size(), 3u); // first, the failed switch, the fallback
    // Within 50 s the periodic checks do not retry the failed target.
    live_ticks(50);
    EXPECT_EQ(script->start_times().size(), 3u);
    live_ticks(10); // 60 s after the attempt
    EXPECT_EQ(recorder->status().source->key, "display-2");
}

TEST_F(RecorderTest, WindowTargetIsLeftAloneByChecksAndFallsBackWhenItCloses) {
    make();
    const auto win = window("window:77", "Editor — notes.txt", 800, 600);
    script->set_windows({win});
    recorder->enable_recording();
    // On an enabled recorder set_target starts at once on the window.
    recorder->set_target("window:77");
    EXPECT_EQ(recorder->status(), RecorderStatus::recording(win));
    live_ticks(20);
    EXPECT_EQ(script->start_times().size(), 1u) << "source checks never look for windows";

    script->set_windows({});
    // With the window gone from the script, the reconnect falls back to no target and the main
    // display.
    script->stop_by_itself(CaptureError::display_not_connected());
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Reconnecting; }));
    ticks(1);
    EXPECT_EQ(recorder->status().source->key, kMainKey);
    EXPECT_EQ(script->start_targets().back(), std::nullopt);
}

TEST_F(RecorderTest, WaitForSegmentIsBoundedToFourSeconds) {
    make();
    start_recording();
    script->send_init();
    script->send_segment(0);
    wait_segments(1);
    recorder->wait_for_segment_after(0); // at once: the counter already exceeds it

    // The waiter and the keeper make two sleepers on the clock.
    auto waiting = std::async(std::launch::async, [&] { recorder->wait_for_segment_after(1); });
    ASSERT_TRUE(clock->settle(2));
    // At 3.9 s it still waits; at 4 s it gives up and returns although no segment came.
    clock->advance(3900ms, 2);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    clock->advance(100ms, 1);
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);

    auto fresh = std::async(std::launch::async, [&] { recorder->wait_for_segment_after(1); });
    ASSERT_TRUE(clock->settle(2));
    // The waiter sleeps on the clock in steps of at most 25 ms; advancing that far lets it
    // recheck, see the count at 2 and return.
    script->send_segment(1);
    wait_segments(2);
    clock->advance(25ms, 1);
    EXPECT_EQ(fresh.wait_for(5s), std::future_status::ready);
}

TEST_F(RecorderTest, BufferWindowChangesTrimAtOnceAndSaturate) {
    make(20);
    start_recording();
    script->send_init();
    for (std::size_t i = 0; i < 10; ++i) {
        script->send_segment(i);
    }
    wait_segments(10);
    EXPECT_EQ(recorder->buffer_stats().segments, 10u);
    // Shrinking the window to 6 s trims at once to the newest 3 segments (3 × 2 s).
    recorder->set_buffer_seconds(6);
    EXPECT_EQ(recorder->window_ms(), 6000u);
    EXPECT_EQ(recorder->buffer_stats().segments, 3u);
    EXPECT_EQ(recorder->buffer_stats().total, 6s);

    // One second past max/1000 would overflow the milliseconds, so the window saturates to the
    // maximum rather than wrapping.
    recorder->set_buffer_seconds(std::numeric_limits<std::uint64_t>::max() / 1000 + 1);
    EXPECT_EQ(recorder->window_ms(), std::numeric_limits<std::uint64_t>::max());
    script->send_segment(0);
    wait_segments(11);
    // With the window unbounded nothing is trimmed: 3 + 1 = 4 segments.
    EXPECT_EQ(recorder->buffer_stats().segments, 4u);
}

TEST_F(RecorderTest, OlderFootageSpillsToTheFolderAndBadFilesFailOnlyTheSnapshot) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "cache" / "buffer";
    make(20);
    // Footage older than the newest 6 s goes to files in dir, named by segment index.
    recorder->use_disk(dir, 6s);
    start_recording();
    script->send_init();
    for (std::size_t i = 0; i < 10; ++i) {
        script->send_segment(i);
    }
    wait_segments(10);
    // 20 s buffered, the newest 6 s in memory: 7 segments moved out.
    EXPECT_TRUE(fs::exists(dir / "0.seg"));
    EXPECT_TRUE(fs::exists(dir / "6.seg"));
    EXPECT_FALSE(fs::exists(dir / "7.seg"));
    // The snapshot reads the spilled files back, so all ten segments match the fixture.
    auto snap = recorder->snapshot();
    ASSERT_TRUE(snap && *snap);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ((*snap)->segments[i].data, segment_fixture().segments[i].data);
    }

    // Truncating a spilled file makes its check fail; only the snapshot errs.
    fs::resize_file(dir / "3.seg", 100);
    auto broken = recorder->snapshot();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().text(), "buffered segment failed authentication");
    EXPECT_EQ(recorder->status().kind, Kind::Recording);
    // Recording goes on; once the damaged segment has left the window all opens again.
    for (std::size_t i = 0; i < 4; ++i) {
        // Four more segments push segments 0 to 3 out of the 20 s window; segment 3's file is
        // removed as it leaves.
        script->send_segment(i);
    }
    wait_segments(14);
    EXPECT_TRUE(recorder->snapshot().has_value());
    EXPECT_FALSE(fs::exists(dir / "3.seg"));

    recorder->stop();
    EXPECT_FALSE(fs::exists(dir)) << "a stop discards the buffer and its folder";
}

TEST_F(RecorderTest, NoSpillFolderKeepsEverythingInMemory) {
    TempDir tmp;
    // A plain file where a folder is needed makes creating the spill folder fail with Not a
    // directory.
    std::ofstream(tmp.path() / "file") << "x";
    make(20);
    recorder->use_disk(tmp.path() / "file" / "buffer", 2s);
    start_recording();
    ::testing::internal::CaptureStderr();
    script->send_init();
    for (std::size_t i = 0; i < 4; ++i) {
        script->send_segment(i);
    }
    wait_segments(4);
    // A second init starts a fresh buffer and tries the folder again, so the warning appears twice
    // and the buffer holds only segment 4.
    script->send_init();
    script->send_segment(4);
    wait_segments(5);
    const std::string line =
        "[recorder] no disk for older footage (Not a directory); keeping it all in memory\n";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + line) << "once per init";
    auto snap = recorder->snapshot();
    ASSERT_TRUE(snap && *snap);
    EXPECT_EQ((*snap)->segments.size(), 1u);
}

TEST_F(RecorderTest, StatusReportsEndWithTheCurrentStateWhenThreadsRace) {
    // A reconnect's Recording still being reported while a stop reports Paused:
    // the callback must end on Paused, the recorder's real state.
    std::latch entered(1);
    std::latch release(1);
    std::atomic<bool> hold{true};
    std::mutex seen_mu;
    std::vector<Kind> seen;
    auto clock2 = clock;
    auto rec = Recorder::create(
        std::make_unique<ScriptedBackend>(script),
        [&](const RecorderStatus& s) {
            // exchange makes the hold one-shot: only the first Recording report blocks.
            if (s.kind == Kind::Recording && hold.exchange(false)) {
                entered.count_down();
                release.wait();
            }
            std::lock_guard lock(seen_mu);
            seen.push_back(s.kind);
        },
        60, RecorderOptions{{}, clock2});
    ASSERT_TRUE(clock->settle(1));
    rec->enable_recording();
    std::thread starter([&] { (void)rec->start(true); });
    entered.wait();
    rec->stop(); // returns while the Recording report is still in the callback
    release.count_down();
    starter.join();
    std::lock_guard lock(seen_mu);
    // Paused must arrive after the held Recording, neither dropped nor put before it.
    EXPECT_EQ(seen, (std::vector<Kind>{Kind::Recording, Kind::Paused}));
    EXPECT_EQ(rec->status().kind, Kind::Paused);
}

TEST_F(RecorderTest, ConcurrentStartsAndStopsLeaveTheLastReportEqualToTheState) {
    make();
    recorder->enable_recording();
    std::vector<std::thread> threads;
    // Four threads alternate starts and stops, offset by t so they interleave.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if ((i + t) % 2 == 0) {
                    recorder->enable_recording();
                    (void)recorder->start(true);
                } else {
                    recorder->stop();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // Whatever the interleaving, the last report equals the final state.
    EXPECT_EQ(reported().back(), recorder->status());
}

TEST(StatusReporter, DropsReportsOlderThanOneAlreadyDelivered) {
    std::vector<RecorderStatus> seen;
    StatusReporter reporter([&](const RecorderStatus& s) { seen.push_back(s); });
    // Reports numbered no higher than the last delivered are dropped: 2 is delivered, 1 and the
    // repeated 2 are dropped, 3 is delivered.
    reporter.deliver({RecorderStatus::paused(), 2});
    reporter.deliver({RecorderStatus::needs_permission(), 1});
    reporter.deliver({RecorderStatus::paused(), 2});
    reporter.deliver({RecorderStatus::needs_permission(), 3});
    EXPECT_EQ(seen, (std::vector{RecorderStatus::paused(), RecorderStatus::needs_permission()}));
}

} // namespace
} // namespace vantrel::capture
