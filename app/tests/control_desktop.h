/*
 * Stands in for the desktop shell in tests. RecordingDesktop runs posted work at once on the
 * caller's thread and claims to be the main thread. It records shown and hidden windows, events
 * sent to single windows, taskbar changes, item texts and enabled flags, path requests and display
 * submenu rebuilds, all under one mutex, so test threads can read them while commands run. Tests
 * queue dialog answers in dialog_answers beforehand. call() sends one named command through
 * app::invoke_handler as if from the main window and blocks until its reply arrives.
 */
#pragma once
// A desktop that records what the program asks of it, as the shell would show
// it, and a way to run one command through the dispatch.

#include "app/commands.h"
#include "app/desktop.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

namespace control_test {

using namespace vantrel;

// Records what the program asks of the desktop, as the shell would show it.
class RecordingDesktop : public app::Desktop {
  public:
    // Defaulted equality lets a test compare whole recorded event lists at once.
    struct WindowEvent {
        std::string label;
        std::string event;
        nlohmann::json payload;
        bool operator==(const WindowEvent&) const = default;
    };
    // Runs fn synchronously, before post_to_main returns, so work meant for the main thread
    // happens inside the calling command.
    void post_to_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void show_window(const std::string& l) override {
        std::lock_guard lock(mu);
        shown.push_back(l);
    }
    void hide_window(const std::string& l) override {
        std::lock_guard lock(mu);
        hidden.push_back(l);
    }
    // Window opening and closing are not recorded, and every window is reported as existing.
    void open_window(const app::WindowSpec&) override {}
    void close_window(const std::string&) override {}
    bool window_exists(const std::string&) override { return true; }
    // Broadcast events are dropped here; a subclass that needs them overrides emit.
    void emit(const std::string&, const nlohmann::json&) override {}
    void emit_to(const std::string& label, const std::string& event,
                 const nlohmann::json& payload) override {
        std::lock_guard lock(mu);
        window_events.push_back({label, event, payload});
    }
    // Every file grant fails with this fixed message.
    std::expected<std::string, std::string> allow_file(const std::filesystem::path&) override {
        return std::unexpected(std::string("not in these tests"));
    }
    std::expected<void, std::string> set_taskbar_visible(bool visible) override {
        std::lock_guard lock(mu);
        taskbar.push_back(visible);
        return {};
    }
    // A dialog answers the next of `dialog_answers`, or is cancelled.
    app::PathAnswer choose_path(const app::PathRequest& request) override {
        std::lock_guard lock(mu);
        // The request is recorded even when no answer is queued and the dialog counts as
        // cancelled.
        dialogs.push_back(request);
        if (dialog_answers.empty()) {
            return std::nullopt;
        }
        // Answers are taken front first, in the order the test queued them, and each is used once.
        app::PathAnswer answer = dialog_answers.front();
        dialog_answers.erase(dialog_answers.begin());
        return answer;
    }
    bool request_exit(int) override { return true; }
    std::expected<void, std::string> set_item_text(const std::string& id,
                                                   const std::string& t) override {
        std::lock_guard lock(mu);
        // Only the latest text per id is kept; a second set for the same id replaces the first.
        texts[id] = t;
        return {};
    }
    std::expected<void, std::string> set_item_enabled(const std::string& id, bool e) override {
        std::lock_guard lock(mu);
        enabled[id] = e;
        return {};
    }
    std::expected<void, std::string>
    set_item_accelerator(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    std::expected<std::string, std::string> item_text(const std::string& id) override {
        std::lock_guard lock(mu);
        // An id never set reads as an empty string, and operator[] also adds it to the map.
        return texts[id];
    }
    std::expected<void, std::string> create_tray() override { return {}; }
    std::expected<void, std::string> set_tray_recording(bool) override { return {}; }
    bool has_tray_icon() override { return true; }
    std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>& entries) override {
        std::lock_guard lock(mu);
        // The whole list is replaced, and every call is counted, even one with unchanged entries,
        // so tests can tell how many rebuilds ran.
        display_entries = entries;
        ++display_rebuilds;
        return {};
    }

    // Each accessor returns a copy taken under the lock, so a test can inspect it while other
    // threads keep recording.
    std::string text(const std::string& id) {
        std::lock_guard lock(mu);
        return texts[id];
    }
    std::vector<std::string> shown_windows() {
        std::lock_guard lock(mu);
        return shown;
    }
    std::vector<WindowEvent> sent_to_windows() {
        std::lock_guard lock(mu);
        return window_events;
    }
    std::vector<SubmenuEntry> entries() {
        std::lock_guard lock(mu);
        return display_entries;
    }
    int rebuilds() {
        std::lock_guard lock(mu);
        return display_rebuilds;
    }

    // Guards every field below it. It is public, so subclasses and tests lock it directly when
    // they touch a field.
    std::mutex mu;
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> enabled;
    std::vector<std::string> shown, hidden;
    std::vector<WindowEvent> window_events;
    std::vector<SubmenuEntry> display_entries;
    int display_rebuilds = 0;
    std::vector<bool> taskbar;
    std::vector<app::PathRequest> dialogs;
    std::vector<app::PathAnswer> dialog_answers;
};

// Runs a command through the dispatch and gives its answer.
inline app::CommandResult call(const std::string& name,
                               nlohmann::json args = nlohmann::json::object()) {
    // The promise is shared with the reply callback, which may run on another thread, after this
    // frame has reached answer.get().
    auto promise = std::make_shared<std::promise<app::CommandResult>>();
    auto answer = promise->get_future();
    auto reply = std::make_shared<app::CommandReply>(
        [promise](const app::CommandResult& r) { promise->set_value(r); });
    // "main" is the calling window's label. The expectation checks that the dispatch accepted the
    // call.
    EXPECT_TRUE(app::invoke_handler({name, std::move(args), "main", reply}));
    return answer.get();
}

} // namespace control_test
