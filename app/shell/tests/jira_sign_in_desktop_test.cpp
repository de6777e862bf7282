// The Atlassian sign-in as the running program makes it: the consent page
// goes to the desktop's browser through the real xdg-open, where a stand-in
// browser registered as the handler of web addresses follows the fake
// sign-in's redirect back to the program's listener; the sign-in lands in the
// private desktop's real keyring (checked with secret-tool).

#include "app/commands.h"
#include "app/jira_commands.h"
#include "app/keyring.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/shell/secret_service.h"
#include "app/shell/xdg_opener.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/child.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <unistd.h>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the named command through invoke_handler, passing "settings" as given, and turns its
// callback reply into a result. The promise is held by shared_ptr inside the reply's callback, so
// it stays alive if the handler answers after this function has returned. If no answer comes
// within six minutes, the test records a failure and gets back an unexpected "no answer" instead
// of blocking forever.
CommandResult call(const std::string& name, json args = json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answered = promise->get_future();
    auto reply = std::make_shared<CommandReply>(
        [promise](const CommandResult& r) { promise->set_value(r); });
    EXPECT_TRUE(invoke_handler({name, std::move(args), "settings", reply}));
    if (answered.wait_for(std::chrono::minutes(6)) != std::future_status::ready) {
        ADD_FAILURE() << name << " gave no answer";
        return std::unexpected(std::string("no answer"));
    }
    return answered.get();
}

// The lines the stand-in browser wrote, one JSON object each.
std::vector<json> browser_log(const std::filesystem::path& file) {
    // Reads the log file again on every call and parses each newline-separated line as its own
    // JSON object, in the order the stub browser wrote them.
    std::vector<json> out;
    std::istringstream lines(test::read_file(file));
    for (std::string line; std::getline(lines, line);) {
        out.push_back(json::parse(line));
    }
    return out;
}

TEST(JiraSignInDesktop, TheBrowserOfTheDesktopBringsTheCodeBack) {
    test::TempHome home;
    test::FakeTracker fake("jira");
    // The process id in the service name keeps this run's keyring items apart from other runs. The
    // same name is passed to secret-tool in the checks below.
    const std::string service = "app.vantrel.test.jira-sign-in." + std::to_string(::getpid());
    const auto data = home.home() / ".local/share";
    const auto log = home.root() / "browser.log";
    std::filesystem::create_directories(data / "applications");
    // The desktop entry template holds the 14-character placeholder @STUB_BROWSER@. It is replaced
    // with a node command that runs the stub browser script, and the entry is written into the
    // private data directory under the name mimeapps.list uses.
    std::string entry = test::read_file(std::filesystem::path(VANTREL_SOURCE_DIR) /
                                        "tests/fakes/stub-browser/stub-browser.desktop");
    entry.replace(entry.find("@STUB_BROWSER@"), 14,
                  "node " + std::string(VANTREL_SOURCE_DIR) +
                      "/tests/fakes/stub-browser/stub-browser.mjs");
    test::write_file(data / "applications/vantrel-stub-browser.desktop", entry);
    // This mimeapps.list sits in the private config directory and makes the stub entry the handler
    // of both http and https. Because of that, xdg-open hands the consent page to the stub, which
    // it finds through the XDG_DATA_HOME set next.
    test::write_file(home.config() / "mimeapps.list",
                     "[Default Applications]\n"
                     "x-scheme-handler/http=vantrel-stub-browser.desktop\n"
                     "x-scheme-handler/https=vantrel-stub-browser.desktop\n");
    home.set_env("XDG_DATA_HOME", data.string());
    home.set_env("VANTREL_STUB_BROWSER_LOG", log.string());
    // Makes the node stub browser accept the fake tracker's TLS certificate.
    home.set_env("NODE_EXTRA_CA_CERTS", test::FakeTracker::ca_file());
    home.set_env("VANTREL_KEYCHAIN_SERVICE", service);
    // A port of this test's own: any connection of another test may hold the
    // registered one for a while.
    const std::uint16_t port = test::unclaimed_port();
    home.set_env("VANTREL_JIRA_REDIRECT_PORT", std::to_string(port));
    // The API and auth addresses both point at the fake tracker, so the authorize page and the
    // token exchange both go to it, with fixed client credentials.
    home.set_env("VANTREL_ATLASSIAN_API_URL", fake.url());
    home.set_env("VANTREL_ATLASSIAN_AUTH_URL", fake.url());
    home.set_env("VANTREL_JIRA_CLIENT_ID", "test-client-id");
    home.set_env("VANTREL_JIRA_CLIENT_SECRET", "test-client-secret");
    // The real Secret Service store and xdg-open opener are installed before the commands are
    // registered, so jira_sign_in goes through the desktop's keyring and browser.
    manage<SecretStore>(std::make_shared<shell::SecretServiceStore>());
    manage<DesktopOpener>(std::make_shared<shell::XdgOpener>());
    register_settings(LoadedSettings{});
    register_jira_commands();

    // The answer already reports a connected OAuth status, so the browser's whole round trip to
    // the listener finishes inside this one call.
    auto answer = call("jira_sign_in");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["status"]["connected"], true);
    EXPECT_EQ((*answer)["status"]["auth"], "oauth");

    // The log is polled because the stub may write its line after the command has answered. Its
    // first entry lists the two addresses visited, the fake's authorize page and then the local
    // callback carrying a code on this test's port, along with the status and body the listener
    // returned.
    ASSERT_TRUE(test::eventually([&] { return !browser_log(log).empty(); }, 60s));
    const json shown = browser_log(log).front();
    ASSERT_EQ(shown["seen"].size(), 2u) << shown.dump();
    EXPECT_TRUE(shown["seen"][0].get<std::string>().starts_with(fake.url("/authorize?")));
    EXPECT_TRUE(shown["seen"][1].get<std::string>().starts_with(
        "http://127.0.0.1:" + std::to_string(port) + "/callback?code="));
    EXPECT_EQ(shown["status"], 200);
    EXPECT_NE(shown["body"].get<std::string>().find("<h1>Vantrel is connected</h1>"),
              std::string::npos);

    // The keyring account is "oauth " followed by the fake tracker's cloudId.
    const std::string account = "oauth " + fake.state()["cloudId"].get<std::string>();
    const auto item =
        test::run_and_read({"secret-tool", "lookup", "service", service, "account", account});
    ASSERT_TRUE(item && !item->empty());
    EXPECT_EQ(json::parse(*item)["kind"], "oauth");
    // The refresh token kept in the keyring item must not appear anywhere in the settings file.
    EXPECT_EQ(test::read_file(settings_file(config_dir())).find(json::parse(*item)["refresh"]),
              std::string::npos);

    // After disconnect, secret-tool either fails or prints nothing, and both count as the item
    // being gone.
    auto gone = call("jira_disconnect");
    ASSERT_TRUE(gone) << gone.error();
    const auto after =
        test::run_and_read({"secret-tool", "lookup", "service", service, "account", account});
    EXPECT_TRUE(!after || after->empty());
    // The fake tracker must report no violations across the whole flow.
    EXPECT_EQ(fake.violations(), json::array());
}

} // namespace
} // namespace vantrel::app
