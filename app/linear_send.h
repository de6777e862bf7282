#pragma once
// Sending the reviewed clip to Linear: a new issue in the chosen team, or a
// comment on an existing one, with the cut video stored in Linear's file
// storage and linked in the text; the issue goes first among the recent ones.

#include "app/request_reading.h"
#include "app/settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

/// The page's request.
struct LinearSendRequest : ReviewRequest {
    TeamChoice team;
    /// The issue to comment on (identifier or link), or none for a new issue.
    std::optional<std::string> existing;
    /// The link of a video stored by an earlier try; none uploads.
    std::optional<std::string> video_url;
};

/// Reads the request record; otherwise the reason in the JSON reader's words.
std::expected<LinearSendRequest, std::string> read_linear_send_request(const nlohmann::json& value);
inline std::expected<LinearSendRequest, std::string>
read_request(const nlohmann::json& value, std::type_identity<LinearSendRequest>) {
    return read_linear_send_request(value);
}

/// The whole send: {"url", "created", "videoUrl", "problem"} in this order, or
/// the user's sentence.
std::expected<nlohmann::ordered_json, std::string> send_to_linear(const LinearSendRequest& request);

/// Adds the issue in front of the recent ones (one entry per identifier, at
/// most eight).
void remember_linear_recent(std::vector<LinearRecent>& recent, LinearRecent entry);

/// Plugs in linear_send.
void register_linear_send_command();

} // namespace vantrel::app
