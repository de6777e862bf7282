#pragma once
// Updates as the program drives them: the shared update state with its
// status, the one routine that checks, downloads and installs, the commands
// `update_check`, `update_status` and `update_set_auto`, the "update-changed"
// event, and the daily scheduler thread.

#include "app/commands.h"
#include "libs/http/request.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::update {

struct Idle {};
struct Checking {};
struct Current {};
struct Ready {
    std::string version;
};
struct Failed {
    std::string problem;
};

/// What the last or the running check came to.
using UpdateStatus = std::variant<Idle, Checking, Current, Ready, Failed>;

/// The phase text of a status: "idle", "checking", "current", "ready", "failed".
const char* phase_text(const UpdateStatus& status);

/// The sentence the user reads for a failed check, download or install.
inline constexpr const char* kUpdateProblem =
    "Vantrel could not reach the update server, or the update did not check out. It will try "
    "again later.";

/// The shared object of updates, registered at set-up with the status Idle.
class State {
  public:
    UpdateStatus status() const;
    /// Replaces the status; the event is the caller's.
    void replace(UpdateStatus status);
    /// Held for the whole of a check, so checks run one after another.
    std::mutex& check_lock() { return check_mu_; }

  private:
    mutable std::mutex status_mu_;
    UpdateStatus status_ = Idle{};
    std::mutex check_mu_;
};

} // namespace vantrel::update

namespace vantrel::app {

/// What making the updater takes from the application context.
struct UpdaterSetup {
    std::vector<std::string> endpoints;
    /// Base64 of the minisign public-key file.
    std::string pubkey;
    /// Limits of the feed request and the download; the updater's own when none.
    std::optional<http::Limits> feed_limits;
    std::optional<http::Limits> download_limits;
};

/// Keeps the context's updater settings for every check.
void set_updater_setup(UpdaterSetup setup);

/// Replaces the status and then emits "update-changed" (null) to all pages.
void set_update_status(update::UpdateStatus status);

/// The pages' record: {version, auto, phase, readyVersion, problem}.
Answer update_view();

/// Checks, downloads and installs; returns once all of it has ended. The
/// failure is the problem the status shows.
std::expected<void, std::string> run_update_check();

/// update_check, update_status, update_set_auto.
void register_update_commands();

/// Registers the update state (kept when one is there) and starts the
/// scheduler's detached thread.
void start_updates();

/// The program a restart should run: the AppImage or the tarball's `current`
/// program when this copy was installed from one, else none.
std::optional<std::filesystem::path> update_restart_program();

} // namespace vantrel::app
