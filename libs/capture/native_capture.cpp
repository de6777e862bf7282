#include "libs/capture/native_capture.h"

#include "libs/base/try.h"
#include "libs/capture/native.h"

#include <cmath>
#include <mutex>

namespace vantrel::capture {

std::unique_ptr<NativeCapture::Context> make_capture_context(RecorderSender sender) {
    auto c = std::make_unique<NativeCapture::Context>();
    c->sender = std::move(sender);
    return c;
}

std::optional<CaptureSource> context_source(NativeCapture::Context& context) {
    std::lock_guard g(context.mu);
    return context.source;
}

Nanos seconds_to_nanos(double seconds) {
    // Beyond ~292 years a nanosecond count no longer fits.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.2e9) {
        return Nanos{0};
    }
    return Nanos{static_cast<Nanos::rep>(std::llround(seconds * 1e9))};
}

namespace callbacks {

void on_segment(void* user, bool is_init, const std::uint8_t* bytes, long len, double duration,
                double start) {
    auto* ctx = static_cast<NativeCapture::Context*>(user);
    Bytes data;
    if (bytes != nullptr && len > 0) {
        data.assign(bytes, bytes + len);
    }
    if (is_init) {
        ctx->sender.send(RecorderMsg{RecorderMsg::Init{std::move(data)}});
    } else {
        ctx->sender.send(RecorderMsg{RecorderMsg::Segment{
            std::move(data), seconds_to_nanos(duration), seconds_to_nanos(start)}});
    }
}

void on_stopped(void* user, std::int32_t code, const char* message) {
    auto* ctx = static_cast<NativeCapture::Context*>(user);
    ctx->sender.send(
        RecorderMsg{RecorderMsg::Stopped{error_for_code(code, message != nullptr ? message : "")}});
}

void on_source(void* user, const char* key, const char* name, std::int32_t width,
               std::int32_t height, bool main) {
    auto* ctx = static_cast<NativeCapture::Context*>(user);
    auto source = make_capture_source(key != nullptr ? key : "", name != nullptr ? name : "", width,
                                      height, main);
    std::lock_guard g(ctx->mu);
    ctx->source = std::move(source);
}

} // namespace callbacks

NativeCapture::NativeCapture() = default;

NativeCapture::~NativeCapture() {
    stop();
}

bool NativeCapture::permission_missing() {
    return false;
}

void NativeCapture::request_permission() {}

std::expected<std::vector<CaptureSource>, std::string> NativeCapture::displays() {
    return list_displays();
}

std::expected<CaptureSource, CaptureError> NativeCapture::start(RecorderSender sender,
                                                                std::optional<std::string> target) {
    stop();
    auto ctx = make_capture_context(std::move(sender));
    // A failed start leaves nothing running, so no callback can use ctx after it.
    VANTREL_TRY(start_capture(
        {callbacks::on_segment, callbacks::on_stopped, callbacks::on_source, ctx.get()}, target));
    auto source = context_source(*ctx);
    if (!source) {
        stop_capture();
        return std::unexpected(CaptureError::other("capture did not report its display"));
    }
    context_ = std::move(ctx);
    return *source;
}

void NativeCapture::stop() {
    stop_capture();
    // No callback follows stop_capture, so the context (and with it the
    // channel's sending end) can go.
    context_.reset();
}

} // namespace vantrel::capture
