/*
 * Turns a failed Linear answer or a failed request into a LinearError, and a LinearError into the
 * sentence the user reads. classify_linear_answer parses the body with the strict parser. When the
 * body holds a non-empty errors array, keyword_text gathers each error's extensions type and code
 * and its message into one lower-cased string. has_any then tests keyword groups in a fixed order;
 * otherwise from_status maps the HTTP status. linear_error_messages supplies the texts Forbidden
 * and Rejected carry, and linear_error_text gives each kind its sentence.
 */
#include "libs/linear/errors.h"

#include "libs/base/strict_json.h"

namespace vantrel::linear {
namespace {

using json = nlohmann::ordered_json;

// Every keyword is ASCII, and no character outside ASCII lower-cases to an
// ASCII letter that could complete one of them (U+0130 and U+212A only reach
// "i" with a combining dot and "k"), so ASCII lower-casing decides the tests
// exactly as full Unicode lower-casing would.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Nullptr unless object is an object holding name as a string, so a number or null member counts
// as absent.
const json* string_member(const json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Example: an error {"message":"Rate limit exceeded","extensions":{"code":"RATELIMITED"}} gives
// "ratelimited rate limit exceeded": type, code, then message, space-joined across all errors.
std::string keyword_text(const json& errors) {
    std::string out;
    const auto take = [&out](const json* piece) {
        if (piece == nullptr) {
            return;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += piece->get_ref<const std::string&>();
    };
    for (const json& error : errors) {
        if (!error.is_object()) {
            continue;
        }
        const auto ext = error.find("extensions");
        if (ext != error.end()) {
            take(string_member(*ext, "type"));
            take(string_member(*ext, "code"));
        }
        take(string_member(error, "message"));
    }
    return ascii_lower(std::move(out));
}

// A plain substring test, so "not found" also matches "user not found."; the first word that hits
// ends the search.
bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (text.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

LinearError from_status(std::uint16_t status, std::optional<std::uint64_t> retry_after) {
    switch (status) {
    case 401:
        return LinearError::of(LinearErrorKind::Unauthorized);
    case 403:
        return LinearError::of(LinearErrorKind::Forbidden);
    case 404:
        return LinearError::of(LinearErrorKind::NotFound);
    case 413:
        return LinearError::of(LinearErrorKind::TooLarge);
    case 429:
        // Only 429 carries retry_after; the positional fields are text, messages, retry_after,
        // then status.
        return {LinearErrorKind::RateLimited, {}, {}, retry_after};
    default:
        break;
    }
    // Redirects arrive here as answers; e.g. 302 gives BadAnswer "it redirected the request (HTTP
    // 302)".
    if (status >= 300 && status <= 399) {
        return LinearError::bad_answer("it redirected the request (HTTP " + std::to_string(status) +
                                       ")");
    }
    if (status >= 500 && status <= 599) {
        // Server keeps the status for its sentence, so 503 reads "error 503".
        return {LinearErrorKind::Server, {}, {}, {}, status};
    }
    // Any other status, such as 400 or 418, becomes BadAnswer "HTTP 400" or "HTTP 418".
    return LinearError::bad_answer("HTTP " + std::to_string(status));
}

} // namespace

std::optional<json> parse_answer_json(std::string_view text) {
    return base::parse_strict_json(text);
}

std::string linear_error_text(const LinearError& e) {
    using K = LinearErrorKind;
    switch (e.kind) {
    case K::Message:
        return e.text;
    case K::Network:
        return "Vantrel can't reach Linear (" + e.text + "). Check your connection.";
    case K::Unauthorized:
        return "Linear didn't accept that key. Check that it hasn't been revoked, and that you "
               "pasted all of it.";
    case K::Forbidden:
        return e.text.empty() ? "Linear says this key isn't allowed to do that."
                              : "Linear says this key isn't allowed to do that: " + e.text;
    case K::NotFound:
        return "Linear can't find that. It may not exist, or this key may not be able to see it.";
    case K::TooLarge:
        return "Linear refused the video because it is too large.";
    case K::RateLimited:
        // Without a Retry-After value the sentence falls back to a minute.
        return e.retry_after ? "Linear is asking Vantrel to slow down. Try again in " +
                                   std::to_string(*e.retry_after) + " seconds."
                             : "Linear is asking Vantrel to slow down. Try again in a minute.";
    case K::Rejected: {
        if (e.messages.empty()) {
            return "Linear refused the request.";
        }
        // Messages are space-joined: {"Title is required.", "Bad team."} reads "Linear refused it:
        // Title is required. Bad team."
        std::string joined;
        for (const auto& m : e.messages) {
            if (!joined.empty()) {
                joined.push_back(' ');
            }
            joined += m;
        }
        return "Linear refused it: " + joined;
    }
    case K::Server:
        return "Linear had a problem on its side (error " + std::to_string(e.status) +
               "). Try again in a moment.";
    case K::BadAnswer:
        return "That didn't look like Linear's answer (" + e.text + ").";
    }
    // Reached only for a kind value outside the named enumerators.
    return e.text;
}

std::vector<std::string> linear_error_messages(const json& errors) {
    std::vector<std::string> out;
    if (!errors.is_array()) {
        return out;
    }
    for (const json& error : errors) {
        if (!error.is_object()) {
            continue;
        }
        const auto ext = error.find("extensions");
        const json* presentable =
            ext != error.end() ? string_member(*ext, "userPresentableMessage") : nullptr;
        const json* message =
            presentable != nullptr ? presentable : string_member(error, "message");
        if (message != nullptr) {
            out.push_back(message->get<std::string>());
        }
    }
    return out;
}

LinearError classify_linear_answer(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                   std::string_view body) {
    const auto parsed = parse_answer_json(body);
    const json* errors = nullptr;
    if (parsed && parsed->is_object()) {
        const auto it = parsed->find("errors");
        // An empty errors array counts as none, so the status decides.
        if (it != parsed->end() && it->is_array() && !it->empty()) {
            errors = &*it;
        }
    }
    if (errors == nullptr) {
        return from_status(status, retry_after);
    }
    const std::string keywords = keyword_text(*errors);
    auto messages = linear_error_messages(*errors);
    using K = LinearErrorKind;
    // Order matters: a text holding both "unauthorized" and "permission" is Unauthorized, and one
    // holding "rate limit" and "not found" is RateLimited.
    if (has_any(keywords, {"authentication", "unauthenticated", "unauthorized"})) {
        return LinearError::of(K::Unauthorized);
    }
    if (has_any(keywords, {"ratelimit", "rate limit"})) {
        return {K::RateLimited, {}, {}, retry_after};
    }
    if (has_any(keywords, {"forbidden", "permission"})) {
        // Forbidden keeps only the first message, empty when none could be read.
        return {K::Forbidden, messages.empty() ? std::string() : messages.front()};
    }
    if (has_any(keywords, {"not found", "not_found"})) {
        return LinearError::of(K::NotFound);
    }
    if (has_any(keywords, {"too large", "file size"})) {
        return LinearError::of(K::TooLarge);
    }
    // No keyword matched: the messages, possibly none, become a Rejected error whatever the status
    // was.
    return LinearError::rejected(std::move(messages));
}

LinearError linear_transport_error(const http::Error& error) {
    switch (error.kind) {
    case http::ErrorKind::Timeout:
        return LinearError::network("it took too long to answer");
    case http::ErrorKind::Connect:
        return LinearError::network("the connection failed");
    case http::ErrorKind::Receive:
        // A read failure is reported as BadAnswer, not Network, so its sentence gives no advice to
        // check the connection.
        return LinearError::bad_answer("the answer could not be read");
    case http::ErrorKind::Other:
        // libcurl's words ("getpeername() failed with errno 107...") are for
        // the log, not for the user.
        return LinearError::network("the connection broke off");
    default:
        // Any other kind passes its own text through as the Network reason.
        return LinearError::network(error.text);
    }
}

} // namespace vantrel::linear
