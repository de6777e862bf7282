// The clip save on the private desktop: the real screen capture of the X
// server saved with a post-roll, its notice posted to a notification server and
// the clip shown by a file manager, both fakes speaking the real D-Bus
// interfaces on a private session bus.

#include "app/capture.h"
#include "app/registry.h"
#include "app/launch.h"
#include "app/save.h"
#include "app/settings.h"
#include "app/shell/xdg_opener.h"
#include "app/wiring.h"
#include "libs/capture/native_capture.h"
#include "libs/capture/tests/recorder_support.h"
#include "recording_desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fake_services.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel::test;
using nlohmann::json;

json calls_of(const FakeService& fake, const char* path, const char* iface) {
    const std::string text = fake_calls(fake.owner(), path, iface);
    return text.empty() ? json::array() : json::parse(text);
}

TEST(ClipSaveDesktop, RealCaptureWithPostRollNoticeReviewAndReveal) {
    test::TempHome home;
    FakeService notifications("fake-notifications", "org.freedesktop.Notifications");
    FakeService files("fake-file-manager", "org.freedesktop.FileManager1");
    register_settings(LoadedSettings{});
    update_settings([](Settings& s) { s.buffer_seconds = 10; });
    auto& desktop = test::recording_desktop();
    manage<DesktopOpener>(std::make_shared<shell::XdgOpener>());

    std::mutex mu;
    std::vector<std::pair<std::string, bool>> posted;
    manage(std::make_shared<Launch>(
        Launch{{}, "0.1.0", {"review", "/review", "Review clip", 900, 820, 720, 680, true}}));
    ClipSeams hooks = program_clip_seams();
    auto post = hooks.notify;
    hooks.notify = [&](const std::string& title, const std::string& body) {
        const bool ok = post(title, body);
        std::lock_guard lock(mu);
        posted.emplace_back(title, ok);
        return ok;
    };
    install_seams<ClipSeams>(hooks);

    auto recorder = manage(capture::Recorder::create(
        std::make_unique<capture::NativeCapture>(), [](const capture::RecorderStatus&) {}, 10));
    apply_buffer_seconds(10);
    recorder->enable_recording();
    ASSERT_TRUE(recorder->start(true).has_value());
    ASSERT_TRUE(capture::testing::eventually([&] { return recorder->segments_received() >= 1; }));
    std::this_thread::sleep_for(10s); // more than the buffer's 10 s

    LastClip last;
    run_save(*recorder, last, 4s);
    recorder->stop();

    auto clip = last_clip(last);
    ASSERT_TRUE(clip.has_value());
    auto out = capture::testing::run_and_read({"ffprobe", "-v", "error", "-show_entries",
                                               "format=start_time,duration", "-of", "json",
                                               clip->path.string()});
    ASSERT_TRUE(out.has_value());
    const json probe = json::parse(*out)["format"];
    const double end = std::stod(probe["start_time"].get<std::string>()) +
                       std::stod(probe["duration"].get<std::string>());
    EXPECT_NEAR(end, 14.0, 1.0 / 30) << "the buffer's 10 s and the 4 s after the request";
    EXPECT_NEAR(clip->seconds, 14.0, 1.0 / 30);
    EXPECT_EQ(clip->system["recording"]["postRollSeconds"], 4);
    // Decoded in the file's own time base: in ffmpeg's default (one tick a
    // frame at the rate it guesses), two frames captured closer together than
    // a tick, as a busy machine makes them, read as an error of the file.
    auto decoded = capture::testing::run_and_read(
        {"sh", "-c", "ffmpeg -v error -i \"$0\" -enc_time_base -1 -f null - 2>&1",
         clip->path.string()});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, "");
    ASSERT_EQ(desktop.log().opened.size(), 1u);
    EXPECT_EQ(desktop.log().opened[0].label, "review");

    ASSERT_TRUE(capture::testing::eventually([&] {
        std::lock_guard lock(mu);
        return !posted.empty();
    }));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(posted[0], std::make_pair(std::string("Recording a bit longer"), true));
    }
    const json notes =
        calls_of(notifications, "/org/freedesktop/Notifications", "app.vantrel.test.Notifications");
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.dump().find("Vantrel will save your clip in 4 seconds."), std::string::npos)
        << notes.dump();

    // The .zip command shows what it wrote in the file manager.
    ASSERT_TRUE(zip_last_clip_blocking(last).has_value());
    json shown;
    ASSERT_TRUE(spin_until([&] {
        return !(shown = calls_of(files, "/org/freedesktop/FileManager1",
                                  "app.vantrel.test.FileManager"))
                    .empty();
    }));
    EXPECT_EQ(shown[0]["method"], "ShowItems");
    EXPECT_NE(shown[0]["uris"].dump().find(".zip"), std::string::npos) << shown.dump();
}

} // namespace
} // namespace vantrel::app
