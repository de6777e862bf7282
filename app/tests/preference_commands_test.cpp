// The settings screen's commands against a private home: the bytes of
// settings.json and of the autostart entry after each change, the taskbar
// entry, hidden and running applications, the input log's level, the save
// shortcuts, and the two choosing commands with a desktop whose dialogs answer
// as each test says (a folder, a .desktop file, a cancel).

#include "control_fixture.h"

#include "app/autostart.h"
#include "app/wiring.h"
#include "app/choose_commands.h"
#include "app/paths.h"
#include "app/preference_commands.h"
#include "app/settings_view.h"
#include "tests/support/fake_services.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace control_test {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// The input tap's permission as the test sets it, and the requests for it.
std::atomic<std::int32_t> input_access{1};
// Counts each call to the tap's request_access, so rows can check when access was asked for.
std::atomic<int> access_requests{0};

// Starts from quiet_tap_entries and overrides two entries. access reads input_access.
// request_access counts the call and returns 0.
app::InputTapEntries counting_tap_entries() {
    app::InputTapEntries tap = quiet_tap_entries();
    tap.access = [] { return input_access.load(); };
    tap.request_access = []() -> std::int32_t {
        ++access_requests;
        return 0;
    };
    return tap;
}

// A failure gives its error string. A success gives "(answered <json>)", so an unexpected success
// still shows in a failed text comparison.
std::string error_text(const app::CommandResult& r) {
    return r ? std::string("(answered ") + r->dump() + ")" : r.error();
}

fs::path settings_json() {
    return app::settings_file(app::config_dir());
}

// The settings file with every `from` line replaced by its `to`.
std::string with_lines(std::string text,
                       std::initializer_list<std::pair<std::string, std::string>> lines) {
    // Each pair replaces only the first occurrence of `from`. A missing `from` fails the current
    // test but leaves the text as it was.
    for (const auto& [from, to] : lines) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// Runs `fn` as an ordinary user when the test runs as root, whose writes no
// folder's permissions stop; gives what `fn` answered.
std::string as_ordinary_user(const std::function<std::string()>& fn) {
    // Without root, fn runs in this process. Under root it runs in a forked child with lowered
    // ids, and its answer comes back through a pipe.
    if (::geteuid() != 0) {
        return fn();
    }
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // The group is dropped before the user, since a process that is no longer root cannot
        // change its group. Failing either exits with 2, which the parent's status check reports.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const std::string said = fn();
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    // The parent has closed its write end, so read sees end of file once the child exits.
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        said.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return said;
}

class PreferenceCommands : public ControlTest {
  protected:
    void SetUp() override {
        ControlTest::SetUp();
        // The static lambda runs once per process. The shared LastClip, Hotkeys and InputState are
        // managed a single time, while the rest of SetUp runs before every test.
        static bool once = [] {
            // Static, so it outlives every test whose hotkeys were registered on it.
            static AltTakenFacility facility;
            app::manage(std::make_shared<app::LastClip>());
            app::manage(std::make_shared<app::Hotkeys>(
                app::program_hotkey_seams(facility, nullptr),
                app::register_shortcut(std::nullopt, app::ShortcutSlotId::Save, facility),
                app::register_shortcut(std::nullopt, app::ShortcutSlotId::More, facility)));
            // InputState reads its watch settings from the current settings snapshot each time it
            // asks.
            app::manage(std::make_shared<app::InputState>(
                [] { return app::input_watch_settings(app::settings_snapshot()); },
                [] { return false; }, counting_tap_entries()));
            return true;
        }();
        (void)once;
        app::wire_commands();
        // Puts back the default settings, so each test starts from a file equal to kDefaults, as
        // the first assertions rely on.
        app::update_settings([](app::Settings& s) { s = app::Settings{}; });
        // The default shortcuts again, as far as the facility lets them be.
        (void)call("reset_shortcut", {{"which", "save"}});
        fs::remove(app::autostart_entry());
        fs::remove_all(world().home.root() / "data");
        // Both data dirs point into the private home, so application lookups see only the folders
        // made here.
        world().home.set_env("XDG_DATA_HOME", (world().home.root() / "data/home").string());
        world().home.set_env("XDG_DATA_DIRS", (world().home.root() / "data/system").string());
        fs::create_directories(world().home.root() / "data/home/applications");
        fs::create_directories(world().home.root() / "data/system/applications");
        // The desktop's records are shared with the command code, so they are cleared under its
        // mutex.
        std::lock_guard lock(world().desktop->mu);
        world().desktop->taskbar.clear();
        world().desktop->dialogs.clear();
        world().desktop->dialog_answers.clear();
        world().excluded_capture.clear();
        world().excluded_input.clear();
    }
    // Clears the registered commands after each test; SetUp wires them again.
    void TearDown() override { app::register_control_commands({}); }

    // Answers are queued in order. A dialog opened with none queued acts as cancelled, as the
    // first call of each choosing test shows.
    static void answer_dialog(app::PathAnswer answer) {
        std::lock_guard lock(world().desktop->mu);
        world().desktop->dialog_answers.push_back(std::move(answer));
    }
    // Gives a copy taken under the lock, not a reference into the shared record.
    static std::vector<app::PathRequest> dialogs() {
        std::lock_guard lock(world().desktop->mu);
        return world().desktop->dialogs;
    }
    static fs::path home() { return world().home.home(); }
};

// The file the defaults give, byte for byte.
const std::string kDefaults =
    read_file(fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/settings/defaults-written.json");

TEST_F(PreferenceCommands, EachChangeRewritesSettingsJsonAndAnswersTheView) {
    // Nothing has changed yet, so the file equals the defaults fixture byte for byte.
    ASSERT_EQ(read_file(settings_json()), kDefaults);

    auto answer = call("set_zip_with_clip", {{"enabled", true}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["zipWithClip"], true);
    EXPECT_EQ(read_file(settings_json()),
              with_lines(kDefaults, {{R"("zip_with_clip": false)", R"("zip_with_clip": true)"}}));

    // set_dock answers null rather than the settings view, and its change stacks on the earlier
    // zip change in the file.
    answer = call("set_dock", {{"visible", true}});
    ASSERT_EQ(answer, app::CommandResult(nullptr));
    const std::string docked =
        with_lines(kDefaults, {{R"("dock": false)", R"("dock": true)"},
                               {R"("zip_with_clip": false)", R"("zip_with_clip": true)"}});
    EXPECT_EQ(read_file(settings_json()), docked);
    ASSERT_TRUE(call("set_dock", {{"visible", false}}));
    {
        std::lock_guard lock(world().desktop->mu);
        // One taskbar entry is recorded per call, in call order: shown, then hidden.
        EXPECT_EQ(world().desktop->taskbar, (std::vector<bool>{true, false}));
        // Both ways the main window comes forward.
        EXPECT_EQ(std::vector<std::string>(world().desktop->shown.end() - 2,
                                           world().desktop->shown.end()),
                  (std::vector<std::string>{"main", "main"}));
    }
    // A wrongly typed argument is refused with a message naming the argument, the command and the
    // type found.
    EXPECT_EQ(
        error_text(call("set_dock", {{"visible", "yes"}})),
        "invalid args `visible` for command `set_dock`: invalid type: string \"yes\", expected "
        "a boolean");

    const fs::path chosen = world().home.root() / "clips";
    // Set directly, then reset: the file goes back to the default save_folder line, so only the
    // zip line differs from the defaults.
    app::update_settings([&](app::Settings& s) { s.save_folder = chosen; });
    answer = call("reset_save_folder");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["saveFolderIsDefault"], true);
    EXPECT_EQ(read_file(settings_json()),
              with_lines(kDefaults, {{R"("zip_with_clip": false)", R"("zip_with_clip": true)"}}));

    app::update_settings([](app::Settings& s) {
        s.hidden_apps = {{"a.one", "One"}, {"b.two", "Two"}, {"c.three", "Three"}};
    });
    // Removes b.two from the hidden list. The answer and the file keep the other two in their
    // stored order.
    answer = call("show_app", {{"id", "b.two"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["hiddenApps"],
              nlohmann::ordered_json::parse(
                  R"([{"id":"a.one","name":"One"},{"id":"c.three","name":"Three"}])"));
    const std::string two_hidden = with_lines(
        kDefaults, {{R"("zip_with_clip": false)", R"("zip_with_clip": true)"},
                    {R"("hidden_apps": [])",
                     "\"hidden_apps\": [\n    {\n      \"id\": \"a.one\",\n      \"name\": "
                     "\"One\"\n    },\n    {\n      \"id\": \"c.three\",\n      \"name\": "
                     "\"Three\"\n    }\n  ]"}});
    EXPECT_EQ(read_file(settings_json()), two_hidden);
    // Removing hands the list on without restarting the capture; an id that is
    // not hidden still saves and answers.
    EXPECT_EQ(world().excluded_capture,
              (std::vector<std::vector<std::string>>{{"a.one", "c.three"}}));
    EXPECT_EQ(world().excluded_input, world().excluded_capture);
    // With the file deleted, the unknown id "B.TWO" still gives a success. The list stays at two
    // entries (ids match case-sensitively), and the full file is written again, byte-identical.
    fs::remove(settings_json());
    answer = call("show_app", {{"id", "B.TWO"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["hiddenApps"].size(), 2u);
    EXPECT_EQ(read_file(settings_json()), two_hidden);
}

TEST_F(PreferenceCommands, InputModeTakesItsWordAndAsksForAccessOnlyWhenMissing) {
    struct Row {
        nlohmann::json mode;
        std::int32_t access;
        const char* stored;
        int requests;
    };
    // Worked rows: "clicks" without access asks once, each time it is set. "everything" with
    // access asks never. "off" never asks. The unknown words "all" and "Clicks" are stored as
    // "off" without asking, so words match exactly.
    const Row rows[] = {
        {"clicks", 0, "clicks", 1},
        {"clicks", 0, "clicks", 1},
        {"everything", 1, "everything", 0},
        {"shortcuts", 0, "shortcuts", 1},
        {"off", 0, "off", 0},
        {"all", 0, "off", 0},
        {"Clicks", 0, "off", 0},
    };
    for (const Row& r : rows) {
        input_access = r.access;
        access_requests = 0;
        auto answer = call("set_input_mode", {{"mode", r.mode}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["input"]["mode"], r.stored) << r.mode;
        // allowed is true only when the tap's access value is 1.
        EXPECT_EQ((*answer)["input"]["allowed"], r.access == 1) << r.mode;
        EXPECT_EQ(access_requests.load(), r.requests) << r.mode;
        // The stored word appears in settings.json in its quoted form.
        EXPECT_NE(read_file(settings_json()).find("\"input\": \"" + std::string(r.stored) + "\""),
                  std::string::npos);
    }
    input_access = 1;
    // Only the word: the object form of a mode is an argument of the wrong type.
    EXPECT_EQ(
        error_text(call("set_input_mode", {{"mode", {{"clicks", nullptr}}}})),
        "invalid args `mode` for command `set_input_mode`: invalid type: map, expected a string");
}

TEST_F(PreferenceCommands, ShortcutsAreChangedStoredAndResetThroughTheCommands) {
    // The accelerator is shown as "Ctrl+Shift+K" and stored as "shift+control+KeyK".
    auto answer = call("set_shortcut", {{"which", "save"}, {"accelerator", "Control+Shift+KeyK"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        (*answer)["saveShortcut"],
        nlohmann::ordered_json::parse(R"({"text":"Ctrl+Shift+K","active":true,"custom":true})"));
    EXPECT_EQ(read_file(settings_json()),
              with_lines(kDefaults, {{R"("save_shortcut": null)",
                                      R"("save_shortcut": "shift+control+KeyK")"}}));

    // Refusals change nothing: not the slots, not the file.
    const std::string stored = read_file(settings_json());
    // One row per refusal: Super with a single other modifier, the other slot's shortcut, a
    // combination the facility reports as taken, an unknown slot name, and a missing argument.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {{{"which", "save"}, {"accelerator", "Super+KeyK"}},
         "Use two modifier keys, for example Shift+Super, so everyday shortcuts like Ctrl+C keep "
         "working."},
        {{{"which", "save"}, {"accelerator", "Alt+Shift+Super+KeyH"}},
         "That is already the other Vantrel shortcut."},
        {{{"which", "more"}, {"accelerator", "Control+Alt+KeyP"}},
         "Another app (or the system) already uses that shortcut."},
        {{{"which", "both"}, {"accelerator", "Control+Shift+KeyL"}}, "Unknown shortcut."},
        {{{"which", "save"}},
         "invalid args `accelerator` for command `set_shortcut`: command set_shortcut "
         "missing required key accelerator"},
    };
    for (const auto& [args, sentence] : refused) {
        EXPECT_EQ(error_text(call("set_shortcut", args)), sentence) << args.dump();
    }
    EXPECT_EQ(read_file(settings_json()), stored);
    // The custom shortcut set before the refusals is still in force.
    EXPECT_EQ((*call("settings"))["saveShortcut"]["text"], "Ctrl+Shift+K");

    // Reset gives back the default, marked not custom, and the stored value returns to null, so
    // the file equals the defaults again.
    answer = call("reset_shortcut", {{"which", "save"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(
        (*answer)["saveShortcut"],
        nlohmann::ordered_json::parse(R"({"text":"Shift+Super+H","active":true,"custom":false})"));
    EXPECT_EQ(read_file(settings_json()), kDefaults);
    // Slot names are case-sensitive: "Save" is unknown.
    EXPECT_EQ(error_text(call("reset_shortcut", {{"which", "Save"}})), "Unknown shortcut.");
}

// Apps are dropped by id, whatever name the hidden list gives. Equal lower-cased names keep their
// listed order, duplicates included. An invalid byte becomes U+FFFD. Names starting with non-ASCII
// letters come after the ASCII ones.
TEST(RunningApps, SortedByLowerCaseNameWithoutHiddenOnes) {
    const std::vector<app::HiddenApp> listed = {
        {"org.b", "Beta"},          {"org.a", "alpha"},  {"org.z", "Ärger"},
        {"org.hidden", "Hidden"},   {"org.b2", "beta"},  {"org.b", "Beta"},
        {"org.x", "bad \xff name"}, {"org.e", "Échecs"},
    };
    EXPECT_EQ(app::running_apps_answer(listed, {{"org.hidden", "Whatever"}}),
              nlohmann::ordered_json::parse(R"([
                  {"id":"org.a","name":"alpha"},
                  {"id":"org.x","name":"bad \ufffd name"},
                  {"id":"org.b","name":"Beta"},
                  {"id":"org.b2","name":"beta"},
                  {"id":"org.b","name":"Beta"},
                  {"id":"org.z","name":"Ärger"},
                  {"id":"org.e","name":"Échecs"}
              ])"));
    // Empty in, empty array out.
    EXPECT_EQ(app::running_apps_answer({}, {}), nlohmann::ordered_json::array());
}

TEST_F(PreferenceCommands, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    const fs::path entry = world().home.config() / "autostart/app.vantrel.desktop";
    ASSERT_EQ(app::autostart_entry(), entry);
    auto answer = call("set_launch_at_login", {{"enabled", true}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["launchAtLogin"], true);
    // Exec quotes the running program's file and adds --hidden.
    const fs::path exe = *app::program_file();
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Vantrel\n"
                                "Comment=Rolling screen buffer for QA testers\n"
                                "Exec=\"" +
                                    exe.string() +
                                    "\" --hidden\n"
                                    "Terminal=false\n"
                                    "X-GNOME-Autostart-enabled=true\n");
    // Nothing of it goes into the settings.
    EXPECT_EQ(read_file(settings_json()), kDefaults);

    answer = call("set_launch_at_login", {{"enabled", false}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["launchAtLogin"], false);
    EXPECT_FALSE(fs::exists(entry));
    // Turning it off when no entry exists still succeeds.
    ASSERT_TRUE(call("set_launch_at_login", {{"enabled", false}}));

    // An AppImage is started as the AppImage.
    world().home.set_env("APPIMAGE", "/opt/apps/Vantrel-1.1.0.AppImage");
    // With $APPIMAGE set, Exec names that path instead of the program file.
    ASSERT_TRUE(call("set_launch_at_login", {{"enabled", true}}));
    EXPECT_NE(read_file(entry).find("\nExec=\"/opt/apps/Vantrel-1.1.0.AppImage\" --hidden\n"),
              std::string::npos);
    world().home.set_env("APPIMAGE", std::nullopt);

    // A folder where the autostart folder should be: the system's reason.
    fs::remove(entry);
    fs::remove(entry.parent_path());
    // A regular file where the autostart folder belongs makes the write fail. The error carries
    // the system's reason, and launchAtLogin stays false.
    write_file(entry.parent_path(), "not a folder");
    EXPECT_EQ(error_text(call("set_launch_at_login", {{"enabled", true}})),
              "Your computer would not change the login item (" + entry.parent_path().string() +
                  ": Not a directory).");
    EXPECT_EQ((*call("settings"))["launchAtLogin"], false);
    fs::remove(entry.parent_path());
}

// Each path must come back whole as argv[0] after key-file unescaping and shell-style splitting.
// So spaces, quotes, $(), backticks, backslashes and tabs must all survive both steps.
TEST(Autostart, ExecNamesTheProgramAsOneArgumentWhateverItsPath) {
    const std::string paths[] = {
        "/opt/vantrel/vantrel",
        "/home/tess/My Apps/vantrel",
        "/home/tess/it's \"quoted\"/vantrel",
        "/home/tess/$(touch x) `id`/vantrel",
        "/home/tess/back\\slash/vantrel",
        "/home/tess/tab\there/vantrel",
    };
    for (const std::string& path : paths) {
        auto text = app::autostart_text(path);
        ASSERT_TRUE(text) << text.error();
        // Read back as the desktop reads it: the key file's value, then the
        // Exec line's quoting.
        g_autoptr(GKeyFile) file = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(file, text->data(), text->size(), G_KEY_FILE_NONE, nullptr));
        g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr);
        int argc = 0;
        char** argv = nullptr;
        // Splits the Exec value as a shell would; two words prove the path was not broken apart.
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        EXPECT_EQ(argc, 2) << exec;
        EXPECT_EQ(std::string(argv[0]), path);
        EXPECT_EQ(std::string(argv[1]), "--hidden");
        // argv is freed here; exec and file are freed by their g_auto declarations.
        g_strfreev(argv);
    }
    // '%' starts a field code: it is doubled.
    EXPECT_NE(
        app::autostart_text("/opt/100%/vantrel")->find("Exec=\"/opt/100%%/vantrel\" --hidden\n"),
        std::string::npos);
    // A path that is not UTF-8 gives an error instead of an entry.
    EXPECT_EQ(app::autostart_text("/opt/\xff/vantrel").error(),
              "the program's path is not valid UTF-8 text");
}

// When a `current` link beside `versions` points at the version holding the program, the launch
// path goes through the link, so an update that moves the link keeps autostart working. An
// absolute $APPIMAGE wins.
TEST(Autostart, TheLaunchPathSurvivesAnUpdate) {
    test::TempHome home;
    const fs::path install = home.root() / "vantrel";
    fs::create_directories(install / "versions/1.1.0");
    fs::create_directories(install / "versions/1.0.0");
    fs::create_directory_symlink("versions/1.1.0", install / "current");
    const fs::path exe = install / "versions/1.1.0/vantrel";
    // Worked case: exe is install/versions/1.1.0/vantrel and current points to versions/1.1.0, so
    // the result is install/current/vantrel.
    EXPECT_EQ(app::launch_path(exe, std::nullopt), install / "current/vantrel");
    EXPECT_EQ(app::launch_path(exe, fs::path("/opt/Vantrel.AppImage")), "/opt/Vantrel.AppImage");
    // A relative $APPIMAGE is no AppImage path.
    EXPECT_EQ(app::launch_path(exe, fs::path("Vantrel.AppImage")), install / "current/vantrel");
    // Not the version `current` points to, or no link at all: the program itself.
    EXPECT_EQ(app::launch_path(install / "versions/1.0.0/vantrel", std::nullopt),
              install / "versions/1.0.0/vantrel");
    EXPECT_EQ(app::launch_path("/usr/local/bin/vantrel", std::nullopt), "/usr/local/bin/vantrel");
    fs::remove(install / "current");
    // A real folder named current is not a link, so the program's own path is used.
    fs::create_directory(install / "current");
    EXPECT_EQ(app::launch_path(exe, std::nullopt), exe);
}

TEST_F(PreferenceCommands, SaveFolderChosenInTheDialogIsProvedThenStored) {
    // Cancelled: nothing changes, the file is not even written.
    fs::create_directories(home() / "Videos/Vantrel");
    // Removed so the test can show a cancelled dialog writes nothing.
    fs::remove(settings_json());
    auto answer = call("choose_save_folder");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["saveFolderIsDefault"], true);
    EXPECT_FALSE(fs::exists(settings_json()));
    ASSERT_EQ(dialogs().size(), 1u);
    // The folder dialog starts in the default folder, with empty filter name and pattern.
    EXPECT_EQ(dialogs()[0],
              (app::PathRequest{app::PathRequest::Kind::Folder, "Where should Vantrel save clips?",
                                home() / "Videos/Vantrel", "", ""}));

    // A folder that does not exist yet is made and stored; no probe is left.
    const fs::path chosen = home() / "Bugs/new clips";
    answer_dialog(chosen);
    answer = call("choose_save_folder");
    ASSERT_TRUE(answer) << answer.error();
    // The answer shows the folder with the home prefix written as "~".
    EXPECT_EQ((*answer)["saveFolder"], "~/Bugs/new clips");
    EXPECT_EQ((*answer)["saveFolderIsDefault"], false);
    EXPECT_TRUE(fs::is_directory(chosen));
    // The folder is empty, so the file that proved it writable was removed again.
    EXPECT_TRUE(fs::is_empty(chosen));
    EXPECT_EQ(read_file(settings_json()),
              with_lines(kDefaults, {{R"("save_folder": null)",
                                      R"("save_folder": ")" + chosen.string() + "\""}}));
    // The next dialog starts there.
    (void)call("choose_save_folder");
    // The next dialog starts in the stored folder.
    EXPECT_EQ(dialogs().back().start, chosen);

    // Choosing the default folder outright stores it.
    answer_dialog(home() / "Videos/Vantrel");
    answer = call("choose_save_folder");
    EXPECT_EQ((*answer)["saveFolder"], "~/Videos/Vantrel");
    EXPECT_EQ((*answer)["saveFolderIsDefault"], false);

    // A dialog whose choice is no path says so; nothing changes.
    answer_dialog(std::unexpected(std::string("URL is not a valid path")));
    EXPECT_EQ(error_text(call("choose_save_folder")), "URL is not a valid path");
    // The earlier choice stays stored.
    EXPECT_EQ(app::settings_snapshot().save_folder, home() / "Videos/Vantrel");
}

TEST_F(PreferenceCommands, SaveFolderRefusals) {
    const std::string before = read_file(settings_json());
    // A name that settings.json could never hold: refused before anything is made.
    const fs::path odd = home() / "clips\xff";
    answer_dialog(odd);
    EXPECT_EQ(error_text(call("choose_save_folder")),
              "Vantrel cannot save clips there (the folder's name is not valid UTF-8 text).");
    EXPECT_FALSE(fs::exists(odd));
    // A file where the folder should be.
    write_file(home() / "a file", "x");
    // A regular file as the parent: creating the folder fails with the system's reason, and
    // nothing is stored.
    answer_dialog(home() / "a file/clips");
    EXPECT_EQ(error_text(call("choose_save_folder")),
              "Vantrel cannot save clips there (Not a directory).");
    EXPECT_EQ(read_file(settings_json()), before);
    EXPECT_EQ(app::settings_snapshot().save_folder, std::nullopt);

    // A folder this user may not write to, and one it may not make.
    const fs::path locked = world().home.root() / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    ::chmod(world().home.root().c_str(), 0755);
    // Writing a probe into locked fails, and making locked/inner fails; both give the same
    // sentence.
    for (const fs::path& folder : {locked, locked / "inner"}) {
        EXPECT_EQ(as_ordinary_user([&] {
                      auto proved = app::prove_folder_takes_files(folder);
                      return proved ? std::string("proved") : proved.error();
                  }),
                  "Vantrel cannot save clips there (Permission denied).")
            << folder;
    }
    // No probe was left in the read-only folder.
    EXPECT_TRUE(fs::is_empty(locked));
    ::chmod(world().home.root().c_str(), 0700);
}

TEST_F(PreferenceCommands, TheWriteProbeNeverTouchesAFileItDidNotMake) {
    const fs::path folder = home() / "shared";
    const fs::path elsewhere = home() / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    // The probe's name pattern; an existing file and a link under the next name are planted.
    const std::string probe = ".vantrel-write-test-" + std::to_string(::getpid());
    // A probe left behind, and a link under the next name that leads out of the folder.
    write_file(folder / probe, "left behind");
    write_file(elsewhere / "victim", "keep me");
    fs::create_symlink(elsewhere / "victim", folder / (probe + "-1"));
    answer_dialog(folder);
    auto answer = call("choose_save_folder");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["saveFolder"], "~/shared");
    // Neither the existing probe nor the link's target is changed.
    EXPECT_EQ(read_file(folder / probe), "left behind");
    EXPECT_EQ(read_file(elsewhere / "victim"), "keep me");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // Only the two planted names remain, so whatever probe the command made was removed.
    EXPECT_EQ(names, (std::vector<std::string>{probe, probe + "-1"}));
}

TEST_F(PreferenceCommands, AnAppToHideIsChosenAsItsDesktopFile) {
    const fs::path apps = world().home.root() / "data/system/applications";
    // NoDisplay=true is accepted. Hidden=true below is refused. An entry without Name takes its
    // file stem, as "tool" shows.
    write_file(apps / "org.example.Notes.desktop",
               "[Desktop Entry]\nType=Application\nName=Notes\nName[de]=Notizen\nNoDisplay=true\n");
    write_file(apps / "gone.desktop",
               "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    write_file(home() / "tool.desktop", "[Desktop Entry]\nType=Application\nExec=tool\n");
    write_file(home() / "notes.txt", "Just some notes\n");
    // LANGUAGE=de makes the localized Name[de] the name used.
    world().home.set_env("LANGUAGE", "de");

    // Cancelled: nothing changes.
    auto answer = call("choose_app_to_hide");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["hiddenApps"], nlohmann::json::array());
    ASSERT_EQ(dialogs().size(), 1u);
    // The file dialog starts in the system applications folder, filtered to "*.desktop".
    EXPECT_EQ(dialogs()[0], (app::PathRequest{app::PathRequest::Kind::File,
                                              "Choose an app to hide from recordings", apps,
                                              "Applications", "*.desktop"}));

    answer_dialog(apps / "org.example.Notes.desktop");
    answer_dialog(home() / "tool.desktop");
    (void)call("choose_app_to_hide");
    answer = call("choose_app_to_hide");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["hiddenApps"],
              nlohmann::ordered_json::parse(
                  R"([{"id":"org.example.Notes","name":"Notizen"},{"id":"tool","name":"tool"}])"));
    // Each one hidden restarts the capture with the new list.
    EXPECT_EQ(world().excluded_capture, (std::vector<std::vector<std::string>>{
                                            {"org.example.Notes"}, {"org.example.Notes", "tool"}}));

    const std::string stored = read_file(settings_json());
    // Refused in turn: an entry marked Hidden, a file that is not a desktop entry, and a path that
    // does not exist.
    for (const fs::path& refused :
         {apps / "gone.desktop", home() / "notes.txt", home() / "missing.desktop"}) {
        answer_dialog(refused);
        EXPECT_EQ(error_text(call("choose_app_to_hide")), "That does not look like an app.")
            << refused;
    }
    EXPECT_EQ(read_file(settings_json()), stored);
    // Unset, so later tests see no language override.
    world().home.set_env("LANGUAGE", std::nullopt);
}

TEST_F(PreferenceCommands, OpeningTheSaveFolderAndTheLicences) {
    // Records the paths handed to xdg-open.
    test::FakeXdgOpen open;
    // Opening the default save folder makes it first.
    ASSERT_EQ(call("open_save_folder"), app::CommandResult(nullptr));
    EXPECT_TRUE(fs::is_directory(home() / "Videos/Vantrel"));
    EXPECT_EQ(call("open_input_settings"), app::CommandResult(nullptr));
    EXPECT_EQ(call("voice_open_settings"), app::CommandResult(nullptr));

    const fs::path resources = world().home.root() / "resources";
    // A folder under the notices name is refused, like a missing file.
    fs::create_directories(resources / app::kNoticesFile);
    EXPECT_EQ(app::open_licences_in(resources).error(), app::kNoLicences);
    fs::remove(resources / app::kNoticesFile);
    EXPECT_EQ(app::open_licences_in(resources).error(), app::kNoLicences);
    write_file(resources / app::kNoticesFile, "notices");
    ASSERT_TRUE(app::open_licences_in(resources));
    // Opens may finish in either order, so the two calls are sorted before comparing.
    auto calls = open.wait_calls(2);
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls,
              (std::vector<std::vector<std::string>>{{(home() / "Videos/Vantrel").string()},
                                                     {(resources / app::kNoticesFile).string()}}));

    // A save folder that cannot be made: the system's reason.
    write_file(home() / "blocked", "x");
    // blocked is a file, so clips cannot be made under it, and the system's reason is the error.
    app::update_settings([&](app::Settings& s) { s.save_folder = home() / "blocked/clips"; });
    EXPECT_EQ(error_text(call("open_save_folder")), "Not a directory");
}

} // namespace
} // namespace control_test
