// The update road in the real program: a copy installed as an AppImage-style
// file, or from a tarball, finds a newer version on the update feed by itself,
// installs it, says so on the home view, and its Restart button starts the
// new version.

#include "page_reader.h"
#include "road_support.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/tray_host.h"

#include "libs/http/client.h"
#include "libs/update/updater.h"

#include "libs/update/tests/signing_support.h"
#include "libs/update/tests/tarball_support.h"
#include "web/context.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "x_windows.h"

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>

using namespace vantrel::test;

namespace {

// Presses the home view's Restart button: the header's Settings button comes
// first, the notice's button next.
void press_restart(X& x, pid_t pid) {
    Window w = x.find(pid, "Vantrel");
    ASSERT_NE(w, 0u);
    const std::string id = std::to_string(w);
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    output_of("xdotool key --delay 200 Tab Tab space");
}

} // namespace

TEST(UpdateRoad, AnAppImageUpdatesItselfAndRestartsIntoTheNewVersion) {
    if (!vantrel::http::test_ca_supported() || !vantrel::update::test_key_supported()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PageReader reader;
    ASSERT_TRUE(reader.ok());
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    UpdateFeedServer server;
    const update_test::TestKey key = update_test::make_key(home.dir, "update");

    // The installed copy is this build's program under an AppImage's name.
    const fs::path image = home.dir / "Apps" / "Vantrel.AppImage";
    fs::create_directories(image.parent_path());
    fs::copy_file(program_path(), image);
    fs::permissions(image, fs::perms(0755));

    // The new version only says that it was started, and with what.
    const fs::path marker = home.dir / "new-version-started";
    const fs::path package = home.dir / "Vantrel-99.0.0.AppImage";
    const std::string new_program = "#!/bin/sh\nprintf 'new version, arguments: %s\\n' \"$*\" > "
                                    "\"$VANTREL_E2E_MARKER\"\n";
    write_file(package, new_program);
    server.serve_file("/Vantrel-99.0.0.AppImage", package);
    const nlohmann::json feed = {
        {"version", "99.0.0"},
        {"platforms",
         {{"linux-x86_64",
           {{"format", "AppImage"},
            {"url", server.url("/Vantrel-99.0.0.AppImage")},
            {"signature",
             update_test::sign(key, package, update_test::bound_comment("99.0.0"))}}}}}};
    server.answer("/latest.json", 200, feed.dump());

    auto env = home.env(reader.env());
    env.emplace_back("APPIMAGE", image.string());
    env.emplace_back("VANTREL_UPDATE_URL", server.url("/latest.json"));
    env.emplace_back("VANTREL_TEST_CA_FILE", UpdateFeedServer::ca_file().string());
    env.emplace_back("VANTREL_TEST_UPDATE_PUBKEY", key.setting);
    env.emplace_back("VANTREL_E2E_MARKER", marker.string());
    Program app(bus, {}, home.dir / "vantrel.log", std::nullopt, env);

    // Nothing is pressed: the scheduler's first check comes 20 s after start.
    ASSERT_TRUE(wait_for(
        [&] {
            return app.log().find("[vantrel] update: 99.0.0 is ready, waiting for a restart\n") !=
                   std::string::npos;
        },
        90s))
        << app.log();
    EXPECT_EQ(server.requests("/latest.json"), 1);
    EXPECT_EQ(read_file(image), new_program);
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const auto& e : fs::directory_iterator(image.parent_path())) {
        EXPECT_EQ(e.path(), image) << "left behind";
    }

    // The home view says so, and its Restart button starts the new version.
    ASSERT_TRUE(reader.shows(bus, app.pid(), has("Vantrel 99.0.0 is installed.")))
        << reader.page << app.log();
    EXPECT_NE(reader.page.find("Restarting stops any recording."), std::string::npos);
    press_restart(x, app.pid());
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }, 30s)) << app.log();
    EXPECT_EQ(read_file(marker), "new version, arguments: \n");
    EXPECT_EQ(app.wait_exit(20s), 0) << "the new version ran in the program's place";
}

// A tarball install keeps each version in a folder of versions/ and runs the
// one the link `current` leads to. The installed copy is this build's program
// started under an older version; the package holds the same program, and
// the feed offers the build's own version.
TEST(UpdateRoad, ATarballInstallUpdatesItselfAndRestartsIntoTheNewVersion) {
    if (!vantrel::http::test_ca_supported() || !vantrel::update::test_key_supported()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    X x;
    ASSERT_TRUE(x.ok()) << "needs the private desktop";
    PageReader reader;
    ASSERT_TRUE(reader.ok());
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    ASSERT_TRUE(host.ready());
    Home home;
    UpdateFeedServer server;
    const update_test::TestKey key = update_test::make_key(home.dir, "update");
    const std::string version = vantrel::web::build_app_context({}).package.version;
    const std::string old_version = "0.0.1";

    // The program without its debugging sections, which only make the copies
    // and the package slow to write.
    const fs::path built = home.dir / "vantrel";
    const auto [stripped, stripping] = run("objcopy --strip-debug '" + program_path().string() +
                                           "' '" + built.string() + "' 2>&1");
    ASSERT_EQ(stripped, 0) << stripping;
    const fs::path root = home.dir / "Apps" / "vantrel";
    const fs::path old_program = root / "versions" / old_version / "vantrel";
    fs::create_directories(old_program.parent_path());
    fs::copy_file(built, old_program);
    fs::permissions(old_program, fs::perms(0755));
    fs::create_directory_symlink("versions/" + old_version, root / "current");

    const fs::path package = home.dir / ("vantrel-" + version + ".tar.gz");
    update_test::write_tarball(
        package, {{update_test::Entry::Kind::File, "vantrel", read_file(built), 0755}});
    server.serve_file("/vantrel.tar.gz", package);
    const nlohmann::json feed = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64",
           {{"format", "tar.gz"},
            {"url", server.url("/vantrel.tar.gz")},
            {"signature",
             update_test::sign(key, package, update_test::bound_comment(version))}}}}}};
    server.answer("/latest.json", 200, feed.dump());

    auto env = home.env(reader.env());
    env.emplace_back("APPIMAGE", "");
    env.emplace_back("VANTREL_TEST_VERSION", old_version);
    env.emplace_back("VANTREL_UPDATE_URL", server.url("/latest.json"));
    env.emplace_back("VANTREL_TEST_CA_FILE", UpdateFeedServer::ca_file().string());
    env.emplace_back("VANTREL_TEST_UPDATE_PUBKEY", key.setting);
    Program app(bus, {}, home.dir / "vantrel.log", std::nullopt, env, old_program);

    // The scheduler's first check, 20 s after start, installs the new version
    // beside the running one and moves the link.
    ASSERT_TRUE(wait_for(
        [&] {
            return logged(app,
                          "[vantrel] update: " + version + " is ready, waiting for a restart\n");
        },
        120s))
        << app.log();
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/" + version);
    EXPECT_EQ(read_file(root / "versions" / version / "vantrel"), read_file(built));
    EXPECT_TRUE(fs::exists(old_program)) << "the running copy stays";
    for (const fs::path& folder : {root, root / "versions"}) {
        for (const auto& e : fs::directory_iterator(folder)) {
            EXPECT_FALSE(e.path().filename().string().ends_with(".part"))
                << e.path() << " left behind";
        }
    }

    // Restart runs the new version through `current`, in the process's place.
    ASSERT_TRUE(reader.shows(bus, app.pid(), has("Vantrel " + version + " is installed.")))
        << reader.page << app.log();
    press_restart(x, app.pid());
    const fs::path exe = "/proc/" + std::to_string(app.pid()) + "/exe";
    const fs::path new_program = fs::canonical(root / "versions" / version / "vantrel");
    std::error_code ec;
    ASSERT_TRUE(wait_for([&] { return fs::read_symlink(exe, ec) == new_program; }, 30s))
        << "waited for the new version to run; runs " << fs::read_symlink(exe, ec) << "\n"
        << app.log();

    // The new version finds its install: its own first check asks the feed
    // and finds itself the newest.
    ASSERT_TRUE(wait_for([&] { return server.requests("/latest.json") == 2; }, 120s))
        << "waited for the new version's check\n"
        << app.log();
    EXPECT_TRUE(app.running()) << app.log();
    EXPECT_FALSE(logged(app, "cannot update itself")) << app.log();

    // Its settings say which version runs, and that it is the newest.
    ASSERT_TRUE(reader.shows(bus, app.pid(),
                             [](const std::string& page) {
                                 return page.find("\nSettings\n") != std::string::npos &&
                                        page.find("is installed.") == std::string::npos;
                             }))
        << reader.page << app.log();
    Window w = 0;
    ASSERT_TRUE(wait_for([&] { return (w = x.find(app.pid(), "Vantrel")) != 0; }, 20s));
    const std::string id = std::to_string(w);
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    output_of("xdotool key --delay 200 Tab space");
    ASSERT_TRUE(reader.shows(bus, app.pid(), has("Keep the last"))) << reader.page;
    // Back, then the selected tab; General is five tabs on.
    output_of("xdotool key --delay 200 Tab Tab Right Right Right Right Right");
    EXPECT_TRUE(
        reader.shows(bus, app.pid(),
                     [&](const std::string& page) {
                         return page.find("Vantrel " + version + ".") != std::string::npos &&
                                page.find("This is the newest version.") != std::string::npos;
                     }))
        << reader.page << app.log();
}
