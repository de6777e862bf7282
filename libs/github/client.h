#pragma once
// The client of one GitHub connection: the personal access token, the REST
// API's and the upload service's base addresses, and one HTTP client whose
// connections every request shares.
//
//   auto client = github_client_new(token, bases);
//   auto request = github_request(*client, http::Method::Get,
//                                 build_api_url(client->api_base(), {"user"}, {}));
//   auto json = send_and_decode(*client, request);

#include "libs/github/errors.h"
#include "libs/http/client.h"
#include "libs/http/url.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::github {

/// The two base addresses of GitHub's services and its web site's origin.
struct Bases {
    std::string api;
    std::string upload;
    /// "https://host", no trailing "/": where issue and video links point.
    std::string web;
};

/// The addresses this build talks to (in a test build, VANTREL_TEST_GITHUB_API,
/// VANTREL_TEST_GITHUB_UPLOADS and VANTREL_TEST_GITHUB_WEB may replace them).
Bases built_in_bases();

/// The limits of every request but the video upload.
inline constexpr http::Limits kRequestLimits{.connect = std::chrono::seconds(15),
                                             .total = std::chrono::seconds(30)};

class GithubClient {
  public:
    const std::string& token() const { return token_; }
    const http::Url& api_base() const { return api_; }
    const http::Url& upload_base() const { return upload_; }
    const std::string& web_origin() const { return web_; }
    const http::Client& http() const { return http_; }
    /// The limits `github_request` gives: kRequestLimits unless a copy was
    /// made with its own.
    const http::Limits& request_limits() const { return request_limits_; }
    /// A copy whose requests get `limits` in place of the usual ones.
    GithubClient with_request_limits(const http::Limits& limits) const {
        GithubClient copy = *this;
        copy.request_limits_ = limits;
        return copy;
    }
    /// The flag `github_request` gives its requests to end them early (none
    /// unless a copy was made with one).
    const std::shared_ptr<const std::atomic<bool>>& cancel() const { return cancel_; }
    /// A copy whose requests end, as cancelled, once `flag` is set.
    GithubClient with_cancel(std::shared_ptr<const std::atomic<bool>> flag) const {
        GithubClient copy = *this;
        copy.cancel_ = std::move(flag);
        return copy;
    }

  private:
    friend std::expected<GithubClient, GithubError> github_client_new(std::string_view token,
                                                                      const Bases& bases);
    GithubClient(std::string token, http::Url api, http::Url upload, std::string web,
                 http::Client http)
        : token_(std::move(token)), api_(std::move(api)), upload_(std::move(upload)),
          web_(std::move(web)), http_(std::move(http)) {}

    std::string token_;
    http::Url api_;
    http::Url upload_;
    std::string web_;
    http::Client http_;
    http::Limits request_limits_ = kRequestLimits;
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

/// A client for the token as pasted (white space around it dropped). A blank
/// token fails with "Paste your GitHub token."; base addresses that do not
/// parse are a fault of the build and stop the program.
std::expected<GithubClient, GithubError> github_client_new(std::string_view token,
                                                           const Bases& bases);

/// `base` with each segment appended as one percent-encoded path segment ("."
/// and ".." skipped) and the pairs as a form-encoded query.
std::string build_api_url(const http::Url& base, const std::vector<std::string>& segments,
                          const std::vector<std::pair<std::string, std::string>>& query);

/// A request with the headers every GitHub call carries, the client's limits
/// and its cancel flag.
http::Request github_request(const GithubClient& client, http::Method method, std::string url);

/// Sends the request: a 2xx answer with its body, or the error. An answer
/// whose body fails after its head is read by its status with an empty body;
/// a 2xx of that kind is BadAnswer "the answer wasn't what GitHub sends".
std::expected<http::Response, GithubError> check_github_answer(const GithubClient& client,
                                                               const http::Request& request);

/// Sends the request and reads a 2xx answer's body as one JSON document
/// (a key given twice refused).
std::expected<nlohmann::ordered_json, GithubError> send_and_decode(const GithubClient& client,
                                                                   const http::Request& request);

} // namespace vantrel::github
