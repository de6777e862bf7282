#pragma once
// The Jira commands of the pages.

namespace vantrel::app {

/// Makes the JiraState and plugs in jira_status, jira_connect,
/// jira_disconnect, the sign-in commands, jira_projects, jira_issue_types, jira_required_fields,
/// jira_find, jira_suggest, jira_send, jira_copy_link and jira_open_issue.
void register_jira_commands();

} // namespace vantrel::app
