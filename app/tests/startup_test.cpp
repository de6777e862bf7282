#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel::app;
namespace fs = std::filesystem;

TEST(Startup, HiddenOnlyForTheExactArgument) {
    EXPECT_TRUE(launched_hidden({"--hidden"}));
    EXPECT_TRUE(launched_hidden({"x", "--hidden"}));
    EXPECT_FALSE(launched_hidden({"--Hidden"}));
    EXPECT_FALSE(launched_hidden({"--hidden=1"}));
    EXPECT_FALSE(launched_hidden({}));
}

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
    fs::path dir = fs::temp_directory_path() / ("voice-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A process id that surely ended: a child we started and reaped.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    auto make = [&](const std::string& name) {
        fs::create_directories(dir / name / "inner");
        std::ofstream(dir / name / "inner" / "take.m4a") << "x";
    };
    const std::string dead = "vantrel-voice-" + std::to_string(child);
    const std::string dead_plus = "vantrel-voice-+" + std::to_string(child);
    const std::string mine = "vantrel-voice-" + std::to_string(::getpid());
    for (const auto& n : {dead, dead_plus, mine, std::string("vantrel-voice-2147483648"),
                          std::string("vantrel-voice-1"), std::string("vantrel-voice-x"),
                          std::string("vantrel-voice-4294967296"), std::string("other")}) {
        make(n);
    }
    remove_stale_voice_folders(dir);
    EXPECT_FALSE(fs::exists(dir / dead));
    EXPECT_FALSE(fs::exists(dir / dead_plus));
    EXPECT_FALSE(fs::exists(dir / "vantrel-voice-2147483648"));
    EXPECT_TRUE(fs::exists(dir / mine));
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-1")) << "init exists";
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-x"));
    EXPECT_TRUE(fs::exists(dir / "vantrel-voice-4294967296"));
    EXPECT_TRUE(fs::exists(dir / "other"));
    remove_stale_voice_folders(dir / "missing"); // an unreadable folder is no error
    fs::remove_all(dir);
}
