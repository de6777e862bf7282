/*
 * Turns plain text into ADF JSON nodes. adf_paragraphs trims and truncates the whole text and
 * splits it at blank lines. adf_paragraph turns each block's lines into text nodes separated by
 * hardBreak nodes. Headings and list items each wrap a single trimmed text node, and adf_doc wraps
 * the finished blocks in a version 1 document node. Blank pieces give none and are left out, never
 * emitted as empty nodes.
 */
#include "libs/jira/adf.h"

#include "libs/base/utf8.h"

namespace vantrel::jira {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; counting only the other bytes counts
// characters.
bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end of kept marks where the trimmed text stops inside line; cutting there drops trailing
// white space but keeps leading white space.
std::string_view trim_end(std::string_view line) {
    const std::string_view kept = base::trim(line);
    if (kept.empty()) {
        return {};
    }
    return line.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - line.data()));
}

} // namespace

std::string truncate_chars(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The lead byte of character number limit (counted from 0) is the first byte dropped. For
        // "héllo" with limit 2, 'l' at byte 3 has chars == 2, so the result is "hé".
        if (!is_continuation(text[i]) && chars++ == limit) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

std::optional<AdfNode> adf_text(std::string_view text, bool bold) {
    if (text.empty()) {
        return std::nullopt;
    }
    AdfNode node = {{"type", "text"}, {"text", std::string(text)}};
    if (bold) {
        node["marks"] = AdfNode::array({{{"type", "strong"}}});
    }
    return node;
}

std::optional<AdfNode> adf_paragraph(std::string_view block, bool bold) {
    AdfNode nodes = AdfNode::array();
    std::size_t at = 0;
    while (at < block.size()) {
        std::size_t eol = block.find('\n', at);
        std::string_view line =
            block.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at);
        at = eol == std::string_view::npos ? block.size() : eol + 1;
        // A break goes before every line after the first node, including blank lines. So "a\n
        // \nb" gives a, break, break, b, while leading blank lines add nothing.
        if (!nodes.empty()) {
            nodes.push_back({{"type", "hardBreak"}});
        }
        if (auto text = adf_text(trim_end(line), bold)) {
            nodes.push_back(std::move(*text));
        }
    }
    if (nodes.empty()) {
        return std::nullopt;
    }
    return AdfNode{{"type", "paragraph"}, {"content", std::move(nodes)}};
}

std::vector<AdfNode> adf_paragraphs(std::string_view text, bool bold) {
    // Truncation comes after trimming, so the 30000-character limit counts only the trimmed text.
    const std::string kept = truncate_chars(base::trim(text), kAdfTextLimit);
    std::vector<AdfNode> out;
    std::string_view rest = kept;
    for (;;) {
        // After three newlines, the next block starts with "\n". Its empty first line adds no node
        // and no break.
        const std::size_t cut = rest.find("\n\n");
        if (auto p = adf_paragraph(rest.substr(0, cut), bold)) {
            out.push_back(std::move(*p));
        }
        if (cut == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(cut + 2);
    }
    return out;
}

std::optional<AdfNode> adf_heading(std::string_view text) {
    auto node = adf_text(base::trim(text), false);
    if (!node) {
        return std::nullopt;
    }
    // The heading level is always 3.
    return AdfNode{{"type", "heading"},
                   {"attrs", {{"level", 3}}},
                   {"content", AdfNode::array({std::move(*node)})}};
}

std::optional<AdfNode> adf_list_item(std::string_view line) {
    auto node = adf_text(base::trim(line), false);
    if (!node) {
        return std::nullopt;
    }
    AdfNode paragraph = {{"type", "paragraph"}, {"content", AdfNode::array({std::move(*node)})}};
    return AdfNode{{"type", "listItem"}, {"content", AdfNode::array({std::move(paragraph)})}};
}

std::optional<AdfNode> build_adf_node(std::string_view kind,
                                      const std::vector<std::string>& lines) {
    AdfNode items = AdfNode::array();
    for (const auto& line : lines) {
        if (auto item = adf_list_item(line)) {
            items.push_back(std::move(*item));
        }
    }
    if (items.empty()) {
        return std::nullopt;
    }
    // kind is written as given; it is not checked against the two list types.
    return AdfNode{{"type", std::string(kind)}, {"content", std::move(items)}};
}

AdfNode adf_doc(std::vector<AdfNode> nodes) {
    AdfNode content = AdfNode::array();
    for (auto& n : nodes) {
        content.push_back(std::move(n));
    }
    return AdfNode{{"type", "doc"}, {"version", 1}, {"content", std::move(content)}};
}

} // namespace vantrel::jira
