/*
 * Parses semantic version texts into three numbers and pre-release identifiers, and orders them by
 * precedence. parse_version peels off the build metadata after the first '+', then the pre-release
 * after the first '-', then requires exactly three numeric parts; split, number and the character
 * checks enforce the shape of each piece. compare uses only the numbers and pre-release
 * identifiers.
 */
#include "libs/update/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace vantrel::update {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Rejects leading zeros such as "01" but keeps a lone "0"; from_chars then fails on values
    // past 64 bits, such as "99999999999999999999".
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Always yields at least one part: "" gives one empty part and "a..b" gives "a", "", "b", which
// the callers' non-empty checks refuse.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

} // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    v.text = std::string(text);
    std::string_view rest = text;
    // Build identifiers are validated and then dropped; only text keeps them.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto id : split(rest.substr(plus + 1), '.')) {
            if (!identifier_chars(id)) {
                return std::nullopt;
            }
        }
        rest = rest.substr(0, plus);
    }
    std::string_view core = rest;
    // Only the first '-' separates core from pre-release, so later dashes belong to identifiers:
    // "1.2.3-a-b" has the single identifier "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        core = rest.substr(0, dash);
        for (auto id : split(rest.substr(dash + 1), '.')) {
            // An all-digit identifier must pass number, so "01" is refused, while "0a" is accepted
            // as alphanumeric.
            if (!identifier_chars(id) || (all_digits(id) && !number(id))) {
                return std::nullopt;
            }
            v.pre.emplace_back(id);
        }
    }
    auto parts = split(core, '.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    auto major = number(parts[0]);
    auto minor = number(parts[1]);
    auto patch = number(parts[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    // An empty pre reads as true and true ranks above false, so "1.2.0" is greater than
    // "1.2.0-rc.1".
    if (a.pre.empty() || b.pre.empty()) {
        // A release ranks above its pre-releases.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        const bool xn = all_digits(x);
        const bool yn = all_digits(y);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            // Numeric identifiers carry no leading zeros, so the shorter one is smaller: "2" <
            // "11" by length; equal lengths compare digit by digit.
            c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
        } else if (xn != yn) {
            // A numeric identifier ranks below an alphanumeric one, so "1" < "1a".
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = x <=> y;
        }
        if (c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal, more identifiers rank higher: "alpha" < "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

} // namespace vantrel::update
