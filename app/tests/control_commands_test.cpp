// The capture, length and action commands and the overview record, through the
// command dispatch, against a real recorder with a scripted capture backend.

#include "control_fixture.h"

#include "app/clips.h"
#include "app/wiring.h"
#include "app/display_menu.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/overview.h"
#include "app/paths.h"

namespace control_test {
namespace {

using capture::CaptureSource;
using capture::RecorderStatus;
using capture::testing::display;
using capture::testing::window;

// The seams as start-up fills them, with what the bodies handed over kept.
struct Seams {
    // Guards input_applied and saves, which the apply-input and save-clip seams fill under this
    // lock and the test reads under it too; the other fields are read and written without it.
    std::mutex mu;
    std::vector<bool> input_applied;
    std::vector<std::optional<std::uint64_t>> saves;
    int restarts = 0;
    // Starts as 3u << 16, which InputView.UnpacksTheStatusBits expects to read as mode "off", not
    // allowed, not running.
    std::uint32_t input = 3u << 16;
    bool icon_hidden = false;
    std::optional<std::string> save_shortcut, more_shortcut;

    // Each lambda captures this, so the Seams must outlive every registration made from it;
    // CommandsTest::TearDown registers empty seams before the member is destroyed.
    app::ControlSeams make() {
        app::ControlSeams s;
        // Answers with the current buffer length under "view", which is how
        // BufferLengthIsStoredAppliedAndShown sees set_buffer_seconds reply with the settings view
        // after storing, e.g. {"view":120}.
        s.settings_view = [] {
            return nlohmann::json{{"view", app::settings_snapshot().buffer_seconds}};
        };
        s.apply_input_setting = [this](bool recording) {
            std::lock_guard lock(mu);
            input_applied.push_back(recording);
        };
        s.spawn_save_clip = [this](std::optional<std::uint64_t> post_roll) {
            std::lock_guard lock(mu);
            saves.push_back(post_roll);
        };
        s.restart_app = [this] { restarts += 1; };
        // Reads the fields at call time, so a test can set save_shortcut or icon_hidden after
        // registering and the overview command still sees the new value.
        s.registered_shortcut = [this](bool more) { return more ? more_shortcut : save_shortcut; };
        s.input_status = [this] { return input; };
        s.icon_hidden = [this] { return icon_hidden; };
        return s;
    }
};

class CommandsTest : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        // The lambda runs only on the first SetUp in the process, so the LastClip state is managed
        // once however many tests run.
        static bool once = [] {
            app::manage(std::make_shared<app::LastClip>());
            return true;
        }();
        (void)once;
        app::register_control_commands(seams.make());
        // Every test starts from a 60-second buffer, which
        // LengthsOutsideTheListsAreRefusedAndChangeNothing checks as a 60'000 ms recorder window.
        app::apply_buffer_seconds(60);
    }
    // Registering an empty ControlSeams drops the lambdas that point at this fixture's Seams.
    void TearDown() override { app::register_control_commands({}); }
    Seams seams;
};

// Turns a command result into its error text, or into "(answered …)" with the JSON when the
// command succeeded, so an expectation on error text prints the unexpected answer instead of
// reading error() from a success.
std::string error_of(const app::CommandResult& r) {
    return r ? std::string("(answered ") + r->dump() + ")" : r.error();
}

// Per the cases, main is checked only when nothing is remembered. A remembered listed source is
// checked instead. A remembered unlisted one is appended checked and disabled as "(not
// connected)". A remembered window is enabled only while the recorder records it, otherwise marked
// "(closed)". A failed listing leaves main plus any remembered entry.
TEST(CaptureSources, ListFollowsDisplaysRememberedSourceAndStatus) {
    const std::vector<CaptureSource> two = {display("A", "Built-in", 1512, 982, true),
                                            display("B", "DELL U2720Q", 2560, 1440)};
    const auto recording_w7 = RecorderStatus::recording(window("window:7", "Notes — x", 800, 600));
    struct Case {
        const char* what;
        std::expected<std::vector<CaptureSource>, std::string> displays;
        std::optional<app::SavedDisplay> remembered;
        RecorderStatus status;
        std::vector<app::SourceChoice> want;
    };
    // SourceChoice fields read in order as id, title, checked, enabled, matching the JSON keys in
    // DisplaysAndPermissionAnswers.
    const app::SourceChoice main_on{"main", app::kMainDisplayTitle, true, true};
    const app::SourceChoice main_off{"main", app::kMainDisplayTitle, false, true};
    const app::SourceChoice a{"A", "Built-in — 1512×982", false, true};
    const app::SourceChoice b{"B", "DELL U2720Q — 2560×1440", false, true};
    // Copies a choice and marks it checked, so a case can mark the listed display without another
    // constant.
    auto checked = [](app::SourceChoice c) {
        c.checked = true;
        return c;
    };
    const std::vector<Case> cases = {
        {"nothing remembered", two, std::nullopt, RecorderStatus::paused(), {main_on, a, b}},
        {"connected display",
         two,
         app::SavedDisplay{"B", "DELL"},
         RecorderStatus::paused(),
         {main_off, a, checked(b)}},
        {"unplugged display",
         two,
         app::SavedDisplay{"C", "LG"},
         RecorderStatus::paused(),
         {main_off, a, b, {"C", "LG (not connected)", true, false}}},
        {"window being recorded",
         two,
         app::SavedDisplay{"window:7", "Notes — x"},
         recording_w7,
         {main_off, a, b, {"window:7", "Window — Notes — x", true, true}}},
        {"window while paused",
         two,
         app::SavedDisplay{"window:7", "Notes — x"},
         RecorderStatus::paused(),
         {main_off, a, b, {"window:7", "Window — Notes — x (closed)", true, false}}},
        {"listing failed",
         std::unexpected(std::string("x")),
         std::nullopt,
         RecorderStatus::paused(),
         {main_on}},
        {"listing failed, display remembered",
         std::unexpected(std::string("x")),
         app::SavedDisplay{"A", "Built-in"},
         RecorderStatus::paused(),
         {main_off, {"A", "Built-in (not connected)", true, false}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::capture_sources(c.displays, c.remembered, c.status), c.want) << c.what;
    }
    // Each choice renders as "[x]" or "[ ]" plus its title, joined by " | " after the log prefix.
    EXPECT_EQ(app::display_menu_line(app::capture_sources(std::vector<CaptureSource>{two[0]},
                                                          std::nullopt, RecorderStatus::paused())),
              "[vantrel] display menu: [x] Main display (follows the system) | [ ] Built-in — "
              "1512×982");
}

// Windows keep their input order, an empty list answers an empty array, a permission error maps to
// fixed text and any other error gets the "capture failed: " prefix.
TEST(WindowsAnswer, WindowsInOrderOrTheErrorText) {
    auto listed = app::windows_answer(std::vector<capture::CapturableWindow>{
        {"window:9", "Files", "", 640, 480}, {"window:3", "firefox", "Docs", 1200, 800}});
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(app::answer_text(*listed),
              R"([{"id":"window:9","app":"Files","title":"","width":640,"height":480},)"
              R"({"id":"window:3","app":"firefox","title":"Docs","width":1200,"height":800}])");
    EXPECT_EQ(app::windows_answer(std::vector<capture::CapturableWindow>{}),
              app::CommandResult(nlohmann::json::array()));
    EXPECT_EQ(
        error_of(app::windows_answer(std::unexpected(capture::CaptureError::permission_denied()))),
        "screen recording permission denied");
    EXPECT_EQ(error_of(app::windows_answer(std::unexpected(
                  capture::CaptureError::other("could not list windows (code 3)")))),
              "capture failed: could not list windows (code 3)");
}

TEST_F(CommandsTest, DisplaysAndPermissionAnswers) {
    auto displays = call("displays");
    ASSERT_TRUE(displays.has_value()) << displays.error();
    // Main plus the two displays the scripted backend lists; each display title joins name and
    // size with " — " and "×".
    ASSERT_EQ(displays->size(), 3u);
    EXPECT_EQ(app::answer_text((*displays)[0]),
              R"x({"id":"main","title":"Main display (follows the system)","checked":true,)x"
              R"("enabled":true})");
    EXPECT_EQ((*displays)[2]["title"], "Side — 1280×1024");

    EXPECT_EQ(call("screen_permission"), app::CommandResult(true));
    // Missing permission turns the answer to false; it is restored so open_screen_settings runs
    // with permission present.
    world().script->set_permission_missing(true);
    EXPECT_EQ(call("screen_permission"), app::CommandResult(false));
    world().script->set_permission_missing(false);
    EXPECT_EQ(call("open_screen_settings"), app::CommandResult(nullptr));
}

TEST_F(CommandsTest, LengthsOutsideTheListsAreRefusedAndChangeNothing) {
    // The file is read again at the end to show that refused lengths write nothing.
    const std::string before = test::read_file(app::settings_file(app::config_dir()));
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string error;
    };
    // Lengths outside the lists, including 0 and 3600, fail with kUnlistedLength; a wrong JSON
    // type or a missing key fails earlier in argument parsing, with text naming the argument and
    // the command.
    const std::vector<Case> cases = {
        {"set_buffer_seconds", {{"seconds", 45}}, app::kUnlistedLength},
        {"set_buffer_seconds", {{"seconds", 0}}, app::kUnlistedLength},
        {"set_buffer_seconds", {{"seconds", 3600}}, app::kUnlistedLength},
        {"set_post_roll_seconds", {{"seconds", 120}}, app::kUnlistedLength},
        {"set_buffer_seconds",
         {{"seconds", "60"}},
         "invalid args `seconds` for command `set_buffer_seconds`: invalid type: string \"60\", "
         "expected u64"},
        {"set_post_roll_seconds", nlohmann::json::object(),
         "invalid args `seconds` for command `set_post_roll_seconds`: command "
         "set_post_roll_seconds missing required key seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << c.args;
    }
    EXPECT_EQ(test::read_file(app::settings_file(app::config_dir())), before);
    EXPECT_EQ(world().recorder->window_ms(), 60'000u);
    EXPECT_TRUE(seams.input_applied.empty());
}

TEST_F(CommandsTest, BufferLengthIsStoredAppliedAndShown) {
    // Recording first, so the new length reaches a live recorder: 120 seconds becomes a 120'000 ms
    // window.
    app::start_recording();
    ASSERT_TRUE(recording());
    auto answer = call("set_buffer_seconds", {{"seconds", 120}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (nlohmann::json{{"view", 120}}));
    EXPECT_EQ(app::settings_snapshot().buffer_seconds, 120u);
    auto file = nlohmann::json::parse(test::read_file(app::settings_file(app::config_dir())));
    EXPECT_EQ(file["buffer_seconds"], 120);
    EXPECT_EQ(world().recorder->window_ms(), 120'000u);
    // With the post-roll at 30 seconds, 120 reads as "2 Minutes" and the post-roll as "Next 30
    // Seconds".
    EXPECT_EQ(world().desktop->text("save"), "Save Last 2 Minutes");
    EXPECT_EQ(world().desktop->text("more"), "Save, Including the Next 30 Seconds");
    // One apply_input_setting call, passing true because the recorder is recording.
    EXPECT_EQ(seams.input_applied, std::vector<bool>{true});

    // The post-roll leaves the recorder alone; the same value set again is
    // still stored and shown.
    answer = call("set_post_roll_seconds", {{"seconds", 60}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(app::settings_snapshot().post_roll_seconds, 60u);
    EXPECT_EQ(world().recorder->window_ms(), 120'000u);
    EXPECT_EQ(world().desktop->text("more"), "Save, Including the Next Minute");
    ASSERT_TRUE(call("set_post_roll_seconds", {{"seconds", 60}}).has_value());
    // Three calls: the buffer change and both post-roll sets, the repeated value included.
    EXPECT_EQ(seams.input_applied.size(), 3u);

    // Without the settings view the command says it is not built and changes nothing.
    app::register_control_commands({});
    EXPECT_EQ(error_of(call("set_buffer_seconds", {{"seconds", 10}})), app::kCommandNotBuilt);
    EXPECT_EQ(app::settings_snapshot().buffer_seconds, 120u);
}

TEST_F(CommandsTest, ImmediateActionsAnswerNullAndHandOver) {
    // With the post-roll at 10, save_clip with more true hands over 10 and with more false hands
    // over nullopt.
    app::update_settings([](app::Settings& s) { s.post_roll_seconds = 10; });
    EXPECT_EQ(call("save_clip", {{"more", true}}), app::CommandResult(nullptr));
    EXPECT_EQ(call("save_clip", {{"more", false}}), app::CommandResult(nullptr));
    EXPECT_EQ(error_of(call("save_clip", {{"more", 1}})),
              "invalid args `more` for command `save_clip`: invalid type: integer `1`, expected a "
              "boolean");
    {
        std::lock_guard lock(seams.mu);
        EXPECT_EQ(seams.saves, (std::vector<std::optional<std::uint64_t>>{10, std::nullopt}));
    }

    // pick_window needs both id and name; the drain with display still unset shows the refused
    // call queued nothing.
    EXPECT_EQ(error_of(call("pick_window", {{"id", "window:5"}})),
              "invalid args `name` for command `pick_window`: command pick_window missing required "
              "key name");
    // Draining runs the queued capture work so the saved display can be checked.
    app::capture_queue().drain();
    EXPECT_FALSE(app::settings_snapshot().display.has_value());
    EXPECT_EQ(call("pick_window", {{"id", "window:5"}, {"name", "Term — ~"}}),
              app::CommandResult(nullptr));
    app::capture_queue().drain();
    EXPECT_EQ(app::settings_snapshot().display, (app::SavedDisplay{"window:5", "Term — ~"}));

    EXPECT_EQ(call("retry"), app::CommandResult(nullptr));
    ASSERT_TRUE(recording());
    // The tray status changes asynchronously, so it is polled until it reads Recording.
    ASSERT_TRUE(eventually([] { return tray::tray_status_kind() == tray::StatusKind::Recording; }));
    EXPECT_EQ(call("toggle_recording"), app::CommandResult(nullptr));
    // toggle_recording only queues the pause; draining applies it before the status is checked.
    app::capture_queue().drain();
    EXPECT_EQ(status_kind(), capture::RecorderStatus::Kind::Paused);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call("review_log", {{"message", ""}}), app::CommandResult(nullptr));
    EXPECT_EQ(call("review_log", {{"message", "seek 1.5 \"x\""}}), app::CommandResult(nullptr));
    // Other threads (a display menu rebuild) may write lines meanwhile: keep
    // only the review lines, in order.
    std::string review_lines;
    {
        std::istringstream captured(::testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(captured, line);) {
            if (line.starts_with("[vantrel] review:")) {
                review_lines += line + "\n";
            }
        }
    }
    EXPECT_EQ(review_lines, "[vantrel] review: \n[vantrel] review: seek 1.5 \"x\"\n");

    EXPECT_EQ(call("restart_app"), app::CommandResult(nullptr));
    // restart_app answers null and calls the seam exactly once.
    EXPECT_EQ(seams.restarts, 1);
}

TEST_F(CommandsTest, OverviewCarriesEveryMemberInOrder) {
    // Every overview member gets a known value; moreHotkey stays null because more_shortcut is
    // never set, and lastClip is null before a clip is replaced.
    app::update_settings([](app::Settings& s) {
        s.buffer_seconds = 10;
        s.post_roll_seconds = 60;
        s.dock = true;
    });
    tray::update_tray(tray::StatusKind::Recovering, "Reconnecting to the screen…");
    seams.save_shortcut = "Shift+Super+H";
    // The overview below expects this packing to read as mode "everything", allowed and running.
    seams.input = (2u << 16) | 0x100 | 1;
    seams.icon_hidden = true;
    auto o = app::overview(seams.make());
    // The whole dump is compared, which pins the members and their order.
    EXPECT_EQ(o.dump(),
              R"({"status":"recovering","label":"Reconnecting to the screen…","dock":true,)"
              R"("iconHidden":true,"saveHotkey":"Shift+Super+H","moreHotkey":null,)"
              R"("windowSeconds":10,"windowText":"10 seconds","moreSeconds":60,"lastClip":null,)"
              R"("input":{"mode":"everything","allowed":true,"running":true}})");

    app::SavedClip clip;
    clip.path = "/tmp/Vantrel 2026-12-14 at 14.00.00.mp4";
    clip.name = "Vantrel 2026-12-14 at 14.00.00";
    clip.seconds = 12.345;
    // The overview reports the clip's name, seconds and zipped flag but not its path.
    app::replace_last_clip(*app::state<app::LastClip>(), clip);
    seams.input = 1; // clicks, allowed, not running
    // The buffer changes after the first overview; "2 minutes" shows the command reads settings
    // when called.
    app::update_settings([](app::Settings& s) { s.buffer_seconds = 120; });
    auto answer = call("overview");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(app::answer_text((*answer)["lastClip"]),
              R"({"name":"Vantrel 2026-12-14 at 14.00.00","seconds":12.345,"zipped":false})");
    EXPECT_EQ(app::answer_text((*answer)["input"]),
              R"({"mode":"clicks","allowed":true,"running":false})");
    EXPECT_EQ((*answer)["windowText"], "2 minutes");
}

TEST(InputView, UnpacksTheStatusBits) {
    // The third expectation shows an unlisted value in the upper field, 9, reads the same as 3:
    // off, not allowed, not running.
    EXPECT_EQ(app::unpack_input_status(3u << 16), (app::InputView{"off", false, false}));
    EXPECT_EQ(app::unpack_input_status((1u << 16) | 0x100),
              (app::InputView{"shortcuts", false, true}));
    EXPECT_EQ(app::unpack_input_status(9u << 16), (app::InputView{"off", false, false}));
}

} // namespace
} // namespace control_test

namespace control_test {
namespace {

TEST_F(ControlTest, ProgramSeamsGiveTheRegisteredShortcutAndTheInputState) {
    // The expected shortcut and input view come from the program objects this fixture manages, not
    // from a Seams struct.
    manage_program_objects([] { return app::InputWatchSettings{1, 60, 30}; });
    auto o = app::overview(app::program_control_seams());
    EXPECT_EQ(o["saveHotkey"], "Shift+Super+H");
    EXPECT_TRUE(o["moreHotkey"].is_null());
    EXPECT_EQ(o["input"].dump(), R"({"mode":"shortcuts","allowed":true,"running":false})");
}

} // namespace
} // namespace control_test
