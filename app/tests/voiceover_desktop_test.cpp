// Voice-over takes through the page's commands against the private desktop's
// PulseAudio, kept, replaced, dropped and discarded, and a take mixed into the
// trimmed video of a send at the right moment (checked with ffprobe and the
// decoded sound).

#include "voiceover_support.h"

#include "app/send_preparation.h"
// Real capture footage and ffprobe.
#include "libs/bundle/tests/bundle_support.h"

#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace voice_test {
namespace {

using namespace std::chrono_literals;
using bundle::testing::quote;
using bundle::testing::run;
using control_test::call;
using nlohmann::json;

// Records a take of about `length` from `offset` and answers voice_stop; in
// `spent`, when given, the seconds from asking for the start to the stop's
// answer (on a busy machine more than `length`).
app::CommandResult record(double offset, std::chrono::milliseconds length,
                          double* spent = nullptr) {
    const auto asked = std::chrono::steady_clock::now();
    auto started = call("voice_start", {{"clip", kClip}, {"offset", offset}});
    EXPECT_TRUE(started.has_value()) << started.error();
    // The take runs from the moment its start is answered.
    const auto began = std::chrono::steady_clock::now();
    if (length >= 300ms) {
        EXPECT_TRUE(test::eventually([] { return call("voice_level")->get<double>() > 0.5; }))
            << "the take never heard the desktop's microphone";
    }
    std::this_thread::sleep_until(began + length);
    auto stopped = call("voice_stop");
    if (spent != nullptr) {
        *spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    }
    return stopped;
}

// The first moment, in seconds, at which the first audio stream of `file`
// sounds above -20 dBFS, with the time before the stream's start as silence.
double first_sound(const fs::path& file) {
    auto r = run("ffmpeg -nostdin -v error -i " + quote(file) +
                 " -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -ar 44100 -f f32le -");
    EXPECT_EQ(r.status, 0);
    const std::size_t n = r.out.size() / sizeof(float);
    for (std::size_t i = 0; i < n; ++i) {
        float v = 0;
        std::memcpy(&v, r.out.data() + i * sizeof(float), sizeof v);
        if (std::fabs(v) > 0.1f) {
            return double(i) / 44100;
        }
    }
    return -1;
}

// Shows a clip of 9.5 s of real capture footage; its file.
fs::path show_real_clip(VoiceWorld& w, const PrivateRuntime& runtime) {
    const auto& footage = bundle::testing::fixture(12);
    auto assembled = bundle::assemble_clip(footage.init, footage.views(), 9500ms);
    EXPECT_TRUE(assembled.has_value());
    const fs::path file = runtime.home.root() / "clip.mp4";
    bundle::testing::write_file(file, assembled->bytes);
    w.show_clip(file, 9.5);
    return file;
}

TEST(VoiceOverTakes, KeptReplacedDroppedAndDiscarded) {
    VoiceWorld& w = VoiceWorld::get();
    PrivateRuntime runtime;
    show_real_clip(w, runtime);

    // The first take: 1.5 s from 2.0 s into the clip.
    double spent = 0;
    auto first = record(2.0, 1500ms, &spent);
    ASSERT_TRUE(first.has_value()) << first.error();
    const fs::path file1 = runtime.folder() / "voice-1.m4a";
    EXPECT_EQ((*first)["clip"], kClip);
    EXPECT_EQ((*first)["path"], file1.string());
    EXPECT_EQ((*first)["offset"], 2.0);
    // At least as long as it was let run, at most as long as the start and
    // the stop took together.
    EXPECT_GE((*first)["duration"].get<double>(), 1.4);
    EXPECT_LE((*first)["duration"].get<double>(), spent + 0.1);
    EXPECT_EQ(std::vector<std::string>({"clip", "path", "offset", "duration"}), [&] {
        std::vector<std::string> keys;
        for (auto it = first->begin(); it != first->end(); ++it) {
            keys.push_back(it.key());
        }
        return keys;
    }());
    EXPECT_EQ(w.desktop->allowed.back(), file1);
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), *first);
    EXPECT_EQ(*call("voice_take", {{"clip", "Vantrel 2026-03-07 at 09.05.02"}}), nullptr);
    EXPECT_EQ(*call("voice_level"), 0);

    // A second start while one runs is refused; a take under 0.3 s is
    // dropped with its file, and the kept one stays.
    ASSERT_TRUE(call("voice_start", {{"clip", kClip}, {"offset", 10.5}}).has_value());
    auto busy = call("voice_start", {{"clip", kClip}, {"offset", 0}});
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), app::kVoiceBusy);
    EXPECT_EQ(*call("voice_stop"), nullptr);
    EXPECT_FALSE(fs::exists(runtime.folder() / "voice-2.m4a"));
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), *first);

    // A newer take replaces the first, whose file goes.
    auto third = record(0.5, 1000ms);
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ((*third)["path"], (runtime.folder() / "voice-3.m4a").string());
    EXPECT_FALSE(fs::exists(file1));
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), *third);

    // Discarding a running recording and the take leaves an empty folder.
    ASSERT_TRUE(call("voice_start", {{"clip", kClip}, {"offset", 1}}).has_value());
    EXPECT_EQ(*call("voice_discard"), nullptr);
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), nullptr);
    EXPECT_EQ(*call("voice_stop"), nullptr);
    EXPECT_TRUE(fs::is_empty(runtime.folder()));

    // The clean-up removes the folder.
    ASSERT_TRUE(record(1, 500ms).has_value());
    app::clean_up_voice_over(*w.voice);
    EXPECT_FALSE(fs::exists(runtime.folder()));
    EXPECT_EQ(*call("voice_take", {{"clip", kClip}}), nullptr);
}

TEST(VoiceOverTakes, TheVoiceLandsWhereItWasRecordedInATrimmedSend) {
    VoiceWorld& w = VoiceWorld::get();
    PrivateRuntime runtime;
    const fs::path clip_file = show_real_clip(w, runtime);

    auto take = record(3.0, 2000ms);
    ASSERT_TRUE(take.has_value()) << take.error();
    const double duration = (*take)["duration"];

    // Keeping 1.7 s to 6.0 s: the voice begins 1.3 s into the sent video, the
    // picture is the plain cut's.
    auto prepared = app::prepare_send(*w.last, kClip, {}, 1.7, 6.0, true);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ASSERT_TRUE(prepared->video);
    const fs::path sent = runtime.home.root() / "sent.mp4";
    bundle::testing::write_file(sent, *prepared->video);
    auto plain = bundle::trim_clip(clip_file, std::nullopt, 1.7, 6.0);
    ASSERT_TRUE(plain.has_value()) << plain.error().detail;
    const fs::path cut = runtime.home.root() / "cut.mp4";
    bundle::testing::write_file(cut, plain->bytes);

    auto streams = [](const fs::path& f) {
        return run("ffprobe -v error -show_entries stream=codec_type,codec_name,start_time,"
                   "duration -of csv=p=0 " +
                   quote(f))
            .out;
    };
    const std::string sent_streams = streams(sent);
    EXPECT_EQ(sent_streams.substr(0, sent_streams.find('\n')),
              streams(cut).substr(0, streams(cut).find('\n')));
    auto audio_start = run("ffprobe -v error -select_streams a:0 -show_entries "
                           "stream=start_time,duration -of csv=p=0 " +
                           quote(sent));
    ASSERT_FALSE(audio_start.out.empty()) << sent_streams;
    EXPECT_NEAR(std::stod(audio_start.out), 1.3, 0.025) << audio_start.out;
    EXPECT_NEAR(std::stod(audio_start.out.substr(audio_start.out.find(',') + 1)), duration, 0.05);
    EXPECT_NEAR(first_sound(sent), 1.3, 0.04);

    // The cut's scratch files went; the take stays for the next send.
    std::set<fs::path> left;
    for (const auto& e : fs::directory_iterator(runtime.folder())) {
        left.insert(e.path());
    }
    EXPECT_EQ(left, std::set<fs::path>{fs::path((*take)["path"].get<std::string>())});
    app::clean_up_voice_over(*w.voice);
}

} // namespace
} // namespace voice_test
