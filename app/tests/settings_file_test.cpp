// settings.json on the real file system, in a private home folder per test.

#include "app/paths.h"
#include "app/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Resolves a file under the checked-in fixture folder of the source tree rather than the temporary
// home; VANTREL_SOURCE_DIR is a macro this code expects at compile time.
fs::path fixture(const std::string& name) {
    return fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/settings" / name;
}

// Collects the entry names in a folder and sorts them, because directory_iterator gives no fixed
// order. Tests compare the whole list, so a stray temporary or kept-aside file fails them. It
// throws filesystem_error if dir cannot be opened.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SettingsFile, SavedBytesMatchTheGoldenFileAndReadBack) {
    TempHome home;
    // complete.json was written by an independent JSON writer in the file form.
    const std::string golden = read_file(fixture("complete.json"));
    const Settings record = load_settings(golden);
    ASSERT_TRUE(save_settings(record, config_dir()));
    const std::string saved = read_file(config_dir() / "settings.json");
    EXPECT_EQ(saved, golden);
    EXPECT_NE(saved.back(), '\n');
    EXPECT_EQ(load_settings(saved), record);
    EXPECT_EQ(names_in(config_dir()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, DefaultsAreWrittenInFullWithEmptyListsInline) {
    TempHome home;
    ASSERT_TRUE(save_settings(Settings{}, config_dir()));
    EXPECT_EQ(read_file(config_dir() / "settings.json"),
              read_file(fixture("defaults-written.json")));
}

// Removing the config folder makes the file simply absent. That gives defaults with refused_file
// false, unlike a malformed file, and reading must not create the folder.
TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempHome home;
    fs::remove_all(home.config());
    const LoadedSettings loaded = read_settings_file();
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_FALSE(loaded.refused_file);
    EXPECT_FALSE(fs::exists(home.config()));
}

// Each case spoils settings.json a different way. The refused flag is expected only where a file
// exists but is rejected; empty text, white space, a directory and a named pipe just fall back to
// defaults. In every case, reading must leave the entry's type and the folder's contents as they
// were.
TEST(SettingsFile, UnusableFilesGiveDefaultsAndAreLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make; // makes settings.json
        bool refused;
    };
    const Case cases[] = {
        {"empty", [](const fs::path& p) { write_file(p, ""); }, false},
        {"white space", [](const fs::path& p) { write_file(p, "  \n"); }, false},
        {"truncated", [](const fs::path& p) { write_file(p, "{\"dock\": true, \"hid"); }, true},
        {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"save_shortcut\": \"\xff\"}"); },
         true},
        {"a directory", [](const fs::path& p) { fs::create_directories(p / "x"); }, false},
        {"a symbolic link to itself",
         [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, true},
        {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"100 MB",
         [](const fs::path& p) {
             // 100 << 20 is 104,857,600 padding characters inside otherwise well-formed JSON, so
             // this case turns on the size, not the syntax.
             std::string big = "{\"dock\": true, \"pad\": \"" + std::string(100 << 20, 'x') + "\"}";
             write_file(p, big);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh TempHome per case keeps one case's file from reaching the next.
        TempHome home;
        fs::create_directories(config_dir());
        const fs::path file = config_dir() / "settings.json";
        c.make(file);
        // symlink_status looks at the entry itself rather than following it, so the self-referring
        // link is recorded as a link.
        const auto before = fs::symlink_status(file).type();
        const LoadedSettings loaded = read_settings_file();
        EXPECT_EQ(loaded.settings, Settings{});
        EXPECT_EQ(loaded.refused_file, c.refused);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
        EXPECT_EQ(names_in(config_dir()), std::vector<std::string>{"settings.json"});
    }
}

TEST(SettingsFile, FirstSaveKeepsAnUnreadableFileAside) {
    TempHome home;
    fs::create_directories(config_dir());
    const fs::path file = config_dir() / "settings.json";
    const std::string broken = "{\"jira\": {\"auth\": \"token\", \"site\": \"https://x\",, }";
    write_file(file, broken);
    // Built from a refused load, the shared record starts as defaults.
    SharedSettings shared(read_settings_file());
    EXPECT_EQ(shared.snapshot(), Settings{});
    EXPECT_EQ(read_file(file), broken); // untouched until a change is saved

    ::testing::internal::CaptureStderr();
    // Two updates are made, but only one .unreadable copy may appear afterwards, so the broken
    // file is set aside once, on the first save.
    shared.update([](Settings& s) { s.dock = true; });
    shared.update([](Settings& s) { s.zip_with_clip = true; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[vantrel] kept the unreadable settings file as"), std::string::npos);

    // The kept copy holds the original broken bytes, while the new settings.json carries both
    // changes.
    EXPECT_EQ(read_file(config_dir() / "settings.json.unreadable"), broken);
    const Settings now = load_settings(read_file(file));
    EXPECT_TRUE(now.dock && now.zip_with_clip);
    EXPECT_EQ(names_in(config_dir()),
              (std::vector<std::string>{"settings.json", "settings.json.unreadable"}));

    // A second refused file does not replace the first one kept aside.
    write_file(file, "[]");
    SharedSettings again(read_settings_file());
    ::testing::internal::CaptureStderr();
    // An update that changes nothing still triggers the save that sets the refused file aside.
    // Because .unreadable is taken, the new copy is named .unreadable-2 and the first copy is
    // untouched.
    again.update([](Settings&) {});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(config_dir() / "settings.json.unreadable"), broken);
    EXPECT_EQ(read_file(config_dir() / "settings.json.unreadable-2"), "[]");
}

TEST(SettingsFile, FailedSaveIsLoggedKeepsTheChangeAndTheNextSaveHasBoth) {
    TempHome home;
    // A file where the configuration folder should be: the folder cannot be made.
    const fs::path blocker = home.root() / "blocker";
    write_file(blocker, "not a folder");
    // The folder would have to be created under a regular file, so the save cannot succeed.
    home.set_env("XDG_CONFIG_HOME", blocker.string());
    SharedSettings shared(read_settings_file());

    ::testing::internal::CaptureStderr();
    // The failed save logs exactly one line. The in-memory record keeps 600, and the blocking file
    // is not overwritten.
    shared.update([](Settings& s) { s.buffer_seconds = 600; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with("[vantrel] could not save settings: ")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(shared.snapshot().buffer_seconds, 600u);
    EXPECT_EQ(read_file(blocker), "not a folder");

    // With a usable folder, the next update saves silently. The file then holds both 600 from the
    // failed save and 60 from this one, so the earlier change was not lost.
    home.set_env("XDG_CONFIG_HOME", home.config().string());
    ::testing::internal::CaptureStderr();
    shared.update([](Settings& s) { s.post_roll_seconds = 60; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const Settings saved = load_settings(read_file(home.config() / kAppId / "settings.json"));
    EXPECT_EQ(saved.buffer_seconds, 600u);
    EXPECT_EQ(saved.post_roll_seconds, 60u);
}

TEST(SettingsFile, DirectoryInPlaceOfTheFileFailsTheSaveAndStaysADirectory) {
    TempHome home;
    // settings.json is a directory here, so replacing it must fail. The directory must survive,
    // and no temporary file may be left.
    fs::create_directories(config_dir() / "settings.json");
    SharedSettings shared(read_settings_file());
    ::testing::internal::CaptureStderr();
    shared.update([](Settings& s) { s.dock = true; });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(log.starts_with("[vantrel] could not save settings: ")) << log;
    EXPECT_TRUE(fs::is_directory(config_dir() / "settings.json"));
    // No temporary file is left behind.
    EXPECT_EQ(names_in(config_dir()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, SaveFolderThatIsNotUtf8IsRefusedWhereItEntersTheRecord) {
    TempHome home;
    Settings s;
    const fs::path bad = home.home() / "Clips-\xff";
    // set_save_folder rejects the non-UTF-8 path with a message for the user and leaves
    // save_folder unset, while a path containing é is accepted.
    auto set = set_save_folder(s, bad);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(),
              "Vantrel cannot save clips there (the folder's name is not valid UTF-8 text).");
    EXPECT_FALSE(s.save_folder);
    ASSERT_TRUE(set_save_folder(s, home.home() / "Clips-é"));

    // A record that holds such a path anyway is not written; the old file stays.
    ASSERT_TRUE(save_settings(s, config_dir()));
    const std::string before = read_file(config_dir() / "settings.json");
    // Assigning directly skips set_save_folder, so save_settings itself must refuse and leave the
    // earlier file byte for byte.
    s.save_folder = bad;
    auto saved = save_settings(s, config_dir());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "the save folder's path is not valid UTF-8 text");
    EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
}

TEST(SettingsFile, ReplacingKeepsPermissionsAndReplacesASymlinkNotItsTarget) {
    TempHome home;
    ASSERT_TRUE(save_settings(Settings{}, config_dir()));
    const fs::path file = config_dir() / "settings.json";
    // Owner-only permissions set on the file must still hold after a save replaces it.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    Settings s;
    s.dock = true;
    ASSERT_TRUE(save_settings(s, config_dir()));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const fs::path elsewhere = home.root() / "elsewhere.json";
    write_file(elsewhere, "keep me");
    fs::remove(file);
    // settings.json becomes a link to another file. After the save, elsewhere still reads "keep
    // me" while settings.json loads with dock true, so the link itself was replaced.
    fs::create_symlink(elsewhere, file);
    ASSERT_TRUE(save_settings(s, config_dir()));
    EXPECT_EQ(read_file(elsewhere), "keep me");
    EXPECT_TRUE(load_settings(read_file(file)).dock);
}

TEST(SettingsFile, ConfigVariableEmptyOrNotUtf8) {
    TempHome home;
    // An empty XDG_CONFIG_HOME falls back to ~/.config under the home folder.
    home.set_env("XDG_CONFIG_HOME", "");
    ASSERT_TRUE(save_settings(Settings{}, config_dir()));
    EXPECT_TRUE(fs::is_regular_file(home.home() / ".config" / kAppId / "settings.json"));

    const fs::path odd = home.root() / "conf-\xff";
    // A value that is not UTF-8 is still used as given: the save logs nothing, and the file
    // appears under that folder with auto_update false.
    home.set_env("XDG_CONFIG_HOME", odd.string());
    SharedSettings shared(read_settings_file());
    ::testing::internal::CaptureStderr();
    shared.update([](Settings& s) { s.auto_update = false; });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(read_settings_file().settings.auto_update);
    EXPECT_TRUE(fs::is_regular_file(odd / kAppId / "settings.json"));
}

TEST(SettingsFile, DefaultSaveFolderIsVantrelInTheVideosFolder) {
    TempHome home;
    // Without user-dirs.dirs the default is Videos/Vantrel. Once XDG_VIDEOS_DIR is set relative to
    // $HOME, Vantrel is appended to that folder instead.
    EXPECT_EQ(default_save_folder(), home.home() / "Videos/Vantrel");
    write_file(home.config() / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(default_save_folder(), home.home() / "Filme/Vantrel");
}

TEST(SettingsFile, ConcurrentChangesLeaveTheFileWithTheLatestRecord) {
    TempHome home;
    SharedSettings shared(read_settings_file());
    std::vector<std::thread> threads;
    // Four threads each add ten entries with distinct ids, t * 100 + i; for example, thread 2 at
    // step 5 adds app.205. Snapshots are interleaved between updates.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 10; ++i) {
                shared.update([&](Settings& s) {
                    s.hidden_apps.push_back({"app." + std::to_string(t * 100 + i), "x"});
                });
                (void)shared.snapshot();
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const Settings last = shared.snapshot();
    // All 40 entries must survive. The file must equal the final record's text, so the last write
    // to land was the latest record, with no temporary files left.
    EXPECT_EQ(last.hidden_apps.size(), 40u);
    EXPECT_EQ(read_file(config_dir() / "settings.json"), *settings_to_text(last));
    EXPECT_EQ(names_in(config_dir()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsFile, SharedRecordThroughTheRegistry) {
    TempHome home;
    // register_settings installs the record behind update_settings and settings_snapshot. A change
    // made through them shows in the snapshot and in the saved file.
    register_settings(read_settings_file());
    update_settings([](Settings& s) { s.display = SavedDisplay{"window:7", "Editor"}; });
    EXPECT_EQ(settings_snapshot().display, (SavedDisplay{"window:7", "Editor"}));
    EXPECT_EQ(load_settings(read_file(config_dir() / "settings.json")).display,
              (SavedDisplay{"window:7", "Editor"}));
}

} // namespace
} // namespace vantrel::app
