#pragma once
// UTF-8 text: checking, repairing, trimming.

#include <string>
#include <string_view>

namespace vantrel::base {

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The text with each ill-formed sequence (a lead byte and the continuation
/// bytes it claims) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

/// The text without Unicode White_Space characters at either end.
std::string_view trim(std::string_view text);

/// True when nothing is left once white space is trimmed.
inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace vantrel::base
