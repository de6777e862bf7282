#pragma once
// What the whole-program tests share beyond tests/support: a private home with
// its own settings for the program, the program recording a test window, and
// looking at files and logs.

#include "tests/support/child.h"
#include "tests/support/paths.h"
#include "tests/support/private_bus.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_window.h"
#include "tests/support/wait.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
    return run(command).second;
}

/// A private home with the settings the test asks for, for the program to run in.
struct Home {
    explicit Home(const std::string& settings = "") : folder("vantrel-road"), dir(folder.path()) {
        if (!settings.empty()) {
            fs::create_directories(dir / ".config" / "app.vantrel.desktop");
            std::ofstream(dir / ".config" / "app.vantrel.desktop" / "settings.json") << settings;
        }
    }
    std::vector<std::pair<std::string, std::string>>
    env(std::vector<std::pair<std::string, std::string>> more = {}) const {
        more.emplace_back("HOME", dir.string());
        more.emplace_back("XDG_CONFIG_HOME", (dir / ".config").string());
        more.emplace_back("XDG_CACHE_HOME", (dir / ".cache").string());
        return more;
    }
    fs::path clips() const { return dir / "Videos" / "Vantrel"; }

    TempDir folder;
    fs::path dir;
};

/// A 640x480 test window titled `title`.
inline TestWindow test_window(const std::string& title) {
    return TestWindow(
        {"--class", "SaveRoadTest", "--title", title, "--geometry", "640x480+120+80"});
}

/// The program in the private home, recording the window whose title begins
/// with `name` from its start; hidden unless other arguments are given.
inline Program recording_program(const PrivateBus& bus, const Home& home, const std::string& name,
                                 std::vector<std::string> args = {"--hidden"},
                                 std::vector<std::pair<std::string, std::string>> more_env = {}) {
    more_env.emplace_back("VANTREL_RECORD_WINDOW", name);
    return Program(bus, std::move(args), home.dir / "vantrel.log", std::nullopt,
                   home.env(std::move(more_env)));
}

inline std::vector<fs::path> files_in(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() == extension) {
            out.push_back(e.path());
        }
    }
    return out;
}

inline bool wait_for(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    return eventually(ok, limit, 100ms);
}

inline bool logged(const Program& app, const std::string& text) {
    return app.log().find(text) != std::string::npos;
}

} // namespace vantrel::test
