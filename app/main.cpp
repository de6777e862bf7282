// The program's entry: builds the application context on a thread with an
// 8 MiB stack, builds the shell from it and hands the main thread to the
// shell's event loop.

#include "app/exit.h"
#include "app/github_auth.h"
#include "app/hotkeys.h"
#include "app/launch.h"
#include "app/memory.h"
#include "app/open_targets.h"
#include "app/linear_auth.h"
#include "app/registry.h"
#include "app/shell/hotkeys_x11.h"
#include "app/shell/shell.h"
#include "app/startup.h"
#include "app/update.h"
#include "app/wiring.h"
#include "libs/http/build_setting.h"
#include "web/context.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using vantrel::web::AppContext;

void* build_context_thread(void* out) {
    auto* slot = static_cast<std::unique_ptr<AppContext>*>(out);
    *slot =
        std::make_unique<AppContext>(vantrel::web::build_app_context(vantrel::web::all_assets()));
    return nullptr;
}

std::shared_ptr<const AppContext> build_context() {
    std::unique_ptr<AppContext> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context_thread, &context) != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::fflush(stderr);
        ::_exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!context) {
        std::fputs("[vantrel] the application context could not be built\n", stderr);
        std::fflush(stderr);
        ::_exit(101);
    }
    return context;
}

// A test build may run one start under another version (VANTREL_TEST_VERSION),
// so that an update to this build can be tried on it; empty otherwise. The
// variable is taken out of the environment before any thread starts, so that a
// restart runs under the build's own version.
std::string take_test_version() {
    std::string version = vantrel::http::build_setting("", "VANTREL_TEST_VERSION");
    ::unsetenv("VANTREL_TEST_VERSION");
    return version;
}

// The route of a configured window: "index.html" is the root.
std::string route_of(const std::string& url) {
    if (url.empty() || url == "index.html") {
        return "/";
    }
    return url.front() == '/' ? url : "/" + url;
}

vantrel::app::WindowSpec spec_of(const vantrel::web::WindowConfig& w) {
    return {w.label,
            route_of(w.url),
            w.title,
            int(w.width),
            int(w.height),
            int(w.min_width.value_or(0)),
            int(w.min_height.value_or(0)),
            w.resizable};
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    // Before anything allocates: footage comes and goes for as long as the
    // program runs, and must not leave its high-water mark behind.
    if (!app::keep_large_blocks_mapped()) {
        std::fputs("[vantrel] the C library kept its own memory thresholds\n", stderr);
    }
    const std::string test_version = take_test_version();
    // The first shared object: the review exports of this run.
    app::manage(std::make_shared<app::LastExport>());
    // The GitHub connection's cached client.
    app::manage(std::make_shared<app::GithubState>());
    // The connected Linear client, cached for the Linear commands.
    app::manage(std::make_shared<app::LinearState>());

    // Global shortcuts: presses reach the registered slots on the main loop.
    auto shortcuts = shell::X11Hotkeys::open([](const app::KeyCombination& keys, bool pressed) {
        if (auto hotkeys = app::try_state<app::Hotkeys>()) {
            app::on_shortcut_pressed(*hotkeys, keys, pressed);
        }
    });
    if (!shortcuts) {
        std::fprintf(stderr, "error while building Vantrel: %s\n", shortcuts.error().c_str());
        std::fflush(stderr);
        ::_exit(101);
    }

    std::shared_ptr<const AppContext> context = build_context();
    const std::string version = test_version.empty() ? context->package.version : test_version;
    app::manage(std::make_shared<app::Launch>(
        app::Launch{std::vector<std::string>(argv + 1, argv + argc), version,
                    spec_of(web::review_window_config()), shortcuts->get()}));

    const web::UpdaterSettings updater = context->updater();
    app::set_updater_setup({updater.endpoints, updater.pubkey, std::nullopt, std::nullopt});

    // Every command body and the seams the areas look up; commands whose
    // bodies are not part of this build answer that they are not available.
    app::wire_program();

    shell::ShellConfig config;
    config.argv.assign(argv, argv + argc);
    config.restart_program = []() -> std::optional<std::string> {
        if (auto program = app::update_restart_program()) {
            return program->string();
        }
        return std::nullopt;
    };
    config.pages = [](std::string_view path) -> std::optional<shell::PageFile> {
        const auto* asset = web::find_asset(path);
        if (!asset) {
            return std::nullopt;
        }
        auto bytes = web::decode(*asset);
        return shell::PageFile{std::string(asset->mime), std::string(bytes.begin(), bytes.end())};
    };
    if (const auto* main_window = context->window("main")) {
        config.main_window = spec_of(*main_window);
    }
    config.allow_op = [context](const std::string& label, const std::string& op, bool own_page) {
        return context->permissions.allows(label, op, own_page);
    };
    config.app = {context->package.product_name, version, context->identifier};
    config.refusal = [](const std::string& op, const std::string& label) {
        return web::refusal_text(op, label);
    };
    config.setup = [] { return app::setup_app(); };
    config.on_display_lost = [] { app::discard_after_display_loss(); };
    config.on_run_event = [](shell::RunEvent e) {
        app::on_run_event(e == shell::RunEvent::Exit     ? app::AppRunEvent::Exit
                          : e == shell::RunEvent::Reopen ? app::AppRunEvent::Reopen
                                                         : app::AppRunEvent::Ready);
    };
    config.on_window_event = [](const std::string& label, shell::WindowEvent e) {
        return app::on_window_event(label, e == shell::WindowEvent::CloseRequested
                                               ? app::AppWindowEvent::CloseRequested
                                               : app::AppWindowEvent::Destroyed);
    };
    auto built = shell::build_shell(std::move(config));
    if (!built) {
        std::fprintf(stderr, "error while building Vantrel: %s\n", built.error().c_str());
        std::fflush(stderr);
        ::_exit(101);
    }
    int code = shell::run_shell();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads may still run: leave without destroying statics.
    ::_exit(code);
}
