#pragma once
// The records read from Jira's answers. Reading is strict where it matters: a
// required member missing, a member of the wrong type or a member given twice
// makes the whole answer unreadable; members not named here are ignored.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::jira {

using Json = nlohmann::ordered_json;

struct User {
    std::string account_id;
    std::string display_name;
    std::optional<std::string> email;
};

struct Status {
    std::string name;
};

struct Fields {
    std::string summary;
    std::optional<Status> status;
};

/// One ticket (the answer of a ticket lookup, or one search result whose `id`
/// may be empty).
struct Issue {
    std::string id;
    std::string key;
    Fields fields;
};

struct Schema {
    std::optional<std::string> type, items, system, custom;
};

/// One field of a create form.
struct Metadata {
    std::optional<std::string> field_id, key, name;
    bool required = false;
    std::optional<Schema> schema;
    std::vector<Json> allowed_values;
    bool has_default_value = false;
};

struct IssueType {
    std::string id;
    std::string name;
    bool subtask = false;
};

struct Project {
    std::string id;
    std::string key;
    std::string name;
};

struct ProjectPage {
    std::vector<Project> values;
    bool is_last = false;
};

/// The site's attachment settings.
struct AttachmentMeta {
    bool enabled = false;
    std::optional<std::uint64_t> upload_limit;
};

struct Created {
    std::string id;
    std::string key;
};

std::optional<User> read_user(std::string_view body);
std::optional<Issue> read_issue(std::string_view body);
/// The `issues` of a search answer.
std::optional<std::vector<Issue>> read_search(std::string_view body);
/// The fields of a create-form page (`fields`, also accepted as `results`).
std::optional<std::vector<Metadata>> read_field_page(std::string_view body);
/// The types of a create-form page (`issueTypes`, also `createMetaIssueType`).
std::optional<std::vector<IssueType>> read_issue_types(std::string_view body);
std::optional<ProjectPage> read_project_page(std::string_view body);
std::optional<AttachmentMeta> read_attachment_meta(std::string_view body);
std::optional<Created> read_created(std::string_view body);

} // namespace vantrel::jira
