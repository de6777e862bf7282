// The saved clip record, the .zip bundle and the system-details record.

#include "app/clips.h"
#include "app/commands.h"
#include "app/system_details.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>

namespace vantrel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own empty folder under the build tree. The name carries the process id and
// the test's name, so runs of this binary side by side never share a folder. Anything left by an
// earlier run with the same id and name is removed before the folder is made again.
fs::path temp_dir(const std::string& name) {
    fs::path p = fs::path(VANTREL_BUILD_DIR) / "test-tmp" /
                 ("clips-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Runs a command through the shell with standard error joined to standard output, and returns all
// the text read until the stream ends. The tests use it to ask the unzip tool about the archives
// they make.
std::string shell(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    ::pclose(f);
    return out;
}

// Every display source in these tests has the same size and last argument; only the key and the
// name differ.
capture::CaptureSource display(std::string key, std::string name) {
    return capture::make_capture_source(key, name, 1920, 1080, true);
}

// Platform report fed to the record. It has members the record sets itself (schemaVersion, app),
// display ids the record must drop, and a display entry that is no object (7) to be kept as it is.
// The first display's id matches the source key of the golden test.
const char* const kReport =
    R"({"appearance":"dark","displays":[{"id":"0A1B2C3D-0000-0000-0000-000000000001","main":true,)"
    R"("name":"DP-1","points":"2560x1440","refreshHz":60,"scale":1},{"id":"display-2",)"
    R"("main":false,"name":"HDMI-1","points":"1920x1080","refreshHz":75,"scale":1},7],)"
    R"("focusedApp":{"bundleId":"org.gnome.Terminal","name":"Terminal"},"gpus":["Intel UHD"],)"
    R"("locale":"de_DE","machine":{"chip":"Intel(R) Core(TM) i7","cpuCores":8,"memoryGB":16,)"
    R"("model":"LENOVO 20XW"},"os":{"arch":"x86_64","build":"6.1.0-18-amd64",)"
    R"("name":"Debian GNU/Linux","version":"12"},"power":{"charging":true,)"
    R"("lowPowerMode":false,"percent":80,"source":"ac","thermal":"nominal"},)"
    R"("timezone":"Europe/Berlin","schemaVersion":9,"app":"theirs"})";

TEST(SystemDetails, GoldenSystemJson) {
    // Buffer of 60 seconds. The hidden bundle id does not match the report's focused app, so that
    // app is kept in full.
    DetailsSettings settings{60, {"com.example.hidden"}};
    json rec = system_details_from(kReport, display("0A1B2C3D-0000-0000-0000-000000000001", "DP-1"),
                                   settings, "0.1.0", "2026-03-07T09:05:01+01:00");
    // Post-roll 30 is kept as given, and 29.96 seconds of clip is rounded to one decimal, giving
    // 30.0.
    set_recording_times(rec, 30, 29.96);
    // Keys come out sorted with a two-space indent. Display ids are gone and each display has a
    // recorded flag. The report's schemaVersion 9 and app "theirs" are replaced by the program's
    // own values.
    const std::string want = R"({
  "app": {
    "name": "Vantrel",
    "version": "0.1.0"
  },
  "appearance": "dark",
  "capturedAt": "2026-03-07T09:05:01+01:00",
  "displays": [
    {
      "main": true,
      "name": "DP-1",
      "points": "2560x1440",
      "recorded": true,
      "refreshHz": 60,
      "scale": 1
    },
    {
      "main": false,
      "name": "HDMI-1",
      "points": "1920x1080",
      "recorded": false,
      "refreshHz": 75,
      "scale": 1
    },
    7
  ],
  "focusedApp": {
    "bundleId": "org.gnome.Terminal",
    "name": "Terminal"
  },
  "gpus": [
    "Intel UHD"
  ],
  "locale": "de_DE",
  "machine": {
    "chip": "Intel(R) Core(TM) i7",
    "cpuCores": 8,
    "memoryGB": 16,
    "model": "LENOVO 20XW"
  },
  "os": {
    "arch": "x86_64",
    "build": "6.1.0-18-amd64",
    "name": "Debian GNU/Linux",
    "version": "12"
  },
  "power": {
    "charging": true,
    "lowPowerMode": false,
    "percent": 80,
    "source": "ac",
    "thermal": "nominal"
  },
  "recording": {
    "bufferSeconds": 60,
    "clipSeconds": 30.0,
    "postRollSeconds": 30,
    "source": {
      "kind": "display",
      "name": "DP-1"
    }
  },
  "schemaVersion": 1,
  "timezone": "Europe/Berlin"
})";
    // Comparing the whole text checks key order and number form too, such as 30.0 against 30.
    EXPECT_EQ(system_json_text(rec), want);
}

TEST(SystemDetails, SourcesMasksAndMissingReports) {
    DetailsSettings settings{30, {"org.gnome.Terminal"}};
    const std::string at = "2026-03-07T09:05:01+00:00";
    // No report, or one that is no object: only the program's own members.
    for (std::optional<std::string> report :
         {std::optional<std::string>(), std::optional<std::string>("[1]"),
          std::optional<std::string>("{broken")}) {
        // Each of the three reports fails the object test, so only the program's members remain.
        json rec =
            system_details_from(report, display("display-1", "screen"), settings, "1.2.3", at);
        // A nlohmann::json object keeps its keys sorted, so the expected list is alphabetical.
        std::vector<std::string> keys;
        for (auto& [k, v] : rec.items()) {
            keys.push_back(k);
        }
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"app", "capturedAt", "recording", "schemaVersion"}));
    }
    // A window source marks no display and names its application.
    auto window =
        capture::make_capture_source("window:42", "Firefox \u2014 Bug 1234", 800, 600, false);
    json rec = system_details_from(kReport, window, settings, "1.2.3", at);
    EXPECT_EQ(rec["recording"]["source"], (json{{"kind", "window"}, {"app", "Firefox"}}));
    EXPECT_FALSE(rec["displays"][0]["recorded"]);
    // Display ids from the report are never copied, whatever the source kind.
    EXPECT_FALSE(rec["displays"][0].contains("id"));
    // The front-most application is hidden from recordings: only a neutral name.
    EXPECT_EQ(rec["focusedApp"], (json{{"name", "(an app hidden from recordings)"}}));
    // A key matching no display leaves all unrecorded.
    rec = system_details_from(kReport, display("display-9", "x"), {}, "1", at);
    EXPECT_FALSE(rec["displays"][0]["recorded"]);
    EXPECT_FALSE(rec["displays"][1]["recorded"]);
    EXPECT_EQ(rec["focusedApp"]["bundleId"], "org.gnome.Terminal");
    EXPECT_EQ(window_app_name("Safari"), "Safari");

    // Odd shapes in the report are taken over as they are, never a failure.
    for (const char* odd : {R"({"focusedApp":"x","displays":{"id":1}})",
                            R"({"focusedApp":{"bundleId":7},"displays":[{"id":7},null]})",
                            R"({"recording":5,"app":null,"schemaVersion":"x"})"}) {
        json r = system_details_from(odd, display("display-1", "s"), settings, "1", at);
        // Even a report that sets schemaVersion, app or recording to other shapes cannot replace
        // the program's values.
        EXPECT_EQ(r["schemaVersion"], 1) << odd;
        EXPECT_EQ(r["app"]["name"], "Vantrel") << odd;
        EXPECT_TRUE(r["recording"]["clipSeconds"].is_null()) << odd;
        EXPECT_TRUE(json::accept(system_json_text(r))) << odd;
    }
    // The source key "7" does not match the number 7, so the display is unrecorded and loses its
    // id. The null entry is kept as it stands.
    json odd =
        system_details_from(R"({"displays":[{"id":7},null]})", display("7", "s"), {}, "1", at);
    EXPECT_EQ(odd["displays"], json::parse(R"([{"recorded":false},null])"));
}

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
  public:
    // Only the first change to a name records its old value. Later sets of the same name therefore
    // still restore what was there before the scope began. tzset runs after each change so a
    // change to TZ takes effect for local time at once.
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
        ::tzset();
    }
    // Puts back every saved name, unsetting those that had no value. tzset runs again so local
    // time follows the restored TZ.
    ~EnvScope() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ::tzset();
    }

  private:
    // Old value of each changed name; nullopt means the name was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The machine as the fixture tree describes it, with no X display and no
// session bus to ask: what the platform layer reads from files alone.
void use_fixture_machine(EnvScope& env, const fs::path& root) {
    // The platform layer reads its files under this root instead of the real machine.
    env.set("VANTREL_SYSROOT", root.c_str());
    env.set("XDG_CONFIG_HOME", (root / "config").c_str());
    env.set("LC_ALL", "de_DE.UTF-8");
    // With TZ unset, the time zone comes from the fixture tree rather than the test environment.
    env.set("TZ", nullptr);
    env.set("DISPLAY", nullptr);
    // A bus address at a path that does not exist, so no session bus can answer.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-test-bus");
}

TEST(SystemDetails, BuiltFromTheMachineThroughToTheBundle) {
    EnvScope env;
    use_fixture_machine(env, fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/sysroot");
    // The times before and after the call bracket it. If the second changes during the call,
    // capturedAt may match either one.
    const std::time_t before = std::time(nullptr);
    ::testing::internal::CaptureStderr();
    json rec = build_system_details(display("display-2", "HDMI-1"),
                                    DetailsSettings{120, {"org.example.hidden"}}, "0.1.0");
    // The fixture tree is complete enough that the platform layer writes nothing to standard
    // error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const std::time_t after = std::time(nullptr);
    set_recording_times(rec, 30, 119.96);

    // The capture moment is local time with its offset, taken during the call.
    const std::string at = rec["capturedAt"].get<std::string>();
    EXPECT_TRUE(at == captured_at_text(before) || at == captured_at_text(after)) << at;

    fs::path dir = temp_dir("machine");
    SavedClip clip;
    clip.path = dir / "Vantrel 2026-03-07 at 09.05.01.mp4";
    clip.system = rec;
    // 1000 bytes of 'v' as the video's content, so the archive has a file to pack.
    std::ofstream(clip.path) << std::string(1000, 'v');
    auto zip = write_zip_bundle(clip);
    ASSERT_TRUE(zip) << zip.error();
    // The golden text was written by hand from the fixture tree; only the
    // capture moment is filled in.
    std::ifstream in(fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/system-from-sysroot.json",
                     std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), {});
    // The golden file holds this marker where the capture moment goes. 13 is its length, so
    // replace swaps exactly the marker for the time.
    const auto mark = want.find("@CAPTURED_AT@");
    ASSERT_NE(mark, std::string::npos);
    want.replace(mark, 13, at);
    // The system.json inside the archive must equal the golden file byte for byte.
    EXPECT_EQ(shell("unzip -p '" + zip->string() + "' system.json"), want);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under the address sanitizer; Clang answers through __has_feature instead.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Bytes of address space in use now.
std::uint64_t address_space_in_use() {
    // Reads the VmSize line of the process status, for example "VmSize:   123456 kB". stoull skips
    // the spaces and stops at " kB", giving 123456, and times 1024 that is 126418944 bytes. If no
    // such line is found, the result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmSize:")) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// A machine whose /proc/cpuinfo is larger than the memory the process may use:
// the platform layer gives no report, and the record holds the program's own
// members with a line on standard error.
TEST(SystemDetails, AReportThatCannotBeMadeLeavesOnlyTheProgramsOwnMembers) {
    // Under the sanitizer the tight limit would stop the child for reasons unrelated to the
    // report.
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
    }
    const fs::path root = temp_dir("huge-cpuinfo");
    fs::create_directories(root / "proc");
    std::ofstream(root / "proc/cpuinfo").close();
    // Setting the size without writing makes a 64 GiB file that takes almost no disk space.
    fs::resize_file(root / "proc/cpuinfo", std::uint64_t(64) << 30); // sparse
    const fs::path err_file = root / "stderr.txt";
    const fs::path out_file = root / "system.json";

    // The memory limit and the stderr redirect apply only in the child, so the test process keeps
    // its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A hang guard only: on a crowded machine the report takes a minute.
        ::alarm(600);
        EnvScope env;
        use_fixture_machine(env, root);
        // The limit is 256 MiB above what is in use now, far too little to read the 64 GiB file
        // whole.
        const std::uint64_t limit = address_space_in_use() + (std::uint64_t(256) << 20);
        const rlimit rl{limit, limit};
        // Exit code 2 marks a failed setup. The parent's check for exit status 0 catches it.
        if (::setrlimit(RLIMIT_AS, &rl) != 0 || !std::freopen(err_file.c_str(), "w", stderr)) {
            ::_exit(2);
        }
        json rec = build_system_details(display("display-1", "DP-1"), {}, "0.1.0");
        // _exit does not flush stdio buffers, so the error line is flushed before the child
        // leaves.
        std::fflush(stderr);
        // The temporary stream closes, and so writes its text, before _exit runs.
        std::ofstream(out_file) << system_json_text(rec);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a hang stopped by the alarm apart from any other way the child ended.
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the report was not made within the child's 600 s hang guard";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream err(err_file), out(out_file);
    const std::string err_text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(err_text, "[vantrel] could not read the system information; the report has only "
                        "Vantrel's own details\n");
    const json rec = json::parse(std::string((std::istreambuf_iterator<char>(out)), {}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : rec.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"app", "capturedAt", "recording", "schemaVersion"}));
    EXPECT_EQ(rec["recording"]["source"], (json{{"kind", "display"}, {"name", "DP-1"}}));
    // Removes the sparse file so it does not stay under the build tree.
    fs::remove_all(root);
}

TEST(SystemDetails, RoundingAndTimes) {
    // A record with no report; only its recording times change in the loop.
    json rec = system_details_from(std::nullopt, display("display-1", "s"), {}, "1", "t");
    struct Case {
        double in;
        json want;
    } cases[] = {
        {29.96, 30.0}, {29.94, 29.9}, {0.05, 0.1}, {std::nan(""), nullptr}, {1e308 * 10, nullptr}};
    for (const auto& c : cases) {
        // Passing no post-roll leaves postRollSeconds null.
        set_recording_times(rec, std::nullopt, c.in);
        EXPECT_EQ(rec["recording"]["clipSeconds"], c.want) << c.in;
        EXPECT_TRUE(rec["recording"]["postRollSeconds"].is_null());
        json other = json::object();
        // set_video_seconds on an empty object creates the recording member it writes into.
        set_video_seconds(other, c.in);
        EXPECT_EQ(other["recording"]["videoSeconds"], c.want) << c.in;
    }
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    struct Zone {
        const char* tz;
        const char* want;
    } zones[] = {{"EST5", "2026-03-07T04:05:01-05:00"},
                 {"UTC0", "2026-03-07T09:05:01+00:00"},
                 {"IST-5:30", "2026-03-07T14:35:01+05:30"}};
    // In POSIX TZ strings the offset's sign is reversed. "EST5" is five hours west, giving
    // 04:05-05:00. "IST-5:30" is five and a half hours east, giving 14:35+05:30.
    for (const auto& z : zones) {
        ::setenv("TZ", z.tz, 1);
        ::tzset();
        EXPECT_EQ(captured_at_text(1772874301), z.want) << z.tz; // 2026-03-07 09:05:01 UTC
    }
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// Each invalid byte, \xff and \xfe, becomes U+FFFD (EF BF BD). The cut-off lead byte \xc3 at the
// end of the name becomes one as well. The text stays valid JSON.
TEST(SystemDetails, InvalidUtf8NeverBreaksTheFile) {
    std::string report = R"({"focusedApp":{"bundleId":"x","name":"Bad )" + std::string("\xff\xfe") +
                         R"( title"},"machine":{"chip":"\u00e9"}})";
    json rec = system_details_from(report, display("display-1", "s"), {}, "1", "t");
    // The display name is set after the record is built, so the check covers system_json_text
    // itself and not only the report's reading.
    rec["displays"] = json::array({json{{"name", std::string("DP-\xc3")}}});
    std::string text = system_json_text(rec);
    EXPECT_NE(text.find("Bad \xef\xbf\xbd\xef\xbf\xbd title"), std::string::npos) << text;
    EXPECT_NE(text.find("DP-\xef\xbf\xbd"), std::string::npos) << text;
    EXPECT_TRUE(json::accept(text));
}

TEST(LastClipRecord, SerializeAndZipUpdate) {
    LastClip last;
    // With no clip saved yet, the view is JSON null.
    EXPECT_EQ(answer_text(last_clip_view(last)), "null");
    fs::path dir = temp_dir("serialize");
    SavedClip clip{dir / "Vantrel 2026-03-07 at 09.05.01.mp4",
                   "Vantrel 2026-03-07 at 09.05.01",
                   std::nullopt,
                   std::nullopt,
                   json::object(),
                   29.5};
    // The view shows the name, the length in seconds and whether a .zip was made, but not the
    // path.
    replace_last_clip(last, clip);
    EXPECT_EQ(answer_text(last_clip_view(last)),
              R"({"name":"Vantrel 2026-03-07 at 09.05.01","seconds":29.5,"zipped":false})");
    // An update for a different video path is refused and changes nothing.
    EXPECT_FALSE(set_last_clip_zip(last, dir / "other.mp4", dir / "other.zip"));
    // A path spelled differently through "." still counts as the same clip.
    EXPECT_TRUE(set_last_clip_zip(last, dir / "." / "Vantrel 2026-03-07 at 09.05.01.mp4",
                                  dir / "gone.zip"));
    // Zipped stays true even though that .zip does not exist.
    EXPECT_EQ(answer_text(last_clip_view(last)),
              R"({"name":"Vantrel 2026-03-07 at 09.05.01","seconds":29.5,"zipped":true})");
    // The stored path stays as it was given, not the spelling used in the update.
    EXPECT_EQ(last_clip_path(last), clip.path);
}

TEST(ClipFolder, SettingOrVideosFolder) {
    fs::path home = temp_dir("home");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // With no user-dirs file and no setting, the folder is Vantrel under ~/Videos.
    EXPECT_EQ(clip_folder(std::nullopt), home / "Videos" / "Vantrel");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    // XDG_VIDEOS_DIR is read from user-dirs.dirs and its $HOME is expanded.
    EXPECT_EQ(clip_folder(std::nullopt), home / "Filme" / "Vantrel");
    // A folder given in the settings is returned as it is, even when it does not exist.
    EXPECT_EQ(clip_folder(fs::path("/no/such/folder")), fs::path("/no/such/folder"));
}

TEST(ZipBundle, BesideTheClipUnderAFreeName) {
    fs::path dir = temp_dir("bundle");
    SavedClip clip;
    clip.path = dir / "Vantrel 2026-03-07 at 09.05.01.mp4";
    clip.name = "Vantrel 2026-03-07 at 09.05.01";
    clip.system = system_details_from(kReport, display("display-2", "HDMI-1"), {}, "0.1.0",
                                      "2026-03-07T09:05:01+01:00");
    std::ofstream(clip.path) << std::string(20000, 'v');
    auto first = write_zip_bundle(clip);
    ASSERT_TRUE(first) << first.error();
    // The archive sits beside the video and takes the video's stem with .zip.
    EXPECT_EQ(*first, dir / "Vantrel 2026-03-07 at 09.05.01.zip");
    auto second = write_zip_bundle(clip);
    ASSERT_TRUE(second) << second.error();
    // When that name is taken, the next free name adds " (2)".
    EXPECT_EQ(*second, dir / "Vantrel 2026-03-07 at 09.05.01 (2).zip");
    std::string q = "'" + second->string() + "'";
    EXPECT_NE(shell("unzip -t " + q).find("No errors detected"), std::string::npos);
    // The archive holds exactly two entries, video.mp4 first, then system.json.
    EXPECT_EQ(shell("unzip -Z1 " + q), "video.mp4\nsystem.json\n");
    EXPECT_EQ(shell("unzip -p " + q + " system.json"), system_json_text(clip.system));

    fs::remove(clip.path);
    auto gone = write_zip_bundle(clip);
    ASSERT_FALSE(gone);
    // When the video is gone, the error is the system's text for a missing file, and no third
    // archive is made.
    EXPECT_EQ(gone.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "Vantrel 2026-03-07 at 09.05.01 (3).zip"));
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    // Only the two archives remain, so the failed write left no partial file behind.
    EXPECT_EQ(files, 2u); // the two archives, no .part
}

} // namespace
} // namespace vantrel::app
