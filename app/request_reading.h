#pragma once
// Readers of the values in a page's request record, failing in the JSON
// reader's words ("invalid type: ..., expected a string").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::app {

std::expected<std::string, std::string> read_string(const nlohmann::json& v);
std::expected<double, std::string> read_f64(const nlohmann::json& v);
std::expected<bool, std::string> read_bool(const nlohmann::json& v);
/// Non-negative whole numbers (places in a list).
std::expected<std::vector<std::uint64_t>, std::string> read_positions(const nlohmann::json& v);

/// Reads member `key` of `object` with `read` into `into`, unless `error`
/// already holds a fault; a missing member or a bad value becomes `error`.
template <typename Read, typename T>
void read_member(const nlohmann::json& object, const char* key, Read read, T& into,
                 std::string& error) {
    if (!error.empty()) {
        return;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        error.assign("missing field `").append(key).append("`");
    } else if (auto got = read(*it)) {
        into = std::move(*got);
    } else {
        error = std::move(got.error());
    }
}

/// As read_member for a string member that may be missing or null (nothing).
void read_optional_string(const nlohmann::json& object, const char* key,
                          std::optional<std::string>& into, std::string& error);

/// Whether a send's target object is {"kind": "existing", ...} (true) or
/// {"kind": "new"} (false).
std::expected<bool, std::string> is_existing_target(const nlohmann::json& v);

/// A send's target: nothing for a new issue, else member `key` of an existing
/// one, read with `read`.
template <typename T, typename Read>
std::expected<std::optional<T>, std::string> read_target(const nlohmann::json& v, const char* key,
                                                         Read read) {
    const auto existing = is_existing_target(v);
    if (!existing) {
        return std::unexpected(existing.error());
    }
    std::optional<T> target;
    std::string error;
    if (*existing) {
        read_member(v, key, read, target, error);
    }
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return target;
}

/// What every request of the review page names: the clip, the part kept, the
/// tester's words and the steps chosen.
struct ReviewRequest {
    std::string clip; // the clip's name
    double start = 0;
    double end = 0;
    std::string title;
    std::string notes;
    bool include_details = false;
    std::vector<std::uint64_t> steps; // positions in the clip's step list
};

/// Whether a request without "steps" is refused or means no steps.
enum class StepsMember { required, optional };

/// Reads those members of a request object, in the order above; the first
/// fault in the JSON reader's words.
std::expected<ReviewRequest, std::string> read_review_request(const nlohmann::json& object,
                                                              StepsMember steps);

} // namespace vantrel::app
