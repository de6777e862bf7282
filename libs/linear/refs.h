#pragma once
// Linear issue identifiers ("ENG-42") and issue links (the web app's origin,
// "/", then workspace, "issue" and the identifier).

#include "libs/linear/addresses.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::linear {

/// The canonical identifier: the team key upper-cased, "-", the number as written.
std::string format_linear_identifier(std::string_view key, std::string_view number);

/// The canonical identifier when the whole text is one, else none.
std::optional<std::string> parse_linear_identifier(std::string_view text);

/// Reads a typed identifier or a pasted issue link; the canonical identifier or none.
std::optional<std::string> parse_linear_issue_ref(std::string_view text);

} // namespace vantrel::linear
