#pragma once
// UTF-8 text: checking, repairing, trimming, and the character classes that
// words are made of.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::base {

/// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);

/// True for letters and digits as Unicode defines them: the Alphabetic
/// property or a number (general categories Nd, Nl, No). The same in every
/// locale of the process.
bool is_alphanumeric(char32_t c);

/// Decodes the UTF-8 sequence at byte `i` into `out`; gives its length, or 0
/// when the bytes there are not well-formed (overlong forms and surrogates included).
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

/// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

/// The text with each ill-formed sequence (a lead byte and the continuation
/// bytes it claims) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

/// The text without Unicode White_Space characters at either end.
std::string_view trim(std::string_view text);

/// The text with every character lower-cased by Unicode's simple case mapping;
/// ill-formed bytes are kept as they are.
std::string lower_case(std::string_view text);

/// An unsigned decimal number that fits in 64 bits, with an optional leading
/// "+"; nothing for anything else (signs, spaces, other characters, overflow).
std::optional<std::uint64_t> unsigned_decimal(std::string_view text);

/// True when nothing is left once white space is trimmed.
inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

} // namespace vantrel::base
