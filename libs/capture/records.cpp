/*
 * Builds capture sources from native-layer values and turns capture errors into their shown text;
 * window keys are recognised by a case-sensitive prefix.
 */
#include "libs/capture/records.h"

#include "libs/base/utf8.h"

namespace vantrel::capture {

bool key_is_window(std::string_view key) {
    return key.starts_with("window:");
}

CaptureSource make_capture_source(std::string_view key, std::string_view name, std::int64_t width,
                                  std::int64_t height, bool main) {
    CaptureSource s;
    s.key = base::utf8_lossy(key);
    s.name = base::utf8_lossy(name);
    // Sizes are clamped to 0..0xFFFFFFFF: -5 becomes 0 and 5000000000 becomes 4294967295.
    s.width =
        width < 0 ? 0 : static_cast<std::uint32_t>(width > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : width);
    s.height =
        height < 0 ? 0 : static_cast<std::uint32_t>(height > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : height);
    s.main = main;
    // is_window is judged on the decoded key, after invalid sequences have been replaced.
    s.is_window = key_is_window(s.key);
    return s;
}

std::string CaptureError::text() const {
    switch (kind) {
    case Kind::PermissionDenied:
        return "screen recording permission denied";
    case Kind::NoDisplay:
        return "no display found";
    case Kind::DisplayNotConnected:
        return "that display is not connected";
    case Kind::Other:
        break;
    }
    // Other carries its own message, so a stall reads "capture failed: no video for 10s".
    return "capture failed: " + message;
}

} // namespace vantrel::capture
