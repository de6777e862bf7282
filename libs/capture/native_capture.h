#pragma once
// NativeCapture: the capture backend over the platform layer's capture
// (libs/capture/native.h), and the callbacks that turn its reports into
// recorder messages.

#include "libs/capture/native.h"
#include "libs/capture/records.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::capture {

class NativeCapture final : public CaptureBackend {
  public:
    NativeCapture();
    /// Stops the capture as stop() does.
    ~NativeCapture() override;
    NativeCapture(const NativeCapture&) = delete;
    NativeCapture& operator=(const NativeCapture&) = delete;

    /// X11 has no screen-recording permission: never missing.
    bool permission_missing() override;
    void request_permission() override;
    std::expected<std::vector<CaptureSource>, std::string> displays() override;
    std::expected<CaptureSource, CaptureError> start(RecorderSender sender,
                                                     std::optional<std::string> target) override;
    void stop() override;

    /// What a running capture's callbacks write into: the channel and the source.
    struct Context {
        RecorderSender sender;
        std::mutex mu;
        std::optional<CaptureSource> source; // guarded by mu
    };

  private:
    std::unique_ptr<Context> context_;
};

/// Seconds as a duration; negative, NaN or too large values give zero.
Nanos seconds_to_nanos(double seconds);

/// The native capture callbacks; `user` is a NativeCapture::Context.
namespace callbacks {
void on_segment(void* user, bool is_init, const std::uint8_t* bytes, long len, double duration,
                double start);
void on_stopped(void* user, std::int32_t code, const char* message);
void on_source(void* user, const char* key, const char* name, std::int32_t width,
               std::int32_t height, bool main);
} // namespace callbacks

/// A context for tests of the callbacks.
std::unique_ptr<NativeCapture::Context> make_capture_context(RecorderSender sender);
/// The source a context holds.
std::optional<CaptureSource> context_source(NativeCapture::Context& context);

} // namespace vantrel::capture
