/*
 * Reads the page's send request and carries out a send to Linear. send_to_linear gets the client
 * from linear_client_for_requests and checks the target: either an existing issue, found by its
 * parsed reference, or a non-empty title for a new one. It then prepares the clip from the shared
 * LastClip and uploads the video unless the request already carries its link. Next it builds the
 * markdown report and comments on the issue or creates one. Failures up to the upload come back as
 * the user's sentence. Once the video is uploaded, a failed comment or issue comes back as a
 * normal outcome carrying the video link and a problem. On success the team and the issue are
 * remembered in settings.
 */
#include "app/linear_send.h"

#include "app/commands.h"
#include "app/desktop.h"
#include "app/linear_auth.h"
#include "app/registry.h"
#include "app/report.h"
#include "app/request_reading.h"
#include "app/send_preparation.h"
#include "libs/base/utf8.h"
#include "libs/linear/records.h"
#include "libs/linear/refs.h"
#include "libs/linear/upload.h"

#include <cstdio>

namespace vantrel::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The type name used in the reader's error text when the request is not an object.
constexpr const char* kRequestType = "struct SendRequest";

std::expected<TeamChoice, std::string> read_team(const json& v) {
    if (!v.is_object()) {
        return std::unexpected(invalid_type_text(v, "struct TeamChoice"));
    }
    TeamChoice team;
    std::string error;
    // Every member is read before error is checked, so the team fails as a whole when any member
    // left an error.
    read_member(v, "id", read_string, team.id, error);
    read_member(v, "key", read_string, team.key, error);
    read_member(v, "name", read_string, team.name, error);
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return team;
}

void log_line(const std::string& line) {
    std::fprintf(stderr, "[vantrel] linear: %s\n", line.c_str());
}

ordered_json outcome(const std::string& url, bool created, const std::string& video_url,
                     const std::optional<std::string>& problem) {
    ordered_json out = ordered_json::object();
    out["url"] = url;
    out["created"] = created;
    out["videoUrl"] = video_url;
    // problem is null on success, and a sentence when the video went up but the comment or issue
    // step failed.
    out["problem"] = problem ? ordered_json(*problem) : ordered_json(nullptr);
    return out;
}

} // namespace

std::expected<LinearSendRequest, std::string> read_linear_send_request(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type_text(value, kRequestType));
    }
    // The members shared with other review requests are read first, with steps optional; the
    // Linear members are then read onto the same record.
    auto shared = read_review_request(value, StepsMember::optional);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    LinearSendRequest r;
    // Assigning through the base reference fills r's ReviewRequest part only, leaving team,
    // existing and video_url for the reads below.
    static_cast<ReviewRequest&>(r) = std::move(*shared);
    std::string error;
    read_member(value, "team", read_team, r.team, error);
    read_member(
        value, "target",
        [](const json& v) { return read_target<std::string>(v, "identifier", read_string); },
        r.existing, error);
    read_optional_string(value, "videoUrl", r.video_url, error);
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return r;
}

void remember_linear_recent(std::vector<LinearRecent>& recent, LinearRecent entry) {
    // Example: with recents [B, A, C] and entry A, the old A is removed and the new one put in
    // front, giving [A, B, C]; once the list passes kMaxRecents, the oldest entries are cut off.
    std::erase_if(recent, [&](const LinearRecent& r) { return r.identifier == entry.identifier; });
    recent.insert(recent.begin(), std::move(entry));
    if (recent.size() > kMaxRecents) {
        recent.resize(kMaxRecents);
    }
}

std::expected<ordered_json, std::string> send_to_linear(const LinearSendRequest& request) {
    const auto client = linear_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    // The trimmed title decides whether a new issue can be made and names it; the report gets the
    // title as given.
    const std::string title(base::trim(request.title));
    std::optional<linear::IssueInfo> existing;
    // An existing target is resolved before any clip work, so a bad reference or an issue the key
    // can't see fails before anything is uploaded.
    if (request.existing) {
        const auto identifier = linear::parse_linear_issue_ref(*request.existing);
        if (!identifier) {
            return std::unexpected(std::string("That doesn't look like a Linear issue."));
        }
        auto found = linear::lookup_linear_issue(*client, *identifier);
        if (!found) {
            // NotFound gets its own sentence naming the identifier; other errors go through
            // linear_error_message, which also drops the cached client when the key was refused.
            if (found.error().kind == linear::LinearErrorKind::NotFound) {
                return std::unexpected(
                    "Linear can't find " + *identifier +
                    ". It may not exist, or this key may not be able to see it.");
            }
            return std::unexpected(linear_error_message(found.error()));
        }
        existing = std::move(*found);
    } else if (title.empty()) {
        return std::unexpected(std::string("Give the issue a title first: Linear needs one."));
    }

    auto prepared = prepare_send(*state<LastClip>(), request.clip, request.steps, request.start,
                                 request.end, !request.video_url);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }

    std::string video_url;
    // A link from an earlier try is used as it is, so a retry after a failed comment or issue does
    // not upload again.
    if (request.video_url) {
        video_url = *request.video_url;
    } else {
        if (!prepared->video) {
            return std::unexpected(std::string("There is no video to send."));
        }
        // The bytes move into a shared buffer handed to the upload; size is read from it for the
        // progress total and for the messages below.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared->video));
        const std::uint64_t size = bytes->size();
        auto reporter = start_upload_progress(*state<Desktop>(), "linear-progress", size);
        auto link =
            linear::upload_linear_video(*client, clip_file_stem(prepared->clip.path) + ".mp4",
                                        "video/mp4", bytes, std::move(reporter));
        if (!link) {
            // TooLarge gets a sentence with the video's size and other ways to send it.
            if (link.error().kind == linear::LinearErrorKind::TooLarge) {
                return std::unexpected("The video is " + size_text(size) +
                                       " but Linear won't take it. Trim the clip shorter, or use "
                                       "Save .zip and attach it yourself.");
            }
            return std::unexpected(linear_error_message(link.error()));
        }
        log_line("uploaded " + size_text(size));
        video_url = std::move(*link);
    }

    // The title goes into the report only for a comment, since a new issue carries it as its own
    // title; details are passed only when the request asks for them.
    const std::string text = markdown_report(
        existing ? std::optional<std::string>(request.title) : std::nullopt, request.notes,
        video_url, request.include_details ? &prepared->system : nullptr, prepared->steps, false);

    std::string url;
    LinearRecent entry;
    if (existing) {
        auto comment = linear::create_comment(*client, existing->id, text);
        if (!comment) {
            // The url is empty and created false, but videoUrl holds the uploaded link so the page
            // can send it back on the next try.
            return outcome("", false, video_url,
                           "The video is uploaded, but the comment failed: " +
                               linear_error_message(comment.error()));
        }
        url = std::move(*comment);
        // The recent entry takes the identifier, id, title and link that Linear returned for the
        // existing issue.
        entry = {existing->identifier, existing->id, existing->title, existing->url};
    } else {
        auto created = linear::create_issue(*client, request.team.id, title, text);
        if (!created) {
            return outcome("", false, video_url,
                           "The video is uploaded, but creating the issue failed: " +
                               linear_error_message(created.error()));
        }
        url = created->url;
        // For a new issue the trimmed title is recorded, the same one Linear was given.
        entry = {created->identifier, created->id, title, created->url};
    }
    log_line(std::string(existing ? "commented" : "created") + " " + url);

    // If the account was disconnected during the send, settings are left alone; otherwise the
    // request's team becomes the chosen one and the issue moves to the front of the recents.
    update_settings([&](Settings& s) {
        if (!s.linear) {
            return;
        }
        s.linear->team = request.team;
        remember_linear_recent(s.linear->recent, entry);
    });
    // created is true only for a new issue; for a comment, url is what create_comment returned.
    return outcome(url, !existing, video_url, std::nullopt);
}

void register_linear_send_command() {
    register_command("linear_send", Waits::Outside,
                     [](const LinearSendRequest& request) { return send_to_linear(request); });
}

} // namespace vantrel::app
