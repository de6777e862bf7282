// The voice-over recorder against the private desktop's PulseAudio (its "mic"
// is a 440 Hz sine at -6 dBFS), and the mux, both checked with ffprobe.

#include "native/voice.h"
#include "native/zn.h"

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantrel::test::eventually;
using vantrel::test::run;
using vantrel::test::TempDir;

std::string quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// One ffprobe value of the first stream of a kind ("a" or "v"), as a number.
double probe(const fs::path& file, const char* kind, const char* entry) {
    auto [status, out] = run("ffprobe -v error -select_streams " + std::string(kind) +
                             ":0 -show_entries stream=" + entry + " -of csv=p=0 " + quote(file));
    EXPECT_EQ(status, 0) << out;
    return out.empty() || out.starts_with("N/A") ? -1 : std::stod(out);
}

std::string probe_text(const fs::path& file, const char* kind, const char* entries) {
    return run("ffprobe -v error -select_streams " + std::string(kind) +
               ":0 -show_entries stream=" + entries + " -of csv=p=0 " + quote(file))
        .second;
}

// A digest of the video stream's packets: equal digests, untouched video.
std::string video_packets(const fs::path& file) {
    return run("ffmpeg -nostdin -v error -i " + quote(file) +
               " -map 0:v -c copy -f streamhash -hash md5 -")
        .second;
}

void make(const std::string& args, const fs::path& out) {
    auto [status, text] = run("ffmpeg -nostdin -v error -y " + args + " " + quote(out));
    ASSERT_EQ(status, 0) << text;
}

using Clock = std::chrono::steady_clock;

double seconds_of(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Where a take began and ended, as the test's clock can tell: it began
// somewhere between the two readings around its start, and ended between two
// readings around its end. A busy machine may put time between a reading and
// the call it stands beside; the bracket then widens, but it never excludes
// the true length.
struct TakeClock {
    Clock::time_point before_start, after_start, before_end, after_end;
};

// The take's length in seconds, as stop answered it, lies within the
// bracket, give or take the encoder's frames (1024 samples) and a piece of
// the source (50 ms).
void expect_length_within(double seconds, const TakeClock& t) {
    constexpr double kMargin = 0.1;
    const double shortest = seconds_of(t.before_end - t.after_start);
    const double longest = seconds_of(t.after_end - t.before_start);
    EXPECT_GE(seconds, shortest - kMargin) << "the take must hold at least " << shortest << " s";
    EXPECT_LE(seconds, longest + kMargin) << "the take must hold at most " << longest << " s";
}

// A source of our own that can vanish without taking the shared "mic" away
// from other tests: libpulse records from PULSE_SOURCE when it is set.
class OwnSource {
  public:
    explicit OwnSource(const std::string& name) {
        auto [status, out] =
            run("pactl load-module module-sine-source source_name=" + name + " frequency=300");
        EXPECT_EQ(status, 0) << out;
        module_ = out.substr(0, out.find('\n'));
        ::setenv("PULSE_SOURCE", name.c_str(), 1);
    }
    ~OwnSource() {
        ::unsetenv("PULSE_SOURCE");
        remove();
    }
    void remove() {
        if (!module_.empty()) {
            run("pactl unload-module " + module_);
            module_.clear();
        }
    }

  private:
    std::string module_;
};

TEST(VoiceRecorder, ATakeLastsAsLongAsItRanAndShowsItsLevel) {
    TempDir dir("voice-take");
    const fs::path take = dir / "voice-1.m4a";
    EXPECT_EQ(zn_voice_level(), 0.0f);
    EXPECT_EQ(zn_voice_stop(), 0.0) << "stop without a recording";
    zn_voice_cancel();

    char err[512] = {};
    // The take begins once the sound server has opened the source, within
    // the start: it is as long as it ran from then on.
    TakeClock t;
    t.before_start = Clock::now();
    ASSERT_EQ(zn_voice_start(take.c_str(), err, sizeof err), ZN_VOICE_RECORDING) << err;
    t.after_start = Clock::now();
    EXPECT_EQ(zn_voice_start((dir / "other.m4a").c_str(), err, sizeof err),
              ZN_VOICE_ALREADY_RECORDING);
    EXPECT_FALSE(fs::exists(dir / "other.m4a"));
    // The sine's power is -9 dB: a level of about 0.82.
    EXPECT_TRUE(eventually([] { return zn_voice_level() > 0.75f; }, 10s));
    EXPECT_LT(zn_voice_level(), 0.9f);
    std::this_thread::sleep_until(t.after_start + 3s);
    t.before_end = Clock::now();
    const double seconds = zn_voice_stop();
    t.after_end = Clock::now();
    expect_length_within(seconds, t);
    EXPECT_EQ(zn_voice_level(), 0.0f);

    EXPECT_EQ(probe_text(take, "a", "codec_name,sample_rate,channels"), "aac,44100,1\n");
    EXPECT_NEAR(probe(take, "a", "duration"), seconds, 0.03);
    const double rate = probe(take, "a", "bit_rate");
    EXPECT_GT(rate, 48000);
    EXPECT_LT(rate, 80000);
    // What was heard is the sine, loud.
    auto [status, volume] = run("ffmpeg -nostdin -i " + quote(take) +
                                " -af volumedetect -f null - 2>&1 | grep mean_volume");
    ASSERT_EQ(status, 0);
    const double mean_db = std::stod(volume.substr(volume.find(':') + 1));
    EXPECT_NEAR(mean_db, -9, 1.5) << volume;

    // A cancelled take leaves no file.
    const fs::path dropped = dir / "voice-2.m4a";
    ASSERT_EQ(zn_voice_start(dropped.c_str(), err, sizeof err), ZN_VOICE_RECORDING) << err;
    zn_voice_cancel();
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(zn_voice_level(), 0.0f);
}

TEST(VoiceRecorder, RefusedStartsLeaveNoFile) {
    TempDir dir("voice-refused");
    char err[512] = {};
    EXPECT_EQ(zn_voice_start(nullptr, err, sizeof err), ZN_VOICE_FAILED);

    // An existing file is never written over, nor removed.
    const fs::path existing = dir / "existing.m4a";
    std::ofstream(existing) << "mine";
    EXPECT_EQ(zn_voice_start(existing.c_str(), err, sizeof err), ZN_VOICE_FAILED);
    EXPECT_EQ(fs::file_size(existing), 4u);
    EXPECT_EQ(zn_voice_start((dir / "no/such/folder.m4a").c_str(), err, sizeof err),
              ZN_VOICE_FAILED);
    EXPECT_STREQ(err, "No such file or directory");

    ::setenv("PULSE_SOURCE", "no-such-microphone", 1);
    const fs::path take = dir / "voice-1.m4a";
    const int code = zn_voice_start(take.c_str(), err, sizeof err);
    ::unsetenv("PULSE_SOURCE");
    EXPECT_EQ(code, ZN_VOICE_FAILED);
    EXPECT_EQ(std::string(err).rfind("the microphone could not be opened: ", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(take));
    EXPECT_EQ(zn_voice_stop(), 0.0);
}

TEST(VoiceRecorder, ATakeWhoseSourceIsRemovedGoesOnFromTheDefaultOne) {
    TempDir dir("voice-vanish");
    OwnSource source("vanishing-mic");
    const fs::path take = dir / "voice-1.m4a";
    char err[512] = {};
    TakeClock t;
    t.before_start = Clock::now();
    ASSERT_EQ(zn_voice_start(take.c_str(), err, sizeof err), ZN_VOICE_RECORDING) << err;
    t.after_start = Clock::now();
    ASSERT_TRUE(eventually([] { return zn_voice_level() > 0.5f; }, 10s));
    source.remove();
    // The sound server moves the take to its default source, the "mic": half
    // a second later it still hears a sine, and none of the time is missing.
    std::this_thread::sleep_until(Clock::now() + 500ms);
    EXPECT_GT(zn_voice_level(), 0.5f);
    t.before_end = Clock::now();
    const double seconds = zn_voice_stop();
    t.after_end = Clock::now();
    expect_length_within(seconds, t);
    EXPECT_NEAR(probe(take, "a", "duration"), seconds, 0.03);
}

TEST(VoiceRecorder, ATakeWhoseSoundServerEndsKeepsWhatWasHeard) {
    TempDir dir("voice-server-gone");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::string socket = (dir / "pulse.sock").string();
    vantrel::test::Child server(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
         "module-sine-source source_name=private"},
        vantrel::test::ChildOptions()
            // A server of its own: off the session bus, where the desktop's
            // server holds the name.
            .with_env({{"HOME", dir.path().string()},
                       {"XDG_RUNTIME_DIR", (dir / "run").string()},
                       {"DISPLAY", std::nullopt},
                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}})
            .with_stop_signal(SIGKILL));
    ASSERT_TRUE(
        eventually([&] { return run("pactl -s unix:" + socket + " info").first == 0; }, 20s));
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    const fs::path take = dir / "voice-1.m4a";
    char err[512] = {};
    TakeClock t;
    t.before_start = Clock::now();
    const int code = zn_voice_start(take.c_str(), err, sizeof err);
    t.after_start = Clock::now();
    ::unsetenv("PULSE_SERVER");
    ASSERT_EQ(code, ZN_VOICE_RECORDING) << err;
    ASSERT_TRUE(eventually([] { return zn_voice_level() > 0.5f; }, 10s));
    std::this_thread::sleep_until(t.after_start + 1s);
    // The take ends where the recorder finds the server gone, which it shows
    // by its level falling to 0.
    t.before_end = Clock::now();
    server.stop();
    EXPECT_TRUE(eventually([] { return zn_voice_level() == 0.0f; }, 60s))
        << "the level stays up after the sound server was killed";
    t.after_end = Clock::now();
    const double seconds = zn_voice_stop();
    // What was heard until the server went, and nothing after.
    expect_length_within(seconds, t);
    EXPECT_NEAR(probe(take, "a", "duration"), seconds, 0.03);
    // The next take asks the desktop's own server again.
    const fs::path next = dir / "voice-2.m4a";
    ASSERT_EQ(zn_voice_start(next.c_str(), err, sizeof err), ZN_VOICE_RECORDING) << err;
    zn_voice_cancel();
}

TEST(VoiceMux, PlacesTheVoiceAndLeavesThePictureAsItWas) {
    TempDir dir("voice-mux");
    const fs::path plain = dir / "plain.mp4";
    make("-f lavfi -i testsrc=duration=25:size=320x240:rate=30 -c:v libx264 -g 60 -bf 0", plain);
    // A clip whose edit list hides a pre-roll: the copy starts at the key
    // frame before 1.5 s.
    const fs::path edited = dir / "edited.mp4";
    make("-ss 1.5 -i " + quote(plain) + " -c copy", edited);
    const fs::path voice = dir / "voice.m4a";
    make("-f lavfi -i sine=frequency=440:duration=12 -ac 1 -ar 44100 -c:a aac -b:a 64k", voice);

    struct Case {
        const char* name;
        fs::path video;
        double insert_at, skip, keep;
        double start, length; // of the voice in the output
    };
    const Case cases[] = {
        {"cut off at the clip's end", plain, 20, 0, 100, 20, 5},
        {"negative places count as 0", plain, -3, -1, 4, 0, 4},
        {"from inside the take", plain, 2, 9, 100, 2, 3},
        {"into an edited clip", edited, 1, 0, 6, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "mixed.mp4";
        std::ofstream(out) << "an older mix, replaced";
        char err[512] = {};
        ASSERT_EQ(zn_voice_mux(c.video.c_str(), voice.c_str(), out.c_str(), c.insert_at, c.skip,
                               c.keep, err, sizeof err),
                  ZN_MUX_WRITTEN)
            << err;
        EXPECT_EQ(video_packets(out), video_packets(c.video));
        EXPECT_NEAR(probe(out, "v", "start_time"), probe(c.video, "v", "start_time"), 1e-3);
        EXPECT_NEAR(probe(out, "v", "duration"), probe(c.video, "v", "duration"), 1e-3);
        EXPECT_EQ(probe_text(out, "a", "codec_name,sample_rate,channels"), "aac,44100,1\n");
        EXPECT_NEAR(probe(out, "a", "start_time"), c.start, 0.025);
        EXPECT_NEAR(probe(out, "a", "duration"), c.length, 0.05);
        // Nothing of the mix is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
    }
}

TEST(VoiceMux, Refusals) {
    TempDir dir("voice-mux-refused");
    const fs::path clip = dir / "clip.mp4";
    make("-f lavfi -i testsrc=duration=4:size=160x120:rate=30 -c:v libx264 -bf 0", clip);
    const fs::path voice = dir / "voice.m4a";
    make("-f lavfi -i sine=duration=2 -c:a aac", voice);
    fs::create_symlink(clip, dir / "alias.mp4");
    const std::string clip_digest = video_packets(clip);
    const std::string outside = "the voice-over falls outside the clip";

    struct Case {
        fs::path video, audio, out;
        double insert_at, skip, keep;
        std::string error;
    };
    const Case cases[] = {
        {clip, voice, dir / "out.mp4", 0, 0, 0, outside},
        {clip, voice, dir / "out.mp4", 0, 0, -1, outside},
        {clip, voice, dir / "out.mp4", 4, 0, 10, outside},
        {clip, voice, dir / "out.mp4", 5, 0, 10, outside},
        {clip, voice, dir / "out.mp4", 0, 2, 10, outside},
        {clip, voice, dir / "out.mp4", NAN, 0, 10, outside},
        {voice, voice, dir / "out.mp4", 0, 0, 1, "the clip has no video"},
        {clip, clip, dir / "out.mp4", 0, 0, 1, "the voice-over has no sound"},
        {clip, voice, dir / "alias.mp4", 0, 0, 1,
         "the output would replace the clip or the voice-over"},
        {clip, voice, dir / "." / "voice.m4a", 0, 0, 1,
         "the output would replace the clip or the voice-over"},
        {dir / "missing.mp4", voice, dir / "out.mp4", 0, 0, 1, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out.string() + " " + std::to_string(c.insert_at));
        char err[512] = {};
        EXPECT_EQ(zn_voice_mux(c.video.c_str(), c.audio.c_str(), c.out.c_str(), c.insert_at, c.skip,
                               c.keep, err, sizeof err),
                  ZN_MUX_FAILED);
        EXPECT_EQ(std::string(err), c.error);
    }
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    EXPECT_EQ(video_packets(clip), clip_digest);
    EXPECT_EQ(probe(voice, "a", "duration") > 1.9, true);
    EXPECT_EQ(zn_voice_mux(nullptr, voice.c_str(), "x", 0, 0, 1, nullptr, 0), ZN_MUX_FAILED);
}

} // namespace
