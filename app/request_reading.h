#pragma once
// Readers of the values in a page's request record, failing in the JSON
// reader's words ("invalid type: ..., expected a string").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vantrel::app {

std::expected<std::string, std::string> read_string(const nlohmann::json& v);
std::expected<double, std::string> read_f64(const nlohmann::json& v);
std::expected<bool, std::string> read_bool(const nlohmann::json& v);
/// Non-negative whole numbers (places in a list).
std::expected<std::vector<std::uint64_t>, std::string> read_positions(const nlohmann::json& v);

} // namespace vantrel::app
