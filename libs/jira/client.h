#pragma once
// The client of one Jira Cloud connection (REST API version 3): the API base
// (the site's origin, or the gateway's /ex/jira/{cloudId}), the credentials,
// and every request the program sends to Jira. Copies share one HTTP client.
//
//   auto jira = jira::JiraClient::make(*http::Url::parse("https://acme.atlassian.net/"),
//                                      jira::BasicAuth{email, token});
//   auto me = jira->myself();  // std::expected<User, jira::Error>

#include "libs/http/client.h"
#include "libs/http/url.h"
#include "libs/jira/errors.h"
#include "libs/jira/fields.h"
#include "libs/jira/records.h"

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::jira {

inline constexpr const char* kUserAgent = "Vantrel/0.1.0";
/// Time limits of every request to Jira and to the Atlassian sign-in.
inline constexpr std::chrono::seconds kConnectLimit{15};
inline constexpr std::chrono::seconds kRequestLimit{30};
/// The whole-request limit of a file upload.
inline constexpr std::chrono::seconds kUploadLimit{900};
/// Characters of a failed answer's body that are read.
inline constexpr std::size_t kErrorBodyChars = 20000;

/// E-mail and API token.
struct BasicAuth {
    std::string email;
    std::string token;
};
/// An access token of the Atlassian sign-in.
struct BearerAuth {
    std::string access_token;
};
using Credentials = std::variant<BasicAuth, BearerAuth>;

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

/// The HTTP client shared by Jira and the sign-in: the user agent as its only
/// default header. BadAnswer with libcurl's text when it cannot be made.
std::expected<http::Client, Error> jira_http_client();

/// `base` with the segments appended, each percent-encoded as one segment
/// ("." and ".." skipped), then the query pairs form-encoded.
std::string append_to_address(const http::Url& base, const std::vector<std::string>& segments,
                              const QueryPairs& query = {});

/// The value of an Authorization header for the credentials.
std::string authorization(const Credentials& credentials);

/// Sends a request; a 2xx answer comes back unread, anything else is an Error.
std::expected<http::Response, Error> send_checked(const http::Client& http,
                                                  const http::Request& request);

class JiraClient {
  public:
    static std::expected<JiraClient, Error> make(http::Url base, Credentials credentials);

    const http::Url& base() const { return base_; }
    const Credentials& credentials() const { return credentials_; }
    /// A copy whose requests end, as cancelled, once `flag` is set.
    JiraClient with_cancel(std::shared_ptr<const std::atomic<bool>> flag) const {
        JiraClient copy = *this;
        copy.cancel_ = std::move(flag);
        return copy;
    }

    /// The address of segments under the API base.
    std::string url(const std::vector<std::string>& segments, const QueryPairs& query = {}) const;
    /// A request with the credentials, Accept: application/json, the limits
    /// and the cancel flag.
    http::Request request(http::Method method, std::string url) const;
    std::expected<http::Response, Error> send(const http::Request& request) const;

    std::expected<User, Error> myself() const;
    /// One ticket by key, with its summary and status.
    std::expected<Issue, Error> issue(const std::string& key) const;
    /// The fields to ask for when creating a ticket of that type.
    std::expected<RequiredFields, Error> required_fields(const std::string& project,
                                                         const std::string& issue_type) const;
    /// The projects one may create tickets in, by name, in pages of 100 until
    /// the last page or 500 projects.
    std::expected<std::vector<Project>, Error> projects(const std::string& query) const;
    /// The ticket types of a project, sub-tasks left out.
    std::expected<std::vector<IssueType>, Error> issue_types(const std::string& project) const;
    /// A ticket search (body: jql, fields, maxResults, reconcileIssues).
    std::expected<std::vector<Issue>, Error> search(const Json& body) const;
    std::expected<AttachmentMeta, Error> attachment_meta() const;
    /// Creates a ticket. An error with `outcome_unknown` may have made it.
    std::expected<Created, Error> create_issue(const Json& fields) const;
    std::expected<void, Error> add_comment(const std::string& key, const Json& body) const;
    /// Attaches one file, its bytes sent as they are pulled from `content`.
    std::expected<void, Error> attach(const std::string& key, std::string file_name,
                                      std::string content_type, http::Content content) const;

  private:
    JiraClient(http::Url base, Credentials credentials, http::Client http)
        : base_(std::move(base)), credentials_(std::move(credentials)), http_(std::move(http)) {}

    http::Url base_;
    Credentials credentials_;
    http::Client http_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
};

} // namespace vantrel::jira
