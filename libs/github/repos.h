#pragma once
// Repository names: "owner/name".

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::github {

/// An owner and a repository name, letter case as given.
struct RepoName {
    std::string owner;
    std::string name;

    bool operator==(const RepoName&) const = default;
};

/// True for a non-empty owner or repository name of ASCII letters, digits, "-",
/// "." and "_" that is neither "." nor "..".
bool valid_repo_part(std::string_view part);

/// Reads "owner/name" (white space around it ignored), or none.
std::optional<RepoName> parse_repo(std::string_view text);

} // namespace vantrel::github
