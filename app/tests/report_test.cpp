// The report text of a send: Markdown and Atlassian Document Format bodies
// against golden texts, and the lines they are made of.

#include "app/report.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;

// Goldens are read from the source tree through VANTREL_SOURCE_DIR, so the build folder's layout
// does not matter.
fs::path golden(const std::string& name) {
    return fs::path(VANTREL_SOURCE_DIR) / "app/tests/fixtures/report" / name;
}

// Every step made here is a click; only the time and text vary.
capture::Step step(double at, std::string text) {
    capture::Step s;
    s.at = at;
    s.text = std::move(text);
    s.kind = "click";
    return s;
}

// A record as a save writes it for a recorded display.
const json kDisplayRecord = json::parse(R"({
  "app": {"name": "Vantrel", "version": "0.1.0"},
  "capturedAt": "2026-03-07T09:05:01+01:00",
  "displays": [
    {"main": true, "name": "DP-1", "points": "2560x1440", "recorded": false, "scale": 1},
    {"main": false, "name": "HDMI-1", "points": "1920x1080", "recorded": true, "scale": 2}
  ],
  "focusedApp": {"bundleId": "org.gnome.Terminal", "name": "Terminal"},
  "locale": "de_DE",
  "machine": {"chip": "Intel(R) Core(TM) i7", "cpuCores": 8, "memoryGB": 16,
              "model": "LENOVO 20XW"},
  "os": {"arch": "x86_64", "build": "6.1.0-18-amd64", "name": "Debian GNU/Linux",
         "version": "12"},
  "power": {"charging": false, "percent": 80, "source": "battery", "thermal": "fair"},
  "recording": {"source": {"kind": "display", "name": "HDMI-1"}, "videoSeconds": 12.5},
  "timezone": "Europe/Berlin"
})");

// A recorded window of an unnamed app while a hidden app was in front.
const json kWindowRecord = json::parse(R"json({
  "app": {"name": "Vantrel", "version": "0.1.0"},
  "displays": [{"name": "DP-1", "points": "2560x1440", "recorded": true, "scale": 1}],
  "focusedApp": {"name": "(an app hidden from recordings)"},
  "os": {"name": "Debian GNU/Linux", "version": "12"},
  "power": {"percent": 100, "source": "ac", "thermal": "nominal"},
  "recording": {"source": {"kind": "window"}}
})json");

// Times of 1.2, 65.9 and 600 s become 0:01, 1:05 and 10:00 under the whole-second truncation that
// StepLines checks.
const std::vector<capture::Step> kSteps = {
    step(1.2, "Click \u201cLog in\u201d in Firefox"),
    step(65.9, "Type \u201cpassword\u201d"),
    step(600, "Press Ctrl+Enter"),
};

// Checks the node tree against the document structure Jira accepts.
void expect_adf(const json& node, const std::string& where = "doc") {
    // Checks recursively; each node type admits a fixed set of child types. `where` grows by one
    // type per level for failure messages. A bulletList's items are checked with where
    // "doc/doc/bulletList", so only the root ever sees exactly "doc".
    static const std::set<std::string> blocks = {"paragraph", "heading", "bulletList",
                                                 "orderedList"};
    ASSERT_TRUE(node.is_object()) << where;
    const std::string type = node.at("type");
    if (where == "doc") {
        ASSERT_EQ(type, "doc");
        EXPECT_EQ(node.at("version"), 1);
    }
    // The content array must be present and non-empty, so an empty paragraph, heading or list
    // fails.
    auto children = [&](const std::set<std::string>& allowed) {
        ASSERT_TRUE(node.at("content").is_array()) << where;
        ASSERT_FALSE(node.at("content").empty()) << where;
        for (const auto& child : node.at("content")) {
            EXPECT_TRUE(allowed.contains(child.at("type").get<std::string>()))
                << where << " holds " << child.at("type");
            expect_adf(child, where + "/" + type);
        }
    };
    if (type == "doc") {
        children(blocks);
    } else if (type == "paragraph") {
        children({"text", "hardBreak"});
    } else if (type == "heading") {
        // Headings are accepted only at level 3, with no other attrs.
        EXPECT_EQ(node.at("attrs"), (json{{"level", 3}}));
        children({"text"});
    } else if (type == "bulletList" || type == "orderedList") {
        children({"listItem"});
    } else if (type == "listItem") {
        children({"paragraph"});
    } else if (type == "text") {
        EXPECT_FALSE(node.at("text").get<std::string>().empty()) << where;
        if (node.contains("marks")) {
            // Marks are optional, but when present they must be exactly one strong mark.
            EXPECT_EQ(node.at("marks"), json::parse(R"([{"type":"strong"}])"));
        }
    } else {
        // Any type not handled above ends here, and it fails unless it is a hardBreak without
        // content.
        EXPECT_EQ(type, "hardBreak") << where;
        EXPECT_FALSE(node.contains("content"));
    }
}

TEST(ReportText, MarkdownGoldens) {
    struct Case {
        const char* file;
        std::string text;
    };
    // The inputs are deliberately messy: padded titles and notes, Markdown and HTML characters,
    // and a whitespace-only title with no record or steps. The golden files hold what the trimmed
    // results must be, byte for byte.
    const Case cases[] = {
        {"github-comment.md",
         markdown_report("  Login button does nothing ", "\n Click Log in.\n\nNothing happens. \n",
                         "https://example.test/v/clip.mp4", &kDisplayRecord, kSteps, true)},
        {"linear-window.md", markdown_report(std::nullopt, "Notes with *stars* and <b>tags</b>",
                                             "[video](x.mp4)", &kWindowRecord, {kSteps[0]}, false)},
        {"video-only.md", markdown_report("   ", "", "Video line", nullptr, {}, true)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, read_file(golden(c.file))) << c.file;
    }
    // With blank title and notes and no record or steps, only the video line and its newline
    // remain.
    EXPECT_EQ(markdown_report("   ", " \n ", "Video line", nullptr, {}, true), "Video line\n");
    // A record without any summarised member gives no environment part.
    const json bare = {{"gpus", json::array()}};
    // The only member here is "gpus", which the summary does not read.
    EXPECT_EQ(markdown_report(std::nullopt, "", "v", &bare, {}, true), "v\n");
}

TEST(ReportText, AdfGoldens) {
    struct Case {
        const char* file;
        std::optional<jira::AdfNode> doc;
    };
    const Case cases[] = {
        {"issue-full.json",
         adf_issue_body("Login button does nothing",
                        "Click Log in.\nThen wait.\n\nNothing happens.", &kDisplayRecord, kSteps)},
        {"comment-window.json", adf_comment_body("Seen again", &kWindowRecord, {})},
        {"issue-one-step.json", adf_issue_body("", "  ", nullptr, {kSteps[1]})},
    };
    for (const auto& c : cases) {
        // Each golden case must yield a body; an absent optional fails before parsing.
        ASSERT_TRUE(c.doc) << c.file;
        const json expected = json::parse(read_file(golden(c.file)));
        // Round-tripping through dump and parse compares structure rather than key order or
        // spacing. A mismatch prints the result indented.
        const json got = json::parse(c.doc->dump());
        EXPECT_EQ(got, expected) << c.file << "\n" << got.dump(2);
        expect_adf(got);
    }
    // A blank comment with no record or steps gives no body at all. The issue case uses the bare
    // "app" object as its record, which has no member the summary reads, so it gives none either.
    EXPECT_FALSE(adf_comment_body("", nullptr, {}));
    EXPECT_FALSE(adf_issue_body(" ", "\n", &kWindowRecord.at("app"), {}));
    EXPECT_TRUE(adf_steps_section({}).empty());
    EXPECT_TRUE(adf_environment_section(nullptr).empty());
}

TEST(ReportText, StepLines) {
    // Times truncate to whole seconds as minutes:seconds, and minutes are not capped: 7205 s gives
    // 120:05. Negative values and NaN give 0:00, and 0.999 also gives 0:00.
    EXPECT_EQ(
        step_lines({step(65.9, "a"), step(600, "b"), step(-3, "c"), step(0.999, "d"),
                    step(std::nan(""), "e"), step(3600 * 2 + 5, "f")}),
        (std::vector<std::string>{"1:05 a", "10:00 b", "0:00 c", "0:00 d", "0:00 e", "120:05 f"}));
}

TEST(ReportText, EnvironmentLinesReadOnlyWhatTheyName) {
    struct Case {
        const char* record;
        std::vector<std::string> lines;
    };
    // Each member is read only when its type fits. A missing or empty os name reads as Linux, and
    // an os without a version gives no line. A non-integer memoryGB or display scale is ignored.
    // Non-object display entries are skipped, and a string "true" for recorded does not count. A
    // recorded window replaces the display line. An empty locale is dropped. Power on ac shows
    // only "plugged in". A record that is not an object gives nothing.
    const Case cases[] = {
        {R"({"os": {"version": "12"}})", {"Linux 12"}},
        {R"({"os": {"name": "", "version": "12", "arch": "arm64"}})", {"Linux 12 (arm64)"}},
        {R"({"os": {"name": "Fedora", "build": "6.8"}})", {}},
        {R"({"machine": {"memoryGB": 16.0, "chip": "x"}})", {"x"}},
        {R"({"machine": {"memoryGB": 16}})", {"16 GB"}},
        {R"({"machine": {"memoryGB": -16, "model": 3}})", {}},
        {R"({"displays": [{"name": "A", "recorded": true, "scale": 2.0}]})", {"Display: A"}},
        {R"({"displays": [7, {"recorded": true, "points": "", "scale": 2}]})",
         {"Display: display,  points @2x"}},
        {R"({"displays": [{"name": "A", "recorded": "true"}]})", {}},
        {R"({"recording": {"source": {"kind": "window", "app": "Files"}},
             "displays": [{"name": "A", "recorded": true}]})",
         {"Recorded one window of Files"}},
        {R"({"locale": "fr_FR"})", {"language fr_FR"}},
        {R"({"timezone": "UTC", "locale": ""})", {"time zone UTC"}},
        {R"({"power": {"source": "ac", "percent": 55.5, "thermal": "nominal"}})",
         {"Power: plugged in"}},
        {R"({"power": {"source": "battery", "percent": 3, "thermal": "critical"}})",
         {"Power: on battery, 3%, thermal state critical"}},
        {R"({"app": {"version": "0.1.0"}, "capturedAt": "now"})",
         {"Captured: now", "Reported with Vantrel 0.1.0"}},
        {R"([1, 2])", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(environment_lines(json::parse(c.record)), c.lines) << c.record;
    }
}

} // namespace
} // namespace vantrel::app
