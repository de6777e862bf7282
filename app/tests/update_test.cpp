// The update check as the pages and the scheduler drive it: the real updater
// against the fake update server on 127.0.0.1, an AppImage-style install in a
// temporary folder, and a desktop that records the events it is asked to send.

#include "app/launch.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/update.h"
#include "control_desktop.h"
#include "libs/http/client.h"
#include "libs/update/updater.h"
#include "tests/fakes/update_feed.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include "libs/update/tests/signing_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vantrel;
using control_test::call;
using test::CaughtStderr;
using test::read_file;
using test::write_file;

// Each emit is stored as the event name, a space and the payload's JSON text, so an event with a
// null payload reads "update-changed null"; the lock on the inherited mu lets checks on other
// threads emit while a test reads.
class EventDesktop : public control_test::RecordingDesktop {
  public:
    void emit(const std::string& event, const nlohmann::json& payload) override {
        std::lock_guard lock(mu);
        events.push_back(event + " " + payload.dump());
    }
    // Returns a copy taken under the lock, so a test can compare it while background checks may
    // still be emitting.
    std::vector<std::string> sent() {
        std::lock_guard lock(mu);
        return events;
    }
    void forget() {
        std::lock_guard lock(mu);
        events.clear();
    }
    std::vector<std::string> events;
};

// The program's world, made once: the update state is a shared object of the
// process, so every test starts from the state the one before left only
// where it says so.
struct World {
    test::TempHome home;
    test::UpdateFeedServer server;
    // Built after home because members initialise in declaration order and the key is made under
    // home's root.
    update_test::TestKey key = update_test::make_key(home.root(), "key");
    fs::path image = home.root() / "Vantrel.AppImage";
    std::shared_ptr<EventDesktop> desktop = std::make_shared<EventDesktop>();

    // The environment is set before anything is registered, and the override is cleared so checks
    // use the configured feed on the fake server.
    World() {
        home.set_env("VANTREL_TEST_CA_FILE", test::UpdateFeedServer::ca_file().string());
        home.set_env("APPIMAGE", image.string());
        home.set_env("VANTREL_UPDATE_URL", std::nullopt);
        write_file(image, "old program");
        // Mode 0755 gives the fake install the execute bits an installed program has.
        fs::permissions(image, fs::perms(0755));
        app::manage<app::Desktop>(desktop);
        app::register_settings(app::LoadedSettings{});
        // 1.1.0 is the running version that update_status reports and that published versions are
        // measured against.
        app::manage(std::make_shared<app::Launch>(app::Launch{{}, "1.1.0", {}, nullptr}));
        app::set_updater_setup({{server.url("/latest.json")},
                                key.setting,
                                std::nullopt,
                                http::Limits{5min, 120s, 1, 60s}});
        app::manage(std::make_shared<update::State>());
        app::register_update_commands();
    }

    // Each call writes and serves /package-<version> and replaces the /latest.json answer with a
    // feed naming it for linux-x86_64. Its signature is made with the test key, with a comment
    // bound to that version; for example, publish("1.2.0", ...) serves /package-1.2.0.
    void publish(const std::string& version, const std::string& content) {
        const fs::path file = home.root() / ("package-" + version);
        write_file(file, content);
        server.serve_file("/package-" + version, file);
        nlohmann::json body = {
            {"version", version},
            {"platforms",
             {{"linux-x86_64",
               {{"format", "AppImage"},
                {"url", server.url("/package-" + version)},
                {"signature",
                 update_test::sign(key, file, update_test::bound_comment(version))}}}}}};
        server.answer("/latest.json", 200, body.dump());
    }
};

// Built on the first call and kept for the process, so each test inherits the update phase the
// previous one left.
World& world() {
    static World w;
    return w;
}

// A test needs both a trusted test certificate authority and the test signing key, or it skips.
bool runnable() {
    return http::test_ca_supported() && update::test_key_supported();
}

// Re-parsing the dumped answer yields a plain nlohmann::json that compares directly with the
// literals in the tests.
nlohmann::json view() {
    auto answer = call("update_status");
    EXPECT_TRUE(answer.has_value());
    return nlohmann::json::parse(answer->dump());
}

// The tests run in this order: the last one installs, and Ready is final.
TEST(UpdateCheck, ARefusedAddressFailsAtOnceWithTheRefusal) {
    if (!runnable()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    World& w = world();
    // Clears earlier events so sent() shows only this check's.
    w.desktop->forget();
    // The address is plain http, so the check fails on its scheme before any connection is tried.
    w.home.set_env("VANTREL_UPDATE_URL", "http://127.0.0.1:9/latest.json");
    CaughtStderr caught;
    auto result = app::run_update_check();
    const std::string log = caught.text();
    // Restored before the assertions, since a failing ASSERT returns early and would leave the
    // override set for later tests.
    w.home.set_env("VANTREL_UPDATE_URL", std::nullopt);
    const std::string refusal = "The update address http://127.0.0.1:9/latest.json is refused: "
                                "Vantrel takes updates only over https.";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), refusal);
    EXPECT_EQ(log, "[vantrel] update: " + refusal + "\n");
    EXPECT_EQ(view(), (nlohmann::json{{"version", "1.1.0"},
                                      {"auto", true},
                                      {"phase", "failed"},
                                      {"readyVersion", ""},
                                      {"problem", refusal}}));
    EXPECT_EQ(w.desktop->sent(),
              (std::vector<std::string>{"update-changed null", "update-changed null"}));
    EXPECT_EQ(read_file(w.image), "old program");
}

TEST(UpdateCheck, AnOverrideThatIsNoUrlLeavesTheConfiguredFeed) {
    if (!runnable()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    World& w = world();
    // A 204 from the feed leaves the check in the current phase with no problem.
    w.server.answer("/latest.json", 204);
    const int before = w.server.requests("/latest.json");
    w.home.set_env("VANTREL_UPDATE_URL", "not an address");
    auto result = app::run_update_check();
    w.home.set_env("VANTREL_UPDATE_URL", std::nullopt);
    EXPECT_TRUE(result.has_value());
    // Exactly one more request reached the configured feed, so the unusable override was ignored
    // rather than treated as a failure.
    EXPECT_EQ(w.server.requests("/latest.json"), before + 1);
    EXPECT_EQ(view()["phase"], "current");
    EXPECT_EQ(view()["problem"], "");
}

TEST(UpdateCheck, AFailedDownloadShowsTheUserSentenceAndLogsBoth) {
    if (!runnable()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    World& w = world();
    w.publish("1.2.0", "new program");
    // Overrides the package that publish just served, so the feed succeeds and only the download
    // fails.
    w.server.answer("/package-1.2.0", 500, "broken", "text/plain");
    CaughtStderr caught;
    auto answer = call("update_check");
    const std::string log = caught.text();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["phase"], "failed");
    EXPECT_EQ((*answer)["problem"], update::kUpdateProblem);
    EXPECT_EQ(std::string(update::kUpdateProblem).size(), 100u);
    // Two log lines: first the technical cause (the package answering 500), then the same user
    // sentence the status shows.
    EXPECT_TRUE(log.starts_with("[vantrel] update: the package ")) << log;
    EXPECT_TRUE(log.ends_with(
        "answered 500\n[vantrel] update: " + std::string(update::kUpdateProblem) + "\n"))
        << log;
    EXPECT_EQ(read_file(w.image), "old program");
}

TEST(UpdateCheck, TheViewAnswersAtOnceWhileASecondCheckWaitsForTheFirst) {
    if (!runnable()) {
        GTEST_SKIP() << "this build does not trust the test authority (VANTREL_TEST_CA)";
    }
    World& w = world();
    // With a 1 MiB package held after its first 4096 bytes, the button's check stays mid-download
    // until release().
    w.publish("1.2.0", std::string(1 << 20, 'n'));
    w.server.hold("/package-1.2.0", 4096);
    w.desktop->forget();
    const int feed_before = w.server.requests("/latest.json");

    CaughtStderr caught;
    auto button = std::async(std::launch::async, [] { return call("update_check"); });
    // Waiting for the hold guarantees the first check is downloading before the second starts.
    ASSERT_TRUE(test::eventually([&] { return w.server.holding("/package-1.2.0"); }, 60s));
    // The scheduler's check starts while the button's downloads.
    auto scheduled = std::async(std::launch::async, [] { return app::run_update_check(); });

    // The status lock is not held across the download: the view answers now.
    EXPECT_EQ(view()["phase"], "checking");
    // Changing the auto setting during the download answers at once with the current phase and
    // still saves the setting.
    EXPECT_EQ(call("update_set_auto", {{"enabled", false}})->at("phase"), "checking");
    EXPECT_FALSE(app::settings_snapshot().auto_update);
    // The scheduled check has not reached the feed, because it waits for the button's check to
    // finish.
    EXPECT_EQ(w.server.requests("/latest.json"), feed_before + 1) << "the second check waits";
    EXPECT_EQ(button.wait_for(0s), std::future_status::timeout);

    w.server.release();
    auto answered = button.get();
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ((*answered)["phase"], "ready");
    EXPECT_EQ((*answered)["readyVersion"], "1.2.0");
    // The answer reflects the auto change made while the download ran.
    EXPECT_EQ((*answered)["auto"], false);
    EXPECT_TRUE(scheduled.get().has_value());
    const std::string log = caught.text();

    // The second check found the update installed: no feed request, no event.
    EXPECT_EQ(w.server.requests("/latest.json"), feed_before + 1);
    EXPECT_EQ(w.desktop->sent(),
              (std::vector<std::string>{"update-changed null", "update-changed null"}));
    EXPECT_EQ(log, "[vantrel] update: 1.2.0 is ready, waiting for a restart\n");
    EXPECT_EQ(read_file(w.image), std::string(1 << 20, 'n'));
    // After the install, a restart runs the replaced AppImage at its own path.
    EXPECT_EQ(app::update_restart_program(), w.image);

    // Ready is final: later checks answer the same without asking the feed.
    w.publish("1.3.0", "newer still");
    EXPECT_EQ(*call("update_check"), *answered);
    EXPECT_EQ(w.server.requests("/latest.json"), feed_before + 1);
    // Auto is set back to on so the shared setting is left as the world made it.
    EXPECT_EQ(call("update_set_auto", {{"enabled", true}})->at("auto"), true);
}

} // namespace
