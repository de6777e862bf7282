/*
 * Tests the tray: its texts for lengths and save titles, its fixed menu table, its status labels,
 * and how recorder status and menu clicks reach the desktop. RecordingDesktop stands in for the
 * shell. It keeps the last text and enabled flag per item id, lists the windows shown and hidden,
 * and runs posted work inline. desktop() hands one shared instance and a TrayState to app::manage
 * once per process. Tests therefore clear or overwrite its records before checking them. Tests
 * that install seams put empty TraySeams back when they finish, so later tests see no callbacks.
 */
#include "app/desktop.h"
#include "app/registry.h"
#include "app/tray.h"

#include <gtest/gtest.h>

#include <map>

using namespace vantrel;
using namespace vantrel::tray;

namespace {

// Records what the tray code asks of the desktop, as the shell would show it.
class RecordingDesktop : public app::Desktop {
  public:
    // Keyed by menu item id. A later call for the same id overwrites the earlier text or flag.
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> enabled;
    // Window labels, in call order. Tests clear these before the steps they check.
    std::vector<std::string> shown, hidden;
    bool recording_icon = false;
    // Returned by has_tray_icon, and true unless a test changes it.
    bool icon = true;
    // Stays -1 until request_exit is called, so 0 afterwards shows that Quit asked for exit code
    // 0.
    int exit_code = -1;

    // Posted work runs at once on the calling thread, so a test can check its effects right after
    // the call that posted it.
    void post_to_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void show_window(const std::string& l) override { shown.push_back(l); }
    void hide_window(const std::string& l) override { hidden.push_back(l); }
    void open_window(const app::WindowSpec&) override {}
    void close_window(const std::string&) override {}
    bool window_exists(const std::string&) override { return true; }
    void emit(const std::string&, const nlohmann::json&) override {}
    void emit_to(const std::string&, const std::string&, const nlohmann::json&) override {}
    // Every file request is refused.
    std::expected<std::string, std::string> allow_file(const std::filesystem::path&) override {
        return std::unexpected(std::string("no"));
    }
    std::expected<void, std::string> set_taskbar_visible(bool) override { return {}; }
    bool request_exit(int code) override {
        exit_code = code;
        return true;
    }
    std::expected<void, std::string> set_item_text(const std::string& id,
                                                   const std::string& t) override {
        texts[id] = t;
        return {};
    }
    std::expected<void, std::string> set_item_enabled(const std::string& id, bool e) override {
        enabled[id] = e;
        return {};
    }
    std::expected<void, std::string>
    set_item_accelerator(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    // operator[] inserts an empty text for an id never set, so an unknown item reads as "" rather
    // than as an error.
    std::expected<std::string, std::string> item_text(const std::string& id) override {
        return texts[id];
    }
    std::expected<void, std::string> create_tray() override { return {}; }
    std::expected<void, std::string> set_tray_recording(bool r) override {
        recording_icon = r;
        return {};
    }
    bool has_tray_icon() override { return icon; }
    std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>&) override {
        return {};
    }
};

// The static initializer registers the desktop and tray state only on the first call. Every later
// call returns the same instance.
std::shared_ptr<RecordingDesktop> desktop() {
    static auto d = [] {
        auto made = std::make_shared<RecordingDesktop>();
        app::manage<app::Desktop>(made);
        app::manage(std::make_shared<TrayState>());
        return made;
    }();
    return d;
}

// The recording target used by status events. Its name is what the recording label shows.
capture::CaptureSource screen() {
    return {"display:1", "Built-in Display", 1920, 1080, true, false};
}

} // namespace

// Sixty seconds reads as "minute" with no number. Other whole minutes read as "N minutes". 90 is
// not a whole minute, so it stays in seconds.
TEST(TrayTexts, DurationsAndSaveTitles) {
    struct Row {
        std::uint64_t seconds;
        const char* text;
        const char* save;
        const char* more;
    };
    for (Row r :
         {Row{10, "10 seconds", "Save Last 10 Seconds", "Save, Including the Next 10 Seconds"},
          Row{30, "30 seconds", "Save Last 30 Seconds", "Save, Including the Next 30 Seconds"},
          Row{60, "minute", "Save Last Minute", "Save, Including the Next Minute"},
          Row{90, "90 seconds", "Save Last 90 Seconds", "Save, Including the Next 90 Seconds"},
          Row{120, "2 minutes", "Save Last 2 Minutes", "Save, Including the Next 2 Minutes"},
          Row{600, "10 minutes", "Save Last 10 Minutes", "Save, Including the Next 10 Minutes"}}) {
        EXPECT_EQ(duration_text(r.seconds), r.text);
        EXPECT_EQ(save_title(r.seconds), r.save);
        EXPECT_EQ(more_title(r.seconds), r.more);
    }
}

TEST(TrayTexts, MenuTableAndItsStartLine) {
    // The start line joins all twelve entries with " | ", and separators appear as "—". The titles
    // shown are those for a 60-second buffer and a 30-second post-roll.
    EXPECT_EQ(menu_entries().size(), 12u);
    EXPECT_EQ(
        menu_line(menu_entries()),
        "[vantrel] system tray menu: Starting… | Save Last Minute | Save, Including the Next 30 "
        "Seconds | — | Open Vantrel… | Settings… | — | Starting… | — | Display ▸ | — | Quit "
        "Vantrel");
}

TEST(TrayTexts, StatusLabels) {
    using S = capture::RecorderStatus;
    EXPECT_EQ(status_label(S::paused()), (StatusLabel{StatusKind::Paused, "Paused"}));
    EXPECT_EQ(status_label(S::recording(screen())),
              (StatusLabel{StatusKind::Recording, "Recording — Built-in Display"}));
    // The reconnecting label is the same fixed text whatever argument it gets.
    EXPECT_EQ(status_label(S::reconnecting({})),
              (StatusLabel{StatusKind::Recovering, "Reconnecting to the screen…"}));
    EXPECT_EQ(status_label(S::needs_permission()),
              (StatusLabel{StatusKind::NeedsPermission, "Screen Recording permission needed"}));
    // Indexed by StatusKind's value: 0 starting, 1 recording, 2 paused, 3 recovering, 4
    // needs-permission.
    const char* words[] = {"starting", "recording", "paused", "recovering", "needs-permission"};
    const char* toggles[] = {"Starting…", "Pause", "Start Recording", "Try Now", "Set Up…"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(status_word(StatusKind(k)), words[k]);
        EXPECT_STREQ(toggle_text(StatusKind(k)), toggles[k]);
    }
}

TEST(TrayState, UpdatesEnableSavesOnlyWhileRecording) {
    auto d = desktop();
    // For each kind, the status text is whatever was passed in. The toggle is disabled only while
    // starting. Both save items and the recording icon are on only while recording.
    for (int k = 0; k < 5; ++k) {
        update_tray(StatusKind(k), "text " + std::to_string(k));
        EXPECT_EQ(tray_status_kind(), StatusKind(k));
        EXPECT_EQ(d->texts["status"], "text " + std::to_string(k));
        EXPECT_EQ(d->texts["toggle"], toggle_text(StatusKind(k)));
        EXPECT_EQ(d->enabled["toggle"], k != 0);
        EXPECT_EQ(d->enabled["save"], k == 1);
        EXPECT_EQ(d->enabled["more"], k == 1);
        EXPECT_EQ(d->recording_icon, k == 1);
    }
    // The titles follow the lengths given: 120 seconds becomes "2 Minutes" and 10 stays in
    // seconds.
    update_tray_titles(120, 10);
    EXPECT_EQ(d->texts["save"], "Save Last 2 Minutes");
    EXPECT_EQ(d->texts["more"], "Save, Including the Next 10 Seconds");
}

TEST(TrayState, PermissionReportShowsMainAndRecordingHidesItAgain) {
    auto d = desktop();
    int refreshed = 0;
    std::vector<bool> input;
    TraySeams seams;
    seams.apply_input_setting = [&](bool r) { input.push_back(r); };
    seams.refresh_display_menu = [&] { refreshed++; };
    app::install_seams(seams);
    // Setting Paused directly goes around on_recorder_status, so it feeds none of the seams. The
    // shown and hidden lists are then cleared.
    update_tray(StatusKind::Paused, "Paused");
    d->shown.clear();
    d->hidden.clear();
    on_recorder_status(capture::RecorderStatus::recording(screen()));
    EXPECT_TRUE(d->hidden.empty()) << "recording after paused leaves the window alone";
    // A permission report shows "main". Recording after that report hides it again, but recording
    // after a pause left it alone.
    on_recorder_status(capture::RecorderStatus::needs_permission());
    EXPECT_EQ(d->shown, std::vector<std::string>{"main"});
    on_recorder_status(capture::RecorderStatus::recording(screen()));
    EXPECT_EQ(d->hidden, std::vector<std::string>{"main"});
    // The input seam gets one value per status event, true while recording and false for the
    // permission report. The display menu was refreshed twice over the three events.
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(input, (std::vector<bool>{true, false, true}));
    app::install_seams(TraySeams{});
}

TEST(TrayMenu, ClicksMapToActions) {
    // Ids match exactly and in lower case. "display:" carries the source id after the colon. A
    // bare "display", "displays", "status", "Quit" and an empty id give neither an action nor
    // quit.
    EXPECT_EQ(classify_menu_click("toggle").action, (TrayAction{TrayActionKind::Toggle, {}}));
    EXPECT_EQ(classify_menu_click("more").action, (TrayAction{TrayActionKind::SaveMore, {}}));
    EXPECT_EQ(classify_menu_click("display:abc-1").action,
              (TrayAction{TrayActionKind::PickSource, "abc-1"}));
    EXPECT_TRUE(classify_menu_click("quit").quit);
    for (const char* ignored : {"status", "Quit", "displays", "display", ""}) {
        auto c = classify_menu_click(ignored);
        EXPECT_FALSE(c.action.has_value()) << ignored;
        EXPECT_FALSE(c.quit) << ignored;
    }
    auto d = desktop();
    std::string picked;
    TraySeams seams;
    seams.pick_source = [&](const std::string& s) { picked = s; };
    app::install_seams(seams);
    // A display click reaches the pick_source seam with the "display:" prefix stripped.
    on_tray_menu_event("display:7");
    EXPECT_EQ(picked, "7");
    app::install_seams(TraySeams{});
    d->shown.clear();
    on_tray_menu_event("open");
    EXPECT_EQ(d->shown, std::vector<std::string>{"main"});
    // Quit asks the desktop to exit with code 0.
    on_tray_menu_event("quit");
    EXPECT_EQ(d->exit_code, 0);
}
