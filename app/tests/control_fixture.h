#pragma once
// Shared set-up of the capture control tests: one real Recorder per test
// program, driven by the scripted backend that sends real capture segments,
// a desktop that records what the tray is asked to show, and a private home
// for settings.json. Include from exactly one file of a test program.

#include "app/capture.h"
#include "app/clips.h"
#include "app/commands.h"
#include "app/control_commands.h"
#include "app/desktop.h"
#include "app/display_menu.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "app/shell/xdg_opener.h"
#include "app/tray.h"
#include "app/wiring.h"
#include "control_desktop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

// The recorder's scripted backend, shared with the capture library's tests.
#include "libs/capture/tests/recorder_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>

namespace control_test {

using namespace vantrel;
using capture::testing::eventually;

inline const char* kScreen = "4C4C4544-0000-0000-0000-000000000001";
inline const char* kSide = "4C4C4544-0000-0000-0000-000000000002";

// Menu refreshes (the tray asks for one each time recording starts) that
// have not rebuilt the menu yet.
inline std::atomic<int>& refreshes_running() {
    static std::atomic<int> running{0};
    return running;
}

// The program-wide objects, made once.
struct World {
    test::TempHome home;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<capture::testing::Script> script = std::make_shared<capture::testing::Script>();
    std::shared_ptr<capture::Recorder> recorder;
    std::mutex mu;
    std::vector<std::vector<std::string>> excluded_capture, excluded_input;

    World() {
        app::manage<app::Desktop>(desktop);
        app::manage<app::DesktopOpener>(std::make_shared<shell::XdgOpener>());
        app::manage(std::make_shared<tray::TrayState>());
        app::register_settings(app::LoadedSettings{});
        capture::RecorderOptions options;
        // The scripted capture sends segments only on cue: no stall restarts.
        options.timing.stall_limit = std::chrono::hours(1);
        options.timing.source_check_interval = std::chrono::hours(1);
        recorder = app::create_recorder(std::make_unique<capture::testing::ScriptedBackend>(script),
                                        app::Settings{}, std::nullopt, options);
        // The program's tray, without the input watcher these tests leave off.
        auto tray_seams = app::program_tray_seams();
        tray_seams.apply_input_setting = nullptr;
        // The program's refresh (a thread of its own that rebuilds the menu),
        // counted until its rebuild is done.
        tray_seams.refresh_display_menu = [] {
            ++refreshes_running();
            app::spawn_detached([] {
                app::rebuild_display_menu();
                --refreshes_running();
            });
        };
        app::install_seams(tray_seams);
        app::register_control_commands({});
        app::install_seams<app::ExclusionSeams>({[this](const std::vector<std::string>& ids) {
                                                     std::lock_guard lock(mu);
                                                     excluded_capture.push_back(ids);
                                                 },
                                                 [this](const std::vector<std::string>& ids) {
                                                     std::lock_guard lock(mu);
                                                     excluded_input.push_back(ids);
                                                 }});
    }
};

inline World& world() {
    static World w;
    return w;
}

inline std::size_t starts() {
    return world().script->start_targets().size();
}

inline capture::RecorderStatus::Kind status_kind() {
    return world().recorder->status().kind;
}

// Claims every combination but those holding Alt, as if another program had those.
class AltTakenFacility : public app::ShortcutFacility {
  public:
    std::expected<void, std::string> claim(const app::KeyCombination& shortcut) override {
        if (app::shortcut_text(shortcut).find("Alt+") != std::string::npos) {
            return std::unexpected(std::string("taken by another program"));
        }
        return {};
    }
    std::expected<void, std::string> release(const app::KeyCombination&) override { return {}; }
};

// An input tap that starts, is allowed and never reports anything.
inline app::InputTapEntries quiet_tap_entries() {
    return app::InputTapEntries{[](std::int32_t, zn_input_cb, void*) -> std::int32_t { return 0; },
                                [] {}, []() -> std::int32_t { return 1; },
                                []() -> std::int32_t { return 0; }};
}

// The hotkeys (Alt combinations taken by another program), the last clip and
// the input state, made as start-up makes them.
inline void manage_program_objects(std::function<app::InputWatchSettings()> input_settings) {
    static AltTakenFacility facility;
    app::manage(std::make_shared<app::LastClip>());
    app::manage(std::make_shared<app::Hotkeys>(
        app::HotkeySeams{&facility, nullptr, nullptr, nullptr},
        app::register_shortcut(std::nullopt, app::ShortcutSlotId::Save, facility),
        app::register_shortcut(std::nullopt, app::ShortcutSlotId::More, facility)));
    app::manage(std::make_shared<app::InputState>(
        std::move(input_settings), [] { return false; }, quiet_tap_entries()));
}

// Each test begins paused, with the two displays connected and nothing chosen.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        World& w = world();
        app::capture_queue().drain();
        w.script->set_permission_missing(false);
        w.script->set_displays({capture::testing::display(kScreen, "Built-in", 1920, 1080, true),
                                capture::testing::display(kSide, "Side", 1280, 1024)});
        w.recorder->stop();
        app::update_settings([](app::Settings& s) {
            s.display.reset();
            s.hidden_apps.clear();
            s.buffer_seconds = 60;
            s.post_roll_seconds = 30;
        });
        w.recorder->switch_target(std::nullopt);
        tray::update_tray(tray::StatusKind::Paused, "Paused");
        app::paused_for_away().store(false);
        // Menu refreshes that earlier recordings started run on threads of
        // their own: let them finish before a test counts rebuilds.
        ASSERT_TRUE(
            test::eventually([] { return refreshes_running() == 0; }, std::chrono::seconds(120)))
            << "waited 120 s for " << refreshes_running() << " menu refreshes to end";
    }

    // Recording as the user sees it: the recorder records and the tray, which
    // the toggle reads, says so (the tray hears of it a moment later).
    static bool recording() {
        return eventually([] {
            return status_kind() == capture::RecorderStatus::Kind::Recording &&
                   tray::tray_status_kind() == tray::StatusKind::Recording;
        });
    }
};

} // namespace control_test
