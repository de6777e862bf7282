#pragma once
// Sending a clip to Jira: a new ticket (project, type, the required fields)
// or an existing one, the cut video and the system details as attachments
// with progress, an optional comment, and the choices remembered.

#include "app/commands.h"
#include "app/request_reading.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::app {

/// An existing ticket as typed (a key or a link), and whether the report goes
/// into a comment.
struct JiraExistingTarget {
    std::string key;
    bool comment = false;
};

/// A new ticket: project key and name, ticket type id, required-field answers.
struct JiraNewTarget {
    std::string project;
    std::string project_name;
    std::string issue_type;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
};

/// The review page's request to send to Jira.
struct JiraSendRequest : ReviewRequest {
    std::variant<JiraExistingTarget, JiraNewTarget> target;
    std::vector<std::string> already; // labels an earlier try attached
};

std::expected<JiraSendRequest, std::string> read_jira_send_request(const nlohmann::json& value);
inline std::expected<JiraSendRequest, std::string>
read_request(const nlohmann::json& value, std::type_identity<JiraSendRequest>) {
    return read_jira_send_request(value);
}

/// Sends as the request says: the outcome {key, url, created, attached,
/// commented, noteCommentMissing, problem}, or the user's sentence when the
/// ticket is not known.
CommandResult send_to_jira(const JiraSendRequest& request);

} // namespace vantrel::app
