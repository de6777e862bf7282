// The Atlassian Document Format builders, checked as JSON trees.

#include "libs/jira/adf.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::jira {
namespace {

using nlohmann::json;

// Compact JSON of the paragraphs, for short expectations.
std::string paragraphs(const std::string& text, bool bold = false) {
    // Gathers the paragraphs into one JSON array and dumps it compactly, so a whole result
    // compares as a single string.
    AdfNode out = AdfNode::array();
    for (auto& p : adf_paragraphs(text, bold)) {
        out.push_back(std::move(p));
    }
    return out.dump();
}

// A text node's opening, left unclosed so a test can append marks before the closing brace.
const std::string T = R"({"type":"text","text":)";
const std::string BR = R"({"type":"hardBreak"})";
std::string para(const std::string& inner) {
    return R"({"type":"paragraph","content":[)" + inner + "]}";
}
std::string text(const std::string& s) {
    // json(s).dump() adds the quotes and escapes that the builder's own JSON output would carry.
    return T + json(s).dump() + "}";
}

TEST(Adf, ParagraphsFromPlainText) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Blank lines split paragraphs, and single line feeds become hardBreak nodes between text
    // nodes. Outer whitespace of the whole text goes, and empty or all-space input gives no
    // paragraph.
    const Case cases[] = {
        {"  Hello\nworld  ", "[" + para(text("Hello") + "," + BR + "," + text("world")) + "]"},
        {"a\n\nb", "[" + para(text("a")) + "," + para(text("b")) + "]"},
        // The third line feed starts the second block, whose empty first line goes.
        {"a\n\n\nb", "[" + para(text("a")) + "," + para(text("b")) + "]"},
        {"a\n\nb\n\n", "[" + para(text("a")) + "," + para(text("b")) + "]"},
        {"a\n\n b\n\nc",
         "[" + para(text("a")) + "," + para(text(" b")) + "," + para(text("c")) + "]"},
        {"a\n\n\n\nb", "[" + para(text("a")) + "," + para(text("b")) + "]"},
        // Windows line ends never form a blank line of their own.
        {"a\r\n\r\nb", "[" + para(text("a") + "," + BR + "," + BR + "," + text("b")) + "]"},
        {"a\n   \nb", "[" + para(text("a") + "," + BR + "," + BR + "," + text("b")) + "]"},
        // Leading spaces of a line stay, trailing ones go.
        {"a\n  b  \nc",
         "[" + para(text("a") + "," + BR + "," + text("  b") + "," + BR + "," + text("c")) + "]"},
        {"   ", "[]"},
        {"", "[]"},
        {"\"quoted\" \\ café ✓ *not bold* [link](x)",
         "[" + para(text("\"quoted\" \\ café ✓ *not bold* [link](x)")) + "]"},
    };
    // On failure the input is printed JSON-quoted, so line feeds and carriage returns show.
    for (const auto& c : cases) {
        EXPECT_EQ(paragraphs(c.input), c.expected) << json(c.input).dump();
    }
}

TEST(Adf, BoldMarksEveryTextNodeButNoBreak) {
    const auto ps = adf_paragraphs("one\ntwo", true);
    ASSERT_EQ(ps.size(), 1u);
    // The strong mark goes on each text node, while the hardBreak between them stays bare.
    const std::string strong = R"(,"marks":[{"type":"strong"}]})";
    EXPECT_EQ(ps[0].dump(),
              para(T + R"("one")" + strong + "," + BR + "," + T + R"("two")" + strong));
}

TEST(Adf, TextIsCutAtItsLimitWithoutSplittingACharacter) {
    const std::string a(kAdfTextLimit, 'a');
    auto only_text = [](const std::string& t) {
        return adf_paragraphs(t, false).at(0)["content"][0]["text"].get<std::string>();
    };
    // A text one ASCII letter over kAdfTextLimit loses that letter.
    EXPECT_EQ(only_text(a + "b"), a);
    // A four-byte character that lands on the limit is left out whole.
    EXPECT_EQ(only_text(a + "\U0001F600"), a);
    const std::string short_a(kAdfTextLimit - 1, 'a');
    // The limit counts characters, not bytes: limit − 1 letters plus the four-byte emoji make
    // exactly the limit, so the emoji stays and only z goes.
    EXPECT_EQ(only_text(short_a + "\U0001F600" + "z"), short_a + "\U0001F600");

    // truncate_chars also counts characters: é is two bytes but only one of the two characters
    // kept.
    EXPECT_EQ(truncate_chars("h\u00e9llo", 2), "h\u00e9");
    EXPECT_EQ(truncate_chars("abc", 10), "abc");
    EXPECT_EQ(truncate_chars("abc", 0), "");
}

TEST(Adf, HeadingsListsAndTheDocument) {
    // A blank heading gives none; others are trimmed and set at level 3.
    EXPECT_FALSE(adf_heading("  \t "));
    EXPECT_EQ(adf_heading("  What I did ")->dump(),
              R"({"type":"heading","attrs":{"level":3},"content":[)" + text("What I did") + "]}");

    // A list whose items are all blank, or that has no items, gives no node.
    EXPECT_FALSE(build_adf_node("bulletList", {" ", "", "\n"}));
    EXPECT_FALSE(build_adf_node("bulletList", {}));
    // Blank items are skipped and the rest trimmed, so three inputs make two list items.
    const auto list = build_adf_node("orderedList", {"a", "  ", " b "});
    ASSERT_TRUE(list);
    const std::string item_a = R"({"type":"listItem","content":[)" + para(text("a")) + "]}";
    const std::string item_b = R"({"type":"listItem","content":[)" + para(text("b")) + "]}";
    EXPECT_EQ(list->dump(), R"({"type":"orderedList","content":[)" + item_a + "," + item_b + "]}");

    EXPECT_EQ(adf_doc({}).dump(), R"({"type":"doc","version":1,"content":[]})");
    EXPECT_EQ(adf_doc({*adf_text("x", false)}).dump(),
              R"({"type":"doc","version":1,"content":[)" + text("x") + "]}");
    // Empty text gives no text node, and a list item of only whitespace, including the ideographic
    // space U+3000, gives none either.
    EXPECT_FALSE(adf_text("", true));
    EXPECT_FALSE(adf_list_item(" \u3000 "));
}

} // namespace
} // namespace vantrel::jira
