/*
 * Builds, sends and checks requests to GitHub's REST API. github_client_new checks the token and
 * parses the base addresses once. build_api_url turns a base and raw segments into an encoded
 * address, and github_request wraps that address with the auth headers, the client's limits and
 * its cancel flag. check_github_answer sends the request through the client's shared HTTP client
 * and turns a transport failure or any non-2xx status into a GithubError through the error
 * helpers. send_and_decode adds strict JSON parsing on top of that.
 */
#include "libs/github/client.h"

#include "libs/base/strict_json.h"
#include "libs/base/utf8.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::github {
namespace {

constexpr const char* kUserAgent = "Vantrel/0.1.0";

// Accepts only a parsable https address; anything else is a build fault, so it prints the address
// and aborts instead of returning an error.
http::Url parse_base(const std::string& text) {
    auto url = http::Url::parse(text);
    if (!url || url->scheme() != "https") {
        std::fprintf(stderr, "[vantrel] github: the built-in address %s is not https\n",
                     text.c_str());
        std::abort();
    }
    return std::move(*url);
}

// Appends c as %XY with uppercase hex digits; for example, a space (0x20) becomes %20.
void percent(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// The path-segment percent-encode set of https addresses, with the slash too,
// so a segment never splits.
std::string encode_segment(std::string_view segment) {
    std::string out;
    for (unsigned char c : segment) {
        // Tab, newline and carriage return are dropped outright, not escaped, so they vanish from
        // the segment.
        if (c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        // Escapes control bytes, every byte from 0x7F up (so UTF-8 is encoded byte by byte) and
        // the listed punctuation; for example, "a b/c" becomes "a%20b%2Fc".
        const bool escape = c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '%' ||
                            c == '/' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '`' ||
                            c == '{' || c == '}';
        if (escape) {
            percent(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Form encoding for query parts: only letters, digits and *-._ pass through, a space becomes '+'
// and everything else is percent-encoded, so "a&b c" becomes "a%26b+c".
std::string form_encode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
    return out;
}

} // namespace

std::expected<GithubClient, GithubError> github_client_new(std::string_view token,
                                                           const Bases& bases) {
    // The token is trimmed before the emptiness check, so a token of only white space is refused
    // as blank.
    const std::string_view trimmed = base::trim(token);
    if (trimmed.empty()) {
        return std::unexpected(failure::Message{"Paste your GitHub token."});
    }
    auto http = http::Client::make({.user_agent = kUserAgent});
    if (!http) {
        return std::unexpected(failure::BadAnswer{http.error()});
    }
    // The bases are parsed only after both checks pass, so a blank token or a failed HTTP client
    // is reported without reaching the abort in parse_base.
    return GithubClient(std::string(trimmed), parse_base(bases.api), parse_base(bases.upload),
                        bases.web, std::move(*http));
}

std::string build_api_url(const http::Url& base, const std::vector<std::string>& segments,
                          const std::vector<std::pair<std::string, std::string>>& query) {
    std::string path = base.path();
    // A trailing slash on the base path is dropped so that each segment adds exactly one
    // separator.
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    for (const auto& segment : segments) {
        // Dot segments are skipped so that a caller's segment cannot walk up out of the base path.
        if (segment == "." || segment == "..") {
            continue;
        }
        path += '/';
        path += encode_segment(segment);
    }
    // Scheme, host and port as the base prints them: what precedes its path.
    const std::string& text = base.text();
    std::string url = text.substr(0, text.find_first_of("?#"));
    if (url.ends_with(base.path())) {
        url.resize(url.size() - base.path().size());
    }
    url += path;
    // An empty query list adds no '?' at all; otherwise the pairs are joined by '&' in the given
    // order.
    if (!query.empty()) {
        url += '?';
        for (std::size_t i = 0; i < query.size(); ++i) {
            if (i > 0) {
                url += '&';
            }
            url += form_encode(query[i].first) + "=" + form_encode(query[i].second);
        }
    }
    return url;
}

http::Request github_request(const GithubClient& client, http::Method method, std::string url) {
    http::Request request{.method = method, .url = std::move(url)};
    // Every request carries the bearer token, GitHub's JSON media type and the pinned API version.
    request.headers = {{"Authorization", "Bearer " + client.token()},
                       {"Accept", "application/vnd.github+json"},
                       {"X-GitHub-Api-Version", "2022-11-28"}};
    // Limits and cancel flag come from the client, so copies made with with_request_limits or
    // with_cancel affect only their own requests.
    request.limits = client.request_limits();
    request.cancel = client.cancel();
    return request;
}

std::expected<http::Response, GithubError> check_github_answer(const GithubClient& client,
                                                               const http::Request& request) {
    // Errors are built in place: moving them through std::unexpected makes
    // GCC 12 at -O3 warn of an uninitialised member that is not.
    using Answer = std::expected<http::Response, GithubError>;
    auto answer = client.http().send(request);
    if (!answer) {
        const auto& head = answer.error().head;
        // No head means GitHub never answered, so the kind of transport failure decides the error.
        if (!head) {
            return Answer(std::unexpect, error_from_failure(answer.error()));
        }
        // GitHub answered, but the body broke off or ran past the limit. A
        // success without its body is not what GitHub sends; any other status
        // decides as it stands, with an empty body.
        if (head->status >= 200 && head->status <= 299) {
            return Answer(std::unexpect, failure::BadAnswer{kUnexpectedAnswer});
        }
        return Answer(std::unexpect, error_from_answer(*head));
    }
    // Only 200 to 299 count as success; any other status that reaches here, redirects included, is
    // mapped by error_from_answer.
    if (answer->status < 200 || answer->status > 299) {
        return Answer(std::unexpect, error_from_answer(*answer));
    }
    return std::move(*answer);
}

std::expected<nlohmann::ordered_json, GithubError> send_and_decode(const GithubClient& client,
                                                                   const http::Request& request) {
    auto answer = check_github_answer(client, request);
    if (!answer) {
        return std::expected<nlohmann::ordered_json, GithubError>(std::unexpect,
                                                                  std::move(answer.error()));
    }
    // The body is parsed strictly, so a duplicate key or malformed JSON becomes the generic
    // BadAnswer instead of a partial value.
    auto json = base::parse_strict_json(answer->body);
    if (!json) {
        return std::unexpected(failure::BadAnswer{kUnexpectedAnswer});
    }
    return std::move(*json);
}

} // namespace vantrel::github
