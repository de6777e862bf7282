/*
 * Turns a typed issue identifier or a pasted issue link into one canonical identifier.
 * parse_linear_issue_ref trims the text and checks it for the web origin plus "/". Text without
 * that prefix goes to parse_linear_identifier as a whole. For a link, the query and fragment are
 * cut, trailing slashes are dropped, and the third path segment must follow "issue".
 * parse_linear_identifier checks the key and the number, then hands both to
 * format_linear_identifier, which builds the result.
 */
#include "libs/linear/refs.h"

#include "libs/base/utf8.h"

#include <vector>

namespace vantrel::linear {
namespace {

bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Only ASCII a-z are upper-cased and other bytes stay as they are, so "eng" and "42" give
// "ENG-42".
std::string format_linear_identifier(std::string_view key, std::string_view number) {
    std::string out(key);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    out.push_back('-');
    out.append(number);
    return out;
}

std::optional<std::string> parse_linear_identifier(std::string_view text) {
    // The first dash splits the text, so "ENG-4-2" has the number "4-2", which fails the digit
    // check below.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = text.substr(0, dash);
    const std::string_view number = text.substr(dash + 1);
    // The key must be 1 to 10 characters, start with an ASCII letter, and hold only letters and
    // digits.
    if (key.empty() || key.size() > 10 || !ascii_letter(key.front())) {
        return std::nullopt;
    }
    for (char c : key) {
        if (!ascii_letter(c) && !ascii_digit(c)) {
            return std::nullopt;
        }
    }
    if (number.empty() || number.size() > 9) {
        return std::nullopt;
    }
    // A number of only zeros, such as "ENG-000", is refused. Leading zeros are otherwise kept as
    // written, so "eng-007" gives "ENG-007".
    bool nonzero = false;
    for (char c : number) {
        if (!ascii_digit(c)) {
            return std::nullopt;
        }
        nonzero = nonzero || c != '0';
    }
    if (!nonzero) {
        return std::nullopt;
    }
    return format_linear_identifier(key, number);
}

std::optional<std::string> parse_linear_issue_ref(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    const std::string prefix = linear_web_origin() + "/";
    if (!trimmed.starts_with(prefix)) {
        return parse_linear_identifier(trimmed);
    }
    std::string_view rest = trimmed.substr(prefix.size());
    // When there is no '?' or '#', find_first_of returns npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    std::vector<std::string_view> segments;
    // For "acme/issue/ENG-42/login-button" the segments are "acme", "issue" and "ENG-42".
    // "acme/issue" alone gives two segments and is refused below.
    while (true) {
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        rest = rest.substr(slash + 1);
        if (segments.size() == 3) {
            break; // later segments (the title slug) are ignored
        }
    }
    if (segments.size() < 3 || segments[0].empty() || segments[1] != "issue") {
        return std::nullopt;
    }
    return parse_linear_identifier(segments[2]);
}

} // namespace vantrel::linear
