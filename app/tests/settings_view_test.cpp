// The settings screen's record: the estimates, the save folder as shown, the
// autostart entry, the byte-exact JSON text, and the commands that answer it
// (settings, the two length commands, hide_app) or bring up the screen
// (show_settings, the tray's Settings… item), against a real recorder with a
// scripted capture backend.

#include "control_fixture.h"

#include "app/clips.h"
#include "app/wiring.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "app/paths.h"
#include "app/autostart.h"
#include "app/settings_view.h"

#include <sys/stat.h>

namespace control_test {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Turns a command result into one string so a test can compare a failure message directly. A
// success comes out as "(answered …)" with its JSON, so a call that was expected to fail but
// succeeded still fails the comparison and shows what it answered.
std::string error_text(const app::CommandResult& r) {
    return r ? std::string("(answered ") + r->dump() + ")" : r.error();
}

// Each row gives seconds, then the memory estimate, then the disk estimate. Memory stops growing
// at the 300-second figure of 144, and every second past 300 counts against disk. For example, 600
// gives 144 and 144. The one extra second in 301 already costs 1 on disk, so a partial megabyte
// counts as a whole one. Zero seconds costs nothing in either place.
TEST(SettingsViewEstimates, MemoryForTheFirstFiveMinutesDiskForTheRest) {
    struct Row {
        std::uint64_t seconds, memory, disk;
    };
    for (const Row& r : {Row{10, 5, 0}, Row{30, 15, 0}, Row{60, 29, 0}, Row{120, 58, 0},
                         Row{300, 144, 0}, Row{600, 144, 144}, Row{301, 144, 1}, Row{0, 0, 0}}) {
        // Streaming the seconds names the failing row, because the loop otherwise reports only the
        // two values.
        EXPECT_EQ(app::buffer_memory_mb(r.seconds), r.memory) << r.seconds;
        EXPECT_EQ(app::buffer_disk_mb(r.seconds), r.disk) << r.seconds;
    }
}

// The home prefix is replaced only when it matches whole path components. A trailing slash on
// either the folder or home makes no difference. With no home known, the full path is shown. With
// no folder at all, the shown text is empty.
TEST(SettingsViewFolder, HomeIsShownAsTildeByWholeComponents) {
    const std::optional<fs::path> home = fs::path("/home/ann");
    struct Row {
        std::optional<fs::path> folder;
        std::optional<fs::path> home;
        std::string shown;
    };
    const Row rows[] = {
        {fs::path("/home/ann"), home, "~"},
        {fs::path("/home/ann/"), home, "~"},
        {fs::path("/home/ann"), fs::path("/home/ann/"), "~"},
        {fs::path("/home/ann/Videos/Vantrel"), home, "~/Videos/Vantrel"},
        {fs::path("/home/ann/Videos/Vantrel/"), home, "~/Videos/Vantrel"},
        // A sibling whose name only starts like the home folder.
        {fs::path("/home/anna/clips"), home, "/home/anna/clips"},
        {fs::path("/home/annex"), home, "/home/annex"},
        {fs::path("/srv/clips"), home, "/srv/clips"},
        {fs::path("/home"), home, "/home"},
        {fs::path("/home/ann/Videos/Vantrel"), std::nullopt, "/home/ann/Videos/Vantrel"},
        {std::nullopt, home, ""},
    };
    // The streamed text names the row that failed, and prints "(none)" for the row with no folder.
    for (const Row& r : rows) {
        EXPECT_EQ(app::shown_save_folder(r.folder, r.home), r.shown)
            << (r.folder ? r.folder->string() : "(none)");
    }
}

// The entry lives under XDG_CONFIG_HOME only when that variable is set to an absolute path. When
// it is unset or relative, the entry falls back to .config in the home folder.
TEST(SettingsViewLaunchAtLogin, ReadsTheAutostartEntry) {
    test::TempHome home;
    const fs::path entry = home.config() / "autostart" / "app.vantrel.desktop";
    EXPECT_EQ(app::autostart_entry(), entry);
    home.set_env("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(app::autostart_entry(), home.home() / ".config/autostart/app.vantrel.desktop");
    home.set_env("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(app::autostart_entry(), home.home() / ".config/autostart/app.vantrel.desktop");

    // A missing entry reads as not launching at login. The rows after this need the autostart
    // folder to exist before they can write the file.
    EXPECT_FALSE(app::autostart_enabled(entry)); // absent
    fs::create_directories(entry.parent_path());
    struct Row {
        const char* text;
        bool enabled;
    };
    // Only an exact "Hidden=true" key in the [Desktop Entry] group turns the entry off. Spaces
    // around "=" and CRLF line ends still count. "True", "X-Hidden", and a Hidden key under
    // another group do not. An empty file, and any file that says nothing, count as enabled.
    for (const Row& r : {
             Row{"[Desktop Entry]\nType=Application\nExec=vantrel --hidden\n", true},
             Row{"", true},
             Row{"[Desktop Entry]\nExec=vantrel --hidden\nHidden=true\n", false},
             Row{"[Desktop Entry]\r\nHidden = true\r\n", false},
             Row{"[Desktop Entry]\nHidden=false\n", true},
             Row{"[Desktop Entry]\nX-Hidden=true\nHidden=True\n", true},
             Row{"[Desktop Entry]\nExec=a\n[Desktop Action hide]\nHidden=true\n", true},
         }) {
        write_file(entry, r.text);
        EXPECT_EQ(app::autostart_enabled(entry), r.enabled) << r.text;
    }
    fs::remove(entry);
    // A folder at the entry's path cannot be read as a file, and it reads as disabled rather than
    // as an error.
    fs::create_directories(entry);
    EXPECT_FALSE(app::autostart_enabled(entry)) << "a folder in its place";
}

// The JSON text is compared byte for byte. Members appear in a fixed order with no spaces.
// Non-ASCII text such as "é" and "—" is written as raw UTF-8, while quotes inside the folder are
// escaped. Each shortcut triple maps to text, active and custom. The input triple maps to mode,
// allowed and running.
TEST(SettingsViewJson, CompactMembersInTheirFixedOrder) {
    app::SettingsView view;
    view.buffer_seconds = 600;
    view.buffer_choices = {10, 30, 60, 120, 300, 600};
    view.buffer_memory_mb = 144;
    view.buffer_disk_mb = 144;
    view.post_roll_seconds = 10;
    view.post_roll_choices = {10, 30, 60};
    view.save_folder = "~/Vidéos/Vantrel \"clips\"";
    view.save_folder_is_default = false;
    view.zip_with_clip = true;
    view.save_shortcut = {"Shift+Super+H", true, false};
    view.more_shortcut = {"Alt+Shift+Super+J", false, true};
    view.launch_at_login = true;
    view.hidden_apps = {{"org.keepassxc.KeePassXC", "KeePassXC"}, {"signal", "Signal — Beta"}};
    view.input = {"shortcuts", true, false};
    EXPECT_EQ(
        app::write_settings_view(view),
        R"({"bufferSeconds":600,"bufferChoices":[10,30,60,120,300,600],"bufferMemoryMb":144,)"
        R"("bufferDiskMb":144,"postRollSeconds":10,"postRollChoices":[10,30,60],)"
        R"("saveFolder":"~/Vidéos/Vantrel \"clips\"","saveFolderIsDefault":false,"zipWithClip":true,)"
        R"("saveShortcut":{"text":"Shift+Super+H","active":true,"custom":false},)"
        R"("moreShortcut":{"text":"Alt+Shift+Super+J","active":false,"custom":true},)"
        R"("launchAtLogin":true,"hiddenApps":[{"id":"org.keepassxc.KeePassXC","name":"KeePassXC"},)"
        R"({"id":"signal","name":"Signal — Beta"}],)"
        R"("input":{"mode":"shortcuts","allowed":true,"running":false}})");

    view.hidden_apps.clear();
    // The folder name now holds a byte that is not valid UTF-8. The writer must still produce
    // text, substituting the three bytes checked below instead of failing.
    view.save_folder = "/media/\xff";
    const std::string text = app::write_settings_view(view);
    EXPECT_NE(text.find("\"saveFolder\":\"/media/\xef\xbf\xbd\""), std::string::npos)
        << "a folder name that is not UTF-8 is still written: " << text;
    // An empty hidden-app list is still written as an empty array in its place, not left out.
    EXPECT_NE(text.find(R"("hiddenApps":[],)"), std::string::npos) << text;
}

// The program's own objects and seams, as start-up and main make them.
class SettingsCommands : public ControlTest {
  protected:
    // manage_program_objects runs once per process because a static local's initializer runs only
    // once. Its lambda builds the input-watch settings from whatever settings are current at the
    // time it is called. Everything after that runs before each test. Commands are wired again,
    // the buffer is reset to 60 seconds, and any autostart entry is removed. The record of capture
    // exclusions is also emptied, so that each test counts only its own restarts.
    void SetUp() override {
        ControlTest::SetUp();
        static bool once = [] {
            manage_program_objects(
                [] { return app::input_watch_settings(app::settings_snapshot()); });
            return true;
        }();
        (void)once;
        app::wire_commands();
        app::apply_buffer_seconds(60);
        fs::remove(app::autostart_entry());
        {
            std::lock_guard lock(world().mu);
            // The world's mutex guards the exclusion record, so it is cleared under the same lock
            // that excluded() reads it with.
            world().excluded_capture.clear();
        }
    }
    // Registering an empty command set leaves no commands wired for the next fixture.
    void TearDown() override { app::register_control_commands({}); }

    // Returns a copy taken under the lock, so the test compares a stable list. Each element is the
    // full list of ids from one capture restart.
    static std::vector<std::vector<std::string>> excluded() {
        std::lock_guard lock(world().mu);
        return world().excluded_capture;
    }
};

// The folder is reset to the default, and the user-dirs file points the videos folder at
// $HOME/Movies, so the default save folder shows as ~/Movies/Vantrel. An autostart entry without a
// Hidden key makes launchAtLogin true.
TEST_F(SettingsCommands, SettingsAndLengthCommandsAnswerTheView) {
    app::update_settings([](app::Settings& s) {
        s.save_folder.reset();
        s.zip_with_clip = true;
        s.input = app::InputMode::Shortcuts;
        s.hidden_apps = {{"org.keepassxc.KeePassXC", "KeePassXC"}};
    });
    const fs::path home = world().home.home();
    write_file(home / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Movies\"\n");
    fs::create_directories(app::autostart_entry().parent_path());
    write_file(app::autostart_entry(), "[Desktop Entry]\nExec=vantrel --hidden\n");

    // The buffer is 60 seconds from SetUp, so the estimates match the table row for 60: 29 in
    // memory and 0 on disk.
    auto answer = call("settings");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const std::string want_default =
        R"({"bufferSeconds":60,"bufferChoices":[10,30,60,120,300,600],"bufferMemoryMb":29,)"
        R"("bufferDiskMb":0,"postRollSeconds":30,"postRollChoices":[10,30,60],)"
        R"("saveFolder":"~/Movies/Vantrel","saveFolderIsDefault":true,"zipWithClip":true,)"
        R"("saveShortcut":{"text":"Shift+Super+H","active":true,"custom":false},)"
        R"("moreShortcut":{"text":"Alt+Shift+Super+H","active":false,"custom":false},)"
        R"("launchAtLogin":true,"hiddenApps":[{"id":"org.keepassxc.KeePassXC","name":"KeePassXC"}],)"
        R"("input":{"mode":"shortcuts","allowed":true,"running":false}})";
    EXPECT_EQ(app::answer_text(*answer), want_default);

    // The same folder chosen outright is no longer the default but reads the same.
    app::update_settings([&](app::Settings& s) { s.save_folder = home / "Movies/Vantrel"; });
    // Removing the entry before the next command shows the view is built again on each call:
    // launchAtLogin reads false in the very next answer.
    fs::remove(app::autostart_entry());
    // The length command answers with the whole view, not just the changed member. It also resizes
    // the live recorder's window to 600 000 ms.
    answer = call("set_buffer_seconds", {{"seconds", 600}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["saveFolder"], "~/Movies/Vantrel");
    EXPECT_EQ((*answer)["saveFolderIsDefault"], false);
    EXPECT_EQ((*answer)["bufferSeconds"], 600);
    EXPECT_EQ((*answer)["bufferMemoryMb"], 144);
    EXPECT_EQ((*answer)["bufferDiskMb"], 144);
    EXPECT_EQ((*answer)["launchAtLogin"], false);
    EXPECT_EQ(world().recorder->window_ms(), 600'000u);

    answer = call("set_post_roll_seconds", {{"seconds", 10}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["postRollSeconds"], 10);
    // The post-roll answer equals a fresh settings call. The tray's "more" item already carries
    // the new 10-second title.
    EXPECT_EQ(*answer, *call("settings"));
    EXPECT_EQ(world().desktop->text("more"), "Save, Including the Next 10 Seconds");

    // A folder outside home is written in full.
    app::update_settings([](app::Settings& s) { s.save_folder = "/srv/clips"; });
    EXPECT_EQ((*call("settings"))["saveFolder"], "/srv/clips");
    // Putting the default folder back keeps later tests from inheriting "/srv/clips".
    app::update_settings([](app::Settings& s) { s.save_folder.reset(); });
}

// A new id is appended after the existing ones. The settings file is written, and capture restarts
// once with every hidden id in order.
TEST_F(SettingsCommands, HideAppAddsANewIdUpToFiftyAndRestartsOnlyThen) {
    app::update_settings([](app::Settings& s) { s.hidden_apps = {{"a.one", "One"}}; });
    auto answer = call("hide_app", {{"id", "b.two"}, {"name", "Two"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(
        (*answer)["hiddenApps"],
        nlohmann::json::parse(R"([{"id":"a.one","name":"One"},{"id":"b.two","name":"Two"}])"));
    EXPECT_EQ(excluded(), (std::vector<std::vector<std::string>>{{"a.one", "b.two"}}));
    auto file = nlohmann::json::parse(test::read_file(app::settings_file(app::config_dir())));
    EXPECT_EQ(file["hidden_apps"].size(), 2u);

    // The same id again, under another name: nothing changes, nothing restarts.
    answer = call("hide_app", {{"id", "b.two"}, {"name", "Other"}});
    // A duplicate id leaves the list at two entries, keeping the first name. The exclusion record
    // still holds one restart, so no second restart happened.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["hiddenApps"].size(), 2u);
    EXPECT_EQ(excluded().size(), 1u);

    app::update_settings([](app::Settings& s) {
        s.hidden_apps.clear();
        for (int i = 0; i < 50; ++i) {
            s.hidden_apps.push_back({"app." + std::to_string(i), "App"});
        }
    });
    // At 50 hidden apps, adding one more is refused. The list stays at 50 and capture is not
    // restarted.
    EXPECT_FALSE(app::add_hidden_app({"app.new", "New"}));
    EXPECT_EQ(app::settings_snapshot().hidden_apps.size(), 50u);
    EXPECT_EQ(excluded().size(), 1u);
    // A call without "name" fails argument checking before anything is changed. The message names
    // the key and the command.
    EXPECT_EQ(error_text(call("hide_app", {{"id", "x"}})),
              "invalid args `name` for command `hide_app`: command hide_app missing required key "
              "name");
}

// show_settings answers null whether the tab is absent, a string or null. A numeric tab is
// rejected, and that call sends nothing to any window. The tray's Settings… item behaves like a
// call with no tab. So five calls produce four open-settings events, each paired with showing
// "main".
TEST_F(SettingsCommands, OpenSettingsShowsMainAndNamesTheTab) {
    using Sent = RecordingDesktop::WindowEvent;
    // The recording desktop is shared across tests, so the counts taken here let the test drop
    // everything sent before it started.
    const auto before = world().desktop->sent_to_windows().size();
    const auto shown_before = world().desktop->shown_windows().size();
    EXPECT_EQ(call("show_settings"), app::CommandResult(nullptr));
    EXPECT_EQ(call("show_settings", {{"tab", "jira"}}), app::CommandResult(nullptr));
    EXPECT_EQ(call("show_settings", {{"tab", nullptr}}), app::CommandResult(nullptr));
    EXPECT_FALSE(call("show_settings", {{"tab", 3}}).has_value());
    tray::on_tray_menu_event("settings");

    auto sent = world().desktop->sent_to_windows();
    // Earlier events are erased by the saved count, so the comparison sees only this test's four
    // events.
    sent.erase(sent.begin(), sent.begin() + long(before));
    EXPECT_EQ(sent, (std::vector<Sent>{{"main", "open-settings", nullptr},
                                       {"main", "open-settings", "jira"},
                                       {"main", "open-settings", nullptr},
                                       {"main", "open-settings", nullptr}}));
    auto shown = world().desktop->shown_windows();
    shown.erase(shown.begin(), shown.begin() + long(shown_before));
    EXPECT_EQ(shown, (std::vector<std::string>(4, "main")));
}

} // namespace
} // namespace control_test
