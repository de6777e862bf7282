#pragma once
// H.264 encoder and fragmented MPEG-4 cutter that works in memory: one
// initialization segment, then one media segment per key frame.

#include "libs/base/random.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct AVFrame;

namespace vantrel::native {

/// A failure with the capture's result code and message.
struct ZnError {
    std::int32_t code = 3;
    std::string message;
};

/// Receives each segment as it is cut: bytes valid only during the call,
/// duration and host-clock start in seconds (both 0 for the initialization segment).
using SegmentSink = std::function<void(bool is_init, std::span<const std::uint8_t> bytes,
                                       double duration, double start)>;

/// The x264 preset the capture encodes with.
inline constexpr const char* kCapturePreset = "superfast";

class SegmentWriter {
  public:
    /// Makes the encoder and the muxer for `width` x `height` frames whose first
    /// frame is at host-clock time `first_time`, and delivers the initialization
    /// segment to `sink` before returning. `random` gives the capture's id.
    static std::expected<std::unique_ptr<SegmentWriter>, ZnError>
    make(int width, int height, double first_time, SegmentSink sink,
         base::RandomFill random = base::random_bytes);

    ~SegmentWriter();
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    /// Encodes `picture` (YUV 4:2:0 planar, the writer's size) as the frame at
    /// host-clock time `t`, keeping a reference to it. A time not later than the
    /// last frame's is dropped. An error means the writer is broken.
    std::expected<void, std::string> append(AVFrame* picture, double t);

    /// Encodes the last picture again at time `t` (nothing before the first).
    std::expected<void, std::string> append_again(double t);

    /// Host-clock time at which the next frame must be a key frame (2 s after the last).
    double key_frame_due() const;

    int width() const;
    int height() const;

  private:
    struct Impl;
    explicit SegmentWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel::native
