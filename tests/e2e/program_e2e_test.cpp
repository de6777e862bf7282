// The whole program in the private desktop: its main window, the tray through
// a fake tray host, second launches, and quitting.

#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include "x_windows.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace vantrel::test;

namespace {

fs::path temp_log(const std::string& name) {
    return fs::temp_directory_path() / ("vantrel-e2e-" + std::to_string(::getpid()) + "-" + name);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(Program, MainWindowCentredHidesOnCloseAndASecondLaunchShowsIt) {
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PrivateBus bus;
    Program app(bus, {}, temp_log("main.log"));
    Window w = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            w = x.find(app.pid(), "Vantrel");
            auto g = x.geometry(w);
            return g && g->viewable;
        },
        60s))
        << "the main window never showed\n"
        << app.log();
    auto g = *x.geometry(w);
    EXPECT_EQ(g.width, 460);
    EXPECT_EQ(g.height, 740);
    // Centred: the window manager's title bar moves the client down a little.
    EXPECT_NEAR(g.x + g.width / 2, x.screen_width() / 2, 4);
    EXPECT_NEAR(g.y + g.height / 2, x.screen_height() / 2, 30);

    std::string log = app.log();
    EXPECT_EQ(count(log, "[vantrel] system tray menu: "), 1u) << log;
    EXPECT_NE(log.find("[vantrel] system tray menu: Starting… | Save Last Minute | Save, Including "
                       "the Next 30 Seconds | — | Open Vantrel… | Settings… | — | Starting… | — "
                       "| Display ▸ | — | Quit Vantrel\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[vantrel] state -> Paused\n"), std::string::npos) << log;

    x.close(w);
    EXPECT_TRUE(wait_for([&] { return !x.viewable(w); }, 20s))
        << "the main window stayed on screen after its close";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.running()) << "closing the main window only hides it";

    Program second(bus, {}, temp_log("second.log"));
    EXPECT_EQ(second.wait_exit(60s), 0) << "a second launch hands over and ends";
    EXPECT_TRUE(wait_for([&] { return x.viewable(w); }, 20s))
        << "the running program shows its main window again";
    EXPECT_TRUE(app.running());
    EXPECT_EQ(count(second.log(), "[vantrel] system tray menu: "), 0u);

    // The main page's "Quit Vantrel" button (bottom right) ends the program
    // through quit_app with status 0, its clean-up done before the exit's
    // watchdog (3 s on the program's own clock) would end it. A click that
    // comes before the page has drawn the button is tried again; a click that
    // took is let finish however long a busy machine takes.
    std::optional<int> status;
    for (int attempt = 0; attempt < 5 && !status; ++attempt) {
        auto at = x.geometry(w);
        ASSERT_TRUE(at.has_value());
        std::string click = "xdotool mousemove " + std::to_string(at->x + at->width - 70) + " " +
                            std::to_string(at->y + at->height - 32) + " click 1";
        ASSERT_EQ(std::system(click.c_str()), 0);
        status = app.wait_exit(3s);
    }
    if (!status) {
        status = app.wait_exit(60s);
    }
    EXPECT_EQ(status, 0) << "the program did not end on its Quit button\n" << app.log();
    EXPECT_EQ(app.log().find("exit took too long"), std::string::npos) << app.log();
}

TEST(Program, HiddenLaunchTrayMenuOpensAndQuits) {
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    // Saved lengths name the save items.
    fs::path config = temp_log("config");
    fs::create_directories(config / "app.vantrel.desktop");
    std::ofstream(config / "app.vantrel.desktop" / "settings.json")
        << R"({"buffer_seconds": 120, "post_roll_seconds": 10})";
    Program app(bus, {"--hidden"}, temp_log("hidden.log"), config);
    // However long a busy machine takes to start the program.
    ASSERT_TRUE(host.wait_for_item(60s).has_value()) << "the program never showed its tray item\n"
                                                     << app.log();

    // The menu after start-up: paused, default titles, shortcuts shown.
    struct Want {
        const char* type;
        const char* label;
        bool enabled;
    };
    const Want want[] = {{"standard", "Paused", false},
                         {"standard", "Save Last 2 Minutes", false},
                         {"standard", "Save, Including the Next 10 Seconds", false},
                         {"separator", "", true},
                         {"standard", "Open Vantrel…", true},
                         {"standard", "Settings…", true},
                         {"separator", "", true},
                         {"standard", "Start Recording", true},
                         {"separator", "", true},
                         {"standard", "Display", true},
                         {"separator", "", true},
                         {"standard", "Quit Vantrel", true}};
    std::vector<TrayMenuEntry> menu;
    // The tray's status line changes a moment before its items do: the menu
    // is read until it has settled; what it last showed is checked below.
    const auto is = [](const TrayMenuEntry& e, const Want& w) {
        return e.type == w.type && e.label == w.label && e.enabled == w.enabled;
    };
    if (!wait_for(
            [&] {
                menu = host.menu();
                return std::ranges::equal(menu, want, is);
            },
            20s)) {
        ADD_FAILURE() << "the tray menu never settled on the paused program's twelve rows\n"
                      << app.log();
    }
    ASSERT_EQ(menu.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(menu[i].type, want[i].type) << i;
        EXPECT_EQ(menu[i].label, want[i].label) << i;
        EXPECT_EQ(menu[i].enabled, want[i].enabled) << i;
    }
    EXPECT_TRUE(menu[9].submenu);
    // The save shortcuts claimed at start-up show on their items.
    EXPECT_EQ(menu[1].shortcut, (std::vector<std::string>{"Shift", "Super", "H"}));
    EXPECT_EQ(menu[2].shortcut, (std::vector<std::string>{"Shift", "Alt", "Super", "H"}));
    EXPECT_EQ(host.item_property("ItemIsMenu"), "true");
    EXPECT_EQ(host.item_property("Id"), "'main'");
    EXPECT_NE(host.item_property("ToolTip").value_or("").find("'Vantrel'"), std::string::npos);
    auto icon = host.icon_pixmap();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(*icon, std::make_tuple(44, 44, std::size_t(44 * 44 * 4)));

    // Hidden at start; "Open Vantrel…" shows it.
    std::this_thread::sleep_for(1s);
    Window w = x.find(app.pid(), "Vantrel");
    EXPECT_FALSE(x.viewable(w)) << "--hidden keeps the main window unmapped";
    ASSERT_TRUE(host.click(menu[4].id));
    ASSERT_TRUE(wait_for(
        [&] {
            w = x.find(app.pid(), "Vantrel");
            return x.viewable(w);
        },
        20s))
        << "\"Open Vantrel…\" never showed the main window\n"
        << app.log();

    // "Start Recording" records the main display; the menu follows (its
    // status line a moment before its items).
    ASSERT_TRUE(host.click(menu[7].id));
    ASSERT_TRUE(wait_for(
        [&] {
            menu = host.menu();
            return menu.size() == 12 && menu[0].label.starts_with("Recording — ") &&
                   menu[7].label == "Pause" && menu[1].enabled && menu[2].enabled;
        },
        20s))
        << "the tray menu never showed the recording program's rows\n"
        << app.log();
    EXPECT_TRUE(menu[1].enabled);
    EXPECT_TRUE(menu[2].enabled);
    EXPECT_EQ(menu[7].label, "Pause");

    // The status entry does nothing; "Quit Vantrel" ends the process with 0,
    // also while recording, its clean-up done before the exit's watchdog (3 s
    // on the program's own clock) would end it.
    ASSERT_TRUE(host.click(menu[0].id));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app.running());
    ASSERT_TRUE(host.click(menu[11].id));
    EXPECT_EQ(app.wait_exit(60s), 0) << "the program did not end on \"Quit Vantrel\"\n"
                                     << app.log();
    EXPECT_EQ(app.log().find("exit took too long"), std::string::npos) << app.log();
    fs::remove_all(config);
}
