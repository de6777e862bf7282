#pragma once
// Records that pass between the recorder, its worker, the capture backends, the
// capture control and the clip save.

#include "libs/base/channel.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::capture {

using Bytes = std::vector<std::uint8_t>;
using Nanos = std::chrono::nanoseconds;

/// The display or window being recorded, as the native layer reports it.
struct CaptureSource {
    std::string key;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool main = false;
    bool is_window = false;

    bool operator==(const CaptureSource&) const = default;
};

/// True when the key names a window ("window:" and its number, exact case).
bool key_is_window(std::string_view key);

/// Builds a source from native-layer values: negative sizes become 0, texts are
/// decoded as UTF-8 with invalid sequences replaced, is_window derived from the key.
CaptureSource make_capture_source(std::string_view key, std::string_view name, std::int64_t width,
                                  std::int64_t height, bool main);

/// Why a capture failed.
struct CaptureError {
    enum class Kind { PermissionDenied, NoDisplay, DisplayNotConnected, Other };
    Kind kind = Kind::Other;
    std::string message; // only for Other

    static CaptureError permission_denied() { return {Kind::PermissionDenied, {}}; }
    static CaptureError no_display() { return {Kind::NoDisplay, {}}; }
    static CaptureError display_not_connected() { return {Kind::DisplayNotConnected, {}}; }
    static CaptureError other(std::string m) { return {Kind::Other, std::move(m)}; }

    /// The text shown for this error.
    std::string text() const;
    bool operator==(const CaptureError&) const = default;
};

/// The recorder's state as handed to others.
struct RecorderStatus {
    enum class Kind { Paused, Recording, Reconnecting, NeedsPermission };
    Kind kind = Kind::Paused;
    std::optional<CaptureSource> source; // Recording
    std::optional<CaptureError> error;   // Reconnecting

    static RecorderStatus paused() { return {}; }
    static RecorderStatus recording(CaptureSource s) { return {Kind::Recording, std::move(s), {}}; }
    static RecorderStatus reconnecting(CaptureError e) {
        return {Kind::Reconnecting, {}, std::move(e)};
    }
    static RecorderStatus needs_permission() { return {Kind::NeedsPermission, {}, {}}; }
    bool operator==(const RecorderStatus&) const = default;
};

/// One plaintext media segment read out of the buffer.
struct BufferedSegment {
    Bytes data;
    Nanos duration{0};
    Nanos start{0}; // on the host clock, since its origin
};

/// The result of a snapshot: the initialization segment and the media segments,
/// oldest first.
struct Footage {
    Bytes init;
    std::vector<BufferedSegment> segments;
};

/// Messages from a running capture to the recorder's worker.
struct RecorderMsg {
    struct Init {
        Bytes data;
    };
    struct Segment {
        Bytes data;
        Nanos duration{0};
        Nanos start{0};
    };
    struct Stopped {
        CaptureError error;
    };
    std::variant<Init, Segment, Stopped> value;
};

using RecorderChannel = base::Channel<RecorderMsg>;
using RecorderSender = RecorderChannel::Sender;
using RecorderReceiver = RecorderChannel::Receiver;

/// What the recorder drives: one capture implementation. Releasing a backend
/// stops its capture as stop() does.
class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;
    /// The screen-recording permission is missing.
    virtual bool permission_missing() = 0;
    virtual void request_permission() = 0;
    virtual std::expected<std::vector<CaptureSource>, std::string> displays() = 0;
    /// Starts capturing `target` (none: the main display), sending to `sender`.
    virtual std::expected<CaptureSource, CaptureError> start(RecorderSender sender,
                                                             std::optional<std::string> target) = 0;
    virtual void stop() = 0;
};

} // namespace vantrel::capture
