#pragma once
// The Atlassian sign-in's configuration and token requests: where the sign-in
// lives (build settings), the client identifier and how codes and refresh
// tokens are exchanged (directly with a client secret, or through the maker's
// relay), and the records Atlassian answers with.

#include "libs/http/url.h"
#include "libs/jira/errors.h"
#include "libs/jira/redirect_listener.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::jira {

/// The scopes the sign-in asks for.
inline constexpr const char* kOAuthScope =
    "read:jira-work write:jira-work read:jira-user offline_access";

/// Atlassian's sign-in addresses: build settings, which test builds point at
/// the fakes.
struct SignInAddresses {
    /// The authorization server's origin ("https://auth.atlassian.com").
    std::string auth;
    /// The API gateway's origin ("https://api.atlassian.com").
    std::string gateway;
    /// The gateway's host name as the authorize request's audience.
    std::string audience;

    std::string authorize() const { return auth + "/authorize"; }
    std::string token() const { return auth + "/oauth/token"; }
    std::string accessible_resources() const {
        return gateway + "/oauth/token/accessible-resources";
    }
};

/// The build's sign-in addresses (a test build also reads
/// VANTREL_ATLASSIAN_AUTH_URL and VANTREL_ATLASSIAN_API_URL), client
/// identifier, relay address and the port Atlassian's reply comes to.
struct OAuthBuild {
    SignInAddresses addresses;
    /// The client identifier registered for this program; empty when none is.
    std::string client_id;
    /// The maker's relay address; empty when there is none.
    std::string relay;
    /// The port of the registered redirect address (kRedirectPort). A test
    /// build also reads VANTREL_JIRA_REDIRECT_PORT, so that a test's sign-in
    /// does not wait on a port some other connection happens to hold.
    std::uint16_t redirect_port = kRedirectPort;
};
OAuthBuild oauth_build();

/// How this copy signs in: the client identifier, and either the client
/// secret (codes and refresh tokens go to Atlassian) or the relay address.
struct OAuthConfig {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::optional<http::Url> relay;
};

/// The configuration from VANTREL_JIRA_CLIENT_ID, VANTREL_JIRA_CLIENT_SECRET
/// and VANTREL_OAUTH_PROXY over the build's values; none when this copy
/// cannot sign in (no client identifier, or no secret and no secure relay).
std::optional<OAuthConfig> oauth_config(const OAuthBuild& build);

/// The token endpoint's answer.
struct Tokens {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 0;
    std::optional<std::string> scope;
};

/// One site of the accessible-resources answer.
struct Site {
    std::string id;
    std::string url;
    std::string name;
    std::vector<std::string> scopes;
};

/// Strict readers of the token and accessible-resources answers.
std::optional<Tokens> read_tokens(std::string_view body);
std::optional<std::vector<Site>> read_sites(std::string_view body);

/// `address` with one more path segment, percent-encoded (a trailing "/"
/// dropped first; query and fragment kept).
std::string push_path_segment(const http::Url& address, std::string_view segment);

/// 16 random bytes as 32 lower-case hex digits.
std::expected<std::string, Error> random_state();

/// The consent page's address for one sign-in.
std::string authorize_address(const SignInAddresses& addresses, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& state);

/// The error of a failed token answer (its status and text).
Error classify_token_answer(std::uint16_t status, std::string_view body, bool renewing);

/// POSTs the body (members in ascending order of name) to the token endpoint
/// or the relay and reads the answer. `renewing`: a 4xx means the sign-in has
/// ended.
std::expected<Tokens, Error> request_tokens(const std::string& address, const nlohmann::json& body,
                                            bool renewing);

/// The consent page's code, with the redirect address it was sent to.
struct CodeGrant {
    std::string code;
    std::string redirect_uri;
};
/// The refresh token of a sign-in to renew.
struct RefreshGrant {
    std::string refresh_token;
};

/// Exchanges a grant for tokens: with the client secret straight at the token
/// endpoint, otherwise through the relay ("token" for a code, "refresh" for a
/// refresh token). A renewal's 4xx means the sign-in has ended.
std::expected<Tokens, Error> exchange_grant(const OAuthConfig& config,
                                            const SignInAddresses& addresses,
                                            const std::variant<CodeGrant, RefreshGrant>& grant);

/// The Jira sites of the accessible-resources answer for an access token.
std::expected<std::vector<Site>, Error> accessible_sites(const SignInAddresses& addresses,
                                                         const std::string& access_token);

} // namespace vantrel::jira
