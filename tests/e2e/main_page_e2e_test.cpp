// Recording started from the main page itself: the window is shown at start,
// the keyboard reaches the page's "Start recording" button, and pressing it
// starts recording, redraws the page and makes the save shortcut write a clip.
// After a save the page's last-clip card shows that clip.

#include "road_support.h"
#include "tests/support/tray_host.h"

#include <gtest/gtest.h>

#include "x_windows.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vantrel::test;

namespace {

// A picture of the window's contents as the X server has them, in a file.
bool screenshot(Window w, const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
    output_of("import -window " + std::to_string(w) + " 'png:" + file.string() + "' 2>/dev/null");
    return fs::exists(file) && fs::file_size(file) > 0;
}

// How much the picture's pixels vary; 0 for a window of one colour.
double spread(const fs::path& file) {
    std::string out =
        output_of("identify -format '%[standard-deviation]' '" + file.string() + "' 2>&1");
    try {
        return std::stod(out);
    } catch (...) {
        return 0;
    }
}

// How many pixels differ between two pictures of the same size; nothing when
// they cannot be compared.
std::optional<long> changed_pixels(const fs::path& a, const fs::path& b) {
    // compare writes the count to standard error.
    std::string out =
        output_of("compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1");
    try {
        std::size_t used = 0;
        double n = std::stod(out, &used);
        return used > 0 ? std::optional<long>(static_cast<long>(n)) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

TEST(MainPage, StartRecordingButtonReachedByKeyboardStartsRecording) {
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PrivateBus bus;
    // A tray that shows the icon: the page then has no "tray is full" notice
    // and its buttons come in a fixed order.
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    Program app(bus, {}, home.dir / "vantrel.log", std::nullopt, home.env());

    Window w = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            w = x.find(app.pid(), "Vantrel");
            return x.viewable(w);
        },
        20s))
        << app.log();
    ASSERT_TRUE(wait_for([&] { return logged(app, "[vantrel] state -> Paused\n"); }, 60s))
        << app.log();

    // The page has loaded once the window is no longer one colour and two
    // pictures a moment apart are the same.
    const fs::path before = home.dir / "before.png";
    const fs::path probe = home.dir / "probe.png";
    ASSERT_TRUE(wait_for(
        [&] {
            if (!screenshot(w, before) || spread(before) < 1.0) {
                return false;
            }
            std::this_thread::sleep_for(700ms);
            if (!screenshot(w, probe)) {
                return false;
            }
            auto d = changed_pixels(before, probe);
            return d && *d == 0;
        },
        30s))
        << "the page never settled\n"
        << app.log();
    ASSERT_FALSE(logged(app, "state -> Recording")) << app.log();

    // Keyboard focus to the window, then through the page: the header's
    // Settings button comes first, "Start recording" second. The first Tab
    // has reached the page once its focus ring shows; the keys after it
    // follow in order.
    const std::string id = std::to_string(w);
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    const fs::path active = home.dir / "active.png";
    ASSERT_TRUE(screenshot(w, active));
    output_of("xdotool key Tab");
    const fs::path ring = home.dir / "ring.png";
    std::optional<long> ringed;
    ASSERT_TRUE(wait_for(
        [&] {
            ringed = screenshot(w, ring) ? changed_pixels(active, ring) : std::nullopt;
            return ringed && *ringed > 0;
        },
        20s))
        << "the first Tab never showed a focus ring on the page\n"
        << app.log();
    output_of("xdotool key Tab space");

    ASSERT_TRUE(wait_for([&] { return logged(app, "[vantrel] state -> Recording — "); }, 20s))
        << app.log();
    EXPECT_TRUE(app.running());

    // The page shows the recording state: the status, the save buttons and the
    // footer's Pause replace the paused page. That is far more of the window
    // than the focus ring the key presses draw around a button.
    const fs::path after = home.dir / "after.png";
    std::optional<long> moved;
    EXPECT_TRUE(wait_for(
        [&] {
            if (!screenshot(w, after)) {
                return false;
            }
            moved = changed_pixels(before, after);
            return moved && *moved > 10000;
        },
        20s))
        << "the page never showed the recording state; changed pixels: "
        << (moved ? std::to_string(*moved) : "none");

    // Footage gathers; the save shortcut then writes a clip that decodes.
    std::this_thread::sleep_for(6s);
    output_of("xdotool key super+shift+h");
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    auto clips = files_in(home.clips(), ".mp4");
    ASSERT_EQ(clips.size(), 1u);
    std::string probe_out = output_of("ffprobe -v error -select_streams v:0 -count_frames "
                                      "-show_entries stream=width,height,nb_read_frames -of "
                                      "default=nw=1 '" +
                                      clips[0].string() + "' 2>&1");
    EXPECT_EQ(probe_out.find("rror"), std::string::npos) << probe_out;
    EXPECT_NE(probe_out.find("width="), std::string::npos) << probe_out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe_out, m, std::regex(R"(nb_read_frames=(\d+))")))
        << probe_out;
    EXPECT_GT(std::stol(m[1]), 10) << probe_out;
}

TEST(MainPage, LastClipCardShowsTheClipJustSaved) {
    // The page is read through its accessibility tree, on a bus of the test's
    // own, as a screen reader would read it.
    PrivateBus a11y("/usr/share/defaults/at-spi2/accessibility.conf");
    ASSERT_FALSE(a11y.address().empty());
    // The registry that hands the readers the list of applications.
    Child registry({"/usr/libexec/at-spi2-registryd"},
                   ChildOptions().with_env({{"AT_SPI_BUS_ADDRESS", a11y.address()}}));
    PrivateBus bus;
    Home home;
    TestWindow window = test_window("Last clip window");
    // The main window is open: its page is what is read.
    Program app =
        recording_program(bus, home, "Last clip", {},
                          {{"NO_AT_BRIDGE", "0"}, {"AT_SPI_BUS_ADDRESS", a11y.address()}});
    const std::string read_page = "AT_SPI_BUS_ADDRESS='" + a11y.address() +
                                  "' DBUS_SESSION_BUS_ADDRESS='" + bus.address() + "' '" +
                                  VANTREL_SOURCE_DIR + "/tests/fakes/a11y-text' " +
                                  std::to_string(app.pid()) + " Vantrel 2>&1";
    std::string page;
    ASSERT_TRUE(wait_for(
        [&] {
            page = output_of(read_page);
            return page.find("No clips yet") != std::string::npos;
        },
        30s))
        << page << app.log();
    ASSERT_TRUE(wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) << app.log();

    std::this_thread::sleep_for(4s);
    output_of("xdotool key super+shift+h");
    ASSERT_TRUE(wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s))
        << app.log();
    const std::string name = files_in(home.clips(), ".mp4").front().stem().string();
    // The clip's length as the program reports it (to a tenth of a second),
    // and the whole seconds the card may show for it.
    std::smatch said;
    std::string log;
    ASSERT_TRUE(wait_for(
        [&] {
            log = app.log();
            return std::regex_search(
                log, said, std::regex("\\[vantrel\\] saved \"" + name + "\": ([0-9.]+)s of video"));
        },
        20s))
        << log;
    const double seconds = std::stod(said[1]);
    ASSERT_LT(seconds, 59.5) << log;
    std::vector<std::string> lengths;
    for (const double s : {seconds - 0.05, seconds + 0.05}) {
        char text[32];
        std::snprintf(text, sizeof text, "\n0:%02d long\n", static_cast<int>(std::floor(s + 0.5)));
        lengths.emplace_back(text);
    }

    // The card names the clip and its length, and offers its actions. The
    // accessibility tree follows the page a little later and can show parts of
    // the old card for a moment, so the whole card is waited for.
    const auto card_complete = [&] {
        if (page.find("\n" + name + "\n") == std::string::npos ||
            page.find("No clips yet") != std::string::npos ||
            (page.find(lengths[0]) == std::string::npos &&
             page.find(lengths[1]) == std::string::npos)) {
            return false;
        }
        for (const char* action : {"\nReview\n", "\nOpen\n", "\nMake a .zip\n"}) {
            if (page.find(action) == std::string::npos) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(wait_for(
        [&] {
            page = output_of(read_page);
            return card_complete();
        },
        30s))
        << "the card never showed " << name << ", " << seconds << " s long, with its actions\n"
        << page << app.log();
}
