#pragma once
// The two global save shortcuts: their defaults, the shared `Hotkeys` slots,
// changing them and the press handler. Reading and writing key combinations
// is app/key_combination.h; claiming keys from the desktop is the job of a
// `ShortcutFacility` (the X11 one lives in the shell).

#include "app/key_combination.h"
#include "app/settings.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

/// Slot 0 is the save shortcut, slot 1 the one that saves after the post-roll.
enum class ShortcutSlotId : int { Save = 0, More = 1 };

/// Shift+Super+H for save, Alt+Shift+Super+H for more.
KeyCombination default_shortcut(ShortcutSlotId which);

/// "save" or "more"; "Unknown shortcut." otherwise.
std::expected<ShortcutSlotId, std::string> shortcut_slot(std::string_view which);

/// What the settings page shows of a slot.
struct ShortcutView {
    std::string text;
    bool active = false;
    bool custom = false;
    bool operator==(const ShortcutView&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ShortcutView& view);

/// Claims and releases key combinations from the desktop.
class ShortcutFacility {
  public:
    virtual ~ShortcutFacility() = default;
    /// Claims the combination; gives the reason when the desktop refuses it.
    virtual std::expected<void, std::string> claim(const KeyCombination& shortcut) = 0;
    virtual std::expected<void, std::string> release(const KeyCombination& shortcut) = 0;
};

/// One shortcut slot.
struct ShortcutSlot {
    KeyCombination shortcut;
    bool registered = false;
};

/// The two save actions a shortcut starts.
enum class SaveAction { SaveNow, SaveWithPostRoll };

/// What the shortcuts reach outside themselves; start-up builds them with the
/// program's wiring.
struct HotkeySeams {
    /// Claims and releases keys; lives until exit.
    ShortcutFacility* facility = nullptr;
    /// Writes a slot's stored form (none for the default) into the settings and saves them.
    std::function<void(ShortcutSlotId, std::optional<std::string>)> store;
    /// Sets a tray save item's accelerator (none to clear it).
    std::function<std::expected<void, std::string>(ShortcutSlotId, std::optional<std::string>)>
        set_tray_accelerator;
    /// Starts a save on its own thread (the save pipeline's spawn_save_clip).
    std::function<void(SaveAction)> save;
};

/// The shared state of the two shortcuts.
class Hotkeys {
  public:
    Hotkeys(HotkeySeams seams, ShortcutSlot save, ShortcutSlot more);

    /// A copy of a slot.
    ShortcutSlot slot(ShortcutSlotId which) const;

  private:
    friend std::expected<ShortcutView, std::string> change_shortcut(Hotkeys&, ShortcutSlotId,
                                                                    std::string_view);
    friend void on_shortcut_pressed(Hotkeys&, const KeyCombination&, bool);
    friend void update_tray_shortcut_hints(Hotkeys&);

    HotkeySeams seams_;
    mutable std::mutex mu_;
    std::array<ShortcutSlot, 2> slots_;
};

/// Claims the slot's stored shortcut (or its default when none is stored or
/// the stored one breaks the rules). A refusal is logged and leaves the slot
/// unregistered.
ShortcutSlot register_shortcut(const std::optional<std::string>& stored, ShortcutSlotId which,
                               ShortcutFacility& facility);
/// The same with the slot's text taken from `save_shortcut` or `more_shortcut`.
ShortcutSlot register_shortcut(const Settings& settings, ShortcutSlotId which,
                               ShortcutFacility& facility);

/// Changes a slot to the shortcut in `text`, claiming it first and releasing
/// the old one; stores the choice and refreshes the tray hints.
std::expected<ShortcutView, std::string> change_shortcut(Hotkeys& hotkeys, ShortcutSlotId which,
                                                         std::string_view text);

/// The commands' bodies; the caller answers the settings view on success.
std::expected<void, std::string> set_shortcut(Hotkeys& hotkeys, std::string_view which,
                                              std::string_view accelerator);
std::expected<void, std::string> reset_shortcut(Hotkeys& hotkeys, std::string_view which);

ShortcutView shortcut_view(const Hotkeys& hotkeys, ShortcutSlotId which);

/// The facility's press handler: a press of a registered slot's shortcut starts its save.
void on_shortcut_pressed(Hotkeys& hotkeys, const KeyCombination& shortcut, bool pressed);

/// Shows the registered slots' accelerators on the tray's two save items.
void update_tray_shortcut_hints(Hotkeys& hotkeys);

} // namespace vantrel::app
