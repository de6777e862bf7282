#pragma once
// A fake system tray for tests: owns org.kde.StatusNotifierWatcher on a given
// bus, takes item registrations, reads an item's properties and its
// com.canonical.dbusmenu layout, and clicks menu entries as a tray host does.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::test {

struct TrayMenuEntry {
    int id = 0;
    std::string type; // "standard" or "separator"
    std::string label;
    bool enabled = true;
    bool submenu = false;
    std::string toggle_type;           // "", "checkmark" or "radio"
    bool checked = false;              // toggle-state 1
    std::vector<std::string> shortcut; // first key combination, e.g. {"Control","Shift","H"}
};

class FakeTrayHost {
  public:
    /// Connects to the bus at `address` and owns the watcher name there.
    explicit FakeTrayHost(const std::string& address);
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    /// True once the watcher name is ours.
    bool ready() const;
    /// The bus name of the first item that registered, waiting up to `timeout`.
    std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout);
    /// A property of the item as GVariant text (g_variant_print), or nothing.
    std::optional<std::string> item_property(const std::string& name);
    /// Width, height and byte count of the item's first icon pixmap.
    std::optional<std::tuple<int, int, std::size_t>> icon_pixmap();
    /// The pixels of the item's first icon pixmap (ARGB, network byte order).
    std::vector<unsigned char> icon_pixels();
    /// The top level of the item's menu, in order.
    std::vector<TrayMenuEntry> menu();
    /// The children of the entry with `id`, in order, as a host reads a
    /// submenu when it opens.
    std::vector<TrayMenuEntry> submenu(int id);
    /// Sends a "clicked" event for the entry with `id`.
    bool click(int id);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel::test
