/*
 * Carries out the OAuth sign-in's configuration and HTTP requests. `oauth_build` gathers the
 * compiled-in addresses, client identifier, relay and redirect port. `oauth_config` lays the
 * environment over these and picks between direct exchange with a client secret and exchange
 * through the relay. `authorize_address` builds the consent link around a `random_state`.
 * `exchange_grant` hands a code or refresh token to `request_tokens`, which reads a 2xx answer
 * strictly with `read_tokens` and turns any other status into an Error with
 * `classify_token_answer`. `accessible_sites` lists the sites that an access token reaches.
 */
#include "libs/jira/oauth.h"

#include "libs/base/random.h"
#include "libs/base/strict_json.h"
#include "libs/base/utf8.h"
#include "libs/http/build_setting.h"
#include "libs/http/client.h"
#include "libs/jira/adf.h"
#include "libs/jira/client.h"
#include "libs/jira/keys.h"

#include <cstdlib>

#ifndef VANTREL_ATLASSIAN_AUTH
// Each of these defaults applies only when the macro is not already defined at build time.
#define VANTREL_ATLASSIAN_AUTH "https://auth.atlassian.com"
#endif
#ifndef VANTREL_ATLASSIAN_API
#define VANTREL_ATLASSIAN_API "https://api.atlassian.com"
#endif
#ifndef VANTREL_ATLASSIAN_AUDIENCE
#define VANTREL_ATLASSIAN_AUDIENCE "api.atlassian.com"
#endif
#ifndef VANTREL_JIRA_CLIENT_ID
#define VANTREL_JIRA_CLIENT_ID ""
#endif
#ifndef VANTREL_OAUTH_RELAY
#define VANTREL_OAUTH_RELAY ""
#endif

namespace vantrel::jira {
namespace {

// The token answer is cut to this many characters before it is either classified or read.
constexpr std::size_t kTokenAnswerChars = 20000;
constexpr std::size_t kDetailChars = 200;
constexpr std::string_view kUnreadableTokens = "the sign-in answer wasn't what Atlassian sends";
constexpr std::string_view kUnreadableSites = "the list of sites wasn't what Atlassian sends";

// An absent member gives none and leaves `ok` untouched; a member of the wrong type clears it.
// `ok` is only ever cleared, so one flag collects every misfit across several calls.
std::optional<std::string> optional_text(const Json& object, const char* name, bool& ok) {
    auto it = object.find(name);
    if (it == object.end()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        ok = false;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Unlike `optional_text`, an absent member also clears `ok`.
std::string required_text(const Json& object, const char* name, bool& ok) {
    auto text = optional_text(object, name, ok);
    if (!text) {
        ok = false;
        return {};
    }
    return std::move(*text);
}

Error failed_transport(const http::Error& error) {
    Error e = transport_error(error);
    // Nothing a token request does is left half done for the user to look at.
    e.outcome_unknown = false;
    return e;
}

// The variable's value when set, UTF-8 and not blank (kept untrimmed); none
// when it is set but blank; otherwise the default when it is not blank.
std::optional<std::string> env_or_default(const char* name,
                                          const std::optional<std::string>& fallback) {
    // A value that is not valid UTF-8 counts as unset and falls through to the default. A blank
    // value, by contrast, returns none and overrides the default.
    if (const char* value = std::getenv(name); value != nullptr && base::is_valid_utf8(value)) {
        if (base::is_blank(value)) {
            return std::nullopt;
        }
        return std::string(value);
    }
    if (fallback && !base::is_blank(*fallback)) {
        return fallback;
    }
    return std::nullopt;
}

} // namespace

OAuthBuild oauth_build() {
    // A port setting that does not parse, is 0, or is above 65535 falls back to kRedirectPort. The
    // audience is taken from the macro alone, with no build setting.
    const auto port = base::unsigned_decimal(
        http::build_setting(std::to_string(kRedirectPort), "VANTREL_JIRA_REDIRECT_PORT"));
    return {{http::build_setting(VANTREL_ATLASSIAN_AUTH, "VANTREL_ATLASSIAN_AUTH_URL"),
             http::build_setting(VANTREL_ATLASSIAN_API, "VANTREL_ATLASSIAN_API_URL"),
             VANTREL_ATLASSIAN_AUDIENCE},
            VANTREL_JIRA_CLIENT_ID,
            VANTREL_OAUTH_RELAY,
            port && *port > 0 && *port <= 65535 ? static_cast<std::uint16_t>(*port)
                                                : kRedirectPort};
}

// The checks run in order. There must be a client identifier. A client secret in the environment
// then wins outright. Otherwise the relay must parse and pass `is_secure_url`. So every config
// this returns has either a secret or a relay.
std::optional<OAuthConfig> oauth_config(const OAuthBuild& build) {
    auto client_id = env_or_default("VANTREL_JIRA_CLIENT_ID", build.client_id);
    if (!client_id) {
        return std::nullopt;
    }
    // The secret is read only from the environment; the build supplies none.
    if (const char* secret = std::getenv("VANTREL_JIRA_CLIENT_SECRET");
        secret != nullptr && base::is_valid_utf8(secret) && !base::is_blank(secret)) {
        return OAuthConfig{std::move(*client_id), std::string(secret), std::nullopt};
    }
    auto relay_text = env_or_default("VANTREL_OAUTH_PROXY", build.relay);
    if (!relay_text) {
        return std::nullopt;
    }
    auto relay = http::Url::parse(*relay_text);
    if (!relay || !is_secure_url(*relay)) {
        return std::nullopt;
    }
    return OAuthConfig{std::move(*client_id), std::nullopt, std::move(*relay)};
}

// `access_token` must be a string, and `refresh_token` and `scope` are optional strings.
// `expires_in`, when present, must be an unsigned integer, and when absent it stays 0. Any misfit
// rejects the whole answer rather than returning part of it.
std::optional<Tokens> read_tokens(std::string_view body) {
    const auto value = base::parse_strict_json(body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    bool ok = true;
    Tokens out;
    out.access_token = required_text(*value, "access_token", ok);
    out.refresh_token = optional_text(*value, "refresh_token", ok);
    out.scope = optional_text(*value, "scope", ok);
    if (auto it = value->find("expires_in"); it != value->end()) {
        if (!it->is_number_unsigned()) {
            return std::nullopt;
        }
        out.expires_in = it->get<std::uint64_t>();
    }
    if (!ok) {
        return std::nullopt;
    }
    return out;
}

// Each element must be an object with string `id`, `url` and `name`, plus an optional array of
// string `scopes`. A single misfit rejects the entire list, while an empty array gives an empty
// list.
std::optional<std::vector<Site>> read_sites(std::string_view body) {
    const auto value = base::parse_strict_json(body);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<Site> out;
    for (const auto& item : *value) {
        if (!item.is_object()) {
            return std::nullopt;
        }
        bool ok = true;
        Site site;
        site.id = required_text(item, "id", ok);
        site.url = required_text(item, "url", ok);
        site.name = required_text(item, "name", ok);
        if (auto it = item.find("scopes"); it != item.end()) {
            if (!it->is_array()) {
                return std::nullopt;
            }
            for (const auto& scope : *it) {
                if (!scope.is_string()) {
                    return std::nullopt;
                }
                site.scopes.push_back(scope.get<std::string>());
            }
        }
        if (!ok) {
            return std::nullopt;
        }
        out.push_back(std::move(site));
    }
    return out;
}

std::string push_path_segment(const http::Url& address, std::string_view segment) {
    const std::string& text = address.text();
    // The search starts after the origin, so only a "?" or "#" in the path part is found. That
    // tail is cut off here and put back after the new segment.
    const std::size_t cut = text.find_first_of("?#", address.origin().size());
    const std::string rest = cut == std::string::npos ? std::string() : text.substr(cut);
    std::string out = append_to_address(address, {std::string(segment)});
    return out + rest;
}

std::expected<std::string, Error> random_state() {
    // When randomness fails, the sign-in stops with an error instead of sending a state without
    // it. The state lets the reply be matched to this sign-in.
    auto state = base::random_hex(16);
    if (!state) {
        return std::unexpected(Error::bad_answer("no randomness (" + state.error().text() + ")"));
    }
    return std::move(*state);
}

std::string authorize_address(const SignInAddresses& addresses, const std::string& client_id,
                              const std::string& redirect_uri, const std::string& state) {
    const auto base = http::Url::parse(addresses.authorize());
    const QueryPairs query = {{"audience", addresses.audience},
                              {"client_id", client_id},
                              {"scope", kOAuthScope},
                              {"redirect_uri", redirect_uri},
                              {"state", state},
                              {"response_type", "code"},
                              {"prompt", "consent"}};
    return base ? append_to_address(*base, {}, query) : addresses.authorize();
}

// `error_description` is preferred over `error`, because the loop stops at the first string it
// finds. The checks run in a fixed order: 429, then 5xx, then a renewal's 4xx as SessionEnded
// whatever the detail, then a 4xx with detail as OAuth. For example, 400 with
// {"error":"invalid_grant"} on a first sign-in gives OAuth "invalid_grant", while 401 during a
// renewal gives SessionEnded. Any other status, or a 4xx with no detail, becomes BadAnswer naming
// the status.
Error classify_token_answer(std::uint16_t status, std::string_view body, bool renewing) {
    std::string detail;
    if (const auto value = base::parse_strict_json(body); value && value->is_object()) {
        for (const char* name : {"error_description", "error"}) {
            if (auto it = value->find(name); it != value->end() && it->is_string()) {
                detail = it->get<std::string>();
                break;
            }
        }
    }
    detail = truncate_chars(detail, kDetailChars);
    Error e;
    e.status = status;
    if (status == 429) {
        e.kind = ErrorKind::RateLimited;
    } else if (status >= 500 && status <= 599) {
        e.kind = ErrorKind::Server;
    } else if (status >= 400 && status <= 499 && renewing) {
        e.kind = ErrorKind::SessionEnded;
    } else if (status >= 400 && status <= 499 && !detail.empty()) {
        e.kind = ErrorKind::OAuth;
        e.text = std::move(detail);
    } else {
        e.kind = ErrorKind::BadAnswer;
        e.text = "HTTP " + std::to_string(status) + " from the sign-in service";
    }
    return e;
}

std::expected<Tokens, Error> request_tokens(const std::string& address, const nlohmann::json& body,
                                            bool renewing) {
    // A failure to build the client is passed up unchanged.
    auto client = jira_http_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    // nlohmann::json keeps object members sorted by name.
    http::Request request{.method = http::Method::Post, .url = address};
    request.headers = {{"Accept", "application/json"}};
    request.body = http::Body{"application/json", http::owned_bytes(body.dump())};
    request.limits.connect = kConnectLimit;
    request.limits.total = kRequestLimit;
    auto answer = client->send(request);
    if (!answer) {
        return std::unexpected(failed_transport(answer.error()));
    }
    // Cutting once here bounds both the error detail and the token reader.
    const std::string answer_text = truncate_chars(http::body_text(*answer), kTokenAnswerChars);
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(classify_token_answer(answer->status, answer_text, renewing));
    }
    auto tokens = read_tokens(answer_text);
    if (!tokens) {
        return std::unexpected(Error::bad_answer(std::string(kUnreadableTokens)));
    }
    return std::move(*tokens);
}

std::expected<Tokens, Error> exchange_grant(const OAuthConfig& config,
                                            const SignInAddresses& addresses,
                                            const std::variant<CodeGrant, RefreshGrant>& grant) {
    // Without a code grant this is a renewal, which decides the grant type, the relay segment and
    // how a 4xx is classified.
    const auto* code = std::get_if<CodeGrant>(&grant);
    const bool renewing = code == nullptr;
    nlohmann::json body;
    if (code) {
        body = {{"code", code->code}, {"redirect_uri", code->redirect_uri}};
    } else {
        body = {{"refresh_token", std::get<RefreshGrant>(grant).refresh_token}};
    }
    // Only the direct path adds `client_id`, `client_secret` and `grant_type`. The relay receives
    // just the code with its redirect address, or just the refresh token, and its path segment
    // says which. The relay is dereferenced on the assumption that, as `oauth_config` arranges, a
    // config without a secret has one.
    if (config.client_secret) {
        body["client_id"] = config.client_id;
        body["client_secret"] = *config.client_secret;
        body["grant_type"] = renewing ? "refresh_token" : "authorization_code";
        return request_tokens(addresses.token(), body, renewing);
    }
    return request_tokens(push_path_segment(*config.relay, renewing ? "refresh" : "token"), body,
                          renewing);
}

std::expected<std::vector<Site>, Error> accessible_sites(const SignInAddresses& addresses,
                                                         const std::string& access_token) {
    auto client = jira_http_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    http::Request request{.method = http::Method::Get, .url = addresses.accessible_resources()};
    request.headers = {{"Authorization", authorization(BearerAuth{access_token})},
                       {"Accept", "application/json"}};
    request.limits.connect = kConnectLimit;
    request.limits.total = kRequestLimit;
    auto answer = client->send(request);
    if (!answer) {
        return std::unexpected(failed_transport(answer.error()));
    }
    const std::string text = http::body_text(*answer);
    // Failures go through the general `classify_answer` with a cut body, not through the token
    // classifier.
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(
            classify_answer(answer->status, std::nullopt, truncate_chars(text, kErrorBodyChars)));
    }
    // The whole list: an account may have many sites.
    auto sites = read_sites(text);
    if (!sites) {
        return std::unexpected(Error::bad_answer(std::string(kUnreadableSites)));
    }
    return std::move(*sites);
}

} // namespace vantrel::jira
