#include "libs/capture/input_log.h"

#include "libs/base/utf8.h"
#include "libs/capture/native.h"
#include "libs/capture/records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vantrel::capture {

namespace {

using namespace std::chrono_literals;

constexpr HostTime kRunGap = 1500ms;
constexpr HostTime kClickGap = 700ms;
constexpr std::int64_t kClickSlop = 5;
constexpr std::size_t kStepTextChars = 80;

// Rounds to the nearest whole number, halves away from zero, saturated to the
// 32-bit range; not a number gives zero.
std::int32_t round_to_i32(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    v = std::round(v);
    if (v >= 2147483647.0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (v <= -2147483648.0) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(v);
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Removes the last Unicode scalar value of valid UTF-8 text.
void pop_scalar(std::string& s) {
    while (!s.empty()) {
        char c = s.back();
        s.pop_back();
        if (!is_continuation(c)) {
            return;
        }
    }
}

// The byte length of the first `n` scalar values, or npos when the text has fewer.
std::size_t prefix_bytes(const std::string& s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!is_continuation(s[i])) {
            if (count == n) {
                return i;
            }
            ++count;
        }
    }
    return std::string::npos;
}

bool debug_input() {
    static const bool on = std::getenv("VANTREL_DEBUG_INPUT") != nullptr;
    return on;
}

} // namespace

std::optional<HostTime> host_time_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.2e9) {
        return std::nullopt;
    }
    return HostTime(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

std::optional<InputEvent> input_event_from_native(std::int32_t kind, double t, double x, double y,
                                                  std::int32_t a, std::int32_t b, const char* label,
                                                  const char* app) {
    if (kind < ZN_INPUT_CLICK || kind > ZN_INPUT_TEXT) {
        return std::nullopt;
    }
    // A time that cannot be one (negative, not a number, too large) is kept as
    // time zero rather than losing the event.
    const HostTime at = host_time_from_seconds(t).value_or(HostTime{0});
    std::string text = label ? base::utf8_lossy(label) : std::string();
    InputEvent e;
    e.app = app ? base::utf8_lossy(app) : std::string();
    e.at = at;
    switch (kind) {
    case ZN_INPUT_CLICK: {
        InputEvent::Click c;
        c.button = a == 0 ? 0 : a == 1 ? 1 : 2;
        c.count = static_cast<std::uint8_t>(b < 1 ? 1 : b > 3 ? 3 : b);
        c.x = round_to_i32(x);
        c.y = round_to_i32(y);
        e.kind = c;
        break;
    }
    case ZN_INPUT_SHORTCUT:
        e.kind = InputEvent::Shortcut{std::move(text)};
        break;
    case ZN_INPUT_SPECIAL_KEY:
        e.kind = InputEvent::Key{std::move(text)};
        break;
    default:
        e.kind = InputEvent::Text{std::move(text)};
        break;
    }
    return e;
}

void InputLog::close_run() {
    if (open_run_) {
        events_.push_back(std::move(*open_run_));
        open_run_.reset();
    }
}

void InputLog::retain(HostTime now) {
    while (!events_.empty() && events_.front().at + retention_ < now) {
        events_.pop_front();
    }
}

void InputLog::push(InputEvent event) {
    std::lock_guard lock(mu_);
    const HostTime now = event.at;

    if (auto* key = std::get_if<InputEvent::Key>(&event.kind); key && key->label == "Delete") {
        if (open_run_ && open_run_->app == event.app && now - last_activity_ <= kRunGap) {
            auto& text = std::get<InputEvent::Text>(open_run_->kind).text;
            pop_scalar(text);
            last_activity_ = now;
            if (text.empty()) {
                open_run_.reset();
            }
            retain(now);
            return;
        }
    }

    if (auto* typed = std::get_if<InputEvent::Text>(&event.kind)) {
        if (open_run_ && open_run_->app == event.app && now - last_activity_ <= kRunGap) {
            std::get<InputEvent::Text>(open_run_->kind).text += typed->text;
            last_activity_ = now;
            return;
        }
        close_run();
        open_run_ = std::move(event);
        last_activity_ = now;
        retain(now);
        return;
    }

    if (auto* click = std::get_if<InputEvent::Click>(&event.kind); click && click->count >= 2) {
        close_run();
        if (!events_.empty()) {
            auto& last = events_.back();
            auto* prev = std::get_if<InputEvent::Click>(&last.kind);
            if (prev && prev->button == click->button && prev->count < click->count &&
                now - last.at <= kClickGap &&
                std::abs(std::int64_t{prev->x} - click->x) <= kClickSlop &&
                std::abs(std::int64_t{prev->y} - click->y) <= kClickSlop) {
                prev->count = click->count;
                return;
            }
        }
        events_.push_back(std::move(event));
        retain(now);
        return;
    }

    close_run();
    events_.push_back(std::move(event));
    retain(now);
}

void InputLog::clear() {
    std::lock_guard lock(mu_);
    events_.clear();
    open_run_.reset();
}

void InputLog::set_retention(std::chrono::seconds retention) {
    std::lock_guard lock(mu_);
    retention_ = retention;
}

HostTime InputLog::retention() const {
    std::lock_guard lock(mu_);
    return retention_;
}

std::vector<InputEvent> InputLog::steps_between(HostTime from, HostTime to) const {
    std::lock_guard lock(mu_);
    std::vector<InputEvent> out;
    for (const auto& e : events_) {
        if (from <= e.at && e.at <= to) {
            out.push_back(e);
        }
    }
    if (open_run_ && from <= open_run_->at && open_run_->at <= to) {
        out.push_back(*open_run_);
    }
    return out;
}

void on_input_event(void* user, std::int32_t kind, double t, double x, double y, std::int32_t a,
                    std::int32_t b, const char* label, const char* app) {
    if (debug_input()) {
        double ago = (host_seconds() - t) * 1000.0;
        std::fprintf(stderr,
                     "[input] kind %d at %.3f (%.0f ms ago) at %.0f,%.0f button %d x%d in %s: %s\n",
                     kind, t, ago, x, y, a, b, app ? app : "", label ? label : "");
    }
    if (user == nullptr) {
        return;
    }
    if (auto event = input_event_from_native(kind, t, x, y, a, b, label, app)) {
        static_cast<InputLog*>(user)->push(std::move(*event));
    }
}

std::vector<Step> render_steps(const std::vector<InputEvent>& events, HostTime start) {
    std::vector<Step> steps;
    steps.reserve(events.size());
    for (const auto& e : events) {
        Step s;
        auto rel = e.at > start ? e.at - start : HostTime{0};
        s.at = static_cast<double>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(rel).count()) /
               1000.0;
        s.app = e.app;
        const std::string suffix = e.app.empty() ? std::string() : " in " + e.app;
        if (auto* c = std::get_if<InputEvent::Click>(&e.kind)) {
            s.kind = "click";
            s.x = c->x;
            s.y = c->y;
            if (c->button == 0) {
                s.text = c->count >= 3   ? "Triple-clicked"
                         : c->count == 2 ? "Double-clicked"
                                         : "Clicked";
            } else if (c->button == 1) {
                s.text = c->count >= 2 ? "Double right-clicked" : "Right-clicked";
            } else {
                s.text = "Clicked with another mouse button";
            }
            s.text += suffix;
        } else if (auto* sc = std::get_if<InputEvent::Shortcut>(&e.kind)) {
            s.kind = "shortcut";
            s.text = "Pressed " + sc->label + suffix;
        } else if (auto* k = std::get_if<InputEvent::Key>(&e.kind)) {
            s.kind = "key";
            s.text = "Pressed " + k->label + suffix;
        } else {
            const auto& text = std::get<InputEvent::Text>(e.kind).text;
            s.kind = "text";
            std::size_t cut = prefix_bytes(text, kStepTextChars);
            s.text = "Typed \u201C" + text.substr(0, cut) +
                     (cut == std::string::npos ? "" : "\u2026") + "\u201D" + suffix;
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

nlohmann::ordered_json step_to_json(const Step& step) {
    nlohmann::ordered_json j;
    j["at"] = step.at;
    j["text"] = step.text;
    j["kind"] = step.kind;
    j["app"] = step.app;
    j["x"] = step.x ? nlohmann::ordered_json(*step.x) : nlohmann::ordered_json(nullptr);
    j["y"] = step.y ? nlohmann::ordered_json(*step.y) : nlohmann::ordered_json(nullptr);
    return j;
}

} // namespace vantrel::capture
