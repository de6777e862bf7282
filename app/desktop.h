#pragma once
// What the program asks of the desktop shell, without naming the toolkit or
// the desktop's services: windows, pages, tray and the loop (`Desktop`);
// handing files and addresses to the desktop (`DesktopOpener`); the keyring
// (`SecretStore`); changes of the display arrangement (`DisplayWatch`). The
// shell registers its implementations as these shared objects before the
// set-up hook runs; tests may register their own.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// A window made by code, with a page path of the app's own origin.
struct WindowSpec {
    std::string label;
    std::string path; // e.g. "/review"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
};

/// A file dialog: a folder to choose, or a file shown through one filter.
struct PathRequest {
    enum class Kind { Folder, File };
    Kind kind = Kind::Folder;
    std::string title;
    /// The folder it starts in; the system's choice when none.
    std::optional<std::filesystem::path> start;
    /// For a file: the filter's name and its glob pattern ("*.desktop").
    std::string filter_name;
    std::string filter_pattern;
    bool operator==(const PathRequest&) const = default;
};

/// What a file dialog gave: the chosen path, none when it was cancelled, or
/// why the choice is no path (an item that is not a local file).
using PathAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

class Desktop {
  public:
    virtual ~Desktop() = default;

    /// Runs `fn` on the main thread (at once when called there).
    virtual void post_to_main(std::function<void()> fn) = 0;
    /// True on the thread that runs the event loop.
    virtual bool on_main_thread() const = 0;

    /// Shows and focuses the window; nothing when there is none. Never waits.
    virtual void show_window(const std::string& label) = 0;
    /// Hides the window; nothing when there is none. Never waits.
    virtual void hide_window(const std::string& label) = 0;
    /// Opens (or shows, when it exists) a window made by code.
    virtual void open_window(const WindowSpec& spec) = 0;
    /// Closes the window (for "main": hides it).
    virtual void close_window(const std::string& label) = 0;
    virtual bool window_exists(const std::string& label) = 0;

    /// Sends an event with its JSON payload to the pages of every window.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
    /// Sends an event with its JSON payload to the page of one window only;
    /// nothing when that window does not exist. Never waits.
    virtual void emit_to(const std::string& label, const std::string& event,
                         const nlohmann::json& payload) = 0;

    /// Lets the pages load one local file; gives the loopback address under
    /// which it is served.
    virtual std::expected<std::string, std::string>
    allow_file(const std::filesystem::path& file) = 0;

    /// Puts the text on the clipboard, which keeps it after the call returns;
    /// runs on the main thread (a caller elsewhere waits). Gives the reason when
    /// the clipboard could not be taken.
    virtual std::expected<void, std::string> copy_to_clipboard(const std::string& text) {
        (void)text;
        return std::unexpected(std::string("cannot open display"));
    }

    /// Shows the main window's taskbar entry (true) or keeps it out (false).
    virtual std::expected<void, std::string> set_taskbar_visible(bool visible) = 0;

    /// Shows a file dialog modal to the main window and waits until it closes.
    /// Called off the main thread, which runs the dialog.
    virtual PathAnswer choose_path(const PathRequest& request) {
        (void)request;
        return std::unexpected(std::string("there is no file dialog here"));
    }

    /// Asks the event loop to end with `code`; false when it cannot take the request.
    virtual bool request_exit(int code) = 0;
    /// The shell's own clean-up before the process ends without its loop:
    /// the tray icon, the windows and the file server go away.
    virtual void clean_up_before_exit() {}
    /// Runs the exit clean-up as on quit, then starts the program afresh in
    /// place of this process; false when the loop cannot take the request.
    virtual bool restart() { return false; }

    // Tray menu. Item ids are those of the menu table; every call runs on the
    // main thread, and a caller on another thread waits for it.
    virtual std::expected<void, std::string> set_item_text(const std::string& id,
                                                           const std::string& text) = 0;
    virtual std::expected<void, std::string> set_item_enabled(const std::string& id,
                                                              bool enabled) = 0;
    /// Shows an accelerator such as "CmdOrCtrl+Shift+H" on the item, or none.
    virtual std::expected<void, std::string>
    set_item_accelerator(const std::string& id, const std::optional<std::string>& accelerator) = 0;
    virtual std::expected<std::string, std::string> item_text(const std::string& id) = 0;
    /// Creates the tray icon with the menu of `tray::menu_entries()`.
    virtual std::expected<void, std::string> create_tray() = 0;
    /// Swaps the tray icon for the recording image (true) or the idle one.
    virtual std::expected<void, std::string> set_tray_recording(bool recording) = 0;
    /// False while there is no tray icon.
    virtual bool has_tray_icon() = 0;
    /// Replaces the entries of the "displays" submenu: check items (id, text,
    /// checked, enabled).
    struct SubmenuEntry {
        std::string id;
        std::string text;
        bool checked = false;
        bool enabled = true;
    };
    virtual std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>& entries) = 0;
};

/// Hands files, folders and web addresses to the desktop.
class DesktopOpener {
  public:
    virtual ~DesktopOpener() = default;
    /// Starts the default application for `target` (an absolute path or a web
    /// address) without waiting for it; the reason when nothing was started.
    virtual std::expected<void, std::string> open(std::string_view target) = 0;
    /// Shows `path` selected in the file manager, or opens the folder that
    /// holds it; the reason when neither could be done.
    virtual std::expected<void, std::string> show_in_file_manager(std::string_view path) = 0;
};

/// The desktop's keyring: items found by their attributes "service" and
/// "account". Failures are the keyring's own words; the credential store
/// (app/keyring.h) makes the user's sentences of them.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// The item's secret as stored; none when there is no item.
    virtual std::expected<std::optional<std::string>, std::string>
    find_secret(const std::string& service, const std::string& account) = 0;
    /// Creates the item, or replaces the secret of the item with these
    /// attributes in place; `label` is the name the keyring shows.
    virtual std::expected<void, std::string> store_secret(const std::string& service,
                                                          const std::string& account,
                                                          const std::string& label,
                                                          std::string_view secret) = 0;
    /// Removes the item; an item that does not exist is no error.
    virtual std::expected<void, std::string> delete_secret(const std::string& service,
                                                           const std::string& account) = 0;
};

/// Changes of the display arrangement.
class DisplayWatch {
  public:
    virtual ~DisplayWatch() = default;
    /// Display number (0, the X screen), flags (bit 0 "configuration begins",
    /// never set on X11: one call per change) and the registration's pointer.
    using Callback = void (*)(std::uint32_t display, std::uint32_t flags, void* user);
    /// Calls `cb` with `user` on a watch thread whenever the arrangement
    /// changed; a second call replaces the callback, a null one stops the calls.
    virtual void watch_display_changes(Callback cb, void* user) = 0;
};

} // namespace vantrel::app
