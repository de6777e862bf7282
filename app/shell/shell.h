#pragma once
// The desktop shell: the GTK main loop, the windows with their web views, the
// page bridge, the page scheme, the loopback asset server and the tray. It
// implements `app::Desktop` and is the only part of the program that touches
// GTK and WebKit.

#include "app/desktop.h"
#include "app/shell/page_ops.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::shell {

/// One file of the embedded pages.
struct PageFile {
    std::string mime;
    std::string body;
};
/// Finds the page file at an exact path ("/index.html"); nothing when absent.
using PageLookup = std::function<std::optional<PageFile>(std::string_view path)>;

/// The origin of the pages; a page's address is this plus its path.
inline constexpr const char* kPageOrigin = "vantrel://app";
/// The application id: one instance per user session.
inline constexpr const char* kAppId = "app.vantrel.desktop";

/// Run events the program hears of.
enum class RunEvent { Ready, Reopen, Exit };
/// Window events the program hears of.
enum class WindowEvent { CloseRequested, Destroyed };

struct ShellConfig {
    PageLookup pages;
    /// Runs once on the main thread when the loop starts, after "main" exists
    /// (hidden). An error stops the program with "Failed to setup app: ".
    std::function<std::expected<void, std::string>()> setup;
    std::function<void(RunEvent)> on_run_event;
    /// Called for every window event; answers true to prevent a close.
    std::function<bool(const std::string& label, WindowEvent)> on_window_event;
    /// Whether the page of a window may run one of the shell's own operations
    /// ("event.listen", "window.close", ...); `own_page` says it is one of ours.
    std::function<bool(const std::string& label, const std::string& op, bool own_page)> allow_op;
    /// What the pages may read of the program ("app.name", ...).
    AppInfo app;
    /// The refusal text for an operation that is not granted.
    std::function<std::string(const std::string& op, const std::string& label)> refusal;
    /// Runs when the X server has gone away, just before the process ends with
    /// status 1, on whatever thread found out; it must not touch X or GTK.
    std::function<void()> on_display_lost;
    /// The program and its arguments, for a restart.
    std::vector<std::string> argv;
    /// The program a restart runs, when an update put a new one in place of
    /// this one; none runs this process's own program again.
    std::function<std::optional<std::string>()> restart_program;
    /// The window that exists from the start, created hidden.
    app::WindowSpec main_window{"main", "/", "Vantrel", 460, 740, 0, 0, false};
};

/// The answer to a page message that is neither a command nor an operation.
inline constexpr const char* kUnreadableMessage =
    "The page sent a message the app does not understand.";

/// Builds the shell and registers it as the shared `app::Desktop`, with its
/// desktop facilities as the shared `app::DesktopOpener`, `app::SecretStore`
/// and `app::DisplayWatch`. Returns the error when the application cannot be
/// built.
std::expected<std::shared_ptr<app::Desktop>, std::string> build_shell(ShellConfig config);

/// Runs the loop on this (the main) thread until it ends; gives the exit code.
/// A second launch in the same session activates the first one and returns 0.
int run_shell();

/// Runs `fn` on the main thread; at once when called there.
void post_to_main(std::function<void()> fn);

/// Creates the tray icon and its menu from the entries; an error when the
/// icon or the menu cannot be made.
std::expected<void, std::string> create_tray();

/// The web view of a window, for tests that drive a page (nullptr when none).
void* web_view_of(const std::string& label);

} // namespace vantrel::shell
