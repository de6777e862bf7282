/*
 * Builds a LinearClient from a pasted key and an endpoint, then sends GraphQL documents through
 * it. linear_client_new checks the key bytes and the https scheme before any request exists, so a
 * client always holds an https endpoint. graphql_data posts the query and variables. It reads the
 * status, the Retry-After header and at most kLinearAnswerChars characters of the body. It hands
 * any failed or error-bearing answer to classify_linear_answer. first_chars makes that
 * character-counted cut.
 */
#include "libs/linear/client.h"

#include "libs/base/utf8.h"

namespace vantrel::linear {
namespace {

using json = nlohmann::ordered_json;

// Tab and every byte from 0x20 up pass except DEL, so UTF-8 bytes above 0x7F are allowed, while a
// newline or NUL inside the key refuses it.
bool key_byte_allowed(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7F);
}

} // namespace

std::expected<LinearClient, LinearError> linear_client_new(std::string_view pasted,
                                                           std::string_view endpoint) {
    const std::string_view key = base::trim(pasted);
    if (key.empty()) {
        return std::unexpected(LinearError::message("Paste your Linear API key."));
    }
    for (const char c : key) {
        if (!key_byte_allowed(static_cast<unsigned char>(c))) {
            return std::unexpected(
                LinearError::message("That doesn't look like a Linear API key."));
        }
    }
    // One HTTP client per LinearClient; its timeouts are not set here but on each request, from
    // request_limits.
    auto http = http::Client::make({.user_agent = kLinearUserAgent});
    if (!http) {
        return std::unexpected(LinearError::bad_answer(http.error()));
    }
    auto url = http::Url::parse(endpoint);
    // An endpoint that fails to parse or uses any scheme but https, an http address for instance,
    // gives BadAnswer before anything is sent.
    if (!url || url->scheme() != "https") {
        return std::unexpected(
            LinearError::bad_answer("this build names no usable address for Linear"));
    }
    return LinearClient(std::move(*url), std::string(key), std::move(*http));
}

std::string_view first_chars(std::string_view text, std::size_t chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < chars && at < text.size(); ++n) {
        char32_t c = 0;
        const std::size_t len = base::decode_utf8_at(text, at, c);
        // A zero length from the decoder, at a byte it can't read, still advances one byte, so the
        // loop always ends; e.g. "héllo" with chars 2 keeps "hé", three bytes.
        at += len == 0 ? 1 : len;
    }
    return text.substr(0, at);
}

std::expected<json, LinearError> graphql_data(const LinearClient& client, std::string_view document,
                                              const json& variables) {
    // ordered_json keeps "query" before "variables" in the dumped body.
    const json body_value = {{"query", document}, {"variables", variables}};
    http::Request request{.method = http::Method::Post, .url = client.endpoint().text()};
    request.headers.push_back({"authorization", client.key()});
    request.body = http::Body{"application/json", http::owned_bytes(body_value.dump())};
    request.limits = client.request_limits();
    request.cancel = client.cancel();
    auto sent = client.http().send(request);
    if (!sent && !sent.error().head) {
        return std::unexpected(linear_transport_error(sent.error()));
    }
    // When Linear answered but the body broke off or ran past the limit, the
    // head stands with an empty body: the status decides.
    const http::Response answer = sent ? std::move(*sent) : std::move(*sent.error().head);
    std::optional<std::uint64_t> retry_after;
    if (const auto value = answer.header("retry-after")) {
        retry_after = http::retry_after_seconds(*value);
    }
    const std::string text = http::body_text(answer);
    const std::string_view kept = first_chars(text, kLinearAnswerChars);
    if (answer.status < 200 || answer.status > 299) {
        return std::unexpected(classify_linear_answer(answer.status, retry_after, kept));
    }
    const auto parsed = parse_answer_json(kept);
    if (parsed && parsed->is_object()) {
        const auto errors = parsed->find("errors");
        // A 2xx answer carrying a non-empty errors array is still a failure, classified the same
        // way as a non-2xx one.
        if (errors != parsed->end() && errors->is_array() && !errors->empty()) {
            return std::unexpected(classify_linear_answer(answer.status, retry_after, kept));
        }
        const auto data = parsed->find("data");
        return data != parsed->end() ? *data : json(nullptr);
    }
    // A 2xx body that doesn't parse as a JSON object gives null data; whether that is an error is
    // left to the caller's decoder.
    return json(nullptr);
}

} // namespace vantrel::linear
