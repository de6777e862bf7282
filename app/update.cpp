/*
 * Runs update checks and publishes their progress. `run_update_check` holds the shared State's
 * check lock for a whole check and returns at once while an update is Ready. Otherwise
 * `check_locked` builds an Updater from the stored setup, the environment and the running program,
 * then checks, downloads and installs. Every phase change goes through `set_update_status`, which
 * swaps the status under its own mutex and then emits "update-changed" so pages re-read
 * `update_view`. `start_updates` registers the State and runs a scheduler on a detached thread
 * that calls the same `run_update_check` as the `update_check` command.
 */
#include "app/update.h"

#include "app/desktop.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "app/settings.h"
#include "app/launch.h"
#include "libs/base/utf8.h"
#include "libs/http/url.h"
#include "libs/update/scheduler.h"
#include "libs/update/updater.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel::update {

const char* phase_text(const UpdateStatus& status) {
    static constexpr const char* kPhases[] = {"idle", "checking", "current", "ready", "failed"};
    // The array is indexed by the variant's alternative index, so its order must match Idle,
    // Checking, Current, Ready, Failed: a Ready status has index 3 and gives "ready".
    return kPhases[status.index()];
}

UpdateStatus State::status() const {
    std::lock_guard lock(status_mu_);
    return status_;
}

void State::replace(UpdateStatus status) {
    // The previous status is moved into `old`, which is declared outside the locked block, so its
    // strings are freed only after status_mu_ is released.
    UpdateStatus old;
    {
        std::lock_guard lock(status_mu_);
        old = std::exchange(status_, std::move(status));
    }
}

} // namespace vantrel::update

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

OnceSlot<UpdaterSetup>& setup_slot() {
    // Created on first use and shared by set_updater_setup, which fills it, and make_updater,
    // which reads it.
    static OnceSlot<UpdaterSetup> slot;
    return slot;
}

void log_line(const std::string& text) {
    std::fprintf(stderr, "[vantrel] update: %s\n", text.c_str());
    std::fflush(stderr);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The feed address from VANTREL_UPDATE_URL, when it is UTF-8 and a URL.
std::optional<std::string> endpoint_override() {
    auto value = environment("VANTREL_UPDATE_URL");
    if (!value || !base::is_valid_utf8(*value) || !http::Url::parse(*value)) {
        return std::nullopt;
    }
    return value;
}

fs::path running_program() {
    std::error_code ec;
    // On failure the path is empty rather than an error, and the updater gets that empty path.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : path;
}

std::expected<update::Updater, std::string> make_updater() {
    update::UpdaterConfig config;
    // Null when no setup was stored. The config then keeps its own endpoints, key and limits.
    if (const auto* setup = setup_slot().get()) {
        config.endpoints = setup->endpoints;
        config.pubkey = setup->pubkey;
        if (setup->feed_limits) {
            config.feed_limits = *setup->feed_limits;
        }
        if (setup->download_limits) {
            config.download_limits = *setup->download_limits;
        }
    }
    // These four are read fresh on every check and are not kept in the setup slot.
    config.endpoint_override = endpoint_override();
    config.current_version = state<Launch>()->version;
    config.appimage = environment("APPIMAGE");
    config.program = running_program();
    return update::Updater::make(std::move(config));
}

// The check itself, under the check lock.
std::expected<void, std::string> check_locked() {
    // Checking is published before the updater is built, so even a failure in make_updater moves
    // the status on from Checking to Failed.
    set_update_status(update::Checking{});
    auto fail = [](std::string problem) -> std::expected<void, std::string> {
        log_line(problem);
        set_update_status(update::Failed{problem});
        return std::unexpected(std::move(problem));
    };
    auto updater = make_updater();
    if (!updater) {
        // A construction error is shown to the user as it is. Check and install errors below are
        // only logged in detail, and the user sees kUpdateProblem.
        return fail(updater.error());
    }
    auto offered = updater->check();
    if (!offered) {
        log_line(offered.error());
        return fail(update::kUpdateProblem);
    }
    // The check succeeded but offered nothing newer, which gives Current.
    if (!*offered) {
        set_update_status(update::Current{});
        return {};
    }
    if (auto installed = updater->download_and_install(**offered); !installed) {
        log_line(installed.error());
        return fail(update::kUpdateProblem);
    }
    // After Ready, later calls to run_update_check return early without checking again.
    const std::string& version = (*offered)->version.text;
    log_line(version + " is ready, waiting for a restart");
    set_update_status(update::Ready{version});
    return {};
}

} // namespace

void set_updater_setup(UpdaterSetup setup) {
    setup_slot().fill(std::move(setup));
}

void set_update_status(update::UpdateStatus status) {
    state<update::State>()->replace(std::move(status));
    // The event follows the replace, so a page that reacts by calling update_status already reads
    // the new phase.
    state<Desktop>()->emit("update-changed", nullptr);
}

Answer update_view() {
    const update::UpdateStatus status = state<update::State>()->status();
    Answer view = Answer::object();
    view["version"] = state<Launch>()->version;
    view["auto"] = settings_snapshot().auto_update;
    view["phase"] = update::phase_text(status);
    const auto* ready = std::get_if<update::Ready>(&status);
    const auto* failed = std::get_if<update::Failed>(&status);
    // Empty strings in every phase except Ready and Failed respectively.
    view["readyVersion"] = ready ? ready->version : "";
    view["problem"] = failed ? failed->problem : "";
    return view;
}

std::expected<void, std::string> run_update_check() {
    auto shared = state<update::State>();
    // The lock is held through the download and install. A second caller waits here, then either
    // sees Ready and returns, or runs a new check if the first ended Current or Failed.
    std::lock_guard lock(shared->check_lock());
    // Ready short-circuits without setting a status or emitting an event.
    if (std::holds_alternative<update::Ready>(shared->status())) {
        return {};
    }
    return check_locked();
}

void register_update_commands() {
    register_command("update_status", [] { return update_view(); });
    register_command("update_set_auto", [](bool enabled) {
        update_settings([&](Settings& s) { s.auto_update = enabled; });
        return update_view();
    });
    // The check waits for an earlier one and for the download, on the pool
    // that the dispatch gives a body waiting outside.
    register_command("update_check", Waits::Outside, [] {
        (void)run_update_check();
        return update_view();
    });
}

void start_updates() {
    // The State is registered before the thread starts, so the scheduler's checks can find it.
    manage(std::make_shared<update::State>());
    spawn_detached([] {
        // The scheduler reads auto_update from a fresh settings snapshot each time it asks, and a
        // check counts as done only when run_update_check succeeded.
        update::Scheduler scheduler({
            .auto_update = [] { return settings_snapshot().auto_update; },
            .run_check = [] { return run_update_check().has_value(); },
        });
        update::run_schedule(scheduler, update::sleep_fully);
    });
}

std::optional<fs::path> update_restart_program() {
    // The install is found from APPIMAGE and the running program; when neither leads to one, there
    // is no restart program.
    auto install = update::find_install(environment("APPIMAGE"), running_program());
    if (!install) {
        return std::nullopt;
    }
    return update::restart_program(*install);
}

} // namespace vantrel::app
