/*
 * Turns the page's GitHub send request into a new issue or a comment on an existing issue or pull
 * request. read_github_send_request reads the shared review fields plus the repository, the target
 * number and a video link from an earlier try. send_to_github checks the client, the repository
 * name, and the title or existing issue, all before any upload. It then fetches the repository,
 * prepares the clip, uploads the video unless a link came with the request, builds the Markdown
 * report, and creates or comments. Only a finished write reaches record_send, which saves the
 * repository choice and moves the destination to the front of the recents.
 */
#include "app/github_send.h"

#include "app/clips.h"
#include "app/desktop.h"
#include "app/github_auth.h"
#include "app/registry.h"
#include "app/report.h"
#include "app/send_preparation.h"
#include "app/settings.h"
#include "libs/base/utf8.h"
#include "libs/github/records.h"
#include "libs/github/repos.h"

#include <cstdio>

namespace vantrel::app {
namespace {

using nlohmann::json;

// Cap on the recents list: once a ninth entry is added, the oldest one is dropped.
constexpr std::size_t kMaxRecent = 8;

// Accepts any non-negative JSON integer. A negative one gets its own text, e.g. -3 gives "invalid
// value: integer `-3`, expected u64"; strings and other types get invalid_type_text.
std::expected<std::uint64_t, std::string> count_at(const json& v) {
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        return v.get<std::uint64_t>();
    }
    if (v.is_number_integer()) {
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u64");
    }
    return std::unexpected(invalid_type_text(v, "u64"));
}

std::string not_found_text(const std::string& what) {
    return "GitHub can't find " + what +
           ". It may not exist, or this token may not be able to see it.";
}

// Puts the destination in front of the recents and remembers the repository.
void record_send(const github::Repo& repo, const GithubRecent& entry) {
    update_settings([&](Settings& s) {
        // If the account was disconnected during the send, nothing is recorded.
        if (!s.github) {
            return;
        }
        s.github->repo = RepoChoice{repo.id, repo.full_name};
        auto& recent = s.github->recent;
        // An earlier entry for the same repository and number is removed first, so resending to
        // A#3 with recents [B#1, A#3] gives [A#3, B#1], not a duplicate.
        std::erase_if(recent, [&](const GithubRecent& r) {
            return r.repo == entry.repo && r.number == entry.number;
        });
        recent.insert(recent.begin(), entry);
        if (recent.size() > kMaxRecent) {
            recent.resize(kMaxRecent);
        }
    });
}

} // namespace

std::expected<GithubSendRequest, std::string> read_github_send_request(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type_text(value, "struct SendRequest"));
    }
    auto shared = read_review_request(value, StepsMember::optional);
    if (!shared) {
        return std::unexpected(shared.error());
    }
    GithubSendRequest r;
    // Assigns through the base reference, so only the shared review fields are copied into `r`.
    static_cast<ReviewRequest&>(r) = std::move(*shared);
    std::string error;
    // Each reader appends to `error`, which is checked once after all three members are read.
    read_member(value, "repo", read_string, r.repo, error);
    read_member(
        value, "target",
        [](const json& v) { return read_target<std::uint64_t>(v, "number", count_at); }, r.existing,
        error);
    read_optional_string(value, "videoUrl", r.video_url, error);
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return r;
}

Answer github_outcome_json(const GithubSendOutcome& outcome) {
    Answer json = Answer::object();
    json["url"] = outcome.url;
    json["created"] = outcome.created;
    json["videoUrl"] = outcome.video_url;
    json["problem"] = outcome.problem ? Answer(*outcome.problem) : Answer(nullptr);
    return json;
}

std::expected<GithubSendOutcome, std::string> send_to_github(const GithubSendRequest& request) {
    auto client = github_client_for_requests();
    if (!client) {
        return std::unexpected(client.error());
    }
    // A repository text that doesn't parse as owner and name stops the send with the user's
    // sentence.
    const auto name = github::parse_repo(request.repo);
    if (!name) {
        return std::unexpected(std::string("Choose a repository first."));
    }
    const std::string title(base::trim(request.title));
    std::optional<github::GithubIssueSummary> existing;
    // A new issue needs a title that isn't empty after trimming. An existing target is fetched
    // instead, so a wrong number fails before any upload.
    if (!request.existing) {
        if (title.empty()) {
            return std::unexpected(std::string("Give the issue a title first: GitHub needs one."));
        }
    } else {
        auto issue = github::get_github_issue(*client, name->owner, name->name, *request.existing);
        if (!issue) {
            if (std::holds_alternative<github::failure::NotFound>(issue.error())) {
                return std::unexpected(not_found_text("#" + std::to_string(*request.existing) +
                                                      " in " + request.repo));
            }
            return std::unexpected(github_error_message(issue.error()));
        }
        existing = std::move(*issue);
    }
    // The repository record supplies the id the upload needs and the full name kept in the
    // recents.
    auto repo = github::get_github_repo(*client, name->owner, name->name);
    if (!repo) {
        if (std::holds_alternative<github::failure::NotFound>(repo.error())) {
            return std::unexpected(not_found_text(request.repo));
        }
        return std::unexpected(github_error_message(repo.error()));
    }
    // The last argument is true only when the request brings no video link.
    auto prepared = prepare_send(*state<LastClip>(), request.clip, request.steps, request.start,
                                 request.end, !request.video_url);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }

    std::string video_url;
    if (request.video_url) {
        video_url = *request.video_url;
    } else {
        if (!prepared->video) {
            return std::unexpected(std::string("There is no video to send."));
        }
        // The bytes are shared, so the upload stream and the size in the messages read the same
        // buffer.
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*prepared->video));
        auto reporter = start_upload_progress(*state<Desktop>(), "github-progress", bytes->size());
        http::SliceStream stream = jira::upload_stream(bytes, reporter);
        auto link = github::upload_github_video(
            *client, repo->id, clip_file_stem(prepared->clip.path) + ".mp4", std::move(stream));
        if (!link) {
            // A refusal for size gets its own sentence with the video's size, instead of the
            // general error text.
            if (std::holds_alternative<github::failure::TooLarge>(link.error())) {
                return std::unexpected("The video is " + size_text(bytes->size()) +
                                       " but GitHub won't take it. Trim the clip shorter, or "
                                       "use Save .zip and attach it yourself.");
            }
            return std::unexpected(github_error_message(link.error()));
        }
        std::fprintf(stderr, "[vantrel] github: uploaded %s to %s\n",
                     size_text(bytes->size()).c_str(), repo->full_name.c_str());
        video_url = std::move(*link);
    }

    // The title goes into the report only for a comment; a new issue carries it as the issue's
    // title instead.
    const std::string text = markdown_report(
        existing ? std::optional<std::string>(request.title) : std::nullopt, request.notes,
        video_url, request.include_details ? &prepared->system : nullptr, prepared->steps, true);
    // created starts as "no existing target"; url stays empty until the write succeeds.
    GithubSendOutcome outcome{"", !existing, video_url, std::nullopt};
    GithubRecent entry;
    entry.repo = repo->full_name;
    if (!existing) {
        auto created = github::create_github_issue(*client, name->owner, name->name, title, text);
        if (!created) {
            // On failure the outcome still carries the uploaded video link, with problem set, and
            // no recent is recorded.
            outcome.created = false;
            outcome.problem = "The video is uploaded, but creating the issue failed: " +
                              github_error_message(created.error());
            return outcome;
        }
        outcome.url = created->html_url;
        entry.number = created->number;
        entry.title = title;
    } else {
        auto comment = github::comment_on_github_issue(*client, name->owner, name->name,
                                                       existing->number, text);
        if (!comment) {
            // As with creation, a failed comment returns the video link and problem, and skips
            // record_send.
            outcome.problem = "The video is uploaded, but the comment failed: " +
                              github_error_message(comment.error());
            return outcome;
        }
        outcome.url = std::move(*comment);
        entry.number = existing->number;
        entry.title = existing->title;
        entry.is_pr = existing->is_pr;
    }
    std::fprintf(stderr, "[vantrel] github: %s %s\n", existing ? "commented" : "created",
                 outcome.url.c_str());
    record_send(*repo, entry);
    return outcome;
}

} // namespace vantrel::app
