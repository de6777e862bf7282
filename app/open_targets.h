#pragma once
// Handing things to the desktop: web pages to the browser, files to their
// default application, folders and files to the file manager.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

/// Build setting: the site of Atlassian's token page. GitHub's token page is
/// on GitHub's web site, the build's `github::built_in_bases().web`.
inline constexpr const char* kAtlassianAccountSite = "https://id.atlassian.com";

/// Opens `target` with the desktop's default application (the shared
/// `DesktopOpener`), without waiting for it. Only an absolute path
/// or an http(s) address is handed on; anything else (other schemes, option-like
/// or relative text) is refused. Gives the reason when nothing was started.
std::expected<void, std::string> open_target(std::string_view target);
std::expected<void, std::string> open_target(const std::string& target);
std::expected<void, std::string> open_target(const char* target);
std::expected<void, std::string> open_target(const std::filesystem::path& target);

/// Opens an address a page or a peer gave: only http and https are opened.
std::expected<void, std::string> open_web_address(std::string_view address);

/// Shows the file selected in the file manager (or opens its folder), on a
/// thread of its own; failures are dropped.
void reveal_in_file_manager(const std::filesystem::path& path);

/// The command bodies; each answers null.
void jira_open_token_page();
void github_open_token_page();
/// Reveals the last review export; to be called with the LastExport lock held.
void reveal_export(const std::optional<std::filesystem::path>& last_export);

/// The most recent review export, shared under one lock; the export's save sets it.
struct LastExport {
    std::mutex mu;
    std::optional<std::filesystem::path> path;
};

/// Plugs in the commands that hand things to the desktop: open_clip and
/// reveal_clip (the shared LastClip), reveal_export (the shared LastExport),
/// jira_open_token_page and github_open_token_page. Each answers null.
void register_open_commands();

} // namespace vantrel::app
