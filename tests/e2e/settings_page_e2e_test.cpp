// The settings screen in the real window, by keyboard alone: every tab once,
// a shorter buffer chosen there reaching settings.json and the recorder, a new
// save shortcut captured there that then saves a clip while the old keys are
// free again, the taskbar entry switched on at once, and the licences opened.

#include "page_reader.h"
#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include "x_windows.h"

#include <regex>
#include <string>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace vantrel::test;

namespace {

std::string settings_of(const Home& home) {
    return read_file(home.dir / ".config/app.vantrel.desktop/settings.json");
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Whether another client can take the keys: the program has let them go.
bool keys_free(unsigned modifiers, KeySym key) {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        return false;
    }
    static bool refused;
    refused = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        refused = refused || e->error_code == BadAccess;
        return 0;
    });
    const KeyCode code = XKeysymToKeycode(dpy, key);
    XGrabKey(dpy, code, modifiers, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    XUngrabKey(dpy, code, modifiers, DefaultRootWindow(dpy));
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return !refused;
}

// The clip's length in seconds, as ffprobe reads it.
double seconds_of(const fs::path& clip) {
    const std::string out = output_of("ffprobe -v error -show_entries format=duration -of "
                                      "default=nw=1:nk=1 '" +
                                      clip.string() + "' 2>&1");
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

void keys(const std::string& names) {
    output_of("xdotool key --delay 200 " + names);
}

} // namespace

TEST(SettingsPage, EveryTabByKeyboardAndTheChangesMadeThereTakeEffect) {
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PageReader reader;
    ASSERT_TRUE(reader.ok());
    PrivateBus bus;
    // A tray that shows the icon: no notice adds buttons to the pages.
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    const fs::path opened = home.dir / "opened.log";
    TestWindow window = test_window("Settings road window");
    auto env = reader.env();
    env.emplace_back("PATH",
                     std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
    env.emplace_back("VANTREL_FAKE_OPEN_LOG", opened.string());
    Program app = recording_program(bus, home, "Settings road", {}, env);
    const std::string& page = reader.page;
    const auto page_shows = [&](const std::function<bool(const std::string&)>& ok) {
        return reader.shows(bus, app.pid(), ok);
    };

    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();
    const auto recording_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(page_shows(has("Save the last minute"))) << page << app.log();
    Window w = x.find(app.pid(), "Vantrel");
    ASSERT_NE(w, 0u);
    const std::string id = std::to_string(w);
    // Without the taskbar setting the window is kept out of the taskbar from the start.
    const auto net_state = [&] { return output_of("xprop -id " + id + " _NET_WM_STATE"); };
    EXPECT_NE(net_state().find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << net_state();

    // The header's Settings button comes first; then Back, then the selected tab.
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    keys("Tab space");
    ASSERT_TRUE(page_shows(has("Keep the last"))) << page;
    keys("Tab Tab");

    // Every tab once, wrapping back to the first.
    const auto tracker_card = [](const char* name) {
        return [name](const std::string& p) {
            return count(p, "\n" + std::string(name) + "\n") >= 2 &&
                   p.find("Where clips go") == std::string::npos &&
                   p.find("Starting up") == std::string::npos;
        };
    };
    const std::pair<const char*, std::function<bool(const std::string&)>> tabs[] = {
        {"Clips", has("Where clips go")},   {"Jira", tracker_card("Jira")},
        {"GitHub", tracker_card("GitHub")}, {"Linear", tracker_card("Linear")},
        {"General", has("Starting up")},    {"Recording", has("How much to keep")},
    };
    for (const auto& [name, shown] : tabs) {
        keys("Right");
        EXPECT_TRUE(page_shows(shown)) << name << "\n" << page;
    }

    // Into the panel: the buffer's radio group, from 1 min two steps down to 10 s.
    keys("Tab Left Left");
    EXPECT_TRUE(wait_for(
        [&] { return settings_of(home).find("\"buffer_seconds\": 10,") != std::string::npos; },
        20s))
        << settings_of(home);
    EXPECT_TRUE(page_shows(has("Uses up to about 5 MB of memory."))) << page;

    // Back to the tab strip, on to Clips, and to the save shortcut's Change.
    keys("shift+Tab Right");
    ASSERT_TRUE(page_shows(has("Where clips go"))) << page;
    keys("Tab Tab Tab Tab space");
    ASSERT_TRUE(page_shows(has("Press the new shortcut… (Esc cancels)"))) << page;
    keys("super+alt+k");
    EXPECT_TRUE(wait_for(
        [&] {
            return settings_of(home).find("\"save_shortcut\": \"alt+super+KeyK\",") !=
                   std::string::npos;
        },
        20s))
        << settings_of(home) << app.log();
    EXPECT_TRUE(page_shows([](const std::string& p) {
        return p.find("\nAlt+Super+K\n") != std::string::npos &&
               p.find("Press the new shortcut") == std::string::npos;
    })) << page;
    // The old keys are let go: another client may take them now.
    EXPECT_TRUE(keys_free(ShiftMask | Mod4Mask, XK_h));
    EXPECT_FALSE(keys_free(Mod1Mask | Mod4Mask, XK_k));

    // The new keys save a clip as long as the buffer now keeps, though the
    // recording has run for longer.
    std::this_thread::sleep_until(recording_since + 18s);
    keys("super+alt+k");
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    const double length = seconds_of(files_in(home.clips(), ".mp4").front());
    EXPECT_GE(length, 7.0);
    EXPECT_LE(length, 12.5);

    // The save opens the review window, which asks for the focus as it
    // comes up; on a busy machine that can be well after the clip is written.
    // The keys below are for the settings, so they wait until its page has
    // loaded (the window manager has long taken those requests by then) and
    // take the focus back.
    ASSERT_TRUE(reader.shows(bus, app.pid(), has("Save video only"), "Review clip"))
        << reader.page << app.log();
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    ASSERT_TRUE(wait_for(
        [&] { return output_of("xdotool getactivewindow 2>/dev/null") == id + "\n"; }, 60s))
        << "the settings window did not take the focus back";
    keys("shift+Tab shift+Tab shift+Tab shift+Tab Right Right Right Right");
    ASSERT_TRUE(page_shows(has("Starting up"))) << page;
    keys("Tab Tab space");
    EXPECT_TRUE(wait_for(
        [&] { return net_state().find("_NET_WM_STATE_SKIP_TASKBAR") == std::string::npos; }, 20s))
        << net_state();
    EXPECT_NE(settings_of(home).find("\"dock\": true,"), std::string::npos);
    // Past the Updates card (its box and Check now) to the licences.
    keys("Tab Tab Tab space");
    EXPECT_TRUE(wait_for(
        [&] {
            return read_file(opened).find(std::string(VANTREL_BUILD_DIR) +
                                          "/app/THIRD-PARTY-NOTICES.txt") != std::string::npos;
        },
        20s))
        << read_file(opened);
    EXPECT_TRUE(app.running()) << app.log();
}

TEST(SettingsPage, AnAppIsHiddenByChoosingItsLauncherInTheDialog) {
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PageReader reader;
    ASSERT_TRUE(reader.ok());
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    const fs::path apps = home.dir / "data/applications";
    fs::create_directories(apps);
    write_file(apps / "org.example.Secrets.desktop",
               "[Desktop Entry]\nType=Application\nName=Secrets\nExec=secrets\n");
    auto env = reader.env();
    env.emplace_back("XDG_DATA_HOME", (home.dir / "data").string());
    Program app(bus, {}, home.dir / "vantrel.log", std::nullopt, home.env(env));
    const std::string& page = reader.page;
    const auto page_has = [&](const std::string& text) {
        return reader.shows(bus, app.pid(), has(text));
    };
    ASSERT_TRUE(page_has("Start recording")) << page << app.log();
    Window w = x.find(app.pid(), "Vantrel");
    ASSERT_NE(w, 0u);
    output_of("xdotool windowactivate --sync " + std::to_string(w) + " 2>/dev/null");
    output_of("xdotool key --delay 200 Tab space");
    ASSERT_TRUE(page_has("Keep apps out of clips")) << page;
    // Back, the Recording tab, then the panel: the two length groups, the
    // display, "Record one window instead…", the input levels, "Hide an app"
    // and "Choose Applications".
    output_of("xdotool key --delay 200 Tab Tab Tab Tab Tab Tab Tab Tab Tab space");

    // The dialog belongs to the main window and waits for a choice.
    std::string dialog;
    ASSERT_TRUE(wait_for(
        [&] {
            dialog = output_of("xdotool search --onlyvisible --name "
                               "'^Choose an app to hide from recordings$' 2>/dev/null");
            return !dialog.empty();
        },
        20s))
        << page;
    dialog = dialog.substr(0, dialog.find('\n'));
    EXPECT_NE(output_of("xprop -id " + dialog + " _NET_WM_STATE").find("_NET_WM_STATE_MODAL"),
              std::string::npos);
    output_of("xdotool windowactivate --sync " + dialog + " 2>/dev/null");
    output_of("xdotool key --delay 100 ctrl+l");
    output_of("xdotool type --delay 30 '" + (apps / "org.example.Secrets.desktop").string() + "'");
    output_of("xdotool key --delay 100 Return");

    EXPECT_TRUE(page_has("Stop hiding Secrets")) << page;
    EXPECT_NE(settings_of(home).find("\"id\": \"org.example.Secrets\""), std::string::npos)
        << settings_of(home);
    EXPECT_TRUE(app.running()) << app.log();
}
