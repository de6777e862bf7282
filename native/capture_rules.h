#pragma once
// Pure rules of the screen capture: frame sizes, target texts, display keys,
// exclusion keys and window labels.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::native {

/// Largest frame the capture encodes.
inline constexpr int kMaxFrameWidth = 1920;
inline constexpr int kMaxFrameHeight = 1080;

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

/// The encoded size for a source of `width` x `height` points: scaled down to fit
/// 1920x1080 (never up), truncated, at least 2, rounded down to even.
FrameSize scaled_frame_size(double width, double height);

/// True when the target names a window ("window:" prefix, exact case).
bool is_window_target(std::string_view target);

/// The window number of a "window:" target: an optional "+", then decimal digits
/// only, at most 4294967295. None when the number is unreadable.
std::optional<std::uint32_t> parse_window_target(std::string_view target);

/// The UUID-form key of a display with this EDID: the first 16 bytes of its
/// SHA-256 as upper-case hex in groups of 8-4-4-4-12.
std::string display_key_from_edid(std::span<const std::uint8_t> edid);

/// The key of a display without EDID: "display-" and its number.
std::string numbered_display_key(unsigned number);

/// The monitor name stored in an EDID's display-name descriptor, if any.
std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid);

/// The exclusion key: "id:pid" for each hidden application instance, sorted and
/// joined with ","; "" for none.
std::string exclusion_key(std::vector<std::pair<std::string, long>> apps);

/// A window's label: the application's name ("App" when unknown), then " — " and
/// the title when the title is not empty.
std::string window_label(std::string_view app, std::string_view title);

} // namespace vantrel::native
