#pragma once
// A JSON reader that refuses what nlohmann's own DOM reader lets through: a key
// given twice in one object, and nesting deeper than a fixed limit.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vantrel::base {

inline constexpr std::size_t kMaxJsonDepth = 128;

/// One JSON value with optional white space around it, or none for a syntax
/// error, trailing text, a repeated key or nesting beyond kMaxJsonDepth.
std::optional<nlohmann::ordered_json> parse_strict_json(std::string_view text);

} // namespace vantrel::base
