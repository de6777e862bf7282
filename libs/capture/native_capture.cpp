#include "libs/capture/native_capture.h"

#include "libs/base/utf8.h"
#include "libs/capture/native.h"
#include "native/zn.h"

#include <glib.h>

#include <algorithm>
#include <array>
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

CaptureError error_for_code(std::int32_t code, std::string_view message) {
    switch (code) {
    case 1:
        return CaptureError::no_display();
    case 2:
        return CaptureError::permission_denied();
    case 6:
        return CaptureError::display_not_connected();
    default:
        return CaptureError::other(base::utf8_lossy(message));
    }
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
    std::vector<CaptureSource> out;
    int code = zn_list_displays(
        [](void* user, const char* key, const char* name, std::int32_t width, std::int32_t height,
           bool main) {
            static_cast<std::vector<CaptureSource>*>(user)->push_back(
                make_capture_source(key, name, width, height, main));
        },
        &out);
    if (code != 0) {
        return std::unexpected("could not list displays (code " + std::to_string(code) + ")");
    }
    return out;
}

std::expected<CaptureSource, CaptureError> NativeCapture::start(RecorderSender sender,
                                                                std::optional<std::string> target) {
    stop();
    if (target && target->find('\0') != std::string::npos) {
        return std::unexpected(CaptureError::other("display id contains a NUL byte"));
    }
    auto ctx = make_capture_context(std::move(sender));
    std::array<char, 256> err{};
    std::int32_t code = zn_capture_start(
        callbacks::on_segment, callbacks::on_stopped, callbacks::on_source, ctx.get(),
        target ? target->c_str() : nullptr, err.data(), static_cast<long>(err.size()));
    if (code != 0) {
        // A failed start leaves nothing running, so no callback can use ctx now.
        return std::unexpected(error_for_code(code, err.data()));
    }
    auto source = context_source(*ctx);
    if (!source) {
        zn_capture_stop();
        return std::unexpected(CaptureError::other("capture did not report its display"));
    }
    context_ = std::move(ctx);
    return *source;
}

void NativeCapture::stop() {
    zn_capture_stop();
    // No callback follows zn_capture_stop, so the context (and with it the
    // channel's sending end) can go.
    context_.reset();
}

void sort_windows(std::vector<CapturableWindow>& windows) {
    // Full Unicode lower case: the texts are valid UTF-8 (decoded lossily).
    auto lower = [](const std::string& s) {
        g_autofree char* down = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
        return down != nullptr ? std::string(down) : s;
    };
    std::stable_sort(windows.begin(), windows.end(), [&](const auto& a, const auto& b) {
        auto la = lower(a.app);
        auto lb = lower(b.app);
        if (la != lb) {
            return la < lb;
        }
        return lower(a.title) < lower(b.title);
    });
}

std::expected<std::vector<CapturableWindow>, CaptureError> list_windows() {
    std::vector<CapturableWindow> out;
    int code = zn_list_windows(
        [](void* user, std::uint32_t id, const char* app, const char* title, std::int32_t width,
           std::int32_t height) {
            static_cast<std::vector<CapturableWindow>*>(user)->push_back(CapturableWindow{
                "window:" + std::to_string(id), base::utf8_lossy(app != nullptr ? app : ""),
                base::utf8_lossy(title != nullptr ? title : ""),
                static_cast<std::uint32_t>(std::max(width, 0)),
                static_cast<std::uint32_t>(std::max(height, 0))});
        },
        &out);
    if (code == 2) {
        return std::unexpected(CaptureError::permission_denied());
    }
    if (code != 0) {
        return std::unexpected(
            CaptureError::other("could not list windows (code " + std::to_string(code) + ")"));
    }
    sort_windows(out);
    return out;
}

std::optional<std::string> join_id_list(const std::vector<std::string>& ids) {
    std::string joined;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += ids[i];
    }
    if (joined.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return joined;
}

void set_excluded_apps(const std::vector<std::string>& bundle_ids) {
    if (auto joined = join_id_list(bundle_ids)) {
        zn_set_excluded_apps(joined->c_str());
    }
}

void on_running_app(void* user, const char* bundle_id, const char* name) {
    static_cast<RunningApps*>(user)->emplace_back(
        base::utf8_lossy(bundle_id != nullptr ? bundle_id : ""),
        base::utf8_lossy(name != nullptr ? name : ""));
}

} // namespace vantrel::capture
