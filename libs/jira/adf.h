#pragma once
// Atlassian Document Format: the tester's plain text as the JSON node tree
// that Jira takes for descriptions, comments and paragraph fields. Text is
// never interpreted; the JSON writer does the escaping.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::jira {

/// One ADF node; key order as Jira's own documents write them.
using AdfNode = nlohmann::ordered_json;

/// Characters of text one `adf_paragraphs` call keeps.
inline constexpr std::size_t kAdfTextLimit = 30000;

/// The first `limit` characters (Unicode scalar values) of the text; never
/// splits a character.
std::string truncate_chars(std::string_view text, std::size_t limit);

/// A text node, optionally with the strong mark; none for empty text.
std::optional<AdfNode> adf_text(std::string_view text, bool bold);

/// One block as a paragraph: its lines as text nodes joined by hard breaks,
/// trailing white space of each line dropped; none when nothing is left.
std::optional<AdfNode> adf_paragraph(std::string_view block, bool bold);

/// The trimmed text, cut to kAdfTextLimit characters, split at blank lines
/// into paragraphs.
std::vector<AdfNode> adf_paragraphs(std::string_view text, bool bold);

/// A heading of level 3; none for blank text.
std::optional<AdfNode> adf_heading(std::string_view text);

/// A list item holding one paragraph with the trimmed line; none when blank.
std::optional<AdfNode> adf_list_item(std::string_view line);

/// A list ("bulletList" or "orderedList") with one item per non-blank line;
/// none when every line is blank.
std::optional<AdfNode> build_adf_node(std::string_view kind, const std::vector<std::string>& lines);

/// The document node around the block nodes.
AdfNode adf_doc(std::vector<AdfNode> nodes);

} // namespace vantrel::jira
