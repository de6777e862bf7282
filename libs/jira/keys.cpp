/*
 * Recognises ticket keys in typed or pasted text and decides which addresses count as secure.
 * `normalise_ticket_key` is the single test every candidate passes through. `parse_ticket_key`
 * first tries the text as a link, looking at a /browse/ path segment and then the selectedIssue
 * query. It then scans for runs of letters, digits, "-" and "_", returning the first run that
 * normalises. `is_secure_url` accepts https, and http only to a loopback host.
 */
#include "libs/jira/keys.h"

#include "libs/base/utf8.h"

namespace vantrel::jira {
namespace {

bool ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// The first segment named "browse" decides the answer, and later segments are never searched. For
// example, "/x/browse/ab-12/y" gives "AB-12", while "/browse/nope" gives none.
std::optional<std::string> key_in_browse_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::string_view rest = path.substr(1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "browse") {
            if (slash == std::string_view::npos) {
                return std::nullopt; // "browse" without a following "/"
            }
            const std::string_view after = rest.substr(slash + 1);
            return normalise_ticket_key(after.substr(0, after.find('/')));
        }
        if (slash == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(slash + 1);
    }
}

// "-" is part of a run so that "proj-42" stays whole. A trailing dash, as in "proj-42-", leaves an
// empty number and the run fails.
bool run_char(char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '_';
}

} // namespace

bool is_secure_url(const http::Url& address) {
    if (address.scheme() == "https") {
        return true;
    }
    if (address.scheme() == "http") {
        const std::string& h = address.host();
        // Both the bracketed and the bare form of the IPv6 loopback are compared.
        return h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1";
    }
    return false;
}

std::optional<std::string> normalise_ticket_key(std::string_view candidate) {
    // The prefix may not contain "-", so splitting at the last dash means a candidate with two
    // dashes, such as "A-B-1", fails.
    const std::size_t dash = candidate.rfind('-');
    if (dash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view prefix = candidate.substr(0, dash);
    const std::string_view number = candidate.substr(dash + 1);
    // For example, "ab_1-007" gives "AB_1-007". "A-1" fails because the prefix is too short,
    // "1AB-3" fails because it starts with a digit, and "AB-" fails because the number is empty.
    if (prefix.size() < 2 || !ascii_letter(prefix.front()) || number.empty()) {
        return std::nullopt;
    }
    for (char c : prefix) {
        if (!ascii_letter(c) && !ascii_digit(c) && c != '_') {
            return std::nullopt;
        }
    }
    for (char c : number) {
        if (!ascii_digit(c)) {
            return std::nullopt;
        }
    }
    // Only ASCII lower-case letters are raised; digits and leading zeros are kept as typed.
    std::string key(candidate);
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return key;
}

std::optional<std::string> parse_ticket_key(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    if (auto url = http::Url::parse(trimmed)) {
        auto from_path = key_in_browse_path(url->path());
        if (from_path) {
            return from_path;
        }
        if (auto selected = http::query_value(*url, "selectedIssue")) {
            if (auto from_query = normalise_ticket_key(*selected)) {
                return from_query;
            }
        }
    }
    // When the link checks find nothing, the text is scanned. For example, "see proj-42, thanks"
    // yields the runs "see", "proj-42" and "thanks", and the second gives "PROJ-42".
    std::size_t i = 0;
    while (i < trimmed.size()) {
        while (i < trimmed.size() && !run_char(trimmed[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < trimmed.size() && run_char(trimmed[i])) {
            ++i;
        }
        if (i > start) {
            if (auto key = normalise_ticket_key(trimmed.substr(start, i - start))) {
                return key;
            }
        }
    }
    return std::nullopt;
}

} // namespace vantrel::jira
