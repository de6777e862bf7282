#pragma once
// The text that goes with a clip to a tracker: Markdown for GitHub and Linear,
// Atlassian Document Format for Jira, and the step lines that notes.md of a
// review export lists too.

#include "libs/capture/input_log.h"
#include "libs/jira/adf.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// "{m}:{ss} {text}" per step, whole seconds from the kept start.
std::vector<std::string> step_lines(const std::vector<capture::Step>& steps);

/// Up to eight lines that sum up the machine from a system-details record.
std::vector<std::string> environment_lines(const nlohmann::json& details);

/// The Markdown report: bold title, notes, the video line, "What I did" and the
/// environment (a <details> block or a "### Environment" section), ending in
/// one line break.
std::string markdown_report(const std::optional<std::string>& title, std::string_view notes,
                            std::string_view video_line, const nlohmann::json* details,
                            const std::vector<capture::Step>& steps, bool details_block);

/// The heading "What I did" and the numbered steps; empty without steps.
std::vector<jira::AdfNode> adf_steps_section(const std::vector<capture::Step>& steps);
/// The heading "Environment" and the environment lines; empty without any.
std::vector<jira::AdfNode> adf_environment_section(const nlohmann::json* details);

/// A new ticket's description: the lead in bold, the body, the steps and the
/// environment; none when all of them are empty.
std::optional<jira::AdfNode> adf_issue_body(std::string_view lead, std::string_view body,
                                            const nlohmann::json* details,
                                            const std::vector<capture::Step>& steps);
/// A comment: the same without the lead.
std::optional<jira::AdfNode> adf_comment_body(std::string_view body, const nlohmann::json* details,
                                              const std::vector<capture::Step>& steps);

} // namespace vantrel::app
