// What a window keeps for its page until the page listens, and how the event
// operations' arguments are read.

#include "app/shell/page_events.h"

#include <gtest/gtest.h>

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

TEST(PageEvents, ANewPageListensToNothingYetAndGetsWhatWasKept) {
    PageEvents events;
    events.listen("open-settings");
    EXPECT_FALSE(events.admit("new-clip", 1));
    events.new_page();
    // Sent while the new page loads: kept for it.
    EXPECT_FALSE(events.admit("open-settings", "linear"));
    EXPECT_EQ(events.listen("open-settings"), std::optional<json>("linear"));
    EXPECT_EQ(events.listen("new-clip"), std::optional<json>(1));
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
