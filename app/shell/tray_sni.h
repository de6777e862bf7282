#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported over com.canonical.dbusmenu. Registers with the
// StatusNotifierWatcher whenever one appears. Main thread only.

#include "app/tray.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::shell {

class StatusNotifierTray {
  public:
    using ClickHandler = std::function<void(const std::string& id)>;
    /// Builds the menu from the entries and puts the item on the bus.
    static std::expected<std::unique_ptr<StatusNotifierTray>, std::string>
    create(const std::vector<tray::MenuEntry>& entries, ClickHandler on_click);
    ~StatusNotifierTray();

    std::expected<void, std::string> set_text(const std::string& id, const std::string& text);
    std::expected<void, std::string> set_enabled(const std::string& id, bool enabled);
    std::expected<void, std::string> set_accelerator(const std::string& id,
                                                     const std::optional<std::string>& accel);
    std::expected<std::string, std::string> text(const std::string& id) const;
    void set_recording(bool recording);
    /// Replaces the entries of the "displays" submenu: (id, text, checked, enabled).
    std::expected<void, std::string>
    set_submenu(const std::string& id,
                const std::vector<std::tuple<std::string, std::string, bool, bool>>& entries);

    struct Impl;

  private:
    explicit StatusNotifierTray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// The tray image as ARGB32 pixels in network byte order, 44 x 44: the
/// recording image fully opaque, the idle one faint.
std::vector<unsigned char> tray_pixmap(bool recording);
inline constexpr int kTrayIconSize = 44;

/// dbusmenu's shortcut form of an accelerator text ("CmdOrCtrl+Shift+H" ->
/// [["Control","Shift","H"]]).
std::vector<std::string> shortcut_keys(const std::string& accelerator);

} // namespace vantrel::shell
