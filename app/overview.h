#pragma once
// The overview record: one flat snapshot of the recorder's state, the tray's
// status text, the shortcuts, the kept lengths, the last clip and the input
// log's state, polled by the pages every second.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::app {

struct ControlSeams;

/// The input log's state as the pages read it.
struct InputView {
    std::string mode; // "clicks", "shortcuts", "everything", "off"
    bool allowed = false;
    bool running = false;
    bool operator==(const InputView&) const = default;
};

/// Unpacks an input status: bits 16-23 the input value, bit 8 running, bit 0 allowed.
InputView unpack_input_status(std::uint32_t status);

/// The overview as JSON, keys in their fixed order.
nlohmann::ordered_json overview(const ControlSeams& seams);

} // namespace vantrel::app
