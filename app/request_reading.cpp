/*
 * Turns the members of a page's JSON request into typed values, or into an error sentence worded
 * like the JSON reader's own ("invalid type: ..., expected ..."). Each reader checks the JSON type
 * before calling get, so a wrong type gives an unexpected value rather than an exception.
 * read_review_request passes one error string through a chain of read_member calls. The first
 * fault is kept, and every later member is skipped.
 */
#include "app/request_reading.h"

#include "app/commands.h"

namespace vantrel::app {

using nlohmann::json;

std::expected<std::string, std::string> read_string(const json& v) {
    if (!v.is_string()) {
        return std::unexpected(invalid_type_text(v, "a string"));
    }
    return v.get<std::string>();
}

std::expected<double, std::string> read_f64(const json& v) {
    if (!v.is_number()) {
        return std::unexpected(invalid_type_text(v, "f64"));
    }
    return v.get<double>();
}

std::expected<bool, std::string> read_bool(const json& v) {
    if (!v.is_boolean()) {
        return std::unexpected(invalid_type_text(v, "a boolean"));
    }
    return v.get<bool>();
}

std::expected<std::vector<std::uint64_t>, std::string> read_positions(const json& v) {
    if (!v.is_array()) {
        return std::unexpected(invalid_type_text(v, "a sequence"));
    }
    std::vector<std::uint64_t> out;
    for (const json& p : v) {
        // A signed integer of zero or more is accepted as well. For example, -1 fails with
        // "invalid value: integer `-1`, expected usize", while 2.5 or "2" fail as the wrong type.
        if (p.is_number_unsigned() || (p.is_number_integer() && p.get<std::int64_t>() >= 0)) {
            out.push_back(p.get<std::uint64_t>());
        } else if (p.is_number_integer()) {
            return std::unexpected("invalid value: integer `" + p.dump() + "`, expected usize");
        } else {
            return std::unexpected(invalid_type_text(p, "usize"));
        }
    }
    return out;
}

void read_optional_string(const json& object, const char* key, std::optional<std::string>& into,
                          std::string& error) {
    // A missing or null member leaves `into` as it was. A member that is present but not a string
    // still sets `error`.
    if (const auto it = object.find(key); error.empty() && it != object.end() && !it->is_null()) {
        read_member(object, key, read_string, into, error);
    }
}

std::expected<bool, std::string> is_existing_target(const nlohmann::json& v) {
    if (!v.is_object()) {
        return std::unexpected(invalid_type_text(v, "internally tagged enum Target"));
    }
    const auto kind = v.find("kind");
    if (kind == v.end()) {
        return std::unexpected(std::string("missing field `kind`"));
    }
    // Comparing the JSON value with a string literal is false for any non-string kind, so such a
    // kind falls through to the unknown-variant error below.
    if (*kind == "new") {
        return false;
    }
    if (*kind != "existing") {
        // Strings are quoted bare and other values as dumped JSON, so a kind of 3 reads "unknown
        // variant `3`, ...".
        return std::unexpected("unknown variant `" +
                               (kind->is_string() ? kind->get<std::string>() : kind->dump()) +
                               "`, expected `new` or `existing`");
    }
    return true;
}

std::expected<ReviewRequest, std::string> read_review_request(const json& object,
                                                              StepsMember steps) {
    ReviewRequest r;
    std::string error;
    read_member(object, "clip", read_string, r.clip, error);
    read_member(object, "start", read_f64, r.start, error);
    read_member(object, "end", read_f64, r.end, error);
    read_member(object, "title", read_string, r.title, error);
    read_member(object, "notes", read_string, r.notes, error);
    read_member(object, "includeDetails", read_bool, r.include_details, error);
    // With StepsMember::optional, a missing "steps" leaves r.steps empty, meaning no steps. A
    // "steps" that is present but malformed still fails.
    if (steps == StepsMember::required || object.contains("steps")) {
        read_member(object, "steps", read_positions, r.steps, error);
    }
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return r;
}

} // namespace vantrel::app
