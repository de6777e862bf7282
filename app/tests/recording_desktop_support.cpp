/*
 * Backs each RecordingDesktop override with one mutex that guards the log, the window set and the
 * pending allow error. Calls from any thread are therefore recorded in order, and log() returns a
 * copy. Window existence is tracked apart from the log: open_window and add_window insert a label,
 * and close_window erases it. show_window logs a label only if it is currently present. reset
 * clears all three.
 */
#include "recording_desktop.h"

#include "app/registry.h"

namespace vantrel::test {

void RecordingDesktop::reset() {
    std::lock_guard lock(mu_);
    log_ = {};
    windows_.clear();
    allow_error_.clear();
}

void RecordingDesktop::add_window(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.insert(label);
}

RecordingDesktop::Log RecordingDesktop::log() {
    std::lock_guard lock(mu_);
    return log_;
}

void RecordingDesktop::fail_allow(std::string error) {
    std::lock_guard lock(mu_);
    allow_error_ = std::move(error);
}

void RecordingDesktop::show_window(const std::string& label) {
    std::lock_guard lock(mu_);
    if (windows_.contains(label)) {
        log_.shown.push_back(label);
    }
}

void RecordingDesktop::open_window(const app::WindowSpec& spec) {
    std::lock_guard lock(mu_);
    log_.opened.push_back(spec);
    windows_.insert(spec.label);
}

void RecordingDesktop::close_window(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.erase(label);
}

bool RecordingDesktop::window_exists(const std::string& label) {
    std::lock_guard lock(mu_);
    return windows_.contains(label);
}

void RecordingDesktop::emit(const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    log_.events.emplace_back(event, payload);
}

void RecordingDesktop::emit_to(const std::string& label, const std::string& event,
                               const nlohmann::json& payload) {
    std::lock_guard lock(mu_);
    log_.window_events.emplace_back(label, event, payload);
}

// A pending error from fail_allow is returned once and cleared by the exchange, so the following
// call succeeds. A refused file is not added to `allowed`. The returned URL carries only the file
// name.
std::expected<std::string, std::string>
RecordingDesktop::allow_file(const std::filesystem::path& file) {
    std::lock_guard lock(mu_);
    if (!allow_error_.empty()) {
        return std::unexpected(std::exchange(allow_error_, std::string()));
    }
    log_.allowed.push_back(file);
    return "http://127.0.0.1:1/file/" + file.filename().string();
}

std::expected<void, std::string> RecordingDesktop::set_taskbar_visible(bool visible) {
    std::lock_guard lock(mu_);
    log_.taskbar.push_back(visible);
    return {};
}

// Built on the first call and registered through app::manage, so code that asks for the shared
// Desktop gets this instance. The static shared_ptr keeps it alive until exit.
RecordingDesktop& recording_desktop() {
    static std::shared_ptr<RecordingDesktop> desktop = [] {
        auto d = std::make_shared<RecordingDesktop>();
        app::manage<app::Desktop>(d);
        return d;
    }();
    return *desktop;
}

} // namespace vantrel::test
