// The GitHub commands against the fake GitHub and its upload service: the
// connection with the keyring and settings.json, repositories, find and
// suggest, the send with its upload, and the link commands.

#include "app/clips.h"
#include "app/github.h"
#include "app/github_auth.h"
#include "app/github_send.h"
#include "app/keyring.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "control_desktop.h"
#include "memory_keyring.h"
#include "sent_clip.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

// Real capture footage for the clip that is sent.
#include "libs/bundle/tests/bundle_support.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string_view>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using control_test::call;
using nlohmann::json;

// Records the events to every window too, and the clipboard.
class GithubDesktop : public control_test::RecordingDesktop {
  public:
    // Only event names are kept, so changes() can count "github-changed" broadcasts.
    void emit(const std::string& event, const json&) override {
        std::lock_guard lock(mu);
        events.push_back(event);
    }
    // Keeps the last copied text for LinksOnlyIntoGithub to check.
    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override {
        std::lock_guard lock(mu);
        clipboard = text;
        return {};
    }
    // Counts how many "github-changed" events were broadcast so far. Tests compare it before and
    // after a command.
    std::size_t changes() {
        std::lock_guard lock(mu);
        return std::count(events.begin(), events.end(), "github-changed");
    }
    std::vector<std::string> events;
    std::string clipboard;
};

// The name the send requests use for the clip; the upload is named after it with ".mp4".
constexpr const char* kClipName = "Vantrel 2026-12-15 at 02.00.00";

} // namespace

// A recent entry in a failure message: "acme/web #15 (pull request)".
void PrintTo(const GithubRecent& r, std::ostream* out) {
    *out << r.repo << " #" << r.number << (r.is_pr ? " (pull request)" : "");
}

namespace {

// Built once per test program and shared by every test. It registers the desktop, the in-memory
// keyring as secret store, GitHub state aimed at the fake server, the last clip, default settings
// and the GitHub commands. SetUp resets what tests change.
struct World {
    test::TempHome home;
    test::FakeTracker github{"github"};
    std::shared_ptr<GithubDesktop> desktop = std::make_shared<GithubDesktop>();
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    std::shared_ptr<LastClip> last = std::make_shared<LastClip>();
    // A temporary folder that holds the real capture footage of the clip that is sent.
    std::filesystem::path clip_dir = bundle::testing::temp_dir("github-send");

    World() {
        manage<Desktop>(desktop);
        manage<SecretStore>(keyring);
        manage(
            std::make_shared<GithubState>(github::Bases{github.url(), github.url(), github.url()}));
        manage(last);
        register_settings(LoadedSettings{});
        register_github_commands();

        // Makes the clip named kClipName the last clip, which the send requests name.
        replace_last_clip(*last, sent_clip(clip_dir, std::string(kClipName)));
    }
};

// A function-local static, so the world is built at first use and then kept.
World& world() {
    static World w;
    return w;
}

class GithubCommands : public ::testing::Test {
  protected:
    // Resets the fake and disconnects through the command. It then empties the keyring and clears
    // its failure switches directly, so one test's leftovers do not reach the next.
    void SetUp() override {
        World& w = world();
        w.github.reset();
        (void)call("github_disconnect");
        std::lock_guard lock(w.keyring->mu);
        w.keyring->items.clear();
        w.keyring->fail_read = w.keyring->fail_delete = false;
    }
    // Every test also checks that the fake saw no request it counts as a violation.
    void TearDown() override { EXPECT_EQ(world().github.violations(), json::array()); }

    // The default token is the one the fake accepts as the account "tess".
    static void connect(const std::string& token = "ghp-tess") {
        auto r = call("github_connect", {{"token", token}});
        ASSERT_TRUE(r) << r.error();
    }
    // Reads settings.json from disk, not from memory, so tests see what was saved. A missing
    // "github" key reads as null.
    static json settings_file_github() {
        auto text = test::read_file(settings_file(config_dir()));
        return json::parse(text).value("github", json());
    }
};

TEST_F(GithubCommands, ConnectKeepsTheTokenAndTheAccount) {
    World& w = world();
    const std::size_t before = w.desktop->changes();
    // A token the fake refuses fails with the message about expired or revoked tokens.
    auto refused = call("github_connect", {{"token", "ghp-wrong"}});
    EXPECT_EQ(failure(refused),
              "GitHub didn't accept that token. Check that it hasn't expired or been revoked.");
    // A token that is only whitespace is refused as empty.
    EXPECT_EQ(failure(call("github_connect", {{"token", "  \n"}})), "Paste your GitHub token.");
    // A pasted token with a line break inside would start a header of its own.
    auto injected = call("github_connect", {{"token", "ghp-tess\r\nX-Injected: 1"}});
    ASSERT_FALSE(injected);
    // The error must not repeat the token text back.
    EXPECT_EQ(injected.error().find("ghp-tess"), std::string::npos) << injected.error();
    // Only the wrong token reached /user: the blank and the injected tokens were refused before
    // any request.
    EXPECT_EQ(w.github.requests("GET", "^/user$").size(), 1u); // only the wrong token's
    // Failed connects leave the keyring empty and broadcast no change.
    EXPECT_TRUE(w.keyring->snapshot().empty());
    EXPECT_EQ(w.desktop->changes(), before);

    // Spaces and line breaks around the token are trimmed before it is checked and stored.
    auto status = call("github_connect", {{"token", "  ghp-tess \n"}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(),
              R"({"connected":true,"login":"tess","name":"Tess Tester","repo":null})");
    // The keyring item is named "github " followed by the login.
    EXPECT_EQ(w.keyring->snapshot(),
              (std::map<std::string, std::string>{{"github tess", "ghp-tess"}}));
    EXPECT_EQ(settings_file_github()["login"], "tess");
    // A successful connect broadcasts exactly one change.
    EXPECT_EQ(w.desktop->changes(), before + 1);
    EXPECT_EQ(call("github_status")->dump(), status->dump());

    // The same login again keeps what the sends remembered.
    update_settings([](Settings& s) {
        s.github->repo = RepoChoice{501, "acme/web"};
        s.github->recent = {{"acme/web", 12, "Crash on save", false}};
    });
    // Connecting again as tess keeps the chosen repository and the recents set just above.
    connect();
    EXPECT_EQ(settings_snapshot().github->recent.size(), 1u);
    EXPECT_EQ(
        call("github_status")->dump(),
        R"({"connected":true,"login":"tess","name":"Tess Tester","repo":{"id":501,"fullName":"acme/web"}})");

    // Another login: the previous item goes, and so do its repository and recents.
    connect("ghp-other");
    // Only the new account's item is left in the keyring.
    EXPECT_EQ(w.keyring->snapshot(),
              (std::map<std::string, std::string>{{"github octo-admin", "ghp-other"}}));
    EXPECT_EQ(call("github_status")->dump(),
              R"({"connected":true,"login":"octo-admin","name":"octo-admin","repo":null})");
    EXPECT_TRUE(settings_snapshot().github->recent.empty());

    // Disconnecting fails as a whole when the keyring will not let go.
    w.keyring->fail_delete = true;
    // The failed delete keeps the account connected, as the next line checks.
    EXPECT_EQ(failure(call("github_disconnect")),
              "Vantrel could not remove the saved token from your keyring (locked).");
    EXPECT_TRUE(call("github_status")->at("connected"));
    w.keyring->fail_delete = false;
    // Once the keyring lets go, disconnect answers the empty status and the "github" section
    // leaves settings.json.
    EXPECT_EQ(call("github_disconnect")->dump(),
              R"({"connected":false,"login":"","name":"","repo":null})");
    EXPECT_TRUE(w.keyring->snapshot().empty());
    EXPECT_TRUE(settings_file_github().is_null());
}

TEST_F(GithubCommands, CachedClientServesOnlyItsOwnAccount) {
    World& w = world();
    // Before any connect, commands that need GitHub fail with this message.
    EXPECT_EQ(failure(call("github_repos", {{"query", ""}})),
              "GitHub isn't connected. Connect it in Settings first.");
    connect();
    // Another account recorded behind the cache's back (a connect racing a
    // command that rebuilt the client): its own token is used, not the cached one.
    {
        std::lock_guard lock(w.keyring->mu);
        w.keyring->items["github octo-admin"] = "ghp-other";
    }
    update_settings([](Settings& s) {
        s.github = GithubAccount{"octo-admin", "octo-admin", {}, {}};
    });
    // The client follows the account now in settings, octo-admin, and its keyring item, not tess's
    // cached token.
    auto client = github_client_for_requests();
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->token(), "ghp-other");

    // A refused token empties the cache; the account stays connected and the
    // next command reads the keyring again. A refusal whose body breaks off is
    // one too: its status says so.
    const json refusals[] = {
        {{"status", 401}, {"body", {{"message", "Bad credentials"}}}},
        {{"raw", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 60\r\n\r\n{\"message\":"}},
    };
    // Each round puts the item back first, since the previous round emptied the keyring.
    for (json refusal : refusals) {
        {
            std::lock_guard lock(w.keyring->mu);
            w.keyring->items["github octo-admin"] = "ghp-other";
        }
        // The cue applies only to the repository listing request.
        refusal["path"] = "^/user/repos$";
        w.github.cue(refusal);
        EXPECT_EQ(failure(call("github_repos", {{"query", ""}})),
                  "GitHub no longer accepts the saved token. Connect again in Settings (a token "
                  "can expire or be revoked).")
            << refusal.dump();
        // A refused token does not disconnect the account.
        EXPECT_TRUE(call("github_status")->at("connected"));
        {
            std::lock_guard lock(w.keyring->mu);
            w.keyring->items.clear();
        }
        // With the cache emptied, this command reads the keyring again and finds no item.
        EXPECT_EQ(failure(call("github_repos", {{"query", ""}})),
                  "Vantrel's GitHub token is no longer in your keyring. Connect again in Settings.")
            << refusal.dump();
    }
    // A keyring that fails to read gives its reason ("locked") inside the message.
    w.keyring->fail_read = true;
    EXPECT_EQ(failure(call("github_repos", {{"query", ""}})),
              "your keyring would not give Vantrel the saved token (locked).");
}

TEST_F(GithubCommands, RepositoriesFilteredOrLookedUp) {
    connect();
    // Gives the repository names github_repos answers for a query, in the order it answers them.
    auto names = [](const std::string& query) {
        auto r = call("github_repos", {{"query", query}});
        EXPECT_TRUE(r) << r.error();
        std::vector<std::string> out;
        for (const auto& repo : *r) {
            out.push_back(repo["fullName"]);
        }
        return out;
    };
    // A blank query lists every repository of the account, in the fake's order.
    EXPECT_EQ(names("  "), (std::vector<std::string>{"acme/web", "acme/mobile", "tess/notes"}));
    // Filtering ignores case.
    EXPECT_EQ(names("ACME"), (std::vector<std::string>{"acme/web", "acme/mobile"}));
    // An owner/name not in the account's list is looked up directly.
    EXPECT_EQ(names("octo/public-thing"), (std::vector<std::string>{"octo/public-thing"}));
    // A repository that cannot be found gives an empty list, not an error.
    EXPECT_EQ(names("octo/missing"), (std::vector<std::string>{}));
    // Each entry carries the id, the full name and whether it is private.
    EXPECT_EQ(call("github_repos", {{"query", "web"}})->dump(),
              R"([{"id":501,"fullName":"acme/web","private":true}])");
}

TEST_F(GithubCommands, FindByNumberOrLink) {
    World& w = world();
    connect();
    const std::string site = w.github.url();
    struct Case {
        std::string repo, typed;
        std::string found; // "acme/web#12" style, or the error
    };
    const std::string not_issue = "That doesn't look like an issue or pull request. Use a "
                                  "number like 123, or paste its link.";
    // The cases cover plain numbers with spaces, a plus sign or a hash, "owner/repo#n" with no
    // repository chosen, and links with extra path, query, fragment, a trailing slash or a www
    // host. They also cover forms refused as not an issue, and a number GitHub cannot find.
    const Case cases[] = {
        {"acme/web", "12", "#12"},
        {"acme/web", " +12 ", "#12"},
        {"acme/web", "#15", "#15 pr"},
        {"", "acme/web#7", "#7"},
        {"", site + "/acme/web/issues/12", "#12"},
        {"", site + "/acme/web/pull/15/files?diff=split#top", "#15 pr"},
        {"", site + "/acme/web/issues/7/", "#7"},
        {"", "https://www." + site.substr(8) + "/acme/web/issues/12", "#12"},
        {"", "12", "Choose a repository first."},
        {"acme/web", "0", not_issue},
        {"acme/web", "#", not_issue},
        {"acme/web", "-3", not_issue},
        {"acme/web", "acme#3", not_issue},
        {"acme/web", "bug 12", not_issue},
        {"acme/web", site + "/acme/web/commits/12", not_issue},
        {"acme/web", "99",
         "GitHub can't find #99 in acme/web. It may not exist, or this token "
         "may not be able to see it."},
    };
    // Turns an answer into "#n", with " pr" for pull requests, or into the error text, so both
    // compare with found.
    for (const auto& c : cases) {
        auto r = call("github_find", {{"repo", c.repo}, {"typed", c.typed}});
        const std::string got = r ? "#" + std::to_string(r->at("number").get<std::uint64_t>()) +
                                        (r->at("isPr").get<bool>() ? " pr" : "")
                                  : r.error();
        EXPECT_EQ(got, c.found) << c.typed;
    }
    // The full answer: number, title, state, whether it is a pull request, and the issue link.
    EXPECT_EQ(call("github_find", {{"repo", "acme/web"}, {"typed", "12"}})->dump(),
              R"({"number":12,"title":"Crash on save","state":"open","isPr":false,"url":")" + site +
                  R"(/acme/web/issues/12"})");
}

TEST_F(GithubCommands, SuggestionsPutRecentsFirst) {
    World& w = world();
    connect();
    // Two recents of acme/web (#7 and #40) and one of acme/mobile, which must not appear.
    update_settings([](Settings& s) {
        s.github->recent = {{"acme/web", 7, "Login button misaligned", false},
                            {"acme/mobile", 3, "Other repo", false},
                            {"acme/web", 40, "Save takes long", true}};
    });
    auto numbers = [](const CommandResult& r) {
        std::vector<std::uint64_t> out;
        for (const auto& s : *r) {
            out.push_back(s["number"]);
        }
        return out;
    };
    auto all = call("github_suggest", {{"repo", "acme/web"}, {"typed", ""}});
    ASSERT_TRUE(all) << all.error();
    // Recents of this repository, then GitHub's newest first, each number once.
    EXPECT_EQ(numbers(all), (std::vector<std::uint64_t>{7, 40, 15, 12}));
    // A suggestion taken from the recents has an empty state, and its link uses the issues path
    // even for a pull request.
    EXPECT_EQ((*all)[1].dump(),
              R"({"number":40,"title":"Save takes long","state":"","isPr":true,"url":")" +
                  w.github.url() + R"(/acme/web/issues/40"})");

    // "SAVE" matches case-insensitively: recent #7 drops out, #40 stays first, and the search
    // supplies #15 and #12.
    auto save = call("github_suggest", {{"repo", "acme/web"}, {"typed", "SAVE"}});
    EXPECT_EQ(numbers(save), (std::vector<std::uint64_t>{40, 15, 12}));
    // Typed qualifiers stay words: the colon is no search syntax.
    (void)call("github_suggest", {{"repo", "acme/web"}, {"typed", "is:closed #7"}});
    const auto searches = w.github.requests("GET", "^/search/issues$");
    const std::string last_query = searches[searches.size() - 1]["query"];
    // The colon is sent as a space ("+") and the hash as %23, so GitHub reads both as plain words.
    EXPECT_NE(last_query.find("is+closed+%237"), std::string::npos) << last_query;

    // The next four issue searches answer 503.
    w.github.cue({{"path", "^/search/issues$"}, {"status", 503}, {"times", 4}});
    // With the search failing, a typed word that matches a recent still answers with that recent
    // alone.
    EXPECT_EQ(numbers(call("github_suggest", {{"repo", "acme/web"}, {"typed", "login"}})),
              (std::vector<std::uint64_t>{7}));
    // A word matching no recent gives the search's failure instead.
    EXPECT_EQ(failure(call("github_suggest", {{"repo", "acme/web"}, {"typed", "nothing"}})),
              "GitHub had a problem on its side (error 503). Try again in a moment.");
    // "acme" is not an owner/name pair, so no repository counts as chosen.
    EXPECT_EQ(failure(call("github_suggest", {{"repo", "acme"}, {"typed", ""}})),
              "Choose a repository first.");
}

TEST_F(GithubCommands, SuggestionsEndAtTheFirstSearchThatFails) {
    World& w = world();
    connect();
    update_settings([](Settings& s) {
        s.github->recent = {{"acme/web", 7, "Login button misaligned", false}};
    });
    // One search fails at once while the other is held: the answer comes
    // without the held one and carries the failure that came first.
    struct Case {
        const char* held;  // the query of the search that waits
        const char* fails; // the query of the search that fails at once
        int status;
        const char* typed;
        std::string answer; // the failure, or the numbers answered
    };
    // Both orders of held and failed searches give the failed one's status. In the last case
    // "login" matches recent #7, so the answer is #7 and not the failure.
    const Case cases[] = {
        {"is(%3A|:)issue", "is(%3A|:)pull-request", 503, "crash",
         "GitHub had a problem on its side (error 503). Try again in a moment."},
        {"is(%3A|:)pull-request", "is(%3A|:)issue", 502, "crash",
         "GitHub had a problem on its side (error 502). Try again in a moment."},
        {"is(%3A|:)issue", "is(%3A|:)pull-request", 503, "login", "7"},
    };
    for (const auto& c : cases) {
        // The held search waits at the fake until released; the other fails at once with its
        // status.
        w.github.cue(json::array({
            {{"path", "^/search/issues$"}, {"query", c.held}, {"hold", "held"}},
            {{"path", "^/search/issues$"}, {"query", c.fails}, {"status", c.status}},
        }));
        auto answer = call("github_suggest", {{"repo", "acme/web"}, {"typed", c.typed}});
        // got is the error text, or the answered numbers joined by spaces.
        std::string got = answer ? "" : answer.error();
        for (const auto& s : answer.value_or(json::array())) {
            got += (got.empty() ? "" : " ") + std::to_string(s["number"].get<std::uint64_t>());
        }
        EXPECT_EQ(got, c.answer) << c.fails << " failed";
        // The held search may not even have reached GitHub yet; its client
        // still waits for it after the answer.
        EXPECT_TRUE(test::eventually(
            [&] { return w.github.held() == std::vector<std::string>{"held"}; }, 60s))
            << "waited for the " << c.held << " search to be held, its client still waiting";
        // The dropped search goes on to its end and changes nothing.
        EXPECT_EQ(w.github.release("held"), 1);
    }
    // After the dropped searches end, an empty query still gives three suggestions: recent #7 and
    // the search's #15 and #12.
    auto after = call("github_suggest", {{"repo", "acme/web"}, {"typed", ""}});
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->size(), 3u) << after->dump();
}

TEST_F(GithubCommands, ASearchThatThrowsAnswersTheSuggestion) {
    World& w = world();
    connect();
    // The real body again at the end, whatever happens here.
    struct Restore {
        // Puts the real github_suggest back when the test ends, even when an ASSERT returns early.
        ~Restore() { register_github_commands(); }
    } restore;
    // github_suggest with a search that runs out of memory for one query and
    // asks the fake GitHub for the other, which it holds.
    for (const char* thrower : {"is:issue", "is:pull-request"}) {
        // Throws std::bad_alloc for the search whose query contains thrower, and sends any other
        // query on to the fake.
        auto search = [thrower](const github::GithubClient& client, std::string_view query) {
            if (query.find(thrower) != std::string_view::npos) {
                throw std::bad_alloc();
            }
            return github::search_github_issues(client, query);
        };
        // Answers only the number of suggestions; the test looks at the failure, not the list.
        auto body = [search](const CallingWindow& from, std::string repo,
                             std::string typed) -> CommandResult {
            auto found = github_suggest(repo, typed, from.superseded, search);
            if (!found) {
                return std::unexpected(found.error());
            }
            return json(found->size());
        };
        // Replaces the registered github_suggest with this body.
        ASSERT_TRUE(register_command("github_suggest", Search{"github issue"}, body));
        // Any search that reaches the fake is held there.
        w.github.cue({{"path", "^/search/issues$"}, {"hold", "held"}});
        // The thrown exception becomes a failure naming its what() text.
        EXPECT_EQ(failure(call("github_suggest", {{"repo", "acme/web"}, {"typed", "crash"}})),
                  "Something went wrong (std::bad_alloc).")
            << thrower;
        // What was thrown ended the wait: the other search is still held.
        EXPECT_TRUE(test::eventually(
            [&] { return w.github.held() == std::vector<std::string>{"held"}; }, 60s))
            << "waited for the search beside the " << thrower << " one to be held";
        EXPECT_EQ(w.github.release("held"), 1);
    }
}

// Builds github_send arguments for the kClipName clip from 0.5 s to 4.0 s, with notes, details,
// step 0 and repository acme/web. video_url, when given, names an upload already made.
json send_request(json target, const std::string& title = "Crash on save",
                  std::optional<std::string> video_url = std::nullopt) {
    json r = {{"clip", kClipName}, {"start", 0.5},       {"end", 4.0},
              {"title", title},    {"notes", "Notes"},   {"includeDetails", true},
              {"steps", {0}},      {"repo", "acme/web"}, {"target", std::move(target)}};
    if (video_url) {
        r["videoUrl"] = *video_url;
    }
    return {{"request", r}};
}

TEST_F(GithubCommands, SendsNewIssuesAndComments) {
    World& w = world();
    connect();
    // A new issue is created as #16 in the fake.
    const json created = *call("github_send", send_request({{"kind", "new"}}));
    EXPECT_EQ(created["url"], w.github.url("/acme/web/issues/16"));
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["problem"], nullptr);
    const std::string video = created["videoUrl"];
    // The video link points into the fake's user-attachments assets.
    EXPECT_TRUE(video.starts_with(w.github.url("/user-attachments/assets/")));
    const json upload = w.github.state()["uploads"][0];
    EXPECT_EQ(upload["name"], std::string(kClipName) + ".mp4");
    EXPECT_EQ(upload["repositoryId"], 501);
    const json issue = w.github.requests("POST", "^/repos/acme/web/issues$")[0]["json"];
    EXPECT_EQ(issue["title"], "Crash on save");
    const std::string body = issue["body"];
    EXPECT_TRUE(body.starts_with("Notes\n\n" + video + "\n\n### What I did")) << body;
    EXPECT_NE(body.find("<summary>Environment</summary>"), std::string::npos);
    // Progress went to the review window, ending at the total.
    auto events = w.desktop->sent_to_windows();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "github-progress");
    // The last progress event reports the full uploaded size.
    EXPECT_EQ(events.back().payload["sent"], upload["size"]);

    // A comment on #15 with a blank title is allowed, unlike a new issue.
    const json comment =
        *call("github_send", send_request({{"kind", "existing"}, {"number", 15}}, "  "));
    EXPECT_EQ(comment["created"], false);
    EXPECT_TRUE(comment["url"].get<std::string>().starts_with(
        w.github.url("/acme/web/pull/15#issuecomment-")));
    const std::string comment_body =
        w.github.requests("POST", "/issues/15/comments$")[0]["json"]["body"];
    EXPECT_TRUE(comment_body.starts_with("Notes\n\n")) << comment_body; // blank title: no bold line

    // The send remembers the repository and puts the newest destination first: #15, then #16.
    const auto section = settings_snapshot().github;
    EXPECT_EQ(section->repo, (RepoChoice{501, "acme/web"}));
    EXPECT_EQ(section->recent,
              (std::vector<GithubRecent>{{"acme/web", 15, "Save dialog: keep the folder", true},
                                         {"acme/web", 16, "Crash on save", false}}));
    // The recents are also written to settings.json.
    EXPECT_EQ(settings_file_github()["recent"][0]["number"], 15);
}

TEST_F(GithubCommands, SendRefusalsAndTheRetryWithoutASecondUpload) {
    World& w = world();
    connect();
    // A new issue whose title is only whitespace is refused before anything is uploaded.
    EXPECT_EQ(failure(call("github_send", send_request({{"kind", "new"}}, " \t"))),
              "Give the issue a title first: GitHub needs one.");
    EXPECT_EQ(failure(call("github_send", send_request({{"kind", "existing"}, {"number", 99}}))),
              "GitHub can't find #99 in acme/web. It may not exist, or this token may not be "
              "able to see it.");
    // A negative number fails when the arguments are parsed.
    EXPECT_NE(failure(call("github_send", send_request({{"kind", "existing"}, {"number", -1}})))
                  .find("invalid args `request` for command `github_send`"),
              std::string::npos);
    // None of the refused sends uploaded anything.
    EXPECT_EQ(w.github.state()["uploads"].size(), 0u);

    // A link onto another site is no video link: no issue is made.
    w.github.state_set({{"linkOrigin", "https://evil.example"}});
    EXPECT_EQ(failure(call("github_send", send_request({{"kind", "new"}}))),
              "That didn't look like GitHub's answer (GitHub didn't send back a link to the "
              "video).");
    // The send stops before creating an issue.
    EXPECT_EQ(w.github.requests("POST", "^/repos/acme/web/issues$"), json::array());

    // An upload limit of 1000 bytes makes the clip too large.
    w.github.state_set({{"linkOrigin", nullptr}, {"uploadLimit", 1000}});
    const std::string too_large = failure(call("github_send", send_request({{"kind", "new"}})));
    EXPECT_TRUE(too_large.starts_with("The video is ")) << too_large;
    EXPECT_TRUE(too_large.ends_with(" but GitHub won't take it. Trim the clip shorter, or use "
                                    "Save .zip and attach it yourself."));

    // The upload succeeds, the issue does not: the answer says so and keeps the link.
    w.github.state_set({{"uploadLimit", 104857600}});
    // Only the issue request fails; the upload itself goes through.
    w.github.cue({{"method", "POST"}, {"path", "^/repos/acme/web/issues$"}, {"status", 502}});
    const json problem = *call("github_send", send_request({{"kind", "new"}}));
    // The answer has no issue link, but its videoUrl keeps the uploaded video.
    EXPECT_EQ(problem["url"], "");
    EXPECT_EQ(problem["created"], false);
    EXPECT_EQ(problem["problem"],
              "The video is uploaded, but creating the issue failed: GitHub had a problem on its "
              "side (error 502). Try again in a moment.");
    // A failed issue adds no recent.
    EXPECT_TRUE(settings_snapshot().github->recent.empty());
    const std::size_t uploads = w.github.state()["uploads"].size();
    const std::size_t events = w.desktop->sent_to_windows().size();

    // Passing the earlier videoUrl makes the retry create the issue without uploading again or
    // sending progress, as the counts below show.
    const json retried = *call("github_send", send_request({{"kind", "new"}}, "Crash on save",
                                                           problem["videoUrl"].get<std::string>()));
    EXPECT_EQ(retried["created"], true);
    EXPECT_EQ(retried["videoUrl"], problem["videoUrl"]);
    EXPECT_EQ(w.github.state()["uploads"].size(), uploads);
    EXPECT_EQ(w.desktop->sent_to_windows().size(), events);
}

// The recent list keeps the eight newest destinations: a ninth distinct one
// pushes the oldest out, the same one again only moves to the front.
TEST_F(GithubCommands, RecentListKeepsTheEightNewest) {
    World& w = world();
    const GithubRecent pr15{"acme/web", 15, "Save dialog: keep the folder", true};
    const GithubRecent new16{"acme/web", 16, "Crash on save", false};
    const GithubRecent mobile15{"acme/mobile", 15, "Another repository's", false};
    // Eight older entries, #108 down to #101, which fill the list.
    std::vector<GithubRecent> older; // newest first: #108 ... #101
    for (std::uint64_t n = 108; n >= 101; --n) {
        older.push_back({"acme/web", n, "Older " + std::to_string(n), false});
    }
    // The older ones from `from` up to `to`, and lists joined in order.
    auto older_part = [&](std::size_t from, std::size_t to) {
        return std::vector<GithubRecent>(older.begin() + static_cast<std::ptrdiff_t>(from),
                                         older.begin() + static_cast<std::ptrdiff_t>(to));
    };
    auto join = [](std::initializer_list<std::vector<GithubRecent>> parts) {
        std::vector<GithubRecent> out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<GithubRecent> before;
        json target;
        std::vector<GithubRecent> after;
    };
    const json to15 = {{"kind", "existing"}, {"number", 15}};
    // A ninth destination pushes #101 out. A destination already listed moves to the front without
    // pushing anything out. #15 of acme/mobile is a different destination from #15 of acme/web, so
    // both stay and the list is cut to eight.
    const Case cases[] = {
        {"a ninth issue", older, to15, join({{pr15}, older_part(0, 7)})},
        {"a new issue", older, {{"kind", "new"}}, join({{new16}, older_part(0, 7)})},
        {"the oldest again", join({older_part(0, 7), {pr15}}), to15,
         join({{pr15}, older_part(0, 7)})},
        {"one in the middle again", join({older_part(0, 4), {pr15}, older_part(4, 7)}), to15,
         join({{pr15}, older_part(0, 7)})},
        {"the same number in another repository", join({{mobile15}, older_part(0, 7)}), to15,
         join({{pr15, mobile15}, older_part(0, 6)})},
    };
    connect();
    for (const auto& c : cases) {
        // The fake starts over for each case, so its issues and uploads begin afresh.
        w.github.reset();
        update_settings([&](Settings& s) { s.github->recent = c.before; });
        const auto sent = call("github_send", send_request(c.target));
        ASSERT_TRUE(sent) << c.what << ": " << sent.error();
        EXPECT_EQ(settings_snapshot().github->recent, c.after) << c.what;
        // The file holds the same count, and its first and last numbers match the list in memory.
        const json saved = settings_file_github()["recent"];
        ASSERT_EQ(saved.size(), c.after.size()) << c.what;
        EXPECT_EQ(saved.front()["number"], c.after.front().number) << c.what;
        EXPECT_EQ(saved.back()["number"], c.after.back().number) << c.what;
    }
}

TEST_F(GithubCommands, LinksOnlyIntoGithub) {
    World& w = world();
    const std::string site = w.github.url();
    // The site with a trailing slash counts as a GitHub address and is copied as given.
    ASSERT_TRUE(call("github_copy_link", {{"address", site + "/"}}));
    EXPECT_EQ(w.desktop->clipboard, site + "/");
    // Refused: http instead of https, a leading space, an uppercase scheme, the bare site without
    // a path, and a host that only begins with the site's host.
    const std::string outside[] = {"http://" + site.substr(8) + "/a", " " + site + "/a",
                                   "HTTPS://" + site.substr(8) + "/a", site, site + ".evil/a"};
    for (const auto& address : outside) {
        EXPECT_EQ(failure(call("github_copy_link", {{"address", address}})),
                  "That isn't a GitHub address.")
            << address;
        EXPECT_EQ(failure(call("github_open", {{"address", address}})),
                  "That isn't a GitHub address.")
            << address;
    }
}

} // namespace
} // namespace vantrel::app
