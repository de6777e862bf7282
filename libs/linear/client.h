#pragma once
// The Linear client: one personal API key, Linear's GraphQL endpoint and one
// HTTP client (user agent "Vantrel/0.1.0", 15 s to connect, 30 s a request,
// redirects answered, never followed). `graphql_post` sends one document with
// its variables and decodes the answer's data member, or gives the
// LinearError the answer or its absence amounts to.

#include "libs/http/client.h"
#include "libs/http/url.h"
#include "libs/linear/addresses.h"
#include "libs/linear/errors.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::linear {

inline constexpr const char* kLinearUserAgent = "Vantrel/0.1.0";
inline constexpr std::chrono::seconds kLinearConnectLimit{15};
inline constexpr std::chrono::seconds kLinearRequestLimit{30};
/// Answer text past this many characters is not read.
inline constexpr std::size_t kLinearAnswerChars = 200000;

class LinearClient {
  public:
    const http::Url& endpoint() const { return endpoint_; }
    /// The "authorization" header value: the trimmed key, as pasted.
    const std::string& key() const { return key_; }
    const http::Client& http() const { return http_; }
    /// The limits of each GraphQL request: kLinearConnectLimit to connect and
    /// kLinearRequestLimit in all, unless a copy was made with its own.
    const http::Limits& request_limits() const { return request_limits_; }
    /// A copy whose GraphQL requests get `limits` in place of the usual ones.
    LinearClient with_request_limits(const http::Limits& limits) const {
        LinearClient copy = *this;
        copy.request_limits_ = limits;
        return copy;
    }
    /// The flag each GraphQL request gets to end it early (none unless a copy
    /// was made with one).
    const std::shared_ptr<const std::atomic<bool>>& cancel() const { return cancel_; }
    /// A copy whose GraphQL requests end, as cancelled, once `flag` is set.
    LinearClient with_cancel(std::shared_ptr<const std::atomic<bool>> flag) const {
        LinearClient copy = *this;
        copy.cancel_ = std::move(flag);
        return copy;
    }

  private:
    friend std::expected<LinearClient, LinearError> linear_client_new(std::string_view,
                                                                      std::string_view);
    LinearClient(http::Url endpoint, std::string key, http::Client http)
        : endpoint_(std::move(endpoint)), key_(std::move(key)), http_(std::move(http)) {}
    http::Url endpoint_;
    std::string key_;
    http::Client http_;
    http::Limits request_limits_{.connect = kLinearConnectLimit, .total = kLinearRequestLimit};
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

/// A client for the key as the user pasted it: trimmed, refused when blank or
/// holding control bytes other than the tab (`Message`, nothing sent).
std::expected<LinearClient, LinearError>
linear_client_new(std::string_view key, std::string_view endpoint = linear_default_endpoint());

/// Sends one document and gives its answer's "data" member (null when
/// missing), or the error the answer or its absence amounts to. An answer
/// whose body fails after its head counts with an empty body.
std::expected<nlohmann::ordered_json, LinearError>
graphql_data(const LinearClient& client, std::string_view document,
             const nlohmann::ordered_json& variables);

/// The first `chars` characters of UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t chars);

/// `graphql_data` decoded by `decode`; an answer it does not take is
/// BadAnswer "the answer wasn't what Linear sends".
template <typename R, typename Decode>
std::expected<R, LinearError> graphql_post(const LinearClient& client, std::string_view document,
                                           const nlohmann::ordered_json& variables, Decode decode) {
    auto data = graphql_data(client, document, variables);
    if (!data) {
        return std::unexpected(std::move(data.error()));
    }
    std::optional<R> record = decode(*data);
    if (!record) {
        return std::unexpected(LinearError::bad_answer("the answer wasn't what Linear sends"));
    }
    return std::move(*record);
}

} // namespace vantrel::linear
