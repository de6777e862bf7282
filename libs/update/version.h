#pragma once
// Semantic version texts ("1.2.0", "2.0.0-rc.1+build.5") and their order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    /// The dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> pre;
    /// The text it was read from.
    std::string text;
};

/// Reads MAJOR.MINOR.PATCH[-PRE][+BUILD] without leading zeros; none otherwise.
std::optional<Version> parse_version(std::string_view text);

/// Precedence: numbers first, a pre-release before its release, identifiers
/// compared numerically or by their bytes; build metadata is ignored.
std::strong_ordering compare(const Version& a, const Version& b);

} // namespace vantrel::update
