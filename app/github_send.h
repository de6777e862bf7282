#pragma once
// Sending the review window's clip to GitHub: a new issue or a comment on an
// existing issue or pull request, with the video uploaded to GitHub's
// attachment service and linked in the text.

#include "app/commands.h"
#include "app/request_reading.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// The page's send request in its GitHub form.
struct GithubSendRequest : ReviewRequest {
    std::string repo;
    /// The issue or pull request to comment on; none for a new issue.
    std::optional<std::uint64_t> existing;
    /// The video uploaded by an earlier try; none uploads it now.
    std::optional<std::string> video_url;
};

/// Reads the request record; otherwise the reason, in the JSON reader's words.
std::expected<GithubSendRequest, std::string> read_github_send_request(const nlohmann::json& value);
inline std::expected<GithubSendRequest, std::string>
read_request(const nlohmann::json& value, std::type_identity<GithubSendRequest>) {
    return read_github_send_request(value);
}

struct GithubSendOutcome {
    std::string url;
    bool created = false;
    std::string video_url;
    /// Set when the video is on GitHub but writing the issue or comment failed.
    std::optional<std::string> problem;
};

/// Keys url, created, videoUrl, problem, in this order.
Answer github_outcome_json(const GithubSendOutcome& outcome);

/// The whole send; the answer, or the user's sentence.
std::expected<GithubSendOutcome, std::string> send_to_github(const GithubSendRequest& request);

} // namespace vantrel::app
