// The overview answer, polled by the pages every second, against its floor:
// one copy of the settings record, which it takes first.

#include "app/clips.h"
#include "app/control_commands.h"
#include "app/desktop.h"
#include "app/overview.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/tray.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantrel;

// Answers the status item's text the way the shell does on its main thread.
class TextDesktop : public app::Desktop {
  public:
    void post_to_main(std::function<void()> fn) override { fn(); }
    bool on_main_thread() const override { return true; }
    void show_window(const std::string&) override {}
    void hide_window(const std::string&) override {}
    void open_window(const app::WindowSpec&) override {}
    void close_window(const std::string&) override {}
    bool window_exists(const std::string&) override { return true; }
    void emit(const std::string&, const nlohmann::json&) override {}
    void emit_to(const std::string&, const std::string&, const nlohmann::json&) override {}
    std::expected<std::string, std::string> allow_file(const std::filesystem::path&) override {
        return std::unexpected(std::string("none"));
    }
    std::expected<void, std::string> set_taskbar_visible(bool) override { return {}; }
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
        return std::string("Recording — Display 1");
    }
    std::expected<void, std::string> create_tray() override { return {}; }
    std::expected<void, std::string> set_tray_recording(bool) override { return {}; }
    bool has_tray_icon() override { return true; }
    std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>&) override {
        return {};
    }
};

app::ControlSeams seams() {
    static const bool ready = [] {
        app::manage<app::Desktop>(std::make_shared<TextDesktop>());
        app::manage(std::make_shared<tray::TrayState>());
        app::register_settings(app::LoadedSettings{});
        auto last = app::manage(std::make_shared<app::LastClip>());
        app::SavedClip clip;
        clip.path = "/tmp/Vantrel 2026-12-14 at 14.00.00.mp4";
        clip.name = "Vantrel 2026-12-14 at 14.00.00";
        clip.seconds = 61.25;
        app::replace_last_clip(*last, clip);
        return true;
    }();
    (void)ready;
    app::ControlSeams s;
    s.registered_shortcut = [](bool more) -> std::optional<std::string> {
        return more ? "Alt+Shift+Super+H" : "Shift+Super+H";
    };
    s.input_status = [] { return (0u << 16) | 0x100u | 1u; };
    s.icon_hidden = [] { return false; };
    return s;
}

void BM_SettingsSnapshot(benchmark::State& state) {
    (void)seams();
    for (auto _ : state) {
        app::Settings s = app::settings_snapshot();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_SettingsSnapshot);

void BM_OverviewAnswer(benchmark::State& state) {
    const app::ControlSeams s = seams();
    for (auto _ : state) {
        std::string text = app::overview(s).dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_OverviewAnswer);

} // namespace

BENCHMARK_MAIN();
