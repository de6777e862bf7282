/*
 * Reads the review page's request to send to Jira and carries it out. read_jira_send_request
 * checks the JSON member by member, reuses read_review_request for the part shared with other
 * sends, and reads the target as a variant chosen by its "kind". send_to_jira then prepares the
 * clip, checks the site's attachment rules, finds the existing ticket or creates a new one,
 * remembers the ticket and the choices in the settings, uploads each attachment with progress
 * events to the "review" window, and last adds the comment. Once the ticket is known, a failure
 * goes into the outcome's problem member rather than an error, and the page's "already" list tells
 * a later try which attachments are done.
 */
#include "app/jira_send.h"

#include "app/clips.h"
#include "app/desktop.h"
#include "app/jira.h"
#include "app/registry.h"
#include "app/report.h"
#include "app/send_preparation.h"
#include "libs/base/utf8.h"
#include "libs/jira/keys.h"
#include "libs/jira/upload.h"

#include <cstdio>

namespace vantrel::app {
namespace {

using json = nlohmann::json;
using Answer = nlohmann::ordered_json;

// How many recent tickets the settings keep; remember_ticket trims the list to this.
constexpr std::size_t kRecentTickets = 8;

// Flushed at once so the line reaches stderr even if the process ends right after.
void log_line(const std::string& line) {
    std::fprintf(stderr, "[vantrel] %s\n", line.c_str());
    std::fflush(stderr);
}

// The ticket summary: one line, at most 255 characters.
std::string summary_of(std::string_view title) {
    std::string line;
    for (std::size_t i = 0; i < title.size();) {
        char32_t c = 0;
        const std::size_t n = base::decode_utf8_at(title, i, c);
        // n == 0 marks a byte that doesn't decode: it is copied on its own and the loop steps one
        // byte, so it always moves forward.
        const std::size_t step = n == 0 ? 1 : n;
        if (n > 0 && base::is_white_space(c)) {
            // On an empty line or after a space, white space is skipped, which drops leading space
            // and folds each run into one.
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line.append(title.substr(i, step));
        }
        i += step;
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size();) {
        char32_t c = 0;
        const std::size_t n = base::decode_utf8_at(line, i, c);
        i += n == 0 ? 1 : n;
        ++chars;
    }
    // At 255 or fewer characters the line already fits and is returned unchanged.
    return chars >= 256 ? jira::truncate_chars(line, 254) + "\u2026" : line;
}

// Puts the ticket at the front of the recent list, removing an earlier entry with the same key so
// none repeats, then cuts the list to kRecentTickets. Example: [B, A, C] and sending A gives [A,
// B, C]. Without a Jira account nothing is stored.
void remember_ticket(const std::string& key, const std::string& id) {
    update_settings([&](Settings& s) {
        if (!s.jira) {
            return;
        }
        auto& recent = s.jira->recent;
        std::erase_if(recent, [&](const Recent& r) { return r.key == key; });
        recent.insert(recent.begin(), Recent{key, id});
        if (recent.size() > kRecentTickets) {
            recent.resize(kRecentTickets);
        }
    });
}

// One attachment to send; label ("video" or "details") names it in the progress events, in the
// outcome and in the page's "already" list.
struct Upload {
    std::string file_name;
    std::string label;
    std::string content_type;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

} // namespace

// Rejects a non-object; the shared review part is read with the steps member optional, "already"
// is an optional array of strings, and "target" is a required object whose "kind" is "existing" or
// "new".
std::expected<JiraSendRequest, std::string> read_jira_send_request(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type_text(value, "struct SendRequest"));
    }
    auto shared = read_review_request(value, StepsMember::optional);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    JiraSendRequest r;
    // Fills the ReviewRequest base part of r with the shared fields.
    static_cast<ReviewRequest&>(r) = std::move(*shared);
    // read_member reports into error, which is checked only after the kind and again after the
    // whole target.
    std::string error;
    if (auto it = value.find("already"); it != value.end()) {
        if (!it->is_array()) {
            return std::unexpected(invalid_type_text(*it, "a sequence"));
        }
        for (const auto& a : *it) {
            if (!a.is_string()) {
                return std::unexpected(invalid_type_text(a, "a string"));
            }
            r.already.push_back(a.get<std::string>());
        }
    }
    auto target = value.find("target");
    if (target == value.end()) {
        return std::unexpected(std::string("missing field `target`"));
    }
    if (!target->is_object()) {
        return std::unexpected(invalid_type_text(*target, "internally tagged enum Target"));
    }
    std::string kind;
    read_member(*target, "kind", read_string, kind, error);
    if (!error.empty()) {
        return std::unexpected(error);
    }
    if (kind == "existing") {
        JiraExistingTarget e;
        read_member(*target, "key", read_string, e.key, error);
        read_member(*target, "comment", read_bool, e.comment, error);
        r.target = std::move(e);
    } else if (kind == "new") {
        JiraNewTarget n;
        read_member(*target, "project", read_string, n.project, error);
        read_member(*target, "projectName", read_string, n.project_name, error);
        read_member(*target, "issueType", read_string, n.issue_type, error);
        if (auto f = target->find("fields"); f != target->end()) {
            if (!f->is_object()) {
                error = invalid_type_text(*f, "a map");
            } else {
                // Moved from json into ordered_json by a round trip through text.
                n.fields = nlohmann::ordered_json::parse(f->dump());
            }
        }
        r.target = std::move(n);
    } else {
        // An unknown kind returns at once; a missing or non-string kind has already failed at the
        // check above.
        return std::unexpected("unknown variant `" + kind + "`, expected `existing` or `new`");
    }
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return r;
}

// The order keeps every check that can fail cheaply (ticket key, title, required answers,
// attachment limits) ahead of creating a ticket, and after that no failure turns the whole call
// into an error.
CommandResult send_to_jira(const JiraSendRequest& request) {
    auto client = ready_jira_client();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto has = [&](const char* label) {
        return std::find(request.already.begin(), request.already.end(), label) !=
               request.already.end();
    };
    // The video is cut only when an earlier try hasn't attached it already, so prepared->video may
    // be absent.
    const bool need_video = !has("video");
    auto prepared = prepare_send(*state<LastClip>(), request.clip, request.steps, request.start,
                                 request.end, need_video);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    const std::string stem = clip_file_stem(prepared->clip.path);
    std::vector<Upload> uploads;
    if (prepared->video) {
        uploads.push_back(
            {stem + ".mp4", "video", "video/mp4",
             std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared->video))});
    }
    // The details go up only when asked for and not already attached by an earlier try.
    if (request.include_details && !has("details")) {
        const std::string text = prepared->system.dump(2);
        uploads.push_back(
            {stem + " system.json", "details", "application/json",
             std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end())});
    }
    // Attachment settings are fetched only when something will be uploaded, and a refusal here
    // comes before any ticket is made.
    if (!uploads.empty()) {
        auto meta = client->attachment_meta();
        if (!meta) {
            return std::unexpected(jira_user_message(meta.error()));
        }
        if (!meta->enabled) {
            return std::unexpected(std::string(
                "Attachments are turned off on this Jira site, so the video can't be attached."));
        }
        // The largest single upload, not their sum, is compared with the site's limit; with no
        // limit given, any size passes.
        std::uint64_t size = 0;
        for (const auto& u : uploads) {
            size = std::max<std::uint64_t>(size, u.bytes->size());
        }
        if (meta->upload_limit && *meta->upload_limit < size) {
            return std::unexpected(
                "The video is " + size_text(size) + " but this Jira accepts files up to " +
                size_text(*meta->upload_limit) +
                ". Trim the clip shorter, or use Save .zip and attach it yourself.");
        }
    }
    // The details feed the description or comment text whenever include_details is set, even when
    // their file was attached before.
    const json* details = request.include_details ? &prepared->system : nullptr;

    std::string key;
    std::string id;
    bool created = false;
    bool comment_after_creation = false;
    std::optional<jira::AdfNode> comment;
    // For an existing ticket the key is parsed again and the ticket fetched, both to confirm it
    // can be seen and to learn its id.
    if (const auto* existing = std::get_if<JiraExistingTarget>(&request.target)) {
        auto parsed = jira::parse_ticket_key(existing->key);
        if (!parsed) {
            return std::unexpected(std::string("That doesn't look like a ticket key."));
        }
        auto issue = client->issue(*parsed);
        if (!issue) {
            if (issue.error().kind == jira::ErrorKind::NotFound) {
                return std::unexpected(
                    "Jira can't find " + *parsed +
                    ". It may not exist, or this account may not be able to see it.");
            }
            return std::unexpected(jira_user_message(issue.error()));
        }
        key = *parsed;
        id = issue->id;
        // The comment holds the title too, since the ticket's own summary may differ.
        if (existing->comment) {
            comment = adf_issue_body(request.title, request.notes, details, prepared->steps);
        }
    } else {
        const auto& target = std::get<JiraNewTarget>(request.target);
        // A blank title is refused before the required fields are asked for.
        if (base::is_blank(request.title)) {
            return std::unexpected(std::string("Give the ticket a title first: Jira needs one."));
        }
        auto required = client->required_fields(target.project, target.issue_type);
        if (!required) {
            return std::unexpected(jira_user_message(required.error()));
        }
        auto values = jira::field_values_from_answers(required->fields, target.fields);
        // The answers didn't fit the fields: all problems are joined with spaces into one
        // sentence.
        if (auto* problems = std::get_if<std::vector<std::string>>(&values)) {
            std::string joined;
            for (const auto& p : *problems) {
                joined += (joined.empty() ? "" : " ") + p;
            }
            return std::unexpected(joined);
        }
        jira::Json fields = std::get<jira::Json>(values);
        // The description leaves out the title, which goes into summary.
        const auto description = adf_issue_body("", request.notes, details, prepared->steps);
        fields["project"] = {{"key", target.project}};
        fields["issuetype"] = {{"id", target.issue_type}};
        fields["summary"] = summary_of(request.title);
        // With a description field the notes go there; without one they go into a comment after
        // creation, and comment_after_creation records that for noteCommentMissing. An empty body
        // adds neither.
        if (required->has_description && description) {
            fields["description"] = *description;
        } else if (!required->has_description && description) {
            comment_after_creation = true;
            comment = adf_comment_body(request.notes, details, prepared->steps);
        }
        auto made = client->create_issue(fields);
        if (!made) {
            // outcome_unknown means the request may have made a ticket; a server error is shown by
            // its status number, any other by its text.
            if (made.error().outcome_unknown) {
                // The ticket may exist: a second send would make another.
                const std::string reason = made.error().kind == jira::ErrorKind::Server
                                               ? "error " + std::to_string(made.error().status)
                                               : made.error().text;
                return std::unexpected("Jira didn't say whether the ticket was made (" + reason +
                                       "). Look in " + target.project + " before sending again.");
            }
            return std::unexpected(jira_user_message(made.error()));
        }
        key = made->key;
        id = made->id;
        created = true;
        log_line("jira: created " + key + " in " + target.project);
        // Remembers the project, type and this pair's answers for next time, replacing the pair's
        // earlier answers; required_fields reads them back.
        update_settings([&](Settings& s) {
            if (!s.jira) {
                return;
            }
            s.jira->project = ProjectChoice{target.project, target.project_name};
            s.jira->issue_type = target.issue_type;
            auto& remembered = s.jira->answers[target.project + "/" + target.issue_type];
            remembered.clear();
            for (const auto& [field, value] : target.fields.items()) {
                remembered[field] = value;
            }
        });
    }
    // Both sent-to and newly made tickets go to the front of the recent list.
    remember_ticket(key, id);

    // attached starts with the labels an earlier try finished, so the outcome lists all
    // attachments on the ticket.
    std::vector<std::string> attached;
    for (const auto& a : request.already) {
        if (a == "video" || a == "details") {
            attached.push_back(a);
        }
    }
    // total and offset let progress run over all uploads: a 9 MB video and a 1 MB details file
    // give total 10 MB, with the details starting at offset 9 MB.
    std::uint64_t total = 0;
    for (const auto& u : uploads) {
        total += u.bytes->size();
    }
    std::uint64_t offset = 0;
    std::optional<std::string> problem;
    auto desktop = try_state<Desktop>();
    for (const auto& u : uploads) {
        // Each upload's reporter sends "jira-progress" events to the review window, converting the
        // ordered payload to json by text.
        auto reporter = std::make_shared<jira::ProgressReporter>(
            [desktop](const std::string& event, const nlohmann::ordered_json& payload) {
                if (desktop) {
                    desktop->emit_to("review", event, json::parse(payload.dump()));
                }
            },
            "jira-progress", u.label, offset, total);
        auto sent = client->attach(key, u.file_name, u.content_type,
                                   jira::upload_stream(u.bytes, reporter));
        if (!sent) {
            problem = "The " + std::string(u.label == "video" ? "video" : "system details") +
                      " couldn't be attached to " + key + ": " + jira_user_message(sent.error());
            // The first failed upload stops the rest and the comment; the outcome still carries
            // the ticket and what was attached.
            break;
        }
        attached.push_back(u.label);
        offset += u.bytes->size();
    }
    bool commented = false;
    // The comment is added only after every upload has gone up.
    if (!problem && comment) {
        if (auto added = client->add_comment(key, *comment); added) {
            commented = true;
        } else {
            problem =
                "The comment couldn't be added to " + key + ": " + jira_user_message(added.error());
        }
    }
    std::string listed;
    for (const auto& a : attached) {
        listed += (listed.empty() ? "\"" : ", \"") + a + "\"";
    }
    log_line("jira: " + key + (created ? " created," : " existing,") + " attached [" + listed +
             "]" + (problem ? ", stopped: " + *problem : ""));
    Answer outcome;
    outcome["key"] = key;
    outcome["url"] = jira_browse_url(key);
    outcome["created"] = created;
    outcome["attached"] = attached;
    outcome["commented"] = commented;
    // True only when the notes had to wait for a comment and that comment wasn't added.
    outcome["noteCommentMissing"] = comment_after_creation && !commented;
    outcome["problem"] = problem ? Answer(*problem) : Answer(nullptr);
    return outcome;
}

} // namespace vantrel::app
