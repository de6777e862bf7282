#pragma once
// A desktop for tests that keeps what the program asked of it: windows opened,
// shown and their existence, events sent, files allowed, taskbar changes.

#include "app/desktop.h"

#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vantrel::test {

class RecordingDesktop final : public app::Desktop {
  public:
    struct Log {
        std::vector<app::WindowSpec> opened;
        std::vector<std::string> shown;
        std::vector<std::pair<std::string, nlohmann::json>> events;
        /// Events sent to one window: label, event, payload.
        std::vector<std::tuple<std::string, std::string, nlohmann::json>> window_events;
        std::vector<std::filesystem::path> allowed;
        std::vector<bool> taskbar;
    };

    /// Forgets what happened and which windows exist.
    void reset();
    /// Makes a window exist (as the user left it open).
    void add_window(const std::string& label);
    Log log();
    /// The next allow_file answers this error.
    void fail_allow(std::string error);

    void post_to_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void show_window(const std::string& label) override;
    void hide_window(const std::string&) override {}
    void open_window(const app::WindowSpec& spec) override;
    void close_window(const std::string& label) override;
    bool window_exists(const std::string& label) override;
    void emit(const std::string& event, const nlohmann::json& payload) override;
    void emit_to(const std::string& label, const std::string& event,
                 const nlohmann::json& payload) override;
    std::expected<std::string, std::string> allow_file(const std::filesystem::path& file) override;
    std::expected<void, std::string> set_taskbar_visible(bool visible) override;
    bool request_exit(int) override { return true; }
    std::expected<void, std::string> set_item_text(const std::string&,
                                                   const std::string&) override {
        return {};
    }
    std::expected<void, std::string> set_item_enabled(const std::string&, bool) override {
        return {};
    }
    std::expected<void, std::string>
    set_item_accelerator(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    std::expected<std::string, std::string> item_text(const std::string&) override {
        return std::string();
    }
    std::expected<void, std::string> create_tray() override { return {}; }
    std::expected<void, std::string> set_tray_recording(bool) override { return {}; }
    bool has_tray_icon() override { return true; }
    std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>&) override {
        return {};
    }

  private:
    std::mutex mu_;
    Log log_;
    std::set<std::string> windows_;
    std::string allow_error_;
};

/// The one RecordingDesktop of this test program, registered as the shared Desktop.
RecordingDesktop& recording_desktop();

} // namespace vantrel::test
