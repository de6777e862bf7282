// The main road around a saved clip: the review window that a save opens (one
// window, however many saves), save shortcuts that another program already
// holds, and the notices a save posts on the desktop's notification server.

#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <sstream>
#include <string>

using namespace vantrel::test;

namespace {

// The program's top-level windows titled `title`, mapped or not.
std::size_t windows_titled(const Program& app, const std::string& title, bool visible_only) {
    std::string out =
        output_of("xdotool search " + std::string(visible_only ? "--onlyvisible " : "") + "--pid " +
                  std::to_string(app.pid()) + " --name '^" + title + "$' 2>/dev/null");
    std::istringstream lines(out);
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
        n += !line.empty();
    }
    return n;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(ReviewRoad, SecondSaveKeepsOneReviewWindow) {
    PrivateBus bus;
    Home home;
    TestWindow window = test_window("Review road window");
    Program app = recording_program(bus, home, "Review road");
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    std::this_thread::sleep_for(4s);

    output_of("xdotool key super+shift+h");
    ASSERT_TRUE(wait_for([&] { return windows_titled(app, "Review clip", true) == 1; }, 30s))
        << app.log();
    EXPECT_EQ(files_in(home.clips(), ".mp4").size(), 1u);
    // Every window by that name, the toolkit's unmapped group leader included.
    const std::size_t after_first = windows_titled(app, "Review clip", false);

    // A later second in the clip's name, and a second clip while the review
    // window is open.
    std::this_thread::sleep_for(1500ms);
    output_of("xdotool key super+shift+h");
    ASSERT_TRUE(wait_for([&] { return files_in(home.clips(), ".mp4").size() == 2; }, 20s))
        << app.log();
    ASSERT_TRUE(wait_for([&] { return count(app.log(), "[vantrel] saved \"") == 2; }, 20s))
        << app.log();
    // Give a wrongly built second window the time to appear.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(windows_titled(app, "Review clip", false), after_first);
    EXPECT_EQ(windows_titled(app, "Review clip", true), 1u);
    EXPECT_FALSE(logged(app, "could not open the review window")) << app.log();
    EXPECT_TRUE(app.running());
}

TEST(ReviewRoad, ShortcutHeldByAnotherProgramIsRefusedAndTheTraySaves) {
    // The grab lasts as long as this connection, whatever the test's outcome.
    std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(connection, nullptr) << "needs the private desktop";
    Display* other = connection.get();
    // Another program holds Shift+Super+H before Vantrel starts.
    const KeyCode h = XKeysymToKeycode(other, XK_h);
    XGrabKey(other, h, ShiftMask | Mod4Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    TestWindow window = test_window("Held keys window");
    Program app = recording_program(bus, home, "Held keys");
    // However long a busy machine takes to start the program.
    ASSERT_TRUE(host.wait_for_item(60s).has_value()) << "the program never showed its tray item\n"
                                                     << app.log();
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    // The refusal names the shortcut and the X server's reason.
    EXPECT_TRUE(logged(app, "[vantrel] could not claim Shift+Super+H: another program has "
                            "grabbed that key combination\n"))
        << app.log();
    EXPECT_FALSE(logged(app, "could not claim Alt+Shift+Super+H")) << app.log();

    std::vector<TrayMenuEntry> menu;
    ASSERT_TRUE(wait_for(
        [&] {
            menu = host.menu();
            // The tray's status line changes a moment before its items do.
            return menu.size() == 12 && menu[0].label.starts_with("Recording — ") &&
                   menu[1].enabled;
        },
        20s))
        << "the tray menu never showed the recording program's save item enabled\n"
        << app.log();
    ASSERT_EQ(menu[1].label, "Save Last Minute");
    // Only the shortcut Vantrel holds shows on its item.
    EXPECT_TRUE(menu[1].shortcut.empty());
    EXPECT_EQ(menu[2].shortcut, (std::vector<std::string>{"Shift", "Alt", "Super", "H"}));
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(host.click(menu[1].id));
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    EXPECT_EQ(files_in(home.clips(), ".mp4").size(), 1u);
}

TEST(ReviewRoad, PostRollNoticeGoesToTheNotificationServer) {
    PrivateBus bus;
    Child server({fake_path("fake-notifications").string()},
                 ChildOptions().with_env({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}));
    const std::string calls_command =
        "gdbus call --address '" + bus.address() +
        "' --dest org.freedesktop.Notifications --object-path /org/freedesktop/Notifications "
        "--method app.vantrel.test.Notifications.Calls 2>/dev/null";
    ASSERT_TRUE(wait_for([&] { return !output_of(calls_command).empty(); }, 20s))
        << "the fake notification server never answered";

    Home home(R"({"buffer_seconds": 10, "post_roll_seconds": 10})");
    TestWindow window = test_window("Notice road window");
    Program app = recording_program(bus, home, "Notice road");
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    std::this_thread::sleep_for(3s);
    output_of("xdotool key super+alt+shift+h");

    // The notice comes while the post-roll runs, before the clip is written.
    std::string calls;
    bool clip_before_notice = false;
    ASSERT_TRUE(wait_for(
        [&] {
            const bool clip = !files_in(home.clips(), ".mp4").empty();
            calls = output_of(calls_command);
            clip_before_notice = clip;
            return calls.find("Recording a bit longer") != std::string::npos;
        },
        20s))
        << "the post-roll's notice never reached the server\n"
        << calls << app.log();
    EXPECT_FALSE(clip_before_notice) << "the clip was written before its notice was posted";
    EXPECT_NE(calls.find(R"("app": "Vantrel")"), std::string::npos) << calls;
    EXPECT_NE(calls.find(R"("body": "Vantrel will save your clip in 10 seconds.")"),
              std::string::npos)
        << calls;
    // The save's notices name no clip, so they offer no actions.
    EXPECT_NE(calls.find(R"("actions": [])"), std::string::npos) << calls;
    // Posted on the server, so not written to standard error.
    EXPECT_FALSE(logged(app, "Vantrel will save your clip")) << app.log();
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 30s))
        << app.log();
}
