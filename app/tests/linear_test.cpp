// The Linear commands against the fake Linear and its file storage: the
// connection with the keyring and settings, the cached client, teams, find
// and suggest, the send with its upload and its retry, and the link commands.

#include "app/clips.h"
#include "app/linear.h"
#include "app/linear_auth.h"
#include "app/linear_send.h"
#include "app/paths.h"
#include "app/registry.h"
#include "app/settings.h"
#include "control_desktop.h"
#include "memory_keyring.h"
#include "sent_clip.h"
#include "tests/fakes/trackers/fake_tracker.h"
#include "tests/support/temp_dir.h"

// Real capture footage for the clip that is sent.
#include "libs/bundle/tests/bundle_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::app {
namespace {

using namespace std::chrono_literals;
using control_test::call;
using nlohmann::json;

// connect() uses this key by default; the fake answers it as user-1, Tess Tester, and
// lin_api_other-key as user-2, Otto Other, as the first test shows.
constexpr const char* kKey = "lin_api_good-key";
// send_request names this clip, and the fake's stored upload is expected to be called this name
// plus ".mp4".
constexpr const char* kClipName = "Vantrel 2026-12-15 at 03.00.00";

// Records the names of emitted events and the last text copied, under the inherited mu, so tests
// can read what commands emitted and copied.
class LinearDesktop : public control_test::RecordingDesktop {
  public:
    void emit(const std::string& event, const json&) override {
        std::lock_guard lock(mu);
        events.push_back(event);
    }
    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override {
        std::lock_guard lock(mu);
        clipboard = text;
        return {};
    }
    std::vector<std::string> events;
    std::string clipboard;
};

// One setup shared by every test. The environment variables point the Linear client and its web
// origin at the fake server. The desktop, keyring, LinearState and LastClip are managed, and
// settings and the three Linear command sets are registered. Real footage from clip_dir is made
// the last clip so linear_send has something to upload.
struct World {
    test::TempHome home;
    test::FakeTracker linear{"linear"};
    std::shared_ptr<LinearDesktop> desktop = std::make_shared<LinearDesktop>();
    std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
    std::shared_ptr<LastClip> last = std::make_shared<LastClip>();
    std::filesystem::path clip_dir = bundle::testing::temp_dir("linear-send");

    World() {
        ::setenv("VANTREL_TEST_LINEAR_ENDPOINT", linear.url("/graphql").c_str(), 1);
        ::setenv("VANTREL_TEST_LINEAR_WEB_ORIGIN", linear.url().c_str(), 1);
        manage<Desktop>(desktop);
        manage<SecretStore>(keyring);
        manage(std::make_shared<LinearState>());
        manage(last);
        register_settings(LoadedSettings{});
        register_linear_auth_commands();
        register_linear_commands();
        register_linear_send_command();

        // The clip's name must equal kClipName, because send_request sends that name as "clip".
        replace_last_clip(*last, sent_clip(clip_dir, std::string(kClipName)));
    }
};

// The function-local static builds World once, on first use, and keeps it for the whole run; tests
// reset its parts in SetUp instead of rebuilding it.
World& world() {
    static World w;
    return w;
}

// Builds linear_send's {"request": ...} argument with a fixed clip, range, notes, steps and ENG
// team. target chooses a new issue or a comment on an existing one; a title of "  " exercises the
// blank-title check; video_url, when given, is an already uploaded video that a retry reuses.
json send_request(json target, std::string title = "Crash on save",
                  std::optional<std::string> video_url = std::nullopt) {
    json request = {{"clip", kClipName},
                    {"start", 0},
                    {"end", 100},
                    {"title", title},
                    {"notes", "Notes"},
                    {"includeDetails", true},
                    {"steps", {0}},
                    {"team", {{"id", "team-eng"}, {"key", "ENG"}, {"name", "Engineering"}}},
                    {"target", std::move(target)}};
    if (video_url) {
        request["videoUrl"] = *video_url;
    }
    return {{"request", request}};
}

class LinearCommands : public ::testing::Test {
  protected:
    // Every test starts disconnected with an empty, working keyring: the fake's state is reset,
    // linear_disconnect clears the account a previous test left, the items are cleared, and the
    // read and delete failure switches are turned off.
    void SetUp() override {
        World& w = world();
        w.linear.reset();
        (void)call("linear_disconnect");
        std::lock_guard lock(w.keyring->mu);
        w.keyring->items.clear();
        w.keyring->fail_read = w.keyring->fail_delete = false;
    }
    // A test fails if the fake recorded any violations during it.
    void TearDown() override { EXPECT_EQ(world().linear.violations(), json::array()); }

    // ASSERT_TRUE here ends only this helper on failure; the calling test carries on after it.
    static void connect(const std::string& key = kKey) {
        auto r = call("linear_connect", {{"key", key}});
        ASSERT_TRUE(r) << r.error();
    }
};

TEST_F(LinearCommands, ConnectKeepsTheKeyAndTheAccount) {
    World& w = world();
    // A blank key and a key with a newline inside are refused before any request. The count below
    // therefore sees only the revoked key's POST, and nothing reaches the keyring.
    EXPECT_EQ(failure(call("linear_connect", {{"key", "  \n"}})), "Paste your Linear API key.");
    EXPECT_EQ(failure(call("linear_connect", {{"key", "lin_api_a\nb"}})),
              "That doesn't look like a Linear API key.");
    auto refused = call("linear_connect", {{"key", "lin_api_revoked"}});
    EXPECT_EQ(failure(refused), "Linear didn't accept that key. Check that it hasn't been revoked, "
                                "and that you pasted all of it.");
    // The path pattern "." matches any path, so this counts every POST.
    EXPECT_EQ(w.linear.requests("POST", ".").size(), 1u); // only the refused key's
    EXPECT_TRUE(w.keyring->snapshot().empty());

    // A trailing newline is trimmed before use. The keyring item is named "linear " plus the user
    // id, and the settings file keeps the id but never the key.
    auto status = call("linear_connect", {{"key", std::string(kKey) + "\n"}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->dump(), R"({"connected":true,"name":"Tess Tester","team":null})");
    EXPECT_EQ(w.keyring->snapshot(), (std::map<std::string, std::string>{{"linear user-1", kKey}}));
    const auto file = test::read_file(settings_file(config_dir()));
    EXPECT_EQ(file.find(kKey), std::string::npos);
    EXPECT_EQ(json::parse(file)["linear"]["id"], "user-1");
    EXPECT_EQ(call("linear_status")->dump(), status->dump());

    update_settings([](Settings& s) {
        s.linear->team = TeamChoice{"team-eng", "ENG", "Engineering"};
        s.linear->recent = {{"ENG-42", "issue-42", "Login button broken", "u"}};
    });
    // Connecting again as the same user leaves the saved team and the recent issues in place.
    connect(); // the same user keeps the team and the recents
    EXPECT_EQ(settings_snapshot().linear->recent.size(), 1u);
    // A key for another user replaces the keyring item; only "linear user-2" remains.
    connect("lin_api_other-key"); // another user: the previous item goes
    EXPECT_EQ(w.keyring->snapshot(),
              (std::map<std::string, std::string>{{"linear user-2", "lin_api_other-key"}}));
    EXPECT_EQ(call("linear_status")->dump(),
              R"({"connected":true,"name":"Otto Other","team":null})");

    // A failing keyring delete makes disconnect fail, and status still reports connected.
    w.keyring->fail_delete = true;
    EXPECT_FALSE(call("linear_disconnect"));
    EXPECT_TRUE(call("linear_status")->at("connected"));
    w.keyring->fail_delete = false;
    EXPECT_EQ(call("linear_disconnect")->dump(), R"({"connected":false,"name":"","team":null})");
    EXPECT_TRUE(w.keyring->snapshot().empty());
}

TEST_F(LinearCommands, CachedClientServesOnlyItsOwnAccount) {
    World& w = world();
    EXPECT_EQ(failure(call("linear_teams")),
              "Linear isn't connected. Connect it in Settings first.");
    // The cached client is built for user-1 here; the lines below switch the account without a
    // connect.
    connect();
    // Another account recorded behind the cache's back (a connect racing a
    // command that rebuilt the client): its own key is used, not the cached one.
    {
        std::lock_guard lock(w.keyring->mu);
        w.keyring->items["linear user-2"] = "lin_api_other-key";
    }
    update_settings([](Settings& s) { s.linear = LinearAccount{"user-2", "Otto Other", {}, {}}; });
    // The client must follow the account now in settings and read that account's key.
    auto client = linear_client_for_requests();
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->key(), "lin_api_other-key");

    // A refused key empties the cache; the next command reads the keyring again.
    // A refusal whose body breaks off is one too: its status says so.
    const json refusals[] = {
        {{"status", 401}, {"body", ""}},
        {{"raw", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 60\r\n\r\n{\"errors\":["}},
    };
    // Two kinds of 401 are tried: one with an empty body, and one whose Content-Length promises 60
    // bytes but whose body stops short. Each round puts the key back, because the previous round
    // emptied the keyring.
    for (json refusal : refusals) {
        {
            std::lock_guard lock(w.keyring->mu);
            w.keyring->items["linear user-2"] = "lin_api_other-key";
        }
        refusal["method"] = "POST";
        refusal["path"] = "^/graphql$";
        // The cue applies to the next POST to /graphql, so only the first linear_teams call below
        // is refused.
        w.linear.cue(refusal);
        EXPECT_EQ(failure(call("linear_teams")),
                  "Linear no longer accepts the saved key. Connect again in Settings (a key can "
                  "be revoked).")
            << refusal.dump();
        {
            std::lock_guard lock(w.keyring->mu);
            w.keyring->items.clear();
        }
        // With the keyring now empty, this message shows the cache was dropped and the keyring
        // read again.
        EXPECT_EQ(failure(call("linear_teams")),
                  "Vantrel's Linear key is no longer in your keyring. Connect again in Settings.")
            << refusal.dump();
    }
    // The keyring's own error text, "locked", appears inside the message.
    w.keyring->fail_read = true;
    EXPECT_EQ(failure(call("linear_teams")),
              "your keyring would not give Vantrel the saved token (locked).");
}

TEST_F(LinearCommands, TeamsFindAndSuggest) {
    World& w = world();
    const std::string not_issue = "That doesn't look like an issue. Use an identifier like "
                                  "ENG-123, or paste the issue's link.";
    // The shape of the typed text is checked before the connection: "#123" is refused while still
    // disconnected.
    EXPECT_EQ(failure(call("linear_find", {{"typed", "#123"}})), not_issue); // before connecting
    connect();
    EXPECT_EQ(
        call("linear_teams")->dump(),
        R"([{"id":"team-eng","key":"ENG","name":"Engineering"},{"id":"team-ops","key":"OPS","name":"Operations"}])");
    // A lowercase identifier with spaces around it is found, and so is a link whose slug, trailing
    // slash, query and fragment follow the identifier.
    EXPECT_EQ(call("linear_find", {{"typed", "  eng-42 "}})->at("title"), "Login button broken");
    EXPECT_EQ(
        call("linear_find", {{"typed", w.linear.url("/acme/issue/eng-7/crash-on-save/?x=1#c")}})
            ->at("identifier"),
        "ENG-7");
    EXPECT_EQ(
        failure(call("linear_find", {{"typed", "ENG-999"}})),
        "Linear can't find ENG-999. It may not exist, or this key may not be able to see it.");

    // Suggestions list the team's recent issues first, in their saved order, then search results
    // not already among them. OPS-3 is left out as another team's, so the result is ENG-42,
    // ENG-12, then ENG-7 from the fake. A lowercase teamKey still matches.
    update_settings([](Settings& s) {
        s.linear->recent = {{"ENG-42", "issue-42", "Login button broken", "u42"},
                            {"OPS-3", "issue-3", "Backups are slow", "u3"},
                            {"ENG-12", "issue-12", "Old one", "u12"}};
    });
    auto ids = [](const CommandResult& r) {
        std::vector<std::string> out;
        for (const auto& i : *r) {
            out.push_back(i["identifier"]);
        }
        return out;
    };
    const auto all =
        call("linear_suggest", {{"teamId", "team-eng"}, {"teamKey", "eng"}, {"typed", ""}});
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids(all), (std::vector<std::string>{"ENG-42", "ENG-12", "ENG-7"}));
    // The first entry comes from the recent list, and its state is empty.
    EXPECT_EQ((*all)[0]["state"], ""); // the recent entry's place and form
    const auto login =
        call("linear_suggest", {{"teamId", "team-eng"}, {"teamKey", "ENG"}, {"typed", " LOGIN "}});
    EXPECT_EQ(ids(login), (std::vector<std::string>{"ENG-42"}));
    // The search term reaches Linear trimmed and lowercased.
    EXPECT_EQ(w.linear.requests("POST", ".").back()["json"]["variables"]["term"], "login");
    // A failed search leaves the recent matches; without any, it fails.
    w.linear.cue({{"method", "POST"}, {"path", "^/graphql$"}, {"status", 503}, {"body", ""}});
    EXPECT_EQ(
        ids(call("linear_suggest", {{"teamId", "team-eng"}, {"teamKey", "ENG"}, {"typed", "old"}})),
        (std::vector<std::string>{"ENG-12"}));
    w.linear.cue({{"method", "POST"}, {"path", "^/graphql$"}, {"status", 503}, {"body", ""}});
    EXPECT_EQ(failure(call("linear_suggest",
                           {{"teamId", "team-eng"}, {"teamKey", "ENG"}, {"typed", "zzz"}})),
              "Linear had a problem on its side (error 503). Try again in a moment.");
}

TEST_F(LinearCommands, SendsNewIssuesAndCommentsAndRetriesWithoutASecondUpload) {
    World& w = world();
    // The connection is checked before the title, so a blank title still gets the not-connected
    // message here.
    EXPECT_EQ(failure(call("linear_send", send_request({{"kind", "new"}}, "  "))),
              "Linear isn't connected. Connect it in Settings first.");
    connect();
    EXPECT_EQ(failure(call("linear_send", send_request({{"kind", "new"}}, "  "))),
              "Give the issue a title first: Linear needs one.");
    EXPECT_EQ(
        failure(call("linear_send", send_request({{"kind", "existing"}, {"identifier", "123"}}))),
        "That doesn't look like a Linear issue.");

    // The fake gives the new issue the number ENG-43. The description begins with the notes, the
    // video address and the steps heading. The last progress event reports the whole file size as
    // sent. The issue becomes the newest recent, and the team is saved.
    const json created = *call("linear_send", send_request({{"kind", "new"}}));
    EXPECT_EQ(created["created"], true);
    EXPECT_EQ(created["problem"], nullptr);
    EXPECT_TRUE(created["url"].get<std::string>().starts_with(w.linear.url("/acme/issue/ENG-43/")));
    const std::string video = created["videoUrl"];
    const json files = w.linear.state()["files"];
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin().value()["filename"], std::string(kClipName) + ".mp4");
    const json issue = w.linear.state()["issues"].back();
    EXPECT_EQ(issue["title"], "Crash on save");
    const std::string body = issue["description"];
    EXPECT_TRUE(body.starts_with("Notes\n\n" + video + "\n\n### What I did")) << body;
    EXPECT_NE(body.find("### Environment"), std::string::npos);
    auto events = w.desktop->sent_to_windows();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "linear-progress");
    EXPECT_EQ(events.back().payload["sent"], files.begin().value()["size"]);
    EXPECT_EQ(settings_snapshot().linear->recent.front().identifier, "ENG-43");
    EXPECT_EQ(settings_snapshot().linear->team->id, "team-eng");

    // Writing the comment fails after the upload (the lookup and the upload
    // slot pass, the comment gets a 500): the answer carries the video.
    w.linear.cue(
        json::array({{{"method", "POST"}, {"path", "^/graphql$"}, {"times", 2}},
                     {{"method", "POST"}, {"path", "^/graphql$"}, {"status", 500}, {"body", ""}}}));
    // A failed comment must leave the recent list as it was.
    const auto recent_before = settings_snapshot().linear->recent;
    const json failed =
        *call("linear_send", send_request({{"kind", "existing"}, {"identifier", "eng-42"}}, "  "));
    EXPECT_EQ(
        failed.dump(),
        json({{"url", ""},
              {"created", false},
              {"videoUrl", failed["videoUrl"]},
              {"problem", "The video is uploaded, but the comment failed: Linear had a problem "
                          "on its side (error 500). Try again in a moment."}})
            .dump());
    EXPECT_EQ(settings_snapshot().linear->recent, recent_before);
    // Two uploads in total: one for the new issue above and one for this failed comment.
    const std::size_t puts = w.linear.requests("PUT", "^/storage/").size();
    EXPECT_EQ(puts, 2u);

    // "Try again" sends the same request with that video: no second upload.
    const json retried =
        *call("linear_send", send_request({{"kind", "existing"}, {"identifier", "eng-42"}}, "  ",
                                          failed["videoUrl"].get<std::string>()));
    EXPECT_EQ(retried["problem"], nullptr);
    EXPECT_EQ(retried["created"], false);
    EXPECT_EQ(retried["videoUrl"], failed["videoUrl"]);
    EXPECT_EQ(w.linear.requests("PUT", "^/storage/").size(), puts);
    std::string comment;
    const json fake_state = w.linear.state();
    // The retried comment is the last one on ENG-42 in the fake's state.
    for (const auto& i : fake_state["issues"]) {
        if (i["identifier"] == "ENG-42") {
            comment = i["comments"].back()["body"].get<std::string>();
        }
    }
    EXPECT_TRUE(comment.starts_with("Notes\n\n" + failed["videoUrl"].get<std::string>()))
        << comment;
    EXPECT_TRUE(retried["url"].get<std::string>().starts_with(w.linear.url("/acme/issue/ENG-42/")));
    // The recent entry takes its title and address from Linear's answer, not from the request.
    EXPECT_EQ(settings_snapshot().linear->recent.front().identifier, "ENG-42");
    EXPECT_EQ(settings_snapshot().linear->recent.front().title, "Login button broken");
    EXPECT_EQ(settings_snapshot().linear->recent.front().url,
              w.linear.url("/acme/issue/ENG-42/login-button-broken"));
}

// The recent list keeps the eight newest issues: a ninth distinct one pushes
// the oldest out, the same one again only moves to the front.
TEST_F(LinearCommands, RecentListKeepsTheEightNewest) {
    World& w = world();
    using Ids = std::vector<std::string>;
    // Exactly eight entries, which is the limit, so any new one must push ENG-101 out.
    const Ids older = {"ENG-108", "ENG-107", "ENG-106", "ENG-105",
                       "ENG-104", "ENG-103", "ENG-102", "ENG-101"}; // newest first
    // Half-open slice [from, to) of older; older_part(0, 7) drops ENG-101.
    auto older_part = [&](std::size_t from, std::size_t to) {
        return Ids(older.begin() + static_cast<std::ptrdiff_t>(from),
                   older.begin() + static_cast<std::ptrdiff_t>(to));
    };
    auto join = [](std::initializer_list<Ids> parts) {
        Ids out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char* what;
        Ids before;
        json target;
        Ids after;
    };
    const json to42 = {{"kind", "existing"}, {"identifier", "eng-42"}};
    // In every case the result is eight entries with the sent issue first. A ninth issue or a new
    // one pushes ENG-101 out, while ENG-42, already present at the end or in the middle, only
    // moves to the front.
    const Case cases[] = {
        {"a ninth issue", older, to42, join({{"ENG-42"}, older_part(0, 7)})},
        {"a new issue", older, {{"kind", "new"}}, join({{"ENG-43"}, older_part(0, 7)})},
        {"the oldest again", join({older_part(0, 7), {"ENG-42"}}), to42,
         join({{"ENG-42"}, older_part(0, 7)})},
        {"one in the middle again", join({older_part(0, 4), {"ENG-42"}, older_part(4, 7)}), to42,
         join({{"ENG-42"}, older_part(0, 7)})},
    };
    connect();
    for (const auto& c : cases) {
        // Each case starts from the fake's initial issues, with the recent list rewritten from
        // c.before.
        w.linear.reset();
        update_settings([&](Settings& s) {
            s.linear->recent.clear();
            for (const auto& id : c.before) {
                s.linear->recent.push_back(
                    {id, "issue-" + id, "Older", w.linear.url("/acme/issue/" + id + "/older")});
            }
        });
        const auto sent = call("linear_send", send_request(c.target));
        ASSERT_TRUE(sent) << c.what << ": " << sent.error();
        Ids kept;
        const Settings now = settings_snapshot();
        for (const auto& r : now.linear->recent) {
            kept.push_back(r.identifier);
        }
        EXPECT_EQ(kept, c.after) << c.what;
        // The settings file is checked too: its recent list must match the result's size and both
        // ends.
        const json saved = json::parse(test::read_file(settings_file(config_dir())))["linear"];
        ASSERT_EQ(saved["recent"].size(), c.after.size()) << c.what;
        EXPECT_EQ(saved["recent"].front()["identifier"], c.after.front()) << c.what;
        EXPECT_EQ(saved["recent"].back()["identifier"], c.after.back()) << c.what;
    }
}

// Only addresses under the fake's web origin are accepted. Another site, the same address with a
// leading space, and http to the loopback address are refused by both copy and open.
TEST_F(LinearCommands, OpensAndCopiesOnlyLinearAddresses) {
    World& w = world();
    const std::string inside = w.linear.url("/acme/issue/ENG-42/x");
    EXPECT_TRUE(call("linear_copy_link", {{"address", inside}}));
    EXPECT_EQ(w.desktop->clipboard, inside);
    for (const std::string& outside : {std::string("https://github.com/acme/web/issues/1"),
                                       " " + inside, std::string("http://127.0.0.1/acme")}) {
        EXPECT_EQ(failure(call("linear_copy_link", {{"address", outside}})),
                  "That isn't a Linear address.");
        EXPECT_EQ(failure(call("linear_open", {{"address", outside}})),
                  "That isn't a Linear address.");
    }
    EXPECT_EQ(linear_key_page(), w.linear.url("/settings/account/security"));
}

} // namespace
} // namespace vantrel::app
