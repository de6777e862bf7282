// The input tap against the private desktop's X server: xdotool's clicks and keys
// become steps with the right texts and applications.
#include "libs/capture/input.h"
#include "native/zn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vantrel::capture;
using namespace std::chrono_literals;

namespace {

// A child process, in a process group of its own with the children it starts
// (the accessibility bus launcher starts a bus and a registry); the group is
// stopped when the test ends. Its output goes to /dev/null so that no leftover
// process keeps the test runner's pipe open.
class Child {
  public:
    Child(std::vector<std::string> argv, bool a11y_bridge) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (a11y_bridge) {
                unsetenv("NO_AT_BRIDGE");
                unsetenv("GTK_A11Y");
            } else {
                setenv("NO_AT_BRIDGE", "1", 1);
            }
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) {
            setpgid(pid_, pid_);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(-pid_, SIGKILL);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

  private:
    pid_t pid_ = -1;
};

int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

bool wait_until(const std::string& cmd, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (sh(cmd + " >/dev/null 2>&1") == 0) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::vector<std::string> step_texts(const InputLog& log) {
    std::vector<std::string> out;
    for (const auto& s : render_steps(log.steps_between(0ns, 1000000000s), 0ns)) {
        out.push_back(s.text);
    }
    return out;
}

class InputTapDesktop : public ::testing::Test {
  protected:
    static constexpr const char* kAppId = "app.vantrel.InputTest";
    static constexpr const char* kTitle = "Vantrel input test";

    // One accessibility bus for the whole run: the tap follows focus on the bus
    // it found first.
    static void SetUpTestSuite() {
        a11y_ = new Child({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, false);
        ASSERT_TRUE(wait_until("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                               "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                               "string:org.a11y.Bus | grep -q 'boolean true'",
                               10s));
    }
    static void TearDownTestSuite() {
        delete a11y_;
        a11y_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/desktop-session";
        // The window's desktop file names the application in the steps.
        auto apps = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
        std::filesystem::create_directories(apps);
        std::ofstream(apps / (std::string(kAppId) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Input Test Window\nExec=true\n";
        start_window(true);
    }

    // The test window, with or without its accessibility bridge; replaces one
    // that runs.
    void start_window(bool a11y_bridge) {
        window_.reset();
        ASSERT_TRUE(wait_until(std::string("! xdotool search --name '") + kTitle + "'", 10s));
        window_ = std::make_unique<Child>(
            std::vector<std::string>{std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/input-window",
                                     kAppId},
            a11y_bridge);
        ASSERT_TRUE(wait_until(std::string("xdotool search --name '") + kTitle + "'", 15s));
        ASSERT_EQ(sh(std::string("xdotool search --name '") + kTitle +
                     "' windowactivate --sync windowmove --sync 100 100"),
                  0);
        std::this_thread::sleep_for(1s); // accessibility focus events settle
    }

    void TearDown() override {
        zn_input_stop();
        zn_input_set_excluded(nullptr);
        sh("setxkbmap us");
        window_.reset();
    }

    // Waits until the tap has seen what xdotool sent, then returns the steps.
    std::vector<std::string> settle() {
        std::this_thread::sleep_for(300ms);
        return step_texts(log_);
    }

    InputLog log_{100s};
    static inline Child* a11y_ = nullptr;
    std::unique_ptr<Child> window_;
};

} // namespace

TEST_F(InputTapDesktop, ClicksKeysAndTextBecomeSteps) {
    ASSERT_EQ(zn_input_access(), 1);
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    // The click area fills the window's top 200 pixels.
    sh("xdotool mousemove 200 180 click 1");
    std::this_thread::sleep_for(800ms);
    sh("xdotool click --repeat 2 --delay 80 1");
    std::this_thread::sleep_for(800ms);
    sh("xdotool click 3");
    sh("xdotool key Escape"); // closes a context menu, if any
    sh("xdotool click 4");    // the scroll wheel is no click
    auto steps = settle();
    ASSERT_EQ(steps, (std::vector<std::string>{"Clicked in Input Test Window",
                                               "Double-clicked in Input Test Window",
                                               "Right-clicked in Input Test Window",
                                               "Pressed Esc in Input Test Window"}));
    auto events = log_.steps_between(0ns, 1000000000s);
    auto& click = std::get<InputClick>(events[0].kind);
    EXPECT_EQ(click.x, 200);
    EXPECT_EQ(click.y, 180);
    double now = zn_host_seconds();
    double at = std::chrono::duration<double>(events[0].at).count();
    EXPECT_GT(at, now - 10);
    EXPECT_LE(at, now);

    log_.clear();
    // Back into the plain entry: typing, a shortcut and special keys.
    sh("xdotool mousemove 200 180 click 1");
    std::this_thread::sleep_for(800ms);
    log_.clear();
    sh("xdotool type --delay 40 'Hi you'");
    sh("xdotool key BackSpace ctrl+shift+t Return F5 shift+Tab");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Typed \u201CHi yo\u201D in Input Test Window",
                                                  "Pressed Ctrl+Shift+T in Input Test Window",
                                                  "Pressed Return in Input Test Window",
                                                  "Pressed F5 in Input Test Window",
                                                  "Pressed Shift+Tab in Input Test Window"}));

    // Nothing after stop.
    zn_input_stop();
    log_.clear();
    sh("xdotool type --delay 20 abc");
    sh("xdotool click 1");
    EXPECT_TRUE(settle().empty());
}

TEST_F(InputTapDesktop, LevelsAndExcludedApplications) {
    ASSERT_EQ(zn_input_start(1, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    sh("xdotool type --delay 20 abc");
    sh("xdotool key ctrl+a Escape");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window"}));

    log_.clear();
    ASSERT_EQ(zn_input_start(2, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    sh("xdotool type --delay 20 abc");
    sh("xdotool key ctrl+a");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window",
                                                  "Pressed Ctrl+A in Input Test Window"}));

    log_.clear();
    zn_input_set_excluded("other\napp.vantrel.InputTest\n");
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    sh("xdotool type --delay 20 abc");
    sh("xdotool key ctrl+a");
    EXPECT_TRUE(settle().empty());

    EXPECT_EQ(zn_input_start(0, on_input_event, &log_), 0);
    zn_input_set_excluded(nullptr);
    sh("xdotool type --delay 20 abc");
    EXPECT_TRUE(settle().empty());
}

TEST_F(InputTapDesktop, KeyNamesFollowTheServersLayout) {
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(sh("setxkbmap de"), 0);
    std::this_thread::sleep_for(300ms);
    log_.clear();
    // On the German layout z and y swap places and the key right of L types ö.
    sh("xdotool type --delay 40 'zy\u00f6'");
    sh("xdotool key ctrl+odiaeresis ctrl+z");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Typed \u201Czy\u00f6\u201D in Input Test Window",
                                                  "Pressed Ctrl+\u00d6 in Input Test Window",
                                                  "Pressed Ctrl+Z in Input Test Window"}));
}

TEST_F(InputTapDesktop, NothingTypedInAPasswordFieldIsLogged) {
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    std::this_thread::sleep_for(500ms);
    sh("xdotool type --delay 40 user");
    sh("xdotool key Tab"); // into the password entry
    std::this_thread::sleep_for(800ms);
    sh("xdotool type --delay 40 hunter2");
    sh("xdotool key Return");
    sh("xdotool mousemove 200 180 click 1"); // clicks still count
    sh("xdotool key shift+Tab");             // back to the plain entry, not logged
    std::this_thread::sleep_for(800ms);
    sh("xdotool type --delay 40 ok");
    // Keys typed at machine speed right after focus moves into the field.
    sh("xdotool key --delay 0 Tab h u n t e r");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window",
                                                  "Typed \u201Cuser\u201D in Input Test Window",
                                                  "Pressed Tab in Input Test Window",
                                                  "Clicked in Input Test Window",
                                                  "Typed \u201Cok\u201D in Input Test Window",
                                                  "Pressed Tab in Input Test Window"}));
}

TEST_F(InputTapDesktop, APasswordFieldFocusedBeforeTheStartIsSeen) {
    // Focus is in the password entry before the tap starts, and again before it
    // restarts: no focus event tells it so.
    sh("xdotool key Tab");
    std::this_thread::sleep_for(800ms);
    for (int round = 0; round < 2; ++round) {
        log_.clear();
        ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
        sh("xdotool type --delay 40 hunter2");
        sh("xdotool key Return");
        EXPECT_TRUE(settle().empty()) << "round " << round;
    }
    sh("xdotool key shift+Tab"); // to the plain entry: typing counts again
    std::this_thread::sleep_for(800ms);
    sh("xdotool type --delay 40 ok");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Typed \u201Cok\u201D in Input Test Window"}));
}

TEST_F(InputTapDesktop, NoTypedTextFromAnApplicationOffTheAccessibilityBus) {
    // The bus runs, but this window never joins it: its password entry cannot be
    // seen, so nothing typed into it is logged; clicks and keys still are.
    start_window(false);
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    sh("xdotool key Tab");
    std::this_thread::sleep_for(500ms);
    sh("xdotool type --delay 40 hunter2");
    sh("xdotool key ctrl+a Return");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window",
                                                  "Pressed Tab in Input Test Window",
                                                  "Pressed Ctrl+A in Input Test Window",
                                                  "Pressed Return in Input Test Window"}));
}

TEST_F(InputTapDesktop, HeldKeys) {
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    std::this_thread::sleep_for(500ms);
    log_.clear();
    // Held past the server's repeat delay, each key repeats a number of times.
    ASSERT_EQ(sh("xset r on r rate 200 25"), 0);
    auto hold = [](const std::string& keys) {
        sh("xdotool keydown " + keys + " sleep 0.8 keyup " + keys);
        std::this_thread::sleep_for(200ms);
    };
    hold("Return");
    hold("ctrl+s");
    hold("a");
    auto steps = settle();
    sh("xset r rate");
    ASSERT_EQ(steps.size(), 3u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[0], "Pressed Return in Input Test Window");
    EXPECT_EQ(steps[1], "Pressed Ctrl+S in Input Test Window");
    // A held letter types it again and again: one run of several.
    EXPECT_TRUE(
        std::regex_match(steps[2], std::regex("Typed \u201Ca{5,}\u201D in Input Test Window")))
        << steps[2];
}

TEST_F(InputTapDesktop, ThisProgramsOwnWindowsAreLeftOut) {
    // A window of this process, found by its _NET_WM_PID.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    Window own = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 300, 300, 0, 0, 0);
    XStoreName(dpy, own, "Vantrel own window");
    long pid = getpid();
    XChangeProperty(dpy, own, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(dpy, own);
    XSync(dpy, False);
    ASSERT_TRUE(wait_until("xdotool search --name 'Vantrel own window'", 10s));
    sh("xdotool search --name 'Vantrel own window' windowactivate --sync windowmove --sync 900 "
       "100");
    std::this_thread::sleep_for(300ms);

    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 1000 200 click 1");
    sh("xdotool type --delay 20 abc");
    sh("xdotool key ctrl+a Return");
    EXPECT_TRUE(settle().empty());

    // The test window next to it is still seen.
    sh("xdotool mousemove 200 180 click 1");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window"}));
    XDestroyWindow(dpy, own);
    XCloseDisplay(dpy);
}

// Runs last: it stops the accessibility bus the other tests share.
TEST_F(InputTapDesktop, WithoutTheAccessibilityBusNothingTypedIsLogged) {
    ASSERT_EQ(zn_input_start(3, on_input_event, &log_), 0);
    sh("xdotool mousemove 200 180 click 1");
    sh("xdotool type --delay 40 ab");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Clicked in Input Test Window",
                                                  "Typed \u201Cab\u201D in Input Test Window"}));
    delete a11y_;
    a11y_ = nullptr;
    std::this_thread::sleep_for(2s);
    log_.clear();
    sh("xdotool type --delay 40 cd");
    sh("xdotool key ctrl+a Return");
    EXPECT_EQ(settle(), (std::vector<std::string>{"Pressed Ctrl+A in Input Test Window",
                                                  "Pressed Return in Input Test Window"}));
}
