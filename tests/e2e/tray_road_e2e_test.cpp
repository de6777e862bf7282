// The tray's side of the main road, read through the fake tray host: the
// Display submenu follows the displays plugged in and out, choosing a display
// there moves the recording to it, the icon tells recording from paused, and
// a recorded window that closes is followed by a reconnect to the main display.

#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

// A RandR monitor of its own on the private X server, removed at the end.
struct Monitor {
    Monitor(std::string name, const std::string& geometry) : name(std::move(name)) {
        added =
            std::system((std::string(VANTREL_BUILD_DIR) +
                         "/tests/fakes/vantrel-testwindow monitor " + this->name + " " + geometry)
                            .c_str()) == 0;
    }
    ~Monitor() { remove(); }
    void remove() {
        if (added) {
            added = false;
            std::system(("xrandr --delmonitor " + name + " >/dev/null 2>&1").c_str());
        }
    }
    std::string name;
    bool added = false;
};

// The tray as a host shows it: the top level and the Display submenu.
struct TrayView {
    std::vector<TrayMenuEntry> top;
    std::vector<TrayMenuEntry> displays;

    std::string status() const { return top.size() == 12 ? top[0].label : ""; }
    std::string toggle() const { return top.size() == 12 ? top[7].label : ""; }
    const TrayMenuEntry* display(const std::string& label_part) const {
        for (const auto& e : displays) {
            if (e.label.find(label_part) != std::string::npos) {
                return &e;
            }
        }
        return nullptr;
    }
    // The labels of the checked entries.
    std::vector<std::string> checked() const {
        std::vector<std::string> out;
        for (const auto& e : displays) {
            if (e.checked) {
                out.push_back(e.label);
            }
        }
        return out;
    }
    std::string text() const {
        std::string out = "status: " + status() + "\nDisplay:";
        for (const auto& e : displays) {
            out += std::string("\n  ") + (e.checked ? "[x] " : "[ ] ") + e.label +
                   (e.enabled ? "" : " (disabled)");
        }
        return out + "\n";
    }
};

TrayView look(FakeTrayHost& host) {
    TrayView v;
    v.top = host.menu();
    if (v.top.size() == 12 && v.top[9].submenu) {
        v.displays = host.submenu(v.top[9].id);
    }
    return v;
}

// Polls the tray until `ok` holds for what it shows.
bool tray_shows(FakeTrayHost& host, TrayView& view, const std::function<bool(const TrayView&)>& ok,
                std::chrono::milliseconds limit) {
    return wait_for(
        [&] {
            view = look(host);
            return ok(view);
        },
        limit);
}

// Clicks the entry `pick` chooses in what the tray shows now. The menu is
// rebuilt as the status and the displays change, and a rebuilt menu's entries
// have new ids: a click on an id that went meanwhile is refused, so the tray is
// read again and the click repeated until one lands.
bool click_entry(FakeTrayHost& host,
                 const std::function<const TrayMenuEntry*(const TrayView&)>& pick) {
    return wait_for(
        [&] {
            const TrayView v = look(host);
            const TrayMenuEntry* e = pick(v);
            return e != nullptr && host.click(e->id);
        },
        10s);
}

// The Start Recording / Pause entry.
const TrayMenuEntry* toggle_entry(const TrayView& v) {
    return v.top.size() == 12 ? &v.top[7] : nullptr;
}

const std::string kMain = "Main display (follows";

// The display name of the entry whose title has `label_part`.
std::string name_of(const TrayView& v, const std::string& label_part) {
    const auto* e = v.display(label_part);
    return e ? e->label.substr(0, e->label.find(" — ")) : "";
}

// Saves by the shortcut after a few more seconds of footage and gives the
// clip's size as ffprobe writes it ("width=…\nheight=…\n"); empty, with a
// failure, when no clip came.
std::string save_and_probe_size(const Home& home, const Program& app) {
    std::this_thread::sleep_for(4s);
    output_of("xdotool key super+shift+h");
    if (!wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s)) {
        ADD_FAILURE() << "no clip was saved\n" << app.log();
        return "";
    }
    const auto clip = files_in(home.clips(), ".mp4").front();
    return output_of("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                     "-of default=nw=1 '" +
                     clip.string() + "' 2>&1");
}

} // namespace

TEST(TrayRoad, DisplaySubmenuFollowsMonitorsAndMovesTheRecording) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt, home.env());
    ASSERT_TRUE(host.wait_for_item(20s).has_value()) << app.log();

    // Paused, nothing remembered: the main display is checked, the screen
    // listed beside it, and no second monitor yet.
    TrayView tray;
    ASSERT_TRUE(tray_shows(
        host, tray,
        [](const TrayView& v) { return v.status() == "Paused" && v.displays.size() == 2; }, 15s))
        << tray.text() << app.log();
    EXPECT_EQ(tray.displays[0].label.rfind(kMain, 0), 0u) << tray.text();
    EXPECT_EQ(tray.checked(), std::vector<std::string>{tray.displays[0].label}) << tray.text();
    ASSERT_NE(tray.display("— 1920×1080"), nullptr) << tray.text();
    for (const auto& e : tray.displays) {
        EXPECT_TRUE(e.enabled) << e.label;
        EXPECT_FALSE(e.toggle_type.empty()) << e.label << " is not a check item";
    }
    const auto paused_icon = host.icon_pixels();
    ASSERT_FALSE(paused_icon.empty());

    // A monitor plugged in while the program runs appears in the submenu.
    Monitor monitor("vantrel-e2e-tray", "960x540+960+540");
    ASSERT_TRUE(monitor.added);
    ASSERT_TRUE(tray_shows(
        host, tray, [](const TrayView& v) { return v.display("— 960×540") != nullptr; }, 15s))
        << tray.text() << app.log();
    EXPECT_TRUE(logged(app, "[vantrel] displays changed\n")) << app.log();
    EXPECT_EQ(tray.displays.size(), 3u) << tray.text();
    EXPECT_NE(name_of(tray, "— 960×540"), name_of(tray, "— 1920×1080")) << tray.text();

    // Start from the tray: the main display is recorded, the icon changes.
    ASSERT_TRUE(click_entry(host, toggle_entry));
    ASSERT_TRUE(tray_shows(
        host, tray,
        // The status line changes a moment before the items do.
        [](const TrayView& v) {
            return v.status().starts_with("Recording — ") && v.toggle() == "Pause";
        },
        20s))
        << tray.text() << app.log();
    const std::string main_name = tray.status().substr(std::string("Recording — ").size());
    std::vector<unsigned char> recording_icon;
    EXPECT_TRUE(wait_for(
        [&] {
            recording_icon = host.icon_pixels();
            return !recording_icon.empty() && recording_icon != paused_icon;
        },
        5s))
        << "the tray icon did not change when recording started";
    EXPECT_EQ(recording_icon.size(), paused_icon.size());

    // Choosing the other display in the submenu moves the recording there and
    // checks it alone.
    const bool main_is_screen = name_of(tray, "— 1920×1080") == main_name;
    const std::string other_size = main_is_screen ? "960×540" : "1920×1080";
    ASSERT_TRUE(main_is_screen || name_of(tray, "— 960×540") == main_name) << tray.text();
    const std::string other_label = tray.display("— " + other_size)->label;
    const std::string other_name = name_of(tray, "— " + other_size);
    ASSERT_TRUE(click_entry(host, [&](const TrayView& v) { return v.display("— " + other_size); }));
    ASSERT_TRUE(tray_shows(
        host, tray,
        [&](const TrayView& v) {
            return v.status() == "Recording — " + other_name &&
                   v.checked() == std::vector<std::string>{other_label};
        },
        20s))
        << tray.text() << app.log();

    // A clip saved now holds that display's area.
    const std::string probe = save_and_probe_size(home, app);
    EXPECT_EQ(probe, main_is_screen ? "width=960\nheight=540\n" : "width=1920\nheight=1080\n")
        << probe;

    // Back to the main display through its entry.
    ASSERT_TRUE(click_entry(
        host, [](const TrayView& v) { return v.displays.empty() ? nullptr : &v.displays[0]; }));
    ASSERT_TRUE(tray_shows(
        host, tray,
        [&](const TrayView& v) {
            return v.status() == "Recording — " + main_name && v.displays.size() == 3 &&
                   v.displays[0].checked && v.checked().size() == 1;
        },
        20s))
        << tray.text() << app.log();

    // The monitor unplugged: its entry goes, recording goes on.
    monitor.remove();
    ASSERT_TRUE(tray_shows(
        host, tray, [](const TrayView& v) { return v.displays.size() == 2; }, 15s))
        << tray.text() << app.log();
    EXPECT_EQ(tray.display("— 960×540"), nullptr) << tray.text();
    EXPECT_NE(tray.display("— 1920×1080"), nullptr) << tray.text();
    EXPECT_TRUE(tray.displays[0].checked) << tray.text();
    EXPECT_TRUE(tray.status().starts_with("Recording — ")) << tray.text();

    // Pausing from the tray gives the idle icon back.
    ASSERT_TRUE(click_entry(host, toggle_entry));
    ASSERT_TRUE(tray_shows(
        host, tray,
        [](const TrayView& v) { return v.status() == "Paused" && v.toggle() == "Start Recording"; },
        15s))
        << tray.text() << app.log();
    EXPECT_TRUE(wait_for([&] { return host.icon_pixels() == paused_icon; }, 5s))
        << "the tray icon did not go back to the idle image";
}

TEST(TrayRoad, RememberedDisplayNotConnectedIsShownAndTheMainDisplayRecorded) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home(R"({"display": {"id": "display-7", "name": "Side screen"}})");
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt, home.env());
    ASSERT_TRUE(host.wait_for_item(20s).has_value()) << app.log();

    // The remembered display ends the list, checked and disabled; the main
    // display is not checked.
    TrayView tray;
    ASSERT_TRUE(tray_shows(
        host, tray,
        [](const TrayView& v) {
            return v.status() == "Paused" && v.displays.size() == 3 &&
                   v.displays.back().label == "Side screen (not connected)";
        },
        15s))
        << tray.text() << app.log();
    EXPECT_TRUE(tray.displays.back().checked);
    EXPECT_FALSE(tray.displays.back().enabled);
    EXPECT_FALSE(tray.displays[0].checked);
    const std::string screen_name = name_of(tray, "— 1920×1080");

    // Started from the tray, the recording falls back to the main display and
    // the remembered display stays as it was.
    ASSERT_TRUE(click_entry(host, toggle_entry));
    ASSERT_TRUE(tray_shows(
        host, tray, [&](const TrayView& v) { return v.status() == "Recording — " + screen_name; },
        20s))
        << tray.text() << app.log();
    EXPECT_EQ(tray.checked(), std::vector<std::string>{"Side screen (not connected)"})
        << tray.text();
    EXPECT_FALSE(tray.displays.back().enabled);
}

TEST(TrayRoad, ClosedRecordedWindowReconnectsToTheMainDisplay) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    std::optional<TestWindow> window;
    window.emplace(std::vector<std::string>{"--class", "TrayRoadTest", "--title",
                                            "Tray lost window", "--geometry", "640x480+120+80"});
    Program app(bus, {"--hidden"}, home.dir / "vantrel.log", std::nullopt,
                home.env({{"VANTREL_RECORD_WINDOW", "Tray lost"}}));
    ASSERT_TRUE(host.wait_for_item(20s).has_value()) << app.log();

    // The window is recorded and shows as the checked, enabled last entry.
    TrayView tray;
    ASSERT_TRUE(tray_shows(
        host, tray,
        [](const TrayView& v) {
            return v.status().starts_with("Recording — ") && !v.displays.empty() &&
                   v.displays.back().label.starts_with("Window — ") && v.displays.back().enabled;
        },
        20s))
        << tray.text() << app.log();
    EXPECT_NE(tray.status().find("Tray lost window"), std::string::npos) << tray.text();
    const TrayMenuEntry window_entry = tray.displays.back();
    EXPECT_NE(window_entry.label.find("Tray lost window"), std::string::npos) << tray.text();
    EXPECT_EQ(tray.checked(), std::vector<std::string>{window_entry.label}) << tray.text();
    const std::string screen_name = name_of(tray, "— 1920×1080");

    // Choosing the window's own entry in the tray changes nothing.
    ASSERT_TRUE(
        click_entry(host, [&](const TrayView& v) { return v.display(window_entry.label); }));

    // The window goes away. Every status the tray shows from then on is
    // collected until the recording is back.
    window.reset();
    std::vector<std::string> seen;
    ASSERT_TRUE(wait_for(
        [&] {
            tray = look(host);
            if (seen.empty() || seen.back() != tray.status()) {
                seen.push_back(tray.status());
            }
            return tray.status() == "Recording — " + screen_name;
        },
        30s))
        << tray.text() << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find("[recorder] lost the stream: "), std::string::npos) << log;
    // The loss is shown as reconnecting, then the main display is recorded.
    const auto lost = log.find("[vantrel] state -> Reconnecting to the screen…\n");
    const auto back = log.find("[vantrel] state -> Recording — " + screen_name + "\n");
    ASSERT_NE(lost, std::string::npos) << log;
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_LT(lost, back) << log;
    std::string trail;
    for (const auto& s : seen) {
        trail += s + " | ";
    }
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Reconnecting to the screen…"), seen.end())
        << trail;

    // The window stays remembered: its entry reads closed, checked and
    // disabled, and the main display is not checked.
    ASSERT_TRUE(tray_shows(
        host, tray,
        [](const TrayView& v) {
            return !v.displays.empty() && v.displays.back().label.ends_with(" (closed)");
        },
        10s))
        << tray.text() << app.log();
    EXPECT_EQ(tray.displays.back().label, window_entry.label + " (closed)");
    EXPECT_TRUE(tray.displays.back().checked);
    EXPECT_FALSE(tray.displays.back().enabled);
    EXPECT_FALSE(tray.displays[0].checked);
    EXPECT_EQ(tray.toggle(), "Pause");

    // What is recorded now is the whole screen.
    const std::string probe = save_and_probe_size(home, app);
    EXPECT_EQ(probe, "width=1920\nheight=1080\n") << probe;
}
