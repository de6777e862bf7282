/*
 * Registers the Jira commands the pages call and holds the lookup commands behind them. Each
 * lookup gets a connected client from ready_jira_client, passes that failure on as it is, turns a
 * Jira error into the user's sentence with jira_user_message, and builds an ordered JSON answer so
 * members keep the order written here. The two ticket searches take the calling window's
 * superseded flag and give it to the client with with_cancel, so a newer search can stop an older
 * one's requests. Copying and opening a ticket share ticket_address, which needs a parsable key
 * and a connected site.
 */
#include "app/jira_commands.h"

#include "app/commands.h"
#include "app/desktop.h"
#include "app/jira.h"
#include "app/jira_send.h"
#include "app/jira_sign_in.h"
#include "app/open_targets.h"
#include "app/registry.h"
#include "libs/jira/find.h"
#include "libs/jira/keys.h"

#include <algorithm>

namespace vantrel::app {
namespace {

using Answer = nlohmann::ordered_json;

// Lists the projects matching query as {id, key, name} in the client's order; no match gives an
// empty array, not an error.
CommandResult projects(const std::string& query) {
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto found = client->projects(query);
    if (!found) {
        return std::unexpected(jira_user_message(found.error()));
    }
    Answer out = Answer::array();
    for (const auto& p : *found) {
        out.push_back(Answer{{"id", p.id}, {"key", p.key}, {"name", p.name}});
    }
    return out;
}

// Lists the project's ticket types as {id, name, subtask}, where subtask tells the page which
// types are sub-tasks.
CommandResult issue_types(const std::string& project) {
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto types = client->issue_types(project);
    if (!types) {
        return std::unexpected(jira_user_message(types.error()));
    }
    Answer out = Answer::array();
    for (const auto& t : *types) {
        out.push_back(Answer{{"id", t.id}, {"name", t.name}, {"subtask", t.subtask}});
    }
    return out;
}

// Answers {fields, answers, notesGoInAComment}: the required-field descriptors, the answers saved
// under the key "project/type" for fields still asked, and whether the notes must go into a
// comment because the create screen has no description. Example: saved ids customfield_1 and
// customfield_2 with only customfield_1 still required gives answers {customfield_1: …}.
CommandResult required_fields(const std::string& project, const std::string& issue_type) {
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto required = client->required_fields(project, issue_type);
    if (!required) {
        return std::unexpected(jira_user_message(required.error()));
    }
    Answer fields = Answer::array();
    for (const auto& f : required->fields) {
        fields.push_back(jira::descriptor_json(f));
    }
    // Remembered answers for this project and type, for the fields still asked.
    std::map<std::string, Answer> kept;
    // A copy of the settings, so no lock is held while filtering; with no Jira account there are
    // no saved answers.
    const Settings settings = settings_snapshot();
    if (settings.jira) {
        if (auto it = settings.jira->answers.find(project + "/" + issue_type);
            it != settings.jira->answers.end()) {
            for (const auto& [id, value] : it->second) {
                const bool asked =
                    std::any_of(required->fields.begin(), required->fields.end(),
                                [&](const jira::FieldDescriptor& d) { return d.id == id; });
                if (asked) {
                    kept.emplace(id, value);
                }
            }
        }
    }
    // kept is a std::map, so the answers object lists field ids in sorted order, whatever order
    // they were saved in.
    Answer answers = Answer::object();
    for (auto& [id, value] : kept) {
        answers[id] = std::move(value);
    }
    return Answer{{"fields", fields},
                  {"answers", answers},
                  {"notesGoInAComment", !required->has_description}};
}

// The short form of a ticket shown in search results; status is null when the ticket has none,
// which the page can tell apart from an empty name.
Answer issue_summary(const jira::Issue& issue) {
    return Answer{
        {"key", issue.key},
        {"summary", issue.fields.summary},
        {"status", issue.fields.status ? Answer(issue.fields.status->name) : Answer(nullptr)}};
}

// A search's requests end early once `cancel` is set (a newer search took
// the call's place).
CommandResult find(const std::string& typed, std::shared_ptr<const std::atomic<bool>> cancel) {
    // The typed text is parsed first, so a malformed key fails without any request to Jira.
    auto key = jira::parse_ticket_key(typed);
    if (!key) {
        return std::unexpected(std::string("That doesn't look like a ticket. Use a key like "
                                           "ABC-123, or paste the ticket's link."));
    }
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto issue = client->with_cancel(std::move(cancel)).issue(*key);
    if (!issue) {
        // NotFound gets its own sentence that names the key and covers both a missing ticket and
        // one this account can't see.
        if (issue.error().kind == jira::ErrorKind::NotFound) {
            return std::unexpected(
                "Jira can't find " + *key +
                ". It may not exist, or this account may not be able to see it.");
        }
        return std::unexpected(jira_user_message(issue.error()));
    }
    // The id is set first and the summary's members are copied after it, so the answer reads {id,
    // key, summary, status}.
    const Answer summary = issue_summary(*issue);
    Answer out{{"id", issue->id}};
    for (const auto& [k, v] : summary.items()) {
        out[k] = v;
    }
    return out;
}

// Suggests tickets for the typed text, giving the search body the remembered recent tickets (key
// and id) from the settings as well.
CommandResult suggest(const std::string& typed, std::shared_ptr<const std::atomic<bool>> cancel) {
    const Settings settings = settings_snapshot();
    std::vector<jira::RecentTicket> recent;
    if (settings.jira) {
        for (const auto& r : settings.jira->recent) {
            recent.push_back({r.key, r.id});
        }
    }
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto found =
        client->with_cancel(std::move(cancel)).search(jira::suggest_search_body(typed, recent));
    if (!found) {
        return std::unexpected(jira_user_message(found.error()));
    }
    Answer out = Answer::array();
    for (const auto& issue : *found) {
        out.push_back(issue_summary(issue));
    }
    return out;
}

// The ticket's address from a key or a ticket's link.
std::expected<std::string, std::string> ticket_address(const std::string& typed) {
    // Both the key check and the connection check fail with a sentence for the user; an empty
    // browse address is taken to mean no site is connected.
    auto key = jira::parse_ticket_key(typed);
    if (!key) {
        return std::unexpected(std::string("That isn't a ticket key."));
    }
    std::string address = jira_browse_url(*key);
    if (address.empty()) {
        return std::unexpected(std::string("Jira isn't connected. Connect it in Settings first."));
    }
    return address;
}

} // namespace

// JiraState is made before any command is plugged in, so it already exists when a command reaches
// it through state<JiraState>().
void register_jira_commands() {
    manage(std::make_shared<JiraState>());
    register_command("jira_status", [] { return jira_status_answer(); });
    register_command("jira_connect", Waits::Outside,
                     [](const std::string& site, const std::string& email,
                        const std::string& token) { return jira_connect(site, email, token); });
    register_command("jira_disconnect", Waits::Outside, [] { return jira_disconnect(); });
    register_sign_in_commands();
    register_command("jira_projects", Waits::Outside,
                     [](const std::string& query) { return projects(query); });
    register_command("jira_issue_types", Waits::Outside,
                     [](const std::string& project) { return issue_types(project); });
    register_command("jira_required_fields", Waits::Outside,
                     [](const std::string& project, const std::string& type) {
                         return required_fields(project, type);
                     });
    // The ticket lookup searches as the user types.
    register_command("jira_find", Search{"jira ticket"},
                     [](const CallingWindow& from, const std::string& typed) {
                         return find(typed, from.superseded);
                     });
    register_command("jira_suggest", Search{"jira ticket"},
                     [](const CallingWindow& from, const std::string& typed) {
                         return suggest(typed, from.superseded);
                     });
    register_command("jira_send", Waits::Outside,
                     [](const JiraSendRequest& request) { return send_to_jira(request); });
    register_command("jira_copy_link",
                     [](const std::string& key) -> std::expected<void, std::string> {
                         auto address = ticket_address(key);
                         if (!address) {
                             return std::unexpected(address.error());
                         }
                         // The clipboard call's own result is the command's result.
                         return state<Desktop>()->copy_to_clipboard(*address);
                     });
    register_command("jira_open_issue",
                     [](const std::string& key) -> std::expected<void, std::string> {
                         auto address = ticket_address(key);
                         if (!address) {
                             return std::unexpected(address.error());
                         }
                         return open_web_address(*address);
                     });
}

} // namespace vantrel::app
