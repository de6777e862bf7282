#pragma once
// The review window in the whole-program tests: the program recording a test
// window with its pages on an accessibility bus of the test's own, read and
// pressed as a screen reader would.

#include "road_support.h"
#include "tests/fakes/trackers/fake_tracker.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

/// The length of a media file as ffprobe reads it; -1 when it cannot.
inline double media_seconds(const fs::path& file) {
    std::string out = output_of("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                file.string() + "' 2>&1");
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

/// The SHA-256 of a file's bytes, in hex.
inline std::string sha256_of(const fs::path& file) {
    return output_of("sha256sum '" + file.string() + "'").substr(0, 64);
}

/// The element of the fake's state list `list` whose `key` is `value`, or null.
inline nlohmann::json find_in(const FakeTracker& fake, const char* list, const char* key,
                              const nlohmann::json& value) {
    const nlohmann::json state = fake.state();
    for (const auto& entry : state[list]) {
        if (entry[key] == value) {
            return entry;
        }
    }
    return nullptr;
}

/// The review page's own length text of a time: m:ss.t.
inline std::string clock_text(double t) {
    long tenths = std::lround(std::max(0.0, t) * 10);
    long whole = tenths / 10;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", whole / 60, whole % 60, tenths % 10);
    return text;
}

/// The program with its page on an accessibility bus of the test's own,
/// recording a test window whose title begins with `name`; `more_env` is set
/// on top, and with `keyring` a keyring of its own serves its session bus.
struct ReviewedProgram {
    explicit ReviewedProgram(const std::string& name = "Review page",
                             std::vector<std::pair<std::string, std::string>> more_env = {},
                             bool keyring = false)
        : keys(keyring ? std::make_unique<PrivateKeyring>(bus, home.dir / "keyring") : nullptr),
          window(test_window(name + " window")),
          app(recording_program(bus, home, name, {"--hidden"}, with_bridge(std::move(more_env)))) {}

    PrivateBus a11y{"/usr/share/defaults/at-spi2/accessibility.conf"};
    // The registry that hands the readers the list of applications.
    Child registry{{"/usr/libexec/at-spi2-registryd"},
                   ChildOptions().with_env({{"AT_SPI_BUS_ADDRESS", a11y.address()}})};
    PrivateBus bus;
    Home home;
    std::unique_ptr<PrivateKeyring> keys;
    TestWindow window;
    Program app;

    std::vector<std::pair<std::string, std::string>>
    with_bridge(std::vector<std::pair<std::string, std::string>> env) const {
        env.emplace_back("NO_AT_BRIDGE", "0");
        env.emplace_back("AT_SPI_BUS_ADDRESS", a11y.address());
        return env;
    }
    std::string with_a11y(const std::string& tool, const std::string& args,
                          const std::string& title = "Review clip") const {
        return "AT_SPI_BUS_ADDRESS='" + a11y.address() + "' DBUS_SESSION_BUS_ADDRESS='" +
               bus.address() + "' '" + VANTREL_SOURCE_DIR + "/tests/fakes/" + tool + "' " +
               std::to_string(app.pid()) + " '" + title + "' " + args + " 2>&1";
    }
    /// Every text of the program's window titled `title`, one a line.
    std::string page_of(const std::string& title) const {
        return output_of(with_a11y("a11y-text", "", title));
    }
    /// Every text of the review page, one a line.
    std::string page() const { return output_of(with_a11y("a11y-text", "")); }
    /// Whether the window titled `title` shows `text` within `limit`.
    bool page_shows(const std::string& text, std::chrono::milliseconds limit,
                    const std::string& title = "Review clip") const {
        return wait_for([&] { return page_of(title).find(text) != std::string::npos; }, limit);
    }
    /// Footage enough for the keys of keep_one_to_five: more than 5 s recorded.
    bool recorded_a_while() const {
        if (!wait_for([&] { return logged(app, "state -> Recording"); }, 60s)) {
            return false;
        }
        std::this_thread::sleep_for(7s);
        return true;
    }
    /// Saves by the shortcut; the clip file, or none when no clip came.
    std::optional<fs::path> save_by_shortcut() const {
        output_of("xdotool key super+shift+h");
        if (!wait_for([&] { return !files_in(home.clips(), ".mp4").empty(); }, 20s)) {
            return std::nullopt;
        }
        return files_in(home.clips(), ".mp4").front();
    }
    /// The review window's X id, activated; empty when there is none.
    std::string activate_review_window() const {
        const std::string review =
            output_of("xdotool search --onlyvisible --pid " + std::to_string(app.pid()) +
                      " --name '^Review clip$' 2>/dev/null | head -1");
        if (!review.empty()) {
            output_of("xdotool windowactivate --sync " + review + " 2>/dev/null");
        }
        return review;
    }
    /// The page's own keys: the playhead 5 s in, the end there, the playhead
    /// back 4 s, the start there (the review window active).
    static void keep_one_to_five() {
        output_of("xdotool key --delay 100 Right Right Right Right Right bracketright Left Left "
                  "Left Left bracketleft");
    }
    /// Presses the button of that name in the window titled `title`; false
    /// when there is none.
    bool press(const std::string& button, const std::string& title = "Review clip") const {
        return output_of(with_a11y("a11y-press", "'" + button + "'", title)).find("pressed") !=
               std::string::npos;
    }
    /// Activates the program's window titled `title` and moves the keyboard
    /// focus to its control named `control`; false when there is none.
    bool focus(const std::string& control, const std::string& title = "Review clip") const {
        // The search's pattern also meets windows whose title was once
        // `title`: the window is the one titled so now.
        std::istringstream ids(output_of("xdotool search --onlyvisible --pid " +
                                         std::to_string(app.pid()) + " --name '^" + title +
                                         "$' 2>/dev/null"));
        std::string id;
        while (std::getline(ids, id) &&
               output_of("xdotool getwindowname " + id + " 2>/dev/null") != title + "\n") {
        }
        if (id.empty()) {
            return false;
        }
        output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
        output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
        return output_of(with_a11y("a11y-focus", "'" + control + "'", title)).find("focused") !=
               std::string::npos;
    }
    /// Types `text` (no single quotes) into the control named `control`.
    bool type_into(const std::string& control, const std::string& text,
                   const std::string& title = "Review clip") const {
        if (!focus(control, title)) {
            return false;
        }
        output_of("xdotool type --delay 30 '" + text + "'");
        return true;
    }
};

} // namespace vantrel::test
