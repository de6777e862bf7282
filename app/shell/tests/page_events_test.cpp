// What a window keeps for its page until the page listens, across the loads
// that replace the page or fail to, and how the event operations' arguments
// are read.

#include "app/shell/page_events.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace vantrel::shell;
using nlohmann::json;

TEST(PageEvents, KeepsTheLatestPayloadUntilThePageListensAndHandsItOverOnce) {
    PageEvents events;
    EXPECT_FALSE(events.admit("open-settings", "clips"));
    EXPECT_FALSE(events.admit("open-settings", "jira"));
    EXPECT_FALSE(events.admit("update-changed", nullptr));

    // Listening to one name hands over its latest payload and nothing else's.
    EXPECT_EQ(events.listen("open-settings"), std::optional<json>("jira"));
    EXPECT_EQ(events.listen("open-settings"), std::nullopt);
    EXPECT_EQ(events.listen("jira-changed"), std::nullopt);
    // From now on the page gets the name at once.
    EXPECT_TRUE(events.admit("open-settings", "general"));
    EXPECT_TRUE(events.admit("jira-changed", nullptr));
    EXPECT_EQ(events.listen("open-settings"), std::nullopt);
    // A kept null payload is handed over as null.
    EXPECT_EQ(events.listen("update-changed"), std::optional<json>(nullptr));
}

namespace {

// Runs `script` on a window's events: steps separated by ';', each "listen
// NAME", "admit NAME PAYLOAD" (JSON), "start", "commit" or "finish" (a load's
// signals). Gives what the steps answered, space-separated: an admit "sent"
// or "kept", a listen the payload it hands over or "-", a finish the events
// it hands over as NAME=PAYLOAD joined by ',' or "-".
std::string run(const std::string& script) {
    PageEvents events;
    std::string answers;
    const auto answer = [&](const std::string& a) { answers += (answers.empty() ? "" : " ") + a; };
    std::istringstream steps(script);
    for (std::string step; std::getline(steps, step, ';');) {
        std::istringstream words(step);
        std::string verb, name, payload;
        words >> verb >> name >> payload;
        if (verb == "listen") {
            auto given = events.listen(name);
            answer(given ? given->dump() : "-");
        } else if (verb == "admit") {
            answer(events.admit(name, json::parse(payload)) ? "sent" : "kept");
        } else if (verb == "start") {
            events.load_started();
        } else if (verb == "commit") {
            events.load_committed();
        } else if (verb == "finish") {
            std::string given;
            for (const auto& [n, p] : events.load_finished()) {
                given += (given.empty() ? "" : ",") + n + "=" + p.dump();
            }
            answer(given.empty() ? "-" : given);
        } else {
            ADD_FAILURE() << "unknown step " << step;
        }
    }
    return answers;
}

} // namespace

TEST(PageEvents, ALoadReplacesThePageWhenItCommitsAndOnlyThen) {
    struct Case {
        const char* what;
        const char* script;
        const char* answers;
    } cases[] = {
        {"what comes from the start is kept for the new page, which listens to nothing yet",
         "listen a; admit n 1; start; admit a 2; commit; admit a 3; listen a; listen n",
         "- kept kept kept 3 1"},
        {"a load that never commits leaves the page listening, and hands it what was kept",
         "listen a; listen b; start; admit a 1; admit c 2; admit b 3; admit a 4; finish; "
         "admit a 5; listen c",
         "- - kept kept kept kept b=3,a=4 sent 2"},
        {"the outgoing page's listen does not mark the new page",
         "start; listen a; admit a 1; commit; admit a 2; listen a", "- kept kept 2"},
        {"the outgoing page's listen counts when the load fails; what was kept waits for the "
         "finish",
         "admit a 1; start; listen a; finish; admit a 2", "kept - a=1 sent"},
        {"a finish after the commit gives nothing back",
         "listen a; start; commit; finish; admit a 1", "- - kept"},
        {"a second start before the first load ends keeps the page's names",
         "listen a; start; start; finish; admit a 1", "- - sent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.script), c.answers) << c.what << ": " << c.script;
    }
}

TEST(PageEvents, KeepsABoundedNumberOfNamesDroppingTheOldest) {
    PageEvents events;
    const auto name = [](std::size_t i) { return "event-" + std::to_string(i); };
    for (std::size_t i = 0; i < PageEvents::kMaxKept; ++i) {
        events.admit(name(i), i);
    }
    // Sent again, the first is the newest; the second is now the oldest.
    events.admit(name(0), "again");
    events.admit("one-more", nullptr);
    EXPECT_EQ(events.listen(name(1)), std::nullopt);
    EXPECT_EQ(events.listen(name(0)), std::optional<json>("again"));
    EXPECT_EQ(events.listen(name(2)), std::optional<json>(2));
    EXPECT_EQ(events.listen("one-more"), std::optional<json>(nullptr));
}

TEST(PageEvents, ReadsTheEventOperationsArguments) {
    const std::string bad_name =
        "Event names are letters, digits and the signs - / : _, and not empty.";
    const std::string no_target = "Name the window the event goes to (target).";
    struct Case {
        json args;
        bool targeted;
        std::string want; // the error, or "name payload target"
    } cases[] = {
        {{{"event", "note"}, {"payload", {{"a", 1}}}}, false, R"(note {"a":1} *)"},
        {{{"event", "note"}}, false, "note null *"},
        {{{"event", "only-main"}, {"target", "main"}}, true, "only-main null main"},
        {{{"event", "x:y/z_1"}, {"target", {{"kind", "WebviewWindow"}, {"label", "review"}}}},
         true,
         "x:y/z_1 null review"},
        {{{"event", "all"}, {"target", {{"kind", "Any"}}}}, true, "all null *"},
        {{{"event", "nowhere"}}, true, no_target},
        {{{"event", "nowhere"}, {"target", {{"kind", "Window"}}}}, true, no_target},
        {{{"event", "bad name"}}, false, bad_name},
        {{{"event", ""}}, false, bad_name},
        {{{"event", 7}}, false, bad_name},
        {json::object(), false, bad_name},
    };
    for (const auto& c : cases) {
        auto sent = read_sent_event(c.args, c.targeted);
        const std::string got =
            sent ? sent->name + " " + sent->payload.dump() + " " + sent->target.value_or("*")
                 : sent.error();
        EXPECT_EQ(got, c.want) << c.args.dump();
    }
    EXPECT_EQ(read_listened_event({{"event", "open-settings"}}), "open-settings");
    EXPECT_EQ(read_listened_event({{"event", "bad name"}}).error(), bad_name);
    EXPECT_EQ(read_listened_event(json::object()).error(), bad_name);
    EXPECT_EQ(event_script("open-settings", "jira"),
              R"(window.__VANTREL_EVENT__ && window.__VANTREL_EVENT__("open-settings", "jira");)");
}
