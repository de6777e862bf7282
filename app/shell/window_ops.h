#pragma once
// The shell's operations on one window and its web view, by name: the reads
// (sizes, positions, states, title, theme, monitors, pointer) and the
// double-click maximise. Sizes and positions are in device pixels.

#include "app/shell/page_ops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vantrel::shell {

/// Runs the window or web view operation `op` on `window` (whose content is
/// `view`); nothing when `op` is not one of them.
std::optional<OpResult> window_op(GtkWidget* window, WebKitWebView* view, const std::string& op,
                                  const nlohmann::json& args);

} // namespace vantrel::shell
