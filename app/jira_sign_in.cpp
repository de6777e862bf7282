/*
 * Signs in to Jira through the browser with OAuth and saves the chosen site's connection. sign_in
 * lets only one sign-in wait at a time, holding its cancel flag in JiraState under sign_in_mu, and
 * runs oauth_sign_in: listen for the redirect, open the authorize page with a random state, wait,
 * trade the code for tokens, and keep the sites with Jira work scope. One site is connected at
 * once; with several, the tokens and list wait in site_choice until jira_choose_site takes one or
 * cancelling drops them. connect_oauth_site checks the tokens with a myself call before saving.
 */
#include "app/jira_sign_in.h"

#include "app/commands.h"
#include "app/jira.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "app/tray.h"
#include "libs/jira/redirect_listener.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::app {
namespace {

// A site counts only if one of its scopes ends in ":jira-work".
bool has_jira_work(const jira::Site& site) {
    return std::any_of(site.scopes.begin(), site.scopes.end(),
                       [](const std::string& s) { return s.ends_with(":jira-work"); });
}

nlohmann::ordered_json site_choices(const std::vector<jira::Site>& sites) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& s : sites) {
        out.push_back({{"id", s.id}, {"name", s.name}, {"url", s.url}});
    }
    return out;
}

CommandResult sign_in() {
    const auto config = jira_oauth_config();
    if (!config) {
        return std::unexpected(std::string(kJiraNoOAuth));
    }
    auto state = app::state<JiraState>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(state->sign_in_mu);
        // A second sign-in is refused while one waits for the browser.
        if (state->sign_in_cancel) {
            return std::unexpected(std::string("A sign-in is already waiting for the browser."));
        }
        state->sign_in_cancel = cancel;
    }
    // The lock isn't held during the wait, so cancel_sign_in can take it and set the flag.
    auto result = oauth_sign_in(*config, *cancel);
    {
        std::lock_guard lock(state->sign_in_mu);
        // Cleared on success and on failure alike, so a new sign-in can start.
        state->sign_in_cancel.reset();
    }
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    return Answer{{"status", std::move(result->status)}, {"sites", site_choices(result->sites)}};
}

// The pending choice is taken out before the id is checked, so it is used once: an unknown id also
// drops it and a new sign-in is needed.
CommandResult choose_site(const std::string& id) {
    auto state = app::state<JiraState>();
    std::optional<PendingSiteChoice> choice;
    {
        std::lock_guard lock(state->site_choice_mu);
        choice = std::exchange(state->site_choice, std::nullopt);
    }
    if (!choice) {
        return std::unexpected(std::string("There is no sign-in waiting for a choice."));
    }
    auto site = std::find_if(choice->sites.begin(), choice->sites.end(),
                             [&](const jira::Site& s) { return s.id == id; });
    if (site == choice->sites.end()) {
        return std::unexpected(std::string("That site wasn't in the list."));
    }
    return connect_oauth_site(choice->tokens, *site);
}

// Sets the waiting sign-in's flag, which ends its wait, and drops any pending site choice; the two
// mutexes are taken one after the other, never together.
void cancel_sign_in() {
    auto state = app::state<JiraState>();
    {
        std::lock_guard lock(state->sign_in_mu);
        if (state->sign_in_cancel) {
            state->sign_in_cancel->store(true, std::memory_order_release);
        }
    }
    std::lock_guard lock(state->site_choice_mu);
    state->site_choice.reset();
}

} // namespace

std::expected<SignInResult, std::string> oauth_sign_in(const jira::OAuthConfig& config,
                                                       const std::atomic<bool>& cancel) {
    const auto build = jira::oauth_build();
    // The listener is opened before the browser, so the redirect has somewhere to land.
    auto socket = jira::listen_for_redirect(build.redirect_port);
    if (!socket) {
        return std::unexpected("Vantrel couldn't listen for Atlassian's reply on port " +
                               std::to_string(build.redirect_port) + " (" + socket.error() +
                               "). Is another sign-in already waiting?");
    }
    auto state = jira::random_state();
    if (!state) {
        return std::unexpected(jira::error_message(state.error()));
    }
    const std::uint16_t port = socket->port;
    // The redirect address uses the port the socket actually got.
    const std::string redirect = jira::redirect_uri(port);
    const auto& addresses = build.addresses;
    if (auto opened =
            open_target(jira::authorize_address(addresses, config.client_id, redirect, *state));
        !opened) {
        return std::unexpected("Vantrel couldn't open your browser (" + opened.error() + ").");
    }
    std::fprintf(stderr, "[vantrel] jira: waiting for the browser\n");
    std::fflush(stderr);
    // Returns the code once the redirect arrives with the matching state, or fails on error or
    // when cancel is set.
    auto code = jira::wait_for_oauth_redirect(std::move(socket->fd), *state, port, cancel);
    if (!code) {
        return std::unexpected(jira::error_message(code.error()));
    }
    // Brings the main window forward once the browser has answered.
    tray::show_main_window();

    auto tokens = jira::exchange_grant(config, addresses, jira::CodeGrant{*code, redirect});
    if (!tokens) {
        return std::unexpected(jira::error_message(tokens.error()));
    }
    auto sites = jira::accessible_sites(addresses, tokens->access_token);
    if (!sites) {
        return std::unexpected(jira::error_message(sites.error()));
    }
    std::vector<jira::Site> kept;
    std::copy_if(sites->begin(), sites->end(), std::back_inserter(kept), has_jira_work);
    if (kept.empty()) {
        return std::unexpected(std::string(
            "That Atlassian account has no Jira site Vantrel can use. Make sure you signed in "
            "with the account that has your Jira, and that you approved Jira access."));
    }
    // With exactly one usable site there is nothing to choose, so it is connected now.
    if (kept.size() == 1) {
        auto status = connect_oauth_site(*tokens, kept.front());
        if (!status) {
            return std::unexpected(std::move(status.error()));
        }
        return SignInResult{std::move(*status), {}};
    }
    auto shared = app::state<JiraState>();
    {
        std::lock_guard lock(shared->site_choice_mu);
        // With several sites the tokens are parked for choose_site, and the answer has the current
        // status and the site list.
        shared->site_choice = PendingSiteChoice{std::move(*tokens), kept};
    }
    return SignInResult{jira_status_answer(), std::move(kept)};
}

std::expected<nlohmann::ordered_json, std::string> connect_oauth_site(const jira::Tokens& tokens,
                                                                      const jira::Site& site) {
    // Without a refresh token the connection couldn't outlast the access token, so it isn't saved.
    if (!tokens.refresh_token) {
        return std::unexpected(std::string("Atlassian didn't let Vantrel stay signed in (no "
                                           "refresh token). Try connecting again."));
    }
    auto base = jira::gateway_base(atlassian_endpoints(), site.id);
    if (!base) {
        return std::unexpected(jira::error_message(base.error()));
    }
    auto client = jira::JiraClient::make(*base, jira::BearerAuth{tokens.access_token});
    if (!client) {
        return std::unexpected(jira::error_message(client.error()));
    }
    auto me = client->myself();
    if (!me) {
        return std::unexpected(jira::error_message(me.error()));
    }
    auto state = app::state<JiraState>();
    // Held through the save so connections are written one at a time.
    std::lock_guard serial(state->connection);
    JiraAccount account;
    account.auth = JiraAuth::Oauth;
    account.site = site.url;
    // Trailing slashes are trimmed from the site's address before it is stored.
    while (account.site.ends_with('/')) {
        account.site.pop_back();
    }
    account.api = base->text();
    account.cloud_id = site.id;
    account.email = me->email.value_or("");
    account.name = me->display_name;
    const Settings before = settings_snapshot();
    // The earlier project, type, answers and recent tickets are kept only when reconnecting to the
    // same OAuth site.
    if (before.jira && before.jira->auth == JiraAuth::Oauth && before.jira->cloud_id == site.id) {
        account.project = before.jira->project;
        account.issue_type = before.jira->issue_type;
        account.answers = before.jira->answers;
        account.recent = before.jira->recent;
    }
    // saturating_add keeps a huge expires_in from wrapping to a time in the past.
    const std::uint64_t expires_at = saturating_add(unix_now(), tokens.expires_in);
    Stored credential{Stored::Oauth{tokens.access_token, *tokens.refresh_token, expires_at}};
    return save_jira_connection(*state, std::move(account), std::move(credential),
                                CachedJiraClient{std::move(*client), expires_at});
}

void register_sign_in_commands() {
    register_command("jira_sign_in", Waits::Outside, [] { return sign_in(); });
    register_command("jira_choose_site", Waits::Outside,
                     [](const std::string& id) { return choose_site(id); });
    register_command("jira_cancel_sign_in", [] { cancel_sign_in(); });
}

} // namespace vantrel::app
