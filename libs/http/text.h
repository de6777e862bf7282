#pragma once
// Small text helpers shared by the tracker libraries and the settings reader.

#include <cstddef>
#include <string_view>

namespace vantrel::http {

/// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);

/// Decodes the UTF-8 sequence at byte `i` into `out`; gives its length, or 0
/// when the bytes there are not well-formed UTF-8.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

/// The text without Unicode White_Space characters at either end (UTF-8).
std::string_view trim_white_space(std::string_view text);

/// True when the text is empty once Unicode white space is trimmed.
inline bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

} // namespace vantrel::http
