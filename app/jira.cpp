/*
 * Keeps the Jira connection: connecting with an API token proves it, then writes the credential to
 * the keyring, into JiraState's memory and into the settings; disconnecting removes all three.
 * ready_jira_client makes a client from the cached one, the credential in memory or the keyring,
 * renewing an OAuth sign-in close to expiry. Two locks order the work: `refresh` serialises
 * readying and renewal, `connection` serialises connect, save and disconnect, and
 * ready_jira_client takes `refresh` before `connection`, retrying when the connection changed
 * while it waited. A refused credential drops the cache and marks an OAuth sign-in expired so the
 * next call renews it.
 */
#include "app/jira.h"

#include "app/desktop.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/base/utf8.h"
#include "libs/http/client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#ifndef VANTREL_JIRA_SITE_DOMAIN
// Used only when the build does not define the site domain; atlassian_endpoints passes it on.
#define VANTREL_JIRA_SITE_DOMAIN "atlassian.net"
#endif

namespace vantrel::app {
namespace {

// The expiry given to API-token clients, so fresh() keeps them until now plus the skew reaches all
// ones.
constexpr std::uint64_t kNeverExpires = std::numeric_limits<std::uint64_t>::max();
constexpr const char* kNotConnected = "Jira isn't connected. Connect it in Settings first.";
constexpr std::uint64_t kDefaultSkew = 120;

void log_line(const std::string& line) {
    std::fprintf(stderr, "[vantrel] %s\n", line.c_str());
    std::fflush(stderr);
}

std::string host_of(const std::string& site) {
    auto url = http::Url::parse(site);
    if (!url) {
        return site;
    }
    return url->host() + (url->port() ? ":" + *url->port() : std::string());
}

void emit_jira_changed() {
    // Nothing is emitted when no Desktop is registered.
    if (auto desktop = try_state<Desktop>()) {
        desktop->emit("jira-changed", nullptr);
    }
}

// Keyring calls go to the blocking pool and are waited for.
template <typename F> auto on_blocking_pool(F fn) {
    // get() blocks the calling thread until the pool has run fn, so callers use the result
    // directly.
    return Runtime::global().spawn_blocking(std::move(fn)).get();
}

void save_changed_settings(const std::function<void(Settings&)>& change) {
    update_settings(change);
}

// Without a connection, "connected" is false, "auth" reads "token", the strings are empty and
// project and issueType are null.
nlohmann::ordered_json status_of(const Settings& settings) {
    nlohmann::ordered_json out;
    const auto& jira = settings.jira;
    out["connected"] = jira.has_value();
    out["auth"] = jira && jira->auth == JiraAuth::Oauth ? "oauth" : "token";
    out["host"] = jira ? host_of(jira->site) : "";
    out["email"] = jira ? jira->email : "";
    out["name"] = jira ? jira->name : "";
    out["project"] = jira && jira->project ? nlohmann::ordered_json{{"key", jira->project->key},
                                                                    {"name", jira->project->name}}
                                           : nlohmann::ordered_json(nullptr);
    out["issueType"] = jira && jira->issue_type ? nlohmann::ordered_json(*jira->issue_type)
                                                : nlohmann::ordered_json(nullptr);
    out["oauthAvailable"] = jira_oauth_config().has_value();
    return out;
}

// Fresh means the expiry lies beyond now plus the skew: with now 1000 and skew 120, 1121 is fresh
// and 1120 is not, so renewal starts 120 seconds early.
bool fresh(std::uint64_t expires_at) {
    return expires_at > saturating_add(unix_now(), token_skew_seconds());
}

// Renews an expiring sign-in with its refresh token. Called with
// JiraState::refresh held, so callers waiting together make one request.
std::expected<Stored::Oauth, std::string> renew(JiraState& state, const Stored::Oauth& old) {
    // A failed grant also drops the cached client. When the answer carries no new refresh token
    // the old one is reused, and the new expiry saturates instead of wrapping.
    const auto config = jira_oauth_config();
    if (!config) {
        return std::unexpected(std::string(kJiraNoOAuth));
    }
    auto tokens = jira::exchange_grant(*config, jira::oauth_build().addresses,
                                       jira::RefreshGrant{old.refresh});
    if (!tokens) {
        state.set_cached(std::nullopt);
        return std::unexpected(jira::error_message(tokens.error()));
    }
    return Stored::Oauth{tokens->access_token, tokens->refresh_token.value_or(old.refresh),
                         saturating_add(unix_now(), tokens->expires_in)};
}

// Keeps a renewed sign-in: in the keyring and in memory. Called with
// JiraState::connection held.
void keep_renewed(JiraState& state, const JiraAccount& account, const Stored::Oauth& renewed) {
    // The in-memory credential is replaced even when the keyring write fails.
    const std::string item = jira_secret_account(account);
    const std::string secret = stored_to_json(Stored{renewed});
    if (auto saved = on_blocking_pool([&] { return store_secret(item, secret); }); !saved) {
        // Atlassian may already have spent the old refresh token: keep the
        // renewed one in memory and store it again at the next renewal.
        log_line("jira: could not keep the renewed Atlassian sign-in in the keyring: " +
                 saved.error());
    }
    state.set_stored(Stored{renewed});
    log_line("jira: renewed the Atlassian sign-in");
}

// Whether `now` is still the connection `then` was read from.
bool same_connection(const std::optional<JiraAccount>& now, const JiraAccount& then) {
    // Only identity fields count; a change of project, issue type or answers is still the same
    // connection.
    return now && now->auth == then.auth && now->site == then.site && now->api == then.api &&
           now->cloud_id == then.cloud_id && now->email == then.email;
}

} // namespace

std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Clock times before the epoch clamp to 0 instead of wrapping the unsigned result.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::uint64_t token_skew_seconds() {
    const char* value = std::getenv("VANTREL_JIRA_TOKEN_SKEW_SECONDS");
    if (value == nullptr) {
        return kDefaultSkew;
    }
    // A value that is not an unsigned decimal falls back to 120 like an unset one.
    return base::unsigned_decimal(value).value_or(kDefaultSkew);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Checking against the room left avoids overflow: a = max − 5 and b = 10 give max.
    return a > kNeverExpires - b ? kNeverExpires : a + b;
}

std::expected<nlohmann::ordered_json, std::string> save_jira_connection(JiraState& state,
                                                                        JiraAccount account,
                                                                        Stored credential,
                                                                        CachedJiraClient client) {
    // The new item is stored before anything else changes, so a keyring failure returns with the
    // old connection still intact; the old item is removed only after the new one is in place.
    const Settings before = settings_snapshot();
    const std::string new_account = jira_secret_account(account);
    const std::string secret = stored_to_json(credential);
    if (auto stored = on_blocking_pool([&] { return store_secret(new_account, secret); });
        !stored) {
        return std::unexpected(stored.error());
    }
    if (before.jira) {
        const std::string old_account = jira_secret_account(*before.jira);
        if (old_account != new_account) {
            if (auto removed = delete_secret(old_account); !removed) {
                // Nothing else would ever remove it: say so, without the secret.
                log_line("jira: could not remove the old keyring item \"" + old_account +
                         "\": " + removed.error());
            }
        }
    }
    state.set_stored(std::move(credential));
    state.set_cached(std::move(client));
    // Settings change last, and the status is read after them so its host is the new one.
    save_changed_settings([&](Settings& s) { s.jira = account; });
    const auto status = jira_status_answer();
    log_line("jira: connected to " + status["host"].get<std::string>());
    emit_jira_changed();
    return status;
}

// Each accessor copies under mu_, so callers never hold a reference into the shared fields.
std::optional<CachedJiraClient> JiraState::cached() {
    std::lock_guard lock(mu_);
    return cached_;
}

void JiraState::set_cached(std::optional<CachedJiraClient> client) {
    std::lock_guard lock(mu_);
    cached_ = std::move(client);
}

std::optional<Stored> JiraState::stored() {
    std::lock_guard lock(mu_);
    return stored_;
}

void JiraState::set_stored(std::optional<Stored> stored) {
    std::lock_guard lock(mu_);
    stored_ = std::move(stored);
}

jira::Atlassian atlassian_endpoints() {
    return {jira::oauth_build().addresses.gateway, VANTREL_JIRA_SITE_DOMAIN};
}

std::optional<jira::OAuthConfig> jira_oauth_config() {
    return jira::oauth_config(jira::oauth_build());
}

nlohmann::ordered_json jira_status_answer() {
    return status_of(settings_snapshot());
}

std::expected<nlohmann::ordered_json, std::string>
jira_connect(const std::string& site, const std::string& email, const std::string& token) {
    const auto atlassian = atlassian_endpoints();
    // All input is checked before the network proof, which runs before `connection` is taken so a
    // slow proof does not block disconnects or other saves.
    auto origin = jira::normalize_jira_site(site, atlassian);
    if (!origin) {
        return std::unexpected(origin.error());
    }
    const std::string mail(base::trim(email));
    if (mail.empty()) {
        return std::unexpected(std::string("Enter the email address of your Atlassian account."));
    }
    const std::string key(base::trim(token));
    if (key.empty()) {
        return std::unexpected(std::string("Paste your API token."));
    }
    auto proven = jira::prove_jira_token(*origin, mail, key, atlassian);
    if (!proven) {
        return std::unexpected(jira::error_message(proven.error()));
    }
    auto state = app::state<JiraState>();
    std::lock_guard serial(state->connection);
    JiraAccount account;
    account.auth = JiraAuth::Token;
    account.site = origin->origin();
    account.api = proven->client.base().text();
    account.email = mail;
    account.name = proven->user.display_name;
    const Settings before = settings_snapshot();
    // Reconnecting with a new token for the same site and email keeps the chosen project, issue
    // type, answers and recent entries; any other change starts them empty.
    if (before.jira && before.jira->auth == JiraAuth::Token && before.jira->site == account.site &&
        before.jira->email == account.email) {
        account.project = before.jira->project;
        account.issue_type = before.jira->issue_type;
        account.answers = before.jira->answers;
        account.recent = before.jira->recent;
    }
    return save_jira_connection(*state, std::move(account), Stored{Stored::Token{key}},
                                CachedJiraClient{std::move(proven->client), kNeverExpires});
}

std::expected<nlohmann::ordered_json, std::string> jira_disconnect() {
    auto state = app::state<JiraState>();
    std::lock_guard serial(state->connection);
    const Settings before = settings_snapshot();
    // A keyring failure returns before anything is cleared; with no saved connection the state and
    // settings are cleared anyway.
    if (before.jira) {
        const std::string account = jira_secret_account(*before.jira);
        if (auto removed = on_blocking_pool([&] { return delete_secret(account); }); !removed) {
            return std::unexpected(removed.error());
        }
    }
    state->set_cached(std::nullopt);
    state->set_stored(std::nullopt);
    save_changed_settings([](Settings& s) { s.jira.reset(); });
    log_line("jira: disconnected");
    emit_jira_changed();
    return jira_status_answer();
}

std::expected<jira::JiraClient, std::string> ready_jira_client() {
    // Each pass reads the settings afresh; `continue` releases both locks at the end of the body
    // and starts over, dropping whatever that pass read or renewed.
    for (;;) {
        const Settings settings = settings_snapshot();
        if (!settings.jira) {
            return std::unexpected(std::string(kNotConnected));
        }
        auto state = app::state<JiraState>();
        std::lock_guard one_at_a_time(state->refresh);
        // A cached client counts only while fresh(), so an OAuth client is rebuilt once it nears
        // expiry and a token client is reused.
        if (auto cached = state->cached(); cached && fresh(cached->expires_at)) {
            return cached->client;
        }
        // `held` is what memory had before this pass, compared after the keyring and Atlassian
        // answer to spot a concurrent change.
        const std::optional<Stored> held = state->stored();
        std::optional<Stored> stored = held;
        if (!stored) {
            const std::string account = jira_secret_account(*settings.jira);
            auto read = on_blocking_pool([&] { return read_secret(account); });
            if (!read) {
                return std::unexpected(read.error());
            }
            // A failed read returns the keyring's reason; a missing item gets its own sentence
            // asking to connect again.
            if (!*read) {
                return std::unexpected(std::string("Vantrel's Jira sign-in is no longer in your "
                                                   "keyring. Connect again in Settings."));
            }
            stored = stored_from_json(**read);
        }
        auto base = http::Url::parse(settings.jira->api);
        if (!base) {
            return std::unexpected(std::string(kNotConnected));
        }
        // The kind of client follows the credential, not the section's auth.
        jira::Credentials credentials;
        std::uint64_t expires_at = kNeverExpires;
        std::optional<Stored::Oauth> renewed;
        // Token credentials become basic auth with the saved email; OAuth credentials become a
        // bearer token, renewed first when not fresh.
        if (const auto* token = std::get_if<Stored::Token>(&stored->value)) {
            credentials = jira::BasicAuth{settings.jira->email, token->token};
        } else {
            Stored::Oauth oauth = std::get<Stored::Oauth>(stored->value);
            if (!fresh(oauth.expires_at)) {
                auto fresh_tokens = renew(*state, oauth);
                if (!fresh_tokens) {
                    return std::unexpected(fresh_tokens.error());
                }
                oauth = *fresh_tokens;
                renewed = std::move(*fresh_tokens);
            }
            credentials = jira::BearerAuth{oauth.access};
            expires_at = oauth.expires_at;
        }
        auto client = jira::JiraClient::make(std::move(*base), std::move(credentials));
        if (!client) {
            return std::unexpected(jira::error_message(client.error()));
        }
        // A disconnect or another sign-in may have finished while the keyring
        // or Atlassian answered: what was read or renewed then belongs to a
        // connection that is gone, and is dropped rather than kept for the new
        // one (or put back in the keyring after a disconnect).
        std::lock_guard serial(state->connection);
        // `connection` is taken only after the slow steps, keeping the order refresh then
        // connection given in jira.h.
        if (!same_connection(settings_snapshot().jira, *settings.jira) || state->stored() != held) {
            continue;
        }
        // A renewal is written to the keyring and memory; a credential just read from the keyring
        // goes into memory only; one already held in memory needs no write.
        if (renewed) {
            keep_renewed(*state, *settings.jira, *renewed);
        } else if (!held) {
            state->set_stored(stored);
        }
        state->set_cached(CachedJiraClient{*client, expires_at});
        return std::move(*client);
    }
}

std::string jira_user_message(const jira::Error& error) {
    // Only Unauthorized and SessionEnded touch the state; every other error just becomes its
    // message.
    if (error.kind != jira::ErrorKind::Unauthorized &&
        error.kind != jira::ErrorKind::SessionEnded) {
        return jira::error_message(error);
    }
    if (auto state = try_state<JiraState>()) {
        // Under the renewal's lock: a renewal kept between the read and the
        // write below would otherwise be overwritten with the older tokens.
        std::lock_guard one_at_a_time(state->refresh);
        state->set_cached(std::nullopt);
        if (auto stored = state->stored()) {
            if (auto* oauth = std::get_if<Stored::Oauth>(&stored->value)) {
                // An expiry of 0 is never fresh, so the next ready_jira_client renews the OAuth
                // sign-in; a token credential stays as it is and only the cached client is
                // dropped.
                oauth->expires_at = 0;
                state->set_stored(std::move(stored));
            }
        }
    }
    const Settings settings = settings_snapshot();
    // The sentence follows the saved auth kind, so a token connection is told about the token's
    // lifetime.
    if (settings.jira && settings.jira->auth == JiraAuth::Oauth) {
        return "Jira no longer accepts Vantrel's sign-in. Connect again in Settings.";
    }
    return "Jira no longer accepts the saved token. Connect again in Settings (a token lasts at "
           "most a year).";
}

std::string jira_browse_url(const std::string& key) {
    const Settings settings = settings_snapshot();
    // Returns "" when nothing is connected or the saved site does not parse; otherwise "browse"
    // and the key are added to the site's address.
    if (!settings.jira) {
        return "";
    }
    auto site = http::Url::parse(settings.jira->site);
    if (!site) {
        return "";
    }
    return jira::append_to_address(*site, {"browse", key});
}

} // namespace vantrel::app
