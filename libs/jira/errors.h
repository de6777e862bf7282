#pragma once
// What goes wrong when talking to Jira or to the Atlassian sign-in, the
// sentence the user reads for each, and the reading of a failed answer or of a
// request that got no answer.

#include "libs/http/request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::jira {

enum class ErrorKind {
    Network,      ///< no complete answer: `text` is the reason
    Unauthorized, ///< HTTP 401
    SessionEnded, ///< Atlassian refused to renew the sign-in
    OAuth,        ///< the sign-in failed: `text` is the detail
    Forbidden,    ///< HTTP 403: `text` is Jira's first message, or empty
    NotFound,     ///< HTTP 404
    TooLarge,     ///< HTTP 413
    RateLimited,  ///< HTTP 429: `retry_after` seconds when Jira gave them
    Rejected,     ///< HTTP 400 or 422: `messages` are Jira's
    Server,       ///< HTTP 5xx: `status`
    BadAnswer,    ///< an answer that is not Jira's: `text` is the detail
    Message,      ///< a ready sentence: `text`
};

struct Error {
    ErrorKind kind = ErrorKind::BadAnswer;
    std::string text{};
    std::vector<std::string> messages{};
    std::optional<std::uint64_t> retry_after{};
    std::uint16_t status = 0;
    /// True when the request reached Jira and it may have acted on it though
    /// no readable success came back (a time limit or dropped connection after
    /// sending, a 5xx, an unreadable 2xx answer).
    bool outcome_unknown = false;

    static Error network(std::string reason) { return {ErrorKind::Network, std::move(reason)}; }
    static Error bad_answer(std::string detail) {
        return {ErrorKind::BadAnswer, std::move(detail)};
    }
    static Error message(std::string sentence) { return {ErrorKind::Message, std::move(sentence)}; }
    static Error of(ErrorKind kind) { return {kind}; }
};

/// The sentence the user reads for an error.
std::string error_message(const Error& error);

/// The error of a failed answer: its status, the Retry-After seconds and the
/// body's text (cut to 20,000 characters by the caller).
Error classify_answer(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                      std::string_view body);

/// The error of a request that got no complete answer.
Error transport_error(const http::Error& error);

} // namespace vantrel::jira
