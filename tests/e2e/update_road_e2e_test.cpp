// The update road in the real program: a copy installed as an AppImage-style
// file finds a newer version on the update feed by itself, installs it, says
// so on the home view, and its Restart button starts the new version.

#include "page_reader.h"
#include "road_support.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/tray_host.h"

#include "libs/http/client.h"
#include "libs/update/updater.h"

#include "libs/update/tests/signing_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "x_windows.h"

// Xlib last: its macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>

using namespace vantrel::test;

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
    Window w = x.find(app.pid(), "Vantrel");
    ASSERT_NE(w, 0u);
    const std::string id = std::to_string(w);
    output_of("xdotool windowactivate --sync " + id + " 2>/dev/null");
    output_of("xdotool windowfocus --sync " + id + " 2>/dev/null");
    output_of("xdotool key --delay 200 Tab Tab space");
    ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }, 30s)) << app.log();
    EXPECT_EQ(read_file(marker), "new version, arguments: \n");
    EXPECT_EQ(app.wait_exit(20s), 0) << "the new version ran in the program's place";
}
