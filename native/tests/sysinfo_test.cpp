// The system-information report read from fixture trees standing in for /proc,
// /sys and /etc, compared with golden text.

#include "native/sysinfo.h"
#include "native/zn.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace vantrel::native {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using Tree = std::map<std::string, std::string>;

// Each fixture gets its own directory under the build tree, named after the process id and the
// case. It is wiped first because the loops below reuse names like "power", "mem" and "look", and
// files from the previous case must not linger. Contents are written in binary so bytes such as
// \xff reach the reader unchanged.
fs::path make_tree(const std::string& name, const Tree& files) {
    fs::path root = fs::path(VANTREL_BUILD_DIR) / "test-tmp" /
                    ("sysinfo-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    for (const auto& [path, content] : files) {
        fs::path p = root / path;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    return root;
}

// Traps in the fixture: cpuinfo lists four processors but a model name for only two, and the
// golden text expects 4 cores. The model name ends in an invalid byte. card1's vendor is missing
// from pci.ids, so it must show as driver plus ids. The hid-mouse battery has Device scope and 5
// %, while the golden text reports BAT0's 80 %. MemTotal is 16777216 kB, exactly 16 GiB.
Tree laptop() {
    return {
        {"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
                           "GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n"},
        {"etc/timezone", "Europe/Berlin\n"},
        {"proc/sys/kernel/osrelease", "6.1.0-18-amd64\n"},
        {"proc/sys/kernel/arch", "x86_64\n"},
        {"proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-1165G7 \xff\n\n"
                         "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i7-1165G7 \xff\n\n"
                         "processor\t: 2\nprocessor\t: 3\n"},
        {"proc/meminfo", "MemTotal:       16777216 kB\nMemFree:  100 kB\n"},
        {"sys/class/dmi/id/sys_vendor", "LENOVO\n"},
        {"sys/class/dmi/id/product_name", "20XW0055GE\n"},
        {"sys/class/drm/card0/device/vendor", "0x8086\n"},
        {"sys/class/drm/card0/device/device", "0x9a49\n"},
        {"sys/class/drm/card0/device/uevent", "DRIVER=i915\n"},
        {"sys/class/drm/card0-eDP-1/status", "connected\n"},
        {"sys/class/drm/card1/device/vendor", "0x1af4\n"},
        {"sys/class/drm/card1/device/device", "0x1050\n"},
        {"sys/class/drm/card1/device/uevent", "DRIVER=virtio-pci\n"},
        {"usr/share/misc/pci.ids", "# comment\n8086  Intel Corporation\n\t9a40  Other\n\t9a49  "
                                   "TigerLake-LP GT2 [Iris Xe Graphics]\n\t\t1028 0a38  Sub\n"
                                   "80ee  Oracle\n"},
        {"sys/class/power_supply/AC/type", "Mains\n"},
        {"sys/class/power_supply/AC/online", "1\n"},
        {"sys/class/power_supply/BAT0/type", "Battery\n"},
        {"sys/class/power_supply/BAT0/scope", "System\n"},
        {"sys/class/power_supply/BAT0/status", "Charging\n"},
        {"sys/class/power_supply/BAT0/capacity", "80\n"},
        {"sys/class/power_supply/hid-mouse/type", "Battery\n"},
        {"sys/class/power_supply/hid-mouse/scope", "Device\n"},
        {"sys/class/power_supply/hid-mouse/status", "Discharging\n"},
        {"sys/class/power_supply/hid-mouse/capacity", "5\n"},
        {"sys/class/thermal/thermal_zone0/temp", "50000\n"},
        {"sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n"},
        {"sys/class/thermal/thermal_zone0/trip_point_0_temp", "95000\n"},
        {"sys/firmware/acpi/platform_profile", "balanced\n"},
    };
}

// These values are injected rather than read from the tree. The locale "de_DE.UTF-8" is expected
// back as "de_DE", and the display list passes through as given.
ReportSources sources(const fs::path& root) {
    ReportSources s;
    s.root = root;
    s.gtk_config_dir = root / "config";
    s.locale_env = "de_DE.UTF-8";
    s.uname_machine = "x86_64";
    s.displays = {{"0A1B2C3D-0000-0000-0000-000000000001", true, "eDP-1", 1920, 1200, 60, 1},
                  {"display-2", false, "HDMI-1", 2560, 1440, 75, 1}};
    s.focused = FocusedApp{"org.gnome.Terminal", "Terminal"};
    return s;
}

TEST(SystemReport, GoldenTextFromAFixtureTree) {
    fs::path root = make_tree("golden", laptop());
    // An indent of -1 gives compact text. error_handler_t::replace turns the invalid byte of the
    // model name into U+FFFD instead of throwing. Keys come out sorted, which is why the golden
    // text is in alphabetical order.
    std::string text =
        system_report(sources(root)).dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string want =
        R"x({"appearance":"light","displays":[{"id":"0A1B2C3D-0000-0000-0000-000000000001",)x"
        R"x("main":true,"name":"eDP-1","points":"1920x1200","refreshHz":60,"scale":1},)x"
        R"x({"id":"display-2","main":false,"name":"HDMI-1","points":"2560x1440","refreshHz":75,)x"
        R"x("scale":1}],"focusedApp":{"bundleId":"org.gnome.Terminal","name":"Terminal"},)x"
        R"x("gpus":["Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]",)x"
        R"x("virtio-pci (1af4:1050)"],"locale":"de_DE","machine":{"chip":)x"
        R"x("Intel(R) Core(TM) i7-1165G7 )x"
        "\xef\xbf\xbd"
        R"x(","cpuCores":4,"memoryGB":16,"model":"LENOVO 20XW0055GE"},"os":{"arch":"x86_64",)x"
        R"x("build":"6.1.0-18-amd64","name":"Debian GNU/Linux","version":"12"},)x"
        R"x("power":{"charging":true,"lowPowerMode":false,"percent":80,"source":"ac",)x"
        R"x("thermal":"nominal"},"timezone":"Europe/Berlin"})x";
    EXPECT_EQ(text, want);
}

// In these cases, charging and percent appear only when a system battery exists. A status of
// "Unknown" with AC online still gives source "ac" and percent 80, but no charging key. The
// low-power profile sets lowPowerMode, and a zone at 99000 against its 95000 passive trip point
// gives "fair".
TEST(SystemReport, PowerStates) {
    struct Case {
        const char* name;
        Tree extra;
        bool drop_battery;
        json want;
    } cases[] = {
        {"no battery",
         {},
         true,
         {{"lowPowerMode", false}, {"source", "ac"}, {"thermal", "nominal"}}},
        {"on battery",
         {{"sys/class/power_supply/BAT0/status", "Discharging\n"},
          {"sys/class/power_supply/BAT0/capacity", "41\n"}},
         false,
         {{"charging", false},
          {"lowPowerMode", false},
          {"percent", 41},
          {"source", "battery"},
          {"thermal", "nominal"}}},
        {"low power and hot",
         {{"sys/firmware/acpi/platform_profile", "low-power\n"},
          {"sys/class/thermal/thermal_zone0/temp", "99000\n"},
          {"sys/class/power_supply/BAT0/status", "Unknown\n"}},
         false,
         {{"lowPowerMode", true}, {"percent", 80}, {"source", "ac"}, {"thermal", "fair"}}},
    };
    for (const auto& c : cases) {
        Tree t = laptop();
        for (const auto& [k, v] : c.extra) {
            t[k] = v;
        }
        // Removes every BAT0 entry, leaving only the mouse's Device-scoped battery, which must not
        // count as the system's.
        if (c.drop_battery) {
            std::erase_if(
                t, [](const auto& kv) { return kv.first.find("BAT0") != std::string::npos; });
        }
        EXPECT_EQ(system_report(sources(make_tree("power", t)))["power"], c.want) << c.name;
    }
}

TEST(SystemReport, MemoryAppearanceLocaleAndZone) {
    struct Mem {
        const char* kb;
        int gb;
    } mems[] = {{"16777216", 16}, {"1572864", 2}, {"1048575", 1}, {"524288", 1}};
    for (const auto& m : mems) {
        Tree t = laptop();
        t["proc/meminfo"] = std::string("MemTotal: ") + m.kb + " kB\n";
        EXPECT_EQ(system_report(sources(make_tree("mem", t)))["machine"]["memoryGB"], m.gb) << m.kb;
    }

    struct Look {
        std::optional<std::uint32_t> portal;
        const char* ini;
        const char* want;
    } looks[] = {{1, "", "dark"},
                 {0, "[Settings]\ngtk-theme-name=Adwaita-dark\n", "light"},
                 {std::nullopt, "[Settings]\ngtk-theme-name=Adwaita-dark\n", "dark"},
                 {std::nullopt, "[Settings]\ngtk-application-prefer-dark-theme=1\n", "dark"},
                 {std::nullopt, "[Settings]\ngtk-theme-name=Darkish\n", "light"},
                 {std::nullopt, "", "light"}};
    for (const auto& l : looks) {
        Tree t = laptop();
        t["config/gtk-3.0/settings.ini"] = l.ini;
        auto s = sources(make_tree("look", t));
        s.portal_color_scheme = l.portal;
        EXPECT_EQ(system_report(s)["appearance"], l.want) << l.ini;
    }

    Tree t = laptop();
    t.erase("etc/timezone");
    fs::path root = make_tree("zone", t);
    // With etc/timezone removed, the zone comes from the localtime link. The link points at an
    // absolute system path outside the fixture, and the expected zone is the part after zoneinfo/.
    fs::create_symlink("/usr/share/zoneinfo/America/New_York", root / "etc/localtime");
    auto s = sources(root);
    EXPECT_EQ(system_report(s)["timezone"], "America/New_York");
    // TZ overrides the system zone, and its leading colon is stripped.
    s.tz_env = ":Asia/Tokyo";
    EXPECT_EQ(system_report(s)["timezone"], "Asia/Tokyo");
    // TZ=":" alone names no zone: the system's own zone is reported.
    s.tz_env = ":";
    EXPECT_EQ(system_report(s)["timezone"], "America/New_York");
    // The codeset and the @modifier are both cut, leaving language and territory.
    s.locale_env = "sr_RS.UTF-8@latin";
    EXPECT_EQ(system_report(s)["locale"], "sr_RS");
    s.focused.reset();
    EXPECT_FALSE(system_report(s).contains("focusedApp"));

    // An empty tree: every text is "unknown", nothing fails.
    auto bare = sources(make_tree("bare", {}));
    // An empty uname_machine removes the last source for arch as well, so it must be "unknown".
    // The zone falls back to UTC.
    bare.uname_machine.clear();
    json r = system_report(bare);
    EXPECT_EQ(r["os"], (json{{"arch", "unknown"},
                             {"build", "unknown"},
                             {"name", "unknown"},
                             {"version", "unknown"}}));
    EXPECT_EQ(r["gpus"], json::array());
    EXPECT_EQ(r["timezone"], "UTC");
}

TEST(SystemReport, EdidKeyMatchesAnIndependentHash) {
    std::vector<std::uint8_t> edid(128);
    for (std::size_t i = 0; i < edid.size(); ++i) {
        // A 128-byte pattern; the uint8_t cast keeps i * 31 + 7 modulo 256.
        edid[i] = std::uint8_t(i * 31 + 7);
    }
    std::string hex;
    for (auto b : edid) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    // Python hashes the same bytes with SHA-256, keeps the first 32 hex digits in upper case and
    // groups them 8-4-4-4-12 in the form of a UUID. edid_display_id must give the same text.
    std::string cmd = "python3 -c \"import hashlib;d=hashlib.sha256(bytes.fromhex('" + hex +
                      "')).hexdigest()[:32].upper();print(d[:8]+'-'+d[8:12]+'-'+d[12:16]+'-'+"
                      "d[16:20]+'-'+d[20:32])\"";
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
    ::pclose(f);
    // fgets keeps python's trailing newline, hence the added "\n".
    EXPECT_EQ(edid_display_id(edid) + "\n", buf);
}

TEST(SystemReport, NativeEntryReadsTheSysroot) {
    fs::path root = make_tree("entry", laptop());
    ::setenv("VANTREL_SYSROOT", root.c_str(), 1);
    char* text = zn_system_info_json();
    ::unsetenv("VANTREL_SYSROOT");
    ASSERT_NE(text, nullptr);
    std::string s(text);
    zn_free_string(text);
    // A null pointer is passed on purpose: the test expects zn_free_string to return normally.
    zn_free_string(nullptr);
    ASSERT_TRUE(json::accept(s)) << s;
    json r = json::parse(s);
    EXPECT_EQ(r["os"]["build"], "6.1.0-18-amd64");
    EXPECT_EQ(r["machine"]["model"], "LENOVO 20XW0055GE");
    EXPECT_EQ(s.find('\n'), std::string::npos);
    // Together with the check for newlines, this confirms the entry point emits compact JSON with
    // no ": " separators.
    EXPECT_EQ(s.find(": "), std::string::npos); // compact
}

} // namespace
} // namespace vantrel::native
