#pragma once
// Names of key presses for the input tap: shortcuts, special keys and typed text,
// spelled through the keyboard layout the X server uses.

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::native {

/// What one key press becomes in the tap's record.
struct KeyRecord {
    std::int32_t kind = 0; // ZN_INPUT_SHORTCUT, ZN_INPUT_SPECIAL_KEY or ZN_INPUT_TEXT
    std::string label;
    bool operator==(const KeyRecord&) const = default;
};

/// "Ctrl+", "Alt+", "Shift+", "Super+" in this order, for the core modifier state.
std::string modifier_prefix(std::uint32_t core_state);

/// Describes key presses with one keymap; keeps a state object for lookups.
class KeyNamer {
  public:
    /// Takes a reference to `keymap`.
    explicit KeyNamer(xkb_keymap* keymap);

    /// The record for a key press (X keycode, core state with the group in bits
    /// 13-14), or none when the press is not reported at this tap level: modifier
    /// keys, held-down repeats of shortcuts and special keys, keys below level 2,
    /// typed text below level 3 and text with control characters.
    std::optional<KeyRecord> describe(std::uint32_t keycode, std::uint32_t core_state,
                                      bool autorepeat, int level) const;

  private:
    struct KeymapUnref {
        void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    };
    struct StateUnref {
        void operator()(xkb_state* s) const { xkb_state_unref(s); }
    };
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap_;
    std::unique_ptr<xkb_state, StateUnref> state_;
};

} // namespace vantrel::native
