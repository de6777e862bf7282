/*
 * Checks and splits repository names written "owner/name". parse_repo trims the text, splits it at
 * the first "/", and checks each side with valid_repo_part.
 */
#include "libs/github/repos.h"

#include "libs/base/utf8.h"

namespace vantrel::github {

bool valid_repo_part(std::string_view part) {
    // "." and ".." would not survive as path segments, because build_api_url drops them.
    if (part.empty() || part == "." || part == "..") {
        return false;
    }
    for (char c : part) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::optional<RepoName> parse_repo(std::string_view text) {
    const std::string_view trimmed = base::trim(text);
    // Only the first slash splits. A second one stays in the name and fails there, so "acme/web/x"
    // gives none.
    const std::size_t slash = trimmed.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view owner = trimmed.substr(0, slash);
    const std::string_view name = trimmed.substr(slash + 1);
    if (!valid_repo_part(owner) || !valid_repo_part(name)) {
        return std::nullopt;
    }
    return RepoName{std::string(owner), std::string(name)};
}

} // namespace vantrel::github
