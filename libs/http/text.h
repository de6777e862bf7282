#pragma once
// Small text helpers shared by the tracker libraries and the settings reader.

#include <string_view>

namespace vantrel::http {

/// The text without Unicode White_Space characters at either end (UTF-8).
std::string_view trim_white_space(std::string_view text);

/// True when the text is empty once Unicode white space is trimmed.
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

} // namespace vantrel::http
