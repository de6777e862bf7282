/*
 * Hands paths and addresses to the shared DesktopOpener, and plugs in the commands that open or
 * reveal the last clip, the last export and the token pages. Every open goes through open_target,
 * which passes an absolute path straight on and sends anything else through open_web_address. That
 * function is the only gate for text that is not a path: it needs an http or https scheme followed
 * by "://" and no control bytes. Revealing in the file manager runs on a detached task, so its
 * failures are dropped.
 */
#include "app/open_targets.h"

#include "app/clips.h"
#include "app/commands.h"
#include "app/desktop.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "libs/github/client.h"

#include <cctype>

namespace vantrel::app {

namespace {

// The scheme of an absolute URL, lower-cased; empty when there is none.
std::string url_scheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return {};
    }
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return {};
        }
        scheme.push_back(static_cast<char>(std::tolower(c)));
    }
    return scheme;
}

bool has_control_bytes(std::string_view text) {
    for (unsigned char c : text) {
        // Bytes below 0x20 and DEL count; bytes of 0x80 and up, as in UTF-8 text, do not.
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

std::expected<void, std::string> open_web_address(std::string_view address) {
    std::string scheme = url_scheme(address);
    if ((scheme != "https" && scheme != "http") || has_control_bytes(address) ||
        address.substr(scheme.size()).rfind("://", 0) != 0) {
        return std::unexpected(std::string("not a web address"));
    }
    return state<DesktopOpener>()->open(address);
}

std::expected<void, std::string> open_target(std::string_view target) {
    // Only text starting with '/' counts as a path; a relative path or text starting with '-'
    // falls through to the web check and is refused.
    if (!target.empty() && target.front() == '/') {
        return state<DesktopOpener>()->open(target);
    }
    return open_web_address(target);
}

std::expected<void, std::string> open_target(const std::string& target) {
    return open_target(std::string_view(target));
}

std::expected<void, std::string> open_target(const char* target) {
    // A null pointer is treated as empty text, which the web check refuses.
    return open_target(std::string_view(target != nullptr ? target : ""));
}

std::expected<void, std::string> open_target(const std::filesystem::path& target) {
    return open_target(std::string_view(target.native()));
}

void reveal_in_file_manager(const std::filesystem::path& path) {
    spawn_detached([p = path.native()] { (void)state<DesktopOpener>()->show_in_file_manager(p); });
}

void jira_open_token_page() {
    // Appended rather than built with operator+: gcc 12 warns, wrongly, that the
    // concatenation of a short literal writes past the string's inline buffer.
    std::string address(kAtlassianAccountSite);
    address.append("/manage/api-tokens");
    (void)open_target(address);
}

void github_open_token_page() {
    (void)open_target(github::built_in_bases().web + "/settings/personal-access-tokens/new");
}

void reveal_export(const std::optional<std::filesystem::path>& last_export) {
    if (last_export) {
        reveal_in_file_manager(*last_export);
    }
}

void register_open_commands() {
    register_command("open_clip", [] {
        if (auto path = last_clip_path(*state<LastClip>())) {
            (void)open_target(*path);
        }
    });
    register_command("reveal_clip", [] {
        if (auto path = last_clip_path(*state<LastClip>())) {
            reveal_in_file_manager(*path);
        }
    });
    register_command("reveal_export", [] {
        auto last = state<LastExport>();
        // The export's lock is held across reveal_export, as that function requires; the reveal
        // only spawns its task, so the hold is short.
        std::lock_guard lock(last->mu);
        reveal_export(last->path);
    });
    register_command("jira_open_token_page", [] { jira_open_token_page(); });
    register_command("github_open_token_page", [] { github_open_token_page(); });
}

} // namespace vantrel::app
