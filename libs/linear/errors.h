#pragma once
// What goes wrong when talking to Linear, the sentence the user reads for
// each, and the reading of a failed answer (GraphQL errors first, then the
// status) or of a request that got no answer.

#include "libs/http/request.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::linear {

enum class LinearErrorKind {
    Message,      ///< a ready sentence: `text`
    Network,      ///< no answer: `text` is the reason
    Unauthorized, ///< the key was refused
    Forbidden,    ///< `text` is Linear's first message, or empty
    NotFound,     ///< the thing asked for is not there (or not visible)
    TooLarge,     ///< the video is too large
    RateLimited,  ///< `retry_after` seconds when Linear gave them
    Rejected,     ///< `messages` are Linear's
    Server,       ///< HTTP 5xx: `status`
    BadAnswer,    ///< an answer that is not Linear's: `text` is the detail
};

struct LinearError {
    LinearErrorKind kind = LinearErrorKind::BadAnswer;
    std::string text{};
    std::vector<std::string> messages{};
    std::optional<std::uint64_t> retry_after{};
    std::uint16_t status = 0;

    static LinearError of(LinearErrorKind kind) { return {kind}; }
    static LinearError message(std::string sentence) {
        return {LinearErrorKind::Message, std::move(sentence)};
    }
    static LinearError network(std::string reason) {
        return {LinearErrorKind::Network, std::move(reason)};
    }
    static LinearError bad_answer(std::string detail) {
        return {LinearErrorKind::BadAnswer, std::move(detail)};
    }
    static LinearError rejected(std::vector<std::string> messages) {
        return {LinearErrorKind::Rejected, {}, std::move(messages)};
    }
    bool operator==(const LinearError&) const = default;
};

/// One JSON document with optional white space around it; none for anything
/// else, a member given twice in one object included.
std::optional<nlohmann::ordered_json> parse_answer_json(std::string_view text);

/// The sentence the user reads for an error.
std::string linear_error_text(const LinearError& error);

/// The user-facing message of each GraphQL error: its extensions'
/// userPresentableMessage, else its message; errors with neither give none.
std::vector<std::string> linear_error_messages(const nlohmann::ordered_json& errors);

/// The error of an answer that is not a success: GraphQL errors in the body
/// decide by their keywords, else the status does.
LinearError classify_linear_answer(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                   std::string_view body);

/// The error of a request that got no answer.
LinearError linear_transport_error(const http::Error& error);

} // namespace vantrel::linear
