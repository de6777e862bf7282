/*
 * Runs the Updater end to end against a local HTTPS feed server. World sets up a temporary folder
 * with an AppImage-style file and a versions/current tarball layout, two minisign keys, and a
 * config for version 1.1.0. Each case publishes a feed and a package. Then run calls make, check
 * and download_and_install in that order. The test inspects the offered flag, the error text, the
 * installed files and any ".part" leftovers. A further test shows make refusing a plain-http
 * address and a config with no install it can replace.
 */
#include "libs/update/updater.h"

#include "signing_support.h"
#include "tarball_support.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel::update;
using vantrel::test::read_file;
using vantrel::test::TempDir;
using vantrel::test::UpdateFeedServer;
using vantrel::test::write_file;

// The running copy is 1.1.0, installed as an AppImage-style file (or as a
// tarball), updated from a feed on 127.0.0.1 whose packages are signed by
// keys that minisign made for this test.
struct World {
    TempDir dir{"vantrel-updater"};
    update_test::TestKey key = update_test::make_key(dir.path(), "key");
    // A second pair under another name, so its files do not overwrite the first.
    update_test::TestKey other = update_test::make_key(dir.path(), "other");
    UpdateFeedServer server;
    fs::path image = dir / "Vantrel.AppImage";
    fs::path tar_root = dir / "opt";

    World() {
        write_file(image, "old program");
        fs::permissions(image, fs::perms(0755));
        fs::create_directories(tar_root / "versions/1.1.0");
        write_file(tar_root / "versions/1.1.0/vantrel", "old");
        // current is a relative link to versions/1.1.0; the tarball tests check that it moves on
        // success and stays on refusal.
        fs::create_directory_symlink("versions/1.1.0", tar_root / "current");
        ::setenv("VANTREL_TEST_CA_FILE", UpdateFeedServer::ca_file().c_str(), 1);
    }

    // With tarball, program lies inside versions/1.1.0. Otherwise appimage is set and program
    // points at a path that does not exist.
    UpdaterConfig config(bool tarball = false) const {
        UpdaterConfig c;
        c.endpoints = {server.url("/latest.json")};
        // The build-facing base64 setting of the main key; packages signed by other are refused.
        c.pubkey = key.setting;
        c.current_version = "1.1.0";
        if (tarball) {
            c.program = tar_root / "versions/1.1.0/vantrel";
        } else {
            c.appimage = image.string();
            c.program = "/nowhere/vantrel";
        }
        // Only a stalled download is meant to run out of time, through the low
        // speed limit; the others are guards against a hang.
        c.feed_limits = {5min, 10min, 0, 0s};
        c.download_limits = {5min, 10min, 1, 2s};
        return c;
    }

    // A package file with its signature by `by` for `signed_version`.
    std::string package(const std::string& name, const std::string& content,
                        const std::string& signed_version, const update_test::TestKey& by,
                        bool legacy = false) {
        // The package is written, served under its own name, and signed for signed_version, which
        // may differ from the version the feed offers.
        write_file(dir / name, content);
        server.serve_file("/" + name, dir / name);
        return update_test::sign(by, dir / name, update_test::bound_comment(signed_version),
                                 legacy);
    }

    void feed(const std::string& version, const std::string& name, const std::string& signature,
              const std::string& format = "AppImage") {
        // The feed names only linux-x86_64, the platform bound_comment writes into every trusted
        // comment.
        nlohmann::json body = {
            {"version", version},
            {"date", "2026-12-01T09:00:00Z"},
            {"notes", "n"},
            {"platforms",
             {{"linux-x86_64",
               {{"format", format}, {"url", server.url("/" + name)}, {"signature", signature}}}}}};
        // Each call replaces the feed's earlier answer.
        server.answer("/latest.json", 200, body.dump());
    }

    // Everything the named folder holds that a failed step could leave.
    std::vector<std::string> leftovers(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            // Any path containing ".part" anywhere counts as a leftover.
            if (e.path().string().find(".part") != std::string::npos) {
                names.push_back(e.path().string());
            }
        }
        return names;
    }
};

// One check and, when it offers one, the download and install.
struct Outcome {
    bool offered = false;
    std::string error;
};

// A failure in make or check gives offered false with its error. An empty optional from check
// means nothing is offered, with no error. A failure in download_and_install gives offered true
// with its error.
Outcome run(const UpdaterConfig& config) {
    auto updater = Updater::make(config);
    if (!updater) {
        return {false, updater.error()};
    }
    auto offered = updater->check();
    if (!offered) {
        return {false, offered.error()};
    }
    if (!*offered) {
        return {};
    }
    auto installed = updater->download_and_install(**offered);
    return {true, installed ? "" : installed.error()};
}

TEST(Updater, InstallsOnlyAPackageSignedForTheOfferedVersion) {
    if (!vantrel::http::test_ca_supported() || !test_key_supported()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    struct Case {
        const char* what;
        std::function<void(World&)> publish;
        bool offered;
        const char* error; // "" when it installs (or none is offered)
        // The AppImage's text before any install, which every refusal must leave in place.
        std::string installed = "old program";
    };
    const Case cases[] = {
        {"newer, prehashed",
         [](World& w) { w.feed("1.2.0", "a", w.package("a", "new 1.2.0", "1.2.0", w.key)); }, true,
         "", "new 1.2.0"},
        {"newer, legacy form",
         [](World& w) {
             w.feed("1.2.0", "a", w.package("a", "legacy 1.2.0", "1.2.0", w.key, true));
         },
         true, "", "legacy 1.2.0"},
        {"same version",
         [](World& w) { w.feed("1.1.0", "a", w.package("a", "same", "1.1.0", w.key)); }, false, ""},
        {"older version",
         [](World& w) { w.feed("1.0.9", "a", w.package("a", "older", "1.0.9", w.key)); }, false,
         ""},
        {"pre-release of the running version",
         [](World& w) { w.feed("1.1.0-rc.2", "a", w.package("a", "rc", "1.1.0-rc.2", w.key)); },
         false, ""},
        {"no content", [](World& w) { w.server.answer("/latest.json", 204); }, false, ""},
        {"feed missing", [](World&) {}, false, "answered 404"},
        {"feed not JSON", [](World& w) { w.server.answer("/latest.json", 200, "<html>"); }, false,
         "not a JSON object"},
        {"package changed after signing",
         [](World& w) {
             // The signature is made over "honest" before the served file is overwritten, so the
             // download no longer matches it.
             auto sig = w.package("a", "honest", "1.2.0", w.key);
             write_file(w.dir / "a", "tampered");
             w.feed("1.2.0", "a", sig);
         },
         true, "signature does not match"},
        {"another key",
         [](World& w) { w.feed("1.2.0", "a", w.package("a", "evil", "1.2.0", w.other)); }, true,
         "signed with key"},
        {"older signed package replayed as newer",
         [](World& w) { w.feed("1.2.0", "a", w.package("a", "old but signed", "1.0.5", w.key)); },
         true, "is for version \"1.0.5\""},
        {"signature without version",
         [](World& w) {
             write_file(w.dir / "a", "unbound");
             w.server.serve_file("/a", w.dir / "a");
             // The trusted comment holds only a timestamp, so the version read from it is empty.
             w.feed("1.2.0", "a", update_test::sign(w.key, w.dir / "a", "timestamp:1"));
         },
         true, "is for version \"\""},
        {"package missing",
         [](World& w) {
             auto sig = w.package("a", "x", "1.2.0", w.key);
             // The feed points at /gone, which the server does not serve.
             w.feed("1.2.0", "gone", sig);
         },
         true, "answered 404"},
        {"stalled download",
         [](World& w) {
             w.feed("1.2.0", "a", w.package("a", std::string(300000, 's'), "1.2.0", w.key));
             // hold on /a stalls the download, so the time limits in config end it.
             w.server.hold("/a", 100000);
         },
         true, "took too long"},
        {"tarball offered to an AppImage",
         [](World& w) { w.feed("1.2.0", "a", w.package("a", "x", "1.2.0", w.key), "tar.gz"); },
         true, "installed from a AppImage"},
    };
    // A fresh World per case: new folder, keys, server and AppImage.
    for (const auto& c : cases) {
        World w;
        c.publish(w);
        const Outcome outcome = run(w.config());
        EXPECT_EQ(outcome.offered, c.offered) << c.what;
        // An empty C string means the case expects no error.
        if (*c.error) {
            EXPECT_NE(outcome.error.find(c.error), std::string::npos)
                << c.what << ": " << outcome.error;
        } else {
            EXPECT_EQ(outcome.error, "") << c.what;
        }
        EXPECT_EQ(read_file(w.image), c.installed) << c.what;
        // No ".part" file may be left anywhere under the test folder, whether the case installs or
        // fails.
        EXPECT_EQ(w.leftovers(w.dir.path()), std::vector<std::string>{}) << c.what;
        // Called at the end of each case, after hold in the stalled case, while its World is still
        // alive.
        w.server.release();
    }
}

TEST(Updater, InstallsATarballAndRefusesOneThatLeadsOut) {
    if (!vantrel::http::test_ca_supported() || !test_key_supported()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    using K = update_test::Entry::Kind;
    // Each archive holds a good vantrel plus one entry that reaches outside the folder.
    const std::pair<const char*, std::vector<update_test::Entry>> refused[] = {
        {"dot-dot", {{K::File, "vantrel", "new", 0755}, {K::File, "../../evil", "x", 0644}}},
        {"absolute",
         {{K::File, "vantrel", "new", 0755}, {K::File, "/tmp/vantrel-evil", "x", 0644}}},
        {"link out", {{K::File, "vantrel", "new", 0755}, {K::Symlink, "etc", "../../..", 0777}}},
    };
    for (const auto& [what, entries] : refused) {
        World w;
        update_test::write_tarball(w.dir / "p.tar.gz", entries);
        w.server.serve_file("/p.tar.gz", w.dir / "p.tar.gz");
        w.feed("1.2.0", "p.tar.gz",
               update_test::sign(w.key, w.dir / "p.tar.gz", update_test::bound_comment("1.2.0")),
               "tar.gz");
        // config(true) installs as a tarball under tar_root.
        const Outcome outcome = run(w.config(true));
        EXPECT_NE(outcome.error.find("leads out of its folder"), std::string::npos)
            << what << ": " << outcome.error;
        // A refused package leaves current on the running version.
        EXPECT_EQ(fs::read_symlink(w.tar_root / "current"), "versions/1.1.0") << what;
        EXPECT_FALSE(fs::exists(w.dir / "evil")) << what;
        EXPECT_FALSE(fs::exists("/tmp/vantrel-evil")) << what;
        EXPECT_EQ(w.leftovers(w.dir.path()), std::vector<std::string>{}) << what;
    }

    World w;
    update_test::write_tarball(w.dir / "p.tar.gz", {{K::File, "vantrel", "new", 0755}});
    w.server.serve_file("/p.tar.gz", w.dir / "p.tar.gz");
    w.feed("1.2.0", "p.tar.gz",
           update_test::sign(w.key, w.dir / "p.tar.gz", update_test::bound_comment("1.2.0")),
           "tar.gz");
    const Outcome outcome = run(w.config(true));
    EXPECT_EQ(outcome.error, "");
    // Reading through current gives the new file, so the link now leads to the installed version.
    EXPECT_EQ(read_file(w.tar_root / "current/vantrel"), "new");
}

TEST(Updater, IsMadeOnlyForHttpsAndAnInstallItCanReplace) {
    World w;
    auto config = w.config();
    // The override is refused for its scheme before any request is made.
    config.endpoint_override = "http://127.0.0.1:1/latest.json";
    auto refused = Updater::make(config);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The update address http://127.0.0.1:1/latest.json is refused: "
                               "Vantrel takes updates only over https.");

    config = w.config();
    // With no AppImage and a program path that does not exist, there is no install to replace.
    config.appimage.reset();
    auto no_install = Updater::make(config);
    ASSERT_FALSE(no_install.has_value());
    EXPECT_TRUE(no_install.error().starts_with("Vantrel cannot update itself"))
        << no_install.error();

    config = w.config();
    config.pubkey = "bm90IGEga2V5";
    // This expects a failure only when no test public key is in effect, that is, when the build
    // does not support one or the variable is unset.
    if (!test_key_supported() || !std::getenv("VANTREL_TEST_UPDATE_PUBKEY")) {
        EXPECT_FALSE(Updater::make(config).has_value());
    }
    // The unchanged config still makes an Updater, so each refusal above comes from its own edit.
    EXPECT_TRUE(Updater::make(w.config()).has_value());
}

} // namespace
