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

std::expected<ReviewRequest, std::string> read_review_request(const json& object,
                                                              StepsMember steps) {
    ReviewRequest r;
    std::string error;
    auto take = [&](const char* key, auto read, auto& into) {
        if (!error.empty()) {
            return;
        }
        const auto it = object.find(key);
        if (it == object.end()) {
            error = "missing field `" + std::string(key) + "`";
            return;
        }
        if (auto got = read(*it)) {
            into = std::move(*got);
        } else {
            error = got.error();
        }
    };
    take("clip", read_string, r.clip);
    take("start", read_f64, r.start);
    take("end", read_f64, r.end);
    take("title", read_string, r.title);
    take("notes", read_string, r.notes);
    take("includeDetails", read_bool, r.include_details);
    if (steps == StepsMember::required || object.contains("steps")) {
        take("steps", read_positions, r.steps);
    }
    if (!error.empty()) {
        return std::unexpected(error);
    }
    return r;
}

} // namespace vantrel::app
