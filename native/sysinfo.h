#pragma once
// The system-information report behind zn_system_info_json: the operating
// system, machine, GPUs, displays, power, appearance, locale, time zone and the
// focused application, read from /proc, /sys, os-release, RandR and the
// desktop's settings. Files are read under a root prefix so tests can point it
// at a fixture tree.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace vantrel::native {

/// One monitor as the report shows it.
struct DisplayInfo {
    std::string id; // the capture source key: EDID UUID text, else "display-<n>"
    bool main = false;
    std::string name;
    int width = 0;
    int height = 0;
    int refresh_hz = 0;
    int scale = 1;
};

/// The application in front.
struct FocusedApp {
    std::string bundle_id;
    std::string name;
};

/// Everything the report is made from; live() fills it from this machine.
struct ReportSources {
    std::filesystem::path root = "/";
    std::vector<DisplayInfo> displays;
    std::optional<FocusedApp> focused;
    std::optional<std::uint32_t> portal_color_scheme; // org.freedesktop.appearance
    std::filesystem::path gtk_config_dir;             // holds gtk-3.0/settings.ini
    std::string locale_env;                           // LC_ALL, LC_MESSAGES or LANG
    std::string tz_env;                               // TZ
    std::string uname_machine;

    /// Reads the live system: $VANTREL_SYSROOT (default "/") for files, $DISPLAY
    /// for monitors and focus, the session bus for the settings portal.
    static ReportSources live();
};

/// The report object (keys sorted at every level).
nlohmann::json system_report(const ReportSources& sources);

/// The display key of a monitor with this EDID (the capture's rule: the first
/// 16 bytes of its SHA-256 as upper-case 8-4-4-4-12 hex).
std::string edid_display_id(std::span<const std::uint8_t> edid);

/// The monitors of a connection, in RandR's order.
std::vector<DisplayInfo> randr_displays(Display* dpy);

} // namespace vantrel::native
