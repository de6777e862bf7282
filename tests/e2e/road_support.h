#pragma once
// What the whole-program tests of the main road share: a private home with
// its own settings, child processes stopped at the end, polling with a limit.

#include "program_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::e2e::road {

inline std::string run(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(command.c_str(), "r"), ::pclose);
    if (!p) {
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) {
        out.append(buf, n);
    }
    return out;
}

// A private home with the settings the test asks for.
struct Home {
    explicit Home(const std::string& settings = "") {
        char tmpl[] = "/tmp/vantrel-save-road-XXXXXX";
        dir = ::mkdtemp(tmpl);
        if (!settings.empty()) {
            fs::create_directories(dir / ".config" / "app.vantrel.desktop");
            std::ofstream(dir / ".config" / "app.vantrel.desktop" / "settings.json") << settings;
        }
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::vector<std::pair<std::string, std::string>>
    env(std::vector<std::pair<std::string, std::string>> more = {}) const {
        more.emplace_back("HOME", dir.string());
        more.emplace_back("XDG_CONFIG_HOME", (dir / ".config").string());
        more.emplace_back("XDG_CACHE_HOME", (dir / ".cache").string());
        return more;
    }
    fs::path clips() const { return dir / "Videos" / "Vantrel"; }
    fs::path dir;
};

// A child process stopped when the test ends.
struct Child {
    explicit Child(std::vector<std::string> argv,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
        pid = ::fork();
        if (pid == 0) {
            for (const auto& [key, value] : env) {
                ::setenv(key.c_str(), value.c_str(), 1);
            }
            int quiet = ::open("/dev/null", O_RDWR);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            std::vector<char*> args;
            for (auto& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    Child(Child&& other) noexcept : pid(std::exchange(other.pid, -1)) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid;
};

// A 640x480 test window, given a second to be mapped and placed.
inline Child test_window(const std::string& title) {
    Child window({std::string(VANTREL_BUILD_DIR) + "/tests/fakes/vantrel-testwindow", "window",
                  "--class", "SaveRoadTest", "--title", title, "--geometry", "640x480+120+80"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return window;
}

// The program in the private home, recording the window whose title begins
// with `name` from its start; hidden unless other arguments are given.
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
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return ok();
}

inline bool logged(const Program& app, const std::string& text) {
    return app.log().find(text) != std::string::npos;
}

} // namespace vantrel::e2e::road
