/*
 * Records the screen or one window on Linux through X11. zn_capture_start makes one Capture,
 * starts its thread and waits a settable time for the start's outcome; the slot under slot_mu
 * holds the one running capture. The thread opens its own X connection, picks a monitor or a
 * client window, builds a FrameGrabber and a CaptureEncoder, then loops on a 30 Hz grid. Each pass
 * grabs changed frames, blacks out hidden applications, repeats the last picture to keep segments
 * coming and checks the window. Callbacks go out under lock_ only while active_ holds, so none
 * follows stop_procedure.
 */
#include "native/capture.h"

#include "libs/base/fd.h"
#include "native/capture_encoder.h"
#include "native/capture_grab.h"
#include "native/capture_mask.h"
#include "native/capture_rules.h"
#include "native/display_keys.h"
#include "native/errbuf.h"
#include "native/segment_writer.h"
#include "native/x11_apps.h"
#include "native/zn.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::native {

namespace {
// Default time zn_capture_start waits for the thread's outcome; set_capture_start_limit changes it
// for later starts.
constexpr auto kStartLimit = std::chrono::seconds(20);
// Kept as a plain millisecond count so it can be atomic; wait_started loads it at each start.
std::atomic<std::chrono::milliseconds::rep> start_limit_ms{
    std::chrono::milliseconds(kStartLimit).count()};
} // namespace

void set_capture_start_limit(std::chrono::milliseconds limit) {
    start_limit_ms = limit.count();
}

double host_clock_seconds() {
    // Monotonic seconds, unaffected by wall-clock changes; used for the loop's schedule and as the
    // time of each pushed picture.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

constexpr double kFrameInterval = 1.0 / 30.0;
// How often the loop checks whether a repeated picture is due.
constexpr double kBeatInterval = 0.25;
// A repeat goes out only after more than this long without a frame or repeat.
constexpr double kBeatAfter = 0.5;
constexpr double kWatchInterval = 1.0;
// On a display capture with hidden apps set, the mask is recomputed at least this often even
// without events.
constexpr double kExclusionInterval = 5.0;
constexpr auto kStopLimit = std::chrono::seconds(5);

// Wakes the capture thread's poll from other threads; writes add to the counter and one read
// clears it, so several signals before a drain cause a single wake.
class EventFd {
  public:
    int get() const { return fd_.get(); }
    void signal() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(fd_.get(), &one, sizeof one);
    }
    void drain() const {
        std::uint64_t v = 0;
        [[maybe_unused]] auto n = read(fd_.get(), &v, sizeof v);
    }

  private:
    base::Fd fd_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

// The captured window and its size at start; watch_window compares the current size against it.
struct WatchedWindow {
    Window id = None;
    int width = 0;
    int height = 0;
};

class Capture : public std::enable_shared_from_this<Capture> {
  public:
    Capture(zn_segment_cb on_segment, zn_stop_cb on_stop, zn_source_cb on_source, void* user,
            std::optional<std::string> target)
        : on_segment_(on_segment), on_stop_(on_stop), on_source_(on_source), user_(user),
          target_(std::move(target)) {}

    /// Starts the capture thread; the start's outcome arrives through wait_started.
    void launch() {
        // The thread holds its own shared_ptr, so the Capture lives on after a timed-out or failed
        // start until run returns and finished_ is set.
        auto self = shared_from_this();
        std::thread([self] {
            self->run();
            self->finished_.set_value();
        }).detach();
    }

    /// Waits for the start to finish; none when it took too long.
    std::optional<std::optional<ZnError>> wait_started() {
        std::unique_lock g(outcome_mu_);
        // Ends on finish_start or at the limit. The outer optional is empty on timeout, and the
        // inner one holds the start error when there is one.
        outcome_cv_.wait_for(g, std::chrono::milliseconds(start_limit_ms.load()),
                             [&] { return outcome_.has_value(); });
        return outcome_;
    }

    /// Ends the capture: no callback follows once this returns.
    void stop_procedure() {
        {
            std::lock_guard g(lock_);
            // Cleared under lock_ first, so a callback in progress finishes before this and none
            // begins afterwards.
            active_ = false;
        }
        quit_ = true;
        wake_.signal();
        // The thread owns the X connection, grabber, timers and writer; it drops
        // them all (the segment in progress is discarded) when it sees quit_.
        if (finished_future_.wait_for(kStopLimit) != std::future_status::ready) {
            std::fprintf(stderr, "[vantrel] capture thread did not stop within 5 s\n");
        }
    }

    /// Asks the capture thread to recompute the hidden windows.
    void request_refresh() {
        // The loop swaps the flag back to false, so several requests before it looks lead to one
        // refresh.
        refresh_requested_ = true;
        wake_.signal();
    }

  private:
    zn_segment_cb on_segment_;
    zn_stop_cb on_stop_;
    zn_source_cb on_source_;
    void* user_;
    std::optional<std::string> target_;

    std::mutex lock_; // guards active_; held during every callback
    bool active_ = true;

    std::mutex outcome_mu_;
    std::condition_variable outcome_cv_;
    // Empty until the start finishes; then the inner value is the error, with none meaning
    // success.
    std::optional<std::optional<ZnError>> outcome_;

    std::promise<void> finished_;
    // Shared so stop_procedure can wait with a timeout; fulfilled when run returns on the capture
    // thread.
    std::shared_future<void> finished_future_ = finished_.get_future().share();
    std::atomic<bool> quit_{false};
    std::atomic<bool> refresh_requested_{false};
    EventFd wake_;

    // Touched only on the capture thread.
    Display* dpy_ = nullptr;
    std::unique_ptr<FrameGrabber> grabber_;
    std::unique_ptr<CaptureEncoder> encoder_;
    std::optional<WatchedWindow> watched_;
    bool is_display_ = false;
    Rect area_;
    std::optional<HiddenAppMask> mask_; // display captures only
    bool have_picture_ = false;
    double last_frame_ = 0;
    double last_beat_ = 0;
    // Cleared by stop_with from any thread; the loop leaves at its next check.
    std::atomic<bool> running_{true}; // false once the capture stopped by itself

    void finish_start(std::optional<ZnError> error) {
        {
            std::lock_guard g(outcome_mu_);
            outcome_ = std::move(error);
        }
        outcome_cv_.notify_all();
    }

    bool is_active() {
        std::lock_guard g(lock_);
        return active_;
    }

    // Called on the grabbing or the encoding thread.
    void stop_with(std::int32_t code, const std::string& message) {
        // running_ and the wake come before the lock, so the loop stops even when stop_procedure
        // already cleared active_.
        running_ = false;
        wake_.signal();
        std::lock_guard g(lock_);
        // Only the first stop reaches on_stop; later ones, and any after stop_procedure, are
        // silent.
        if (!active_) {
            return;
        }
        active_ = false;
        on_stop_(user_, code, message.c_str());
    }

    void report_source(const std::string& key, const std::string& name, int width, int height,
                       bool main) {
        std::lock_guard g(lock_);
        if (active_) {
            on_source_(user_, key.c_str(), name.c_str(), width, height, main);
        }
    }

    void deliver(bool is_init, std::span<const std::uint8_t> bytes, double duration, double start) {
        // A non-finite start becomes 0 and a non-finite duration is passed as 0.0, so the callback
        // gets finite times.
        if (!std::isfinite(start)) {
            start = 0;
        }
        // Any value of VANTREL_DEBUG_TIMES prints each media segment's timing to stderr; init
        // segments are not printed.
        if (!is_init && std::getenv("VANTREL_DEBUG_TIMES") != nullptr) {
            double now = host_clock_seconds();
            std::fprintf(stderr,
                         "[times] segment: start %.3f, duration %.3f, host clock now %.3f (it "
                         "ended %.3f s ago)\n",
                         start, duration, now, now - (duration + start));
        }
        std::lock_guard g(lock_);
        if (active_) {
            on_segment_(user_, is_init, bytes.data(), static_cast<long>(bytes.size()),
                        std::isfinite(duration) ? duration : 0.0, start);
        }
    }

    void run() {
        // The connection lives on this thread's stack, so the encoder and grabber are reset below
        // before it closes.
        XConnection conn;
        if (!conn.ok()) {
            finish_start(ZnError{ZN_CAPTURE_NO_DISPLAY, "no display found"});
            return;
        }
        QuietXErrors quiet(conn.get());
        dpy_ = conn.get();
        // finish_start runs on every path, so the starter is released even when the start fails.
        auto started = start_task();
        bool ok = !started.has_value();
        finish_start(std::move(started));
        if (ok) {
            // Made only after a successful start. Its callbacks go through deliver and stop_with,
            // and so under lock_.
            encoder_ = std::make_unique<CaptureEncoder>(
                [this](bool is_init, std::span<const std::uint8_t> bytes, double duration,
                       double start) { deliver(is_init, bytes, duration, start); },
                [this](const ZnError& e) { stop_with(e.code, e.message); });
            loop();
        }
        encoder_.reset();
        grabber_.reset();
        dpy_ = nullptr;
    }

    std::optional<ZnError> start_task() {
        // A window target is tried first; any other target must equal a monitor key.
        if (target_ && is_window_target(*target_)) {
            return start_window();
        }
        auto monitors = list_monitors(dpy_);
        const MonitorInfo* chosen = nullptr;
        if (target_) {
            for (const auto& m : monitors) {
                if (m.key == *target_) {
                    chosen = &m;
                    break;
                }
            }
            // An unknown key is reported as not connected, while no monitors at all is reported as
            // no display.
            if (chosen == nullptr) {
                return ZnError{ZN_CAPTURE_NOT_AVAILABLE, "display not connected"};
            }
        } else {
            // With no target the main monitor is taken, else the first one listed.
            for (const auto& m : monitors) {
                if (m.main) {
                    chosen = &m;
                    break;
                }
            }
            if (chosen == nullptr && !monitors.empty()) {
                chosen = &monitors.front();
            }
            if (chosen == nullptr) {
                return ZnError{ZN_CAPTURE_NO_DISPLAY, "no display found"};
            }
        }
        is_display_ = true;
        area_ = Rect{chosen->x, chosen->y, chosen->width, chosen->height};
        // Only display captures get a mask; window captures leave mask_ empty, so take_frame and
        // the refreshes skip it.
        mask_.emplace(dpy_);
        // Substructure events tell of popups (menus, tooltips) as they are mapped.
        XSelectInput(dpy_, DefaultRootWindow(dpy_), PropertyChangeMask | SubstructureNotifyMask);
        // The mask is computed before the first grab, so the first frame already has the hidden
        // apps blacked out.
        refresh_exclusions();
        report_source(chosen->key, chosen->name, chosen->width, chosen->height, chosen->main);
        auto grabber = FrameGrabber::for_area(dpy_, area_);
        if (!grabber) {
            return ZnError{ZN_CAPTURE_FAILED, grabber.error()};
        }
        grabber_ = std::move(*grabber);
        // A stop that came while starting turns into a failed start.
        return check_still_active();
    }

    std::optional<ZnError> start_window() {
        const ZnError unavailable{ZN_CAPTURE_NOT_AVAILABLE, "that window is not available"};
        auto number = parse_window_target(*target_);
        // An unparsable target or window 0 is refused as unavailable without any X request.
        if (!number || *number == 0) {
            return unavailable;
        }
        Window w = *number;
        // Only a window the window manager lists as an application's: the root
        // or an overlay would record the whole screen past the hidden applications.
        auto clients = client_windows(dpy_);
        if (std::find(clients.begin(), clients.end(), w) == clients.end()) {
            return unavailable;
        }
        XWindowAttributes attrs{};
        // An unmapped window is refused at start, though once running the watch lets it become
        // unmapped.
        if (XGetWindowAttributes(dpy_, w, &attrs) == 0 || attrs.map_state != IsViewable) {
            return unavailable;
        }
        // The start size is kept; being more than 2 pixels off in either dimension later stops the
        // capture. Example: 800x600 to 802x600 goes on, 803x600 stops.
        watched_ = WatchedWindow{w, attrs.width, attrs.height};
        auto app = app_for_window(dpy_, w);
        report_source(*target_, window_label(app.name, window_title(dpy_, w)), attrs.width,
                      attrs.height, false);
        auto grabber = FrameGrabber::for_window(dpy_, w, attrs.width, attrs.height);
        if (!grabber) {
            return ZnError{ZN_CAPTURE_FAILED, grabber.error()};
        }
        grabber_ = std::move(*grabber);
        return check_still_active();
    }

    std::optional<ZnError> check_still_active() {
        if (!is_active()) {
            return ZnError{ZN_CAPTURE_FAILED, "stopped while starting"};
        }
        return std::nullopt;
    }

    void refresh_exclusions() {
        // Skipped once stopped, so no work is done for a capture whose callbacks are off.
        if (mask_ && is_active()) {
            mask_->refresh();
        }
    }

    void take_frame(double now) {
        if (!grabber_->grab()) {
            return; // the window watch notices a window that went away
        }
        // Hidden rectangles are blacked out before the cursor is drawn, so the cursor stays
        // visible over them.
        if (mask_ && !mask_->empty()) {
            grabber_->paint_black(mask_->rects());
        }
        grabber_->draw_cursor();
        // The encoder hands out a picture of the scaled size, not of the grabbed size.
        auto size = scaled_frame_size(grabber_->width(), grabber_->height());
        AVFrame* picture = encoder_->free_picture(size.width, size.height);
        if (picture == nullptr) {
            return; // six pictures wait for the encoder already: this one is dropped
        }
        // A failed conversion ends the whole capture instead of dropping one frame.
        if (!grabber_->convert(picture)) {
            stop_with(ZN_CAPTURE_FAILED, "writer failed: could not convert the picture");
            return;
        }
        encoder_->push(picture, now);
        have_picture_ = true;
        last_frame_ = now;
    }

    void beat(double now) {
        // No repeat before the first picture, nor within 0.5 s of the last frame or repeat.
        // Example: last frame at 10.0; beats at 10.25 and 10.5 do nothing, and 10.75 repeats.
        if (!have_picture_ || now - std::max(last_frame_, last_beat_) <= kBeatAfter) {
            return;
        }
        encoder_->repeat(now);
        last_beat_ = now;
    }

    void watch_window() {
        // A minimized (unmapped) window still exists; only a destroyed one is closed.
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy_, watched_->id, &a) == 0) {
            stop_with(ZN_CAPTURE_NOT_AVAILABLE, "the window closed");
            return;
        }
        if (std::abs(a.width - watched_->width) > 2 || std::abs(a.height - watched_->height) > 2) {
            stop_with(ZN_CAPTURE_FAILED, "the window was resized");
        }
    }

    void loop() {
        // _NET_CLIENT_LIST changes on the root, selected in start_task for display captures, ask
        // for a mask refresh.
        Atom client_list = XInternAtom(dpy_, "_NET_CLIENT_LIST", False);
        Window root = DefaultRootWindow(dpy_);
        double start = host_clock_seconds();
        double next_frame = start;
        double next_beat = start + kBeatInterval;
        double next_watch = start + kWatchInterval;
        double next_exclusion = start + kExclusionInterval;
        // Starts true, so the first due frame is grabbed even before any change is seen.
        bool dirty = true;
        bool refresh = false;
        while (!quit_ && running_) {
            while (XPending(dpy_) > 0) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                // The grabber sees each event first; one it reports as a change marks the next
                // frame dirty.
                if (grabber_->handle_event(ev)) {
                    dirty = true;
                } else if (ev.type == PropertyNotify && ev.xproperty.window == root &&
                           ev.xproperty.atom == client_list) {
                    refresh = true;
                } else if (ev.type == MapNotify && ev.xmap.event == root &&
                           ev.xmap.override_redirect && !excluded_apps().empty()) {
                    refresh = true;
                }
            }
            if (refresh_requested_.exchange(false)) {
                refresh = true;
            }
            double now = host_clock_seconds();
            if (is_display_ && now >= next_exclusion) {
                if (!excluded_apps().empty()) {
                    refresh = true;
                }
                next_exclusion = now + kExclusionInterval;
            }
            if (refresh) {
                refresh = false;
                // A true result from refresh marks the frame dirty, so the new mask shows in the
                // next frame.
                if (mask_ && is_active() && mask_->refresh()) {
                    dirty = true;
                }
            }
            if (now >= next_frame) {
                if (grabber_->pointer_moved()) {
                    dirty = true;
                }
                if (dirty) {
                    dirty = false;
                    take_frame(now);
                }
                // Keep a steady 30 Hz grid; after a stall, start a new one.
                next_frame += kFrameInterval;
                if (next_frame < now) {
                    next_frame = now + kFrameInterval;
                }
            }
            // A still screen gets its key frame on time, so segments stay ~2 s long.
            // A changing screen gets it from the next grabbed frame instead.
            if (running_ && have_picture_ && now >= encoder_->key_frame_due() + kFrameInterval &&
                std::max(last_frame_, last_beat_) < encoder_->key_frame_due()) {
                // Sent one frame interval after the key frame is due, and only if nothing went out
                // since it became due.
                encoder_->repeat(now);
                last_beat_ = now;
            }
            if (running_ && now >= next_beat) {
                beat(now);
                next_beat += kBeatInterval;
                if (next_beat < now) {
                    next_beat = now + kBeatInterval;
                }
            }
            if (running_ && watched_ && now >= next_watch) {
                watch_window();
                next_watch = now + kWatchInterval;
            }
            // A stop during this pass skips the wait.
            if (quit_ || !running_) {
                break;
            }
            // Deadlines that do not apply are replaced by next_beat, so they cannot pull the wake
            // time earlier.
            double wake_at = std::min({next_frame, next_beat, watched_ ? next_watch : next_beat,
                                       is_display_ ? next_exclusion : next_beat,
                                       encoder_->key_frame_due() + kFrameInterval});
            // The flush sends this pass's requests before sleeping; events already queued are
            // handled at once, since poll would not see them on the socket.
            XFlush(dpy_);
            if (XPending(dpy_) > 0) {
                continue;
            }
            double wait = wake_at - host_clock_seconds();
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            // Rounded up so the loop does not wake just short of the deadline and spin. Example:
            // 4.2 ms left waits 5 ms.
            int timeout_ms = wait <= 0 ? 0 : static_cast<int>(std::ceil(wait * 1000.0));
            poll(fds, 2, timeout_ms);
            // Drained so the eventfd does not keep poll returning at once.
            if ((fds[1].revents & POLLIN) != 0) {
                wake_.drain();
            }
        }
    }
};

// Holds the one running capture; set only after a successful start.
std::mutex slot_mu;
std::shared_ptr<Capture> slot;

} // namespace
} // namespace vantrel::native

using vantrel::native::Capture;
using vantrel::native::slot;
using vantrel::native::slot_mu;
using vantrel::native::write_error;

extern "C" int32_t zn_capture_start(zn_segment_cb on_segment, zn_stop_cb on_stop,
                                    zn_source_cb on_source, void* user, const char* target,
                                    char* err, long err_len) {
    // Held through the whole start, so a concurrent start waits and then finds the slot filled.
    std::lock_guard g(slot_mu);
    if (slot) {
        write_error(err, err_len, "capture already running");
        return ZN_CAPTURE_ALREADY_RUNNING;
    }
    std::optional<std::string> wanted;
    if (target != nullptr) {
        wanted = target;
    }
    auto capture = std::make_shared<Capture>(on_segment, on_stop, on_source, user, wanted);
    capture->launch();
    auto outcome = capture->wait_started();
    // A timed-out start is stopped and dropped; its thread may still finish, but its callbacks are
    // off by then.
    if (!outcome) {
        capture->stop_procedure();
        write_error(err, err_len, "timed out starting capture");
        return ZN_CAPTURE_FAILED;
    }
    if (*outcome) {
        capture->stop_procedure();
        write_error(err, err_len, (*outcome)->message);
        return (*outcome)->code;
    }
    slot = std::move(capture);
    return ZN_CAPTURE_RUNNING;
}

extern "C" void zn_capture_stop(void) {
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard g(slot_mu);
        // Taken out under the lock but stopped outside it, so other calls are not held up by the
        // stop's wait of up to 5 s.
        capture = std::move(slot);
        slot.reset();
    }
    if (capture) {
        capture->stop_procedure();
    }
}

extern "C" void zn_set_excluded_apps(const char* bundle_ids) {
    // The list is stored even when no capture runs; a running capture is only asked to refresh.
    vantrel::native::store_excluded_apps(vantrel::native::split_id_list(bundle_ids));
    std::lock_guard g(slot_mu);
    if (slot) {
        slot->request_refresh();
    }
}
