/*
 * Implements the UTF-8 helpers around one decoder, decode_utf8_at. Validation, repair, trimming
 * and lower-casing all walk the text with it, each advancing by the length it returns and treating
 * 0 as an ill-formed byte. Repair skips a bad lead byte plus the continuation bytes claimed_length
 * says it announced, while trim stops at the first bad byte. Character classes come from a fixed
 * White_Space list and from ICU, and lower-casing from a C.UTF-8 locale object, so none of them
 * follows the process locale.
 */
#include "libs/base/utf8.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cwctype>
#include <locale.h>

namespace vantrel::base {

// The White_Space set written out; zero-width space U+200B is not in it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) {
        // OR-ing 0x20 folds upper case onto lower: 'Q' (0x51) becomes 'q' (0x71), while '[' folds
        // to '{' and stays false.
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    }
    // ICU's own tables: the C library's classes follow LC_CTYPE, and under the
    // C locale they hold no letter beyond ASCII.
    const auto u = static_cast<UChar32>(c);
    // U_GC_N_MASK covers Nd, Nl and No, so superscript two and Roman numerals count alongside
    // Alphabetic letters and marks.
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    // C0 and C1 are not accepted as leads because they could only start overlong two-byte forms;
    // leads from F5 up fall to the final else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, out = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, out = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, out = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        out = (out << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (E0 80 AF decodes to 0x2F, below min 0x800), values past U+10FFFF
    // such as F4 90 80 80, and surrogates such as ED A0 80.
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
        return 0;
    }
    return len;
}

namespace {

// How many bytes a sequence starting with `b0` claims by its bit pattern (1 for
// a byte that cannot start one).
std::size_t claimed_length(std::uint8_t b0) {
    // Unlike decode_utf8_at, this counts C0, C1 and F5..F7 as leads, so an overlong C0 AF is
    // replaced as one unit; F8 claims 1.
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF7) {
        return 4;
    }
    return 1;
}

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Tries the shortest length first and takes the first that decodes to exactly that many bytes;
    // a trailing stray continuation byte gives 0.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        char32_t c = 0;
        if (decode_utf8_at(s, end - len, c) == len) {
            return is_white_space(c) ? len : 0;
        }
    }
    return 0;
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, i, c);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (const std::size_t len = decode_utf8_at(text, i, c); len > 0) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        out.append("\xEF\xBF\xBD");
        // Skip the lead byte and the continuation bytes it claims.
        std::size_t left = claimed_length(static_cast<std::uint8_t>(text[i]));
        ++i;
        // --left runs before the byte test, so a 3-byte lead takes at most two more bytes. In E2
        // 82 followed by x, the x survives.
        while (i < text.size() && --left > 0 &&
               (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, begin, c);
        if (len == 0 || !is_white_space(c)) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = white_space_before(text, end);
        // Keeps the backward scan from reaching into bytes the forward scan already consumed.
        if (len == 0 || end - len < begin) {
            break;
        }
        end -= len;
    }
    return text.substr(begin, end - begin);
}

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// glibc's C.UTF-8 locale carries the whole Unicode case table whatever the
// process's own locale is; made once, never freed.
locale_t unicode_locale() {
    // Set up once, on the first call; if newlocale fails it stays null and lower_case copies
    // non-ASCII characters unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

} // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = unicode_locale();
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t len = decode_utf8_at(text, i, c);
        if (len == 0) {
            // An ill-formed byte is copied alone and the scan resumes at the next byte, so "a",
            // FF, "B" becomes "a", FF, "b".
            out += text[i++];
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        } else if (locale != nullptr) {
            append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)));
        } else {
            append_utf8(out, c);
        }
        i += len;
    }
    return out;
}

std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying. With n = 1844674407370955161, digit 5 passes because
        // (UINT64_MAX - 5) / 10 equals n, giving UINT64_MAX. Digit 6 gives a bound one lower and
        // fails.
        if (n > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        n = n * 10 + digit;
    }
    return n;
}

} // namespace vantrel::base
