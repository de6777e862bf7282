/*
 * Turns what the user typed into a Jira Cloud origin, and proves an e-mail and API token against
 * it. normalize_jira_site adds a scheme and the site domain where they are missing, refuses
 * anything that is not https or has no dotted host, and cuts the address back to its origin with
 * path "/". prove_jira_token asks for the current user at that origin. On a 401 or 403 it reads
 * the site's cloud id from its tenant information, without credentials, and asks again through the
 * gateway base that gateway_base builds. It returns the client whose base accepted the token,
 * together with that user.
 */
#include "libs/jira/connect.h"

#include "libs/base/strict_json.h"
#include "libs/base/utf8.h"
#include "libs/jira/keys.h"

namespace vantrel::jira {
namespace {

// These hosts pass the dotted-host check in normalize_jira_site, so a local address such as
// "localhost:8443" is accepted.
bool is_local_host(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// The site's cloud id from its tenant information, asked without credentials.
std::optional<std::string> tenant_cloud_id(const http::Url& origin) {
    // Every failure here, from making the client to reading cloudId, gives nullopt, and
    // prove_jira_token turns that into Unauthorized.
    auto http = http::Client::make();
    if (!http) {
        return std::nullopt;
    }
    http::Request r{.url = append_to_address(origin, {"_edge", "tenant_info"})};
    // These limits are shorter than the 15 and 30 seconds of Jira's own requests.
    r.limits.connect = std::chrono::seconds(10);
    r.limits.total = std::chrono::seconds(15);
    auto answer = http->send(r);
    // Only statuses of 400 or more are refused here; any lower status has its body parsed.
    if (!answer || answer->status >= 400) {
        return std::nullopt;
    }
    const auto value = base::parse_strict_json(answer->body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    // A missing cloudId, or one that is not a string, gives nullopt.
    auto it = value->find("cloudId");
    if (it == value->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

std::string example_site(const Atlassian& atlassian) {
    return "https://acme." + atlassian.site_domain;
}

std::expected<http::Url, std::string> normalize_jira_site(std::string_view typed,
                                                          const Atlassian& atlassian) {
    // Blank or all-space input gets the sentence with the example site.
    const std::string site(base::trim(typed));
    if (site.empty()) {
        return std::unexpected("Enter your Jira site, like " + example_site(atlassian) + ".");
    }
    std::string address = site;
    if (site.find("://") == std::string::npos) {
        address = site.find_first_of(".:") != std::string::npos
                      ? "https://" + site
                      : "https://" + site + "." + atlassian.site_domain;
    }
    const std::string not_an_address = "That doesn't look like a web address.";
    auto url = http::Url::parse(address);
    if (!url || url->host().empty()) {
        return std::unexpected(not_an_address);
    }
    if (!is_secure_url(*url)) {
        return std::unexpected(std::string(
            "Jira sites use https. Vantrel only sends your token over a secure connection."));
    }
    if (!is_local_host(url->host()) && url->host().find('.') == std::string::npos) {
        return std::unexpected("That doesn't look like a Jira site address, like " +
                               example_site(atlassian) + ".");
    }
    auto origin = http::Url::parse(url->origin() + "/");
    if (!origin) {
        return std::unexpected(not_an_address);
    }
    return std::move(*origin);
}

std::expected<http::Url, Error> gateway_base(const Atlassian& atlassian,
                                             const std::string& cloud_id) {
    auto gateway = http::Url::parse(atlassian.gateway);
    if (!gateway) {
        return std::unexpected(Error::bad_answer("gateway address"));
    }
    // The cloud id is appended as one percent-encoded segment, so characters such as "/" in it
    // cannot add path segments.
    auto base = http::Url::parse(append_to_address(*gateway, {"ex", "jira", cloud_id}));
    if (!base) {
        return std::unexpected(Error::bad_answer("gateway address"));
    }
    return std::move(*base);
}

std::expected<ProvenToken, Error> prove_jira_token(const http::Url& origin,
                                                   const std::string& email,
                                                   const std::string& token,
                                                   const Atlassian& atlassian) {
    auto site = JiraClient::make(origin, BasicAuth{email, token});
    if (!site) {
        return std::unexpected(std::move(site.error()));
    }
    auto user = site->myself();
    if (user) {
        return ProvenToken{std::move(*site), std::move(*user)};
    }
    // A 404 from the origin is read as a site that is not Jira Cloud. Network, rate-limit, server
    // and answer errors are returned as they are. Only 401 and 403 go on to the gateway.
    const ErrorKind refused = user.error().kind;
    if (refused == ErrorKind::NotFound) {
        return std::unexpected(Error::message(
            "That address doesn't answer like a Jira Cloud site. Vantrel works with Jira Cloud "
            "(an address like " +
            example_site(atlassian) + "), not with Jira Server or Data Center yet."));
    }
    if (refused != ErrorKind::Unauthorized && refused != ErrorKind::Forbidden) {
        return std::unexpected(std::move(user.error()));
    }
    // A token made with scopes is refused by the site and taken by the gateway.
    const auto cloud_id = tenant_cloud_id(origin);
    // Without a cloud id, the first refusal is reported as a plain Unauthorized.
    if (!cloud_id) {
        return std::unexpected(Error::of(ErrorKind::Unauthorized));
    }
    auto base = gateway_base(atlassian, *cloud_id);
    if (!base) {
        return std::unexpected(std::move(base.error()));
    }
    auto gateway = JiraClient::make(std::move(*base), BasicAuth{email, token});
    if (!gateway) {
        return std::unexpected(std::move(gateway.error()));
    }
    auto scoped = gateway->myself();
    if (scoped) {
        return ProvenToken{std::move(*gateway), std::move(*scoped)};
    }
    // Failures that say nothing about the token are passed on. Any other refusal from the gateway,
    // such as 401, 403 or 404, becomes Unauthorized, so the user reads the sentence about the
    // e-mail and token.
    switch (scoped.error().kind) {
    case ErrorKind::Network:
    case ErrorKind::RateLimited:
    case ErrorKind::Server:
    case ErrorKind::BadAnswer:
        return std::unexpected(std::move(scoped.error()));
    default:
        return std::unexpected(Error::of(ErrorKind::Unauthorized));
    }
}

} // namespace vantrel::jira
