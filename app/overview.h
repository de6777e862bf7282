#pragma once
// The overview record: one flat snapshot of the recorder's state, the tray's
// status text, the shortcuts, the kept lengths, the last clip and the input
// log's state, polled by the pages every second.

#include "app/settings_view.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::app {

struct ControlSeams;

/// The overview as JSON, keys in their fixed order.
nlohmann::ordered_json overview(const ControlSeams& seams);

} // namespace vantrel::app
