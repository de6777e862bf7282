/*
 * Maps failed GitHub calls to GithubError variants and those variants to sentences for the user.
 * error_from_failure handles requests that got no answer, by the kind of transport error.
 * error_from_answer reads the status, the retry-after and x-ratelimit-remaining headers, and the
 * messages found in at most kErrorTextChars characters of the JSON body. It then picks a variant
 * by status, with message keywords separating the too-large and rate-limit cases.
 * github_error_text renders each variant as text.
 */
#include "libs/github/errors.h"

#include "libs/base/strict_json.h"
#include "libs/base/utf8.h"

namespace vantrel::github {
namespace {

// GitHub's error bodies count up to this many characters; beyond is dropped
// before parsing, which bounds the work a failed call can cause.
constexpr std::size_t kErrorTextChars = 20000;

// Combines lambdas into one visitor so std::visit can pick a handler per alternative; the
// deduction guide lets Overload{...} deduce its bases.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

// Returns the prefix holding up to count characters, each counted as one UTF-8 sequence, so the
// cut never splits a valid sequence; an undecodable byte counts as one character. For example, a
// two-byte character with count 1 yields both bytes.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        char32_t c = 0;
        const std::size_t len = base::decode_utf8_at(text, i, c);
        i += len == 0 ? 1 : len;
    }
    return text.substr(0, i);
}

// A header value of visible ASCII and tabs only, trimmed; none otherwise.
// The value is copied: the answer gives its headers as temporaries.
std::optional<std::string> visible_header(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    for (char c : *value) {
        // Non-ASCII bytes are rejected too: with a signed char they are negative and fail the
        // first test, and with an unsigned char they exceed 0x7E.
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return std::nullopt;
        }
    }
    return std::string(base::trim(*value));
}

bool any_contains(const std::vector<std::string>& messages,
                  std::initializer_list<std::string_view> needles) {
    for (const auto& m : messages) {
        // Each message is lowercased before matching, so needles must be lowercase; an empty
        // message list never matches.
        const std::string lower = base::lower_case(m);
        for (auto needle : needles) {
            if (lower.find(needle) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::string github_error_text(const GithubError& error) {
    using namespace failure;
    return std::visit(
        Overload{
            [](const Message& e) { return e.text; },
            [](const Network& e) {
                return "Vantrel can't reach GitHub (" + e.reason + "). Check your connection.";
            },
            [](const Unauthorized&) {
                return std::string("GitHub didn't accept that token. Check that it hasn't "
                                   "expired or been revoked.");
            },
            [](const Forbidden& e) {
                return e.message ? "GitHub says this token isn't allowed to do that: " + *e.message
                                 : std::string("GitHub says this token isn't allowed to do that.");
            },
            [](const NotFound&) {
                return std::string("GitHub can't find that. It may not exist, or this token "
                                   "may not be able to see it.");
            },
            [](const TooLarge&) {
                return std::string("GitHub refused the video because it is too large.");
            },
            [](const RateLimited& e) {
                return e.seconds ? "GitHub is asking Vantrel to slow down. Try again in " +
                                       std::to_string(*e.seconds) + " seconds."
                                 : std::string("GitHub is asking Vantrel to slow down. Try "
                                               "again in a minute.");
            },
            [](const Rejected& e) {
                if (e.messages.empty()) {
                    return std::string("GitHub refused the request.");
                }
                // Messages follow the colon, each preceded by one space; for example, {"a", "b"}
                // gives "GitHub refused it: a b".
                std::string text = "GitHub refused it:";
                for (const auto& m : e.messages) {
                    text += " " + m;
                }
                return text;
            },
            [](const Server& e) {
                return "GitHub had a problem on its side (error " + std::to_string(e.status) +
                       "). Try again in a moment.";
            },
            [](const BadAnswer& e) {
                return "That didn't look like GitHub's answer (" + e.reason + ").";
            },
        },
        error);
}

ErrorMessages github_error_messages(std::string_view text) {
    ErrorMessages out;
    const auto json = base::parse_strict_json(text);
    // Invalid JSON or a body that is not an object yields no messages and no top, so callers fall
    // back to the generic wording.
    if (!json || !json->is_object()) {
        return out;
    }
    if (auto it = json->find("message"); it != json->end() && it->is_string()) {
        // The top message is kept as top and also listed first in messages, so the keyword checks
        // see it.
        out.top = it->get<std::string>();
        out.messages.push_back(*out.top);
    }
    if (auto it = json->find("errors"); it != json->end() && it->is_array()) {
        // Entries of errors may be plain strings or objects with a string message; anything else
        // is skipped.
        for (const auto& e : *it) {
            if (e.is_string()) {
                out.messages.push_back(e.get<std::string>());
            } else if (e.is_object()) {
                if (auto m = e.find("message"); m != e.end() && m->is_string()) {
                    out.messages.push_back(m->get<std::string>());
                }
            }
        }
    }
    return out;
}

GithubError error_from_failure(const http::Error& failure) {
    switch (failure.kind) {
    case http::ErrorKind::Timeout:
        return failure::Network{"it took too long to answer"};
    case http::ErrorKind::Connect:
        return failure::Network{"the connection failed"};
    case http::ErrorKind::Receive:
        return failure::BadAnswer{"the answer could not be read"};
    case http::ErrorKind::Other:
        // libcurl's words are for the log, not for the user.
        return failure::Network{"the connection broke off"};
    // Refused and Cancelled fall out of the switch and keep the HTTP layer's own text as the
    // network reason.
    case http::ErrorKind::Refused:
    case http::ErrorKind::Cancelled:
        break;
    }
    return failure::Network{failure.text};
}

GithubError error_from_answer(const http::Response& answer) {
    const auto retry_after = answer.header("retry-after");
    const auto seconds = retry_after ? http::retry_after_seconds(*retry_after) : std::nullopt;
    const auto remaining = visible_header(answer.header("x-ratelimit-remaining"));
    // The rate flag is set only when the remaining count, after trimming, is exactly "0"; a header
    // with other bytes is ignored.
    const bool rate_flag = remaining && *remaining == "0";
    const std::string text = http::body_text(answer);
    // Messages are read only from the first kErrorTextChars characters of the body, which bounds
    // the parsing work.
    const ErrorMessages found = github_error_messages(first_chars(text, kErrorTextChars));

    const std::uint16_t status = answer.status;
    // 400 and 422 are checked before the switch so that size wording, such as a message containing
    // "exceeds", turns a rejection into TooLarge.
    if (status == 400 || status == 422) {
        if (any_contains(found.messages, {"too large", "file size", "exceeds"})) {
            return failure::TooLarge{};
        }
        return failure::Rejected{found.messages};
    }
    switch (status) {
    case 401:
        return failure::Unauthorized{};
    case 403:
        // A 403 counts as rate limiting when the header says none remain or a message mentions a
        // rate limit; seconds stays empty without a parsable retry-after.
        if (rate_flag || any_contains(found.messages, {"rate limit"})) {
            return failure::RateLimited{seconds};
        }
        return failure::Forbidden{found.top};
    case 404:
        return failure::NotFound{};
    case 413:
        return failure::TooLarge{};
    case 429:
        return failure::RateLimited{seconds};
    default:
        break;
    }
    // Statuses not matched above fall through: 3xx and 5xx get their own variants, and the rest,
    // such as 418, become BadAnswer "HTTP 418".
    if (status >= 300 && status <= 399) {
        return failure::BadAnswer{"it redirected the request (HTTP " + std::to_string(status) +
                                  ")"};
    }
    if (status >= 500 && status <= 599) {
        return failure::Server{status};
    }
    return failure::BadAnswer{"HTTP " + std::to_string(status)};
}

} // namespace vantrel::github
