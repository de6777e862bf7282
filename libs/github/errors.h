#pragma once
// What can go wrong talking to GitHub, each with the one sentence the user
// sees, and how a failed exchange becomes one of them.

#include "libs/http/request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::github {

namespace failure {
/// A sentence of our own, shown as it is.
struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
};
/// No answer came.
struct Network {
    std::string reason;
    bool operator==(const Network&) const = default;
};
struct Unauthorized {
    bool operator==(const Unauthorized&) const = default;
};
struct Forbidden {
    std::optional<std::string> message;
    bool operator==(const Forbidden&) const = default;
};
struct NotFound {
    bool operator==(const NotFound&) const = default;
};
struct TooLarge {
    bool operator==(const TooLarge&) const = default;
};
struct RateLimited {
    std::optional<std::uint64_t> seconds;
    bool operator==(const RateLimited&) const = default;
};
/// GitHub refused the request for what it holds.
struct Rejected {
    std::vector<std::string> messages;
    bool operator==(const Rejected&) const = default;
};
/// A 5xx status.
struct Server {
    std::uint16_t status = 0;
    bool operator==(const Server&) const = default;
};
/// An answer that is not what GitHub sends.
struct BadAnswer {
    std::string reason;
    bool operator==(const BadAnswer&) const = default;
};
} // namespace failure

/// The error of every GitHub operation.
using GithubError =
    std::variant<failure::Message, failure::Network, failure::Unauthorized, failure::Forbidden,
                 failure::NotFound, failure::TooLarge, failure::RateLimited, failure::Rejected,
                 failure::Server, failure::BadAnswer>;

/// The reason of a BadAnswer for a body that is not the expected record.
inline constexpr const char* kUnexpectedAnswer = "the answer wasn't what GitHub sends";

/// The user's sentence for the error.
std::string github_error_text(const GithubError& error);

/// The messages of GitHub's error body and its top-level "message".
struct ErrorMessages {
    std::vector<std::string> messages;
    std::optional<std::string> top;
};

/// Reads the messages of an error body (already cut to its counted length).
ErrorMessages github_error_messages(std::string_view text);

/// The error for a request that got no answer.
GithubError error_from_failure(const http::Error& failure);

/// The error for an answer whose status is not 2xx.
GithubError error_from_answer(const http::Response& answer);

} // namespace vantrel::github
