// Capture control and the capture commands recording the private desktop's
// real screen and a real test window through the platform layer.

#include "app/capture.h"
#include "app/control_commands.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"
#include "control_desktop.h"
#include "libs/capture/native_capture.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

extern char** environ;

namespace control_test {
namespace {

using namespace std::chrono_literals;
using Kind = capture::RecorderStatus::Kind;

// A window of the test helper in its own process; killed on destruction.
class TestWindow {
  public:
    explicit TestWindow(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {std::string(VANTREL_BUILD_DIR) + "/tests/fakes/vantrel-testwindow", "window"});
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string line;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(fds[0]);
        id_ = line.rfind("window ", 0) == 0 ? std::stoul(line.substr(7)) : 0;
        std::this_thread::sleep_for(300ms);
    }
    ~TestWindow() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    unsigned long id() const { return id_; }

  private:
    pid_t pid_ = -1;
    unsigned long id_ = 0;
};

bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// The buffered footage as one MP4 file, and ffprobe's "width,height" of it.
std::string recorded_size(capture::Recorder& recorder, const std::filesystem::path& file) {
    auto footage = recorder.snapshot();
    if (!footage || !*footage) {
        return "no footage";
    }
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>((*footage)->init.data()),
              std::streamsize((*footage)->init.size()));
    for (const auto& s : (*footage)->segments) {
        out.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
    out.close();
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=width,height -of csv=p=0 '" +
                                file.string() + "'";
    std::string answer;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) {
            answer += buf;
        }
        ::pclose(p);
    }
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
        answer.pop_back();
    }
    return answer;
}

TEST(CaptureControlDesktop, PicksAndRecordsATestWindowThenTheScreen) {
    test_support::TempHome home;
    auto desktop = std::make_shared<RecordingDesktop>();
    app::manage<app::Desktop>(desktop);
    app::manage(std::make_shared<tray::TrayState>());
    app::register_settings(app::LoadedSettings{});
    auto recorder = app::create_recorder(std::make_unique<capture::NativeCapture>(),
                                         app::Settings{}, std::nullopt);
    app::install_capture_control(nullptr);
    app::register_control_commands({});
    app::report_paused_state();

    TestWindow probe(
        {"--class", "ControlProbe", "--title", "probe", "--geometry", "400x300+60+80"});
    ASSERT_NE(probe.id(), 0u);
    const std::string id = "window:" + std::to_string(probe.id());

    auto windows = call("windows");
    ASSERT_TRUE(windows.has_value()) << windows.error();
    nlohmann::json listed;
    for (const auto& w : *windows) {
        if (w["id"] == id) {
            listed = w;
        }
    }
    ASSERT_FALSE(listed.is_null()) << windows->dump();
    EXPECT_EQ(listed["title"], "probe");
    EXPECT_EQ(listed["width"], 400);
    EXPECT_EQ(listed["height"], 300);

    auto displays = call("displays");
    ASSERT_TRUE(displays.has_value());
    ASSERT_EQ(displays->size(), 2u) << displays->dump();
    EXPECT_EQ((*displays)[0]["checked"], true);
    EXPECT_EQ((*displays)[1]["id"], "display-1");
    EXPECT_EQ((*displays)[1]["title"], "Display 1 — 1920×1080");
    EXPECT_EQ(call("screen_permission"), app::CommandResult(true));

    // Picked while paused: stored, nothing recorded.
    const std::string name = listed["app"].get<std::string>() + " — probe";
    EXPECT_EQ(call("pick_window", {{"id", id}, {"name", name}}), app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{id, name}));
    EXPECT_EQ(recorder->status().kind, Kind::Paused);

    // Started: the window is recorded at its own size.
    EXPECT_EQ(call("retry"), app::CommandResult(nullptr));
    ASSERT_TRUE(eventually([&] { return recorder->status().kind == Kind::Recording; }));
    EXPECT_EQ(recorder->status().source->key, id);
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= 2; }));
    EXPECT_EQ(recorded_size(*recorder, home.root() / "window.mp4"), "400,300");
    ASSERT_TRUE(eventually([&] { return desktop->text("status") == "Recording — " + name; }));

    // The main display chosen while recording is followed.
    EXPECT_EQ(call("pick_display", {{"id", "main"}}), app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_FALSE(app::settings_snapshot().display.has_value());
    ASSERT_TRUE(eventually([&] {
        auto s = recorder->status();
        return s.kind == Kind::Recording && s.source && s.source->key == "display-1";
    }));
    const auto received = recorder->segments_received();
    ASSERT_TRUE(eventually([&] { return recorder->segments_received() >= received + 2; }));
    EXPECT_EQ(recorded_size(*recorder, home.root() / "screen.mp4"), "1920,1080");

    ASSERT_TRUE(eventually([] { return tray::tray_status_kind() == tray::StatusKind::Recording; }));
    EXPECT_EQ(call("toggle_recording"), app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_EQ(recorder->status().kind, Kind::Paused);
    EXPECT_EQ(desktop->text("toggle"), "Start Recording");
}

} // namespace
} // namespace control_test
