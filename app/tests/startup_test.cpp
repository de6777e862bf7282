/*
 * Tests the start-up helpers. They check whether the launch asked to start hidden, and read
 * process ids out of voice folder names. They also delete voice folders whose process has ended,
 * and drop a remembered window source from settings.json. Each settings test runs in its own
 * TempHome, so config_dir() and the settings file resolve into a throwaway folder. That folder is
 * removed when the test ends. The stderr checks pin down that a successful forget logs nothing and
 * a failed write logs one prefixed line.
 */
#include "app/startup.h"

#include "app/paths.h"
#include "app/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::app;
namespace fs = std::filesystem;
using vantrel::test::read_file;
using vantrel::test::TempHome;
using vantrel::test::write_file;

// The argument must equal "--hidden" exactly, at any position in the list. Case changes and a
// "=value" suffix do not count, and an empty list is never hidden.
TEST(Startup, HiddenOnlyForTheExactArgument) {
    EXPECT_TRUE(launched_hidden({"--hidden"}));
    EXPECT_TRUE(launched_hidden({"x", "--hidden"}));
    EXPECT_FALSE(launched_hidden({"--Hidden"}));
    EXPECT_FALSE(launched_hidden({"--hidden=1"}));
    EXPECT_FALSE(launched_hidden({}));
}

// After the prefix, one optional "+" may precede the digits. The number must fit in 32 bits
// unsigned, so 4294967295 is the largest accepted value and 4294967296 is rejected. An empty tail,
// a lone sign, a minus, a space, a trailing letter, a doubled "+" and a capitalised prefix all
// give no id.
TEST(VoiceFolders, NamesThatCarryAProcessId) {
    EXPECT_EQ(voice_folder_pid("vantrel-voice-123"), 123u);
    EXPECT_EQ(voice_folder_pid("vantrel-voice-+77"), 77u);
    EXPECT_EQ(voice_folder_pid("vantrel-voice-4294967295"), 4294967295u);
    for (const char* name : {"vantrel-voice-", "vantrel-voice-+", "vantrel-voice--",
                             "vantrel-voice--5", "vantrel-voice-12a", "vantrel-voice-4294967296",
                             "vantrel-voice- 1", "Vantrel-voice-1", "vantrel-voice-++1"}) {
        EXPECT_FALSE(voice_folder_pid(name).has_value()) << name;
    }
}

TEST(VoiceFolders, RemovesOnlyFoldersOfEndedProcesses) {
    // The folder name carries this test's own process id, so parallel runs do not share a folder.
    fs::path dir = fs::temp_directory_path() / ("voice-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A process id that surely ended: a child we started and reaped.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // Each folder gets a nested file, so removal has to be recursive for the folder to disappear.
    auto make = [&](const std::string& name) {
        fs::create_directories(dir / name / "inner");
        std::ofstream(dir / name / "inner" / "take.m4a") << "x";
    };
    const std::string dead = "vantrel-voice-" + std::to_string(child);
    const std::string dead_plus = "vantrel-voice-+" + std::to_string(child);
    const std::string mine = "vantrel-voice-" + std::to_string(::getpid());
    // 2147483648 parses as an id, but it is one past the largest positive pid_t, so no process can
    // own it and its folder goes. 4294967296 and "x" do not parse, and "other" lacks the prefix,
    // so all three stay.
    for (const auto& n : {dead, dead_plus, mine, std::string("vantrel-voice-2147483648"),
                          std::string("vantrel-voice-1"), std::string("vantrel-voice-x"),
                          std::string("vantrel-voice-4294967296"), std::string("other")}) {
        make(n);
    }
    remove_stale_voice_folders(dir);
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_FALSE(fs::exists(dir / dead_plus));
    EXPECT_FALSE(fs::exists(dir / "vantrel-voice-2147483648"));
    // The test's own process is alive, so its folder stays. The "+" form of the dead id is removed
    // just like the plain form.
    EXPECT_TRUE(fs::exists(dir / mine));
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-1")) << "init exists";
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-x"));
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-4294967296"));
    EXPECT_TRUE(fs::exists(dir / "other"));
    remove_stale_voice_folders(dir / "missing"); // an unreadable folder is no error
    fs::remove_all(dir);
}

// The remembered source as start-up finds it in settings.json: a window is
// cleared and the file written again; anything else is kept and the file left
// as it was.
TEST(Startup, RemembersDisplaysButForgetsAWindow) {
    // Only ids that begin with the exact text "window:" are cleared, even when nothing follows the
    // colon. "Window:" with a capital letter, display ids of other forms, and no saved source at
    // all are kept.
    struct Case {
        std::optional<SavedDisplay> display;
        bool cleared;
    };
    const Case cases[] = {
        {SavedDisplay{"window:4194313", "Editor — notes.txt"}, true},
        {SavedDisplay{"window:", "odd"}, true},
        {SavedDisplay{"display-2", "Display 2"}, false},
        {SavedDisplay{"6f1c2a9e-0b8d-5e4f-9a1b-2c3d4e5f6a7b", "DELL U2720Q"}, false},
        {SavedDisplay{"Window:12", "not a window key"}, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display->id : "none");
        // A fresh home for each case keeps one case's rewritten file from leaking into the next.
        TempHome home;
        Settings record;
        record.display = c.display;
        record.buffer_seconds = 300;
        record.dock = true;
        ASSERT_TRUE(save_settings(record, config_dir()));
        const fs::path file = config_dir() / "settings.json";
        // An older copy of the same record, so that a rewrite shows in the bytes.
        const std::string before = read_file(file) + " ";
        // The trailing space makes any rewrite show as a byte difference, while the file still
        // parses the same.
        write_file(file, before);

        SharedSettings shared(read_settings_file());
        ::testing::internal::CaptureStderr();
        forget_remembered_window(shared);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        Settings expected = record;
        if (c.cleared) {
            expected.display.reset();
        }
        EXPECT_EQ(shared.snapshot(), expected);
        const std::string after = read_file(file);
        if (c.cleared) {
            // A rewritten file carries the display member as an explicit null. Reading the file
            // back gives the cleared record, with every other field unchanged.
            EXPECT_NE(after.find("\"display\": null,"), std::string::npos) << after;
            EXPECT_EQ(load_settings(after), expected);
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// XDG_CONFIG_HOME is pointed at an ordinary file, so the configuration folder cannot be created
// under it.
TEST(Startup, ForgottenWindowStaysForgottenWhenTheFileCannotBeWritten) {
    TempHome home;
    Settings record;
    record.display = SavedDisplay{"window:77", "Terminal — bash"};
    ASSERT_TRUE(save_settings(record, config_dir()));
    const std::string before = read_file(config_dir() / "settings.json");
    SharedSettings shared(read_settings_file());
    // The configuration folder is now a file's child: nothing can be written.
    const fs::path blocker = home.root() / "blocker";
    write_file(blocker, "not a folder");
    home.set_env("XDG_CONFIG_HOME", blocker.string());

    ::testing::internal::CaptureStderr();
    forget_remembered_window(shared);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // A failed save is logged with a fixed prefix instead of aborting. The in-memory settings
    // still lose the window.
    EXPECT_TRUE(log.starts_with("[vantrel] could not save settings: ")) << log;
    EXPECT_FALSE(shared.snapshot().display.has_value());
    // Pointing the variable back at the real folder shows the old file is untouched and still
    // names the window.
    home.set_env("XDG_CONFIG_HOME", home.config().string());
    EXPECT_EQ(read_file(config_dir() / "settings.json"), before);
}
