#pragma once
// Key combinations of the global shortcuts: the keys a shortcut may use, the
// accelerator parser, the rules that keep everyday typing safe, and the texts
// shown to the user and stored in the settings.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::app {

/// Modifier bits of a shortcut.
enum ModifierBit : std::uint8_t {
    kControl = 1,
    kAlt = 2,
    kShift = 4,
    kSuper = 8, // Command
};

/// A set of modifiers plus one physical key.
struct KeyCombination {
    std::uint8_t modifiers = 0;
    /// The key's KeyboardEvent code in its usual spelling ("KeyH", "F5", "ArrowUp").
    std::string key;
    /// The facility's identifier, derived from modifiers and key.
    std::uint32_t id = 0;
    bool operator==(const KeyCombination&) const = default;
};

/// The evdev code of a key a shortcut may use (X keycode = evdev code + 8).
std::optional<unsigned> evdev_code(std::string_view key);

/// Builds a combination from modifier bits and a key code name (any case);
/// none when the key is not one a shortcut may use.
std::optional<KeyCombination> make_combination(std::uint8_t modifiers, std::string_view key);

/// The accelerator parser alone: "Ctrl+Shift+KeyK", "shift+super+KeyH", ...
/// Gives "That is not a shortcut I can use." for text it cannot read.
std::expected<KeyCombination, std::string> parse_accelerator(std::string_view text);

/// The accelerator parser plus the rules for a save shortcut.
std::expected<KeyCombination, std::string> parse_shortcut(std::string_view text);

/// The text shown to the user: "Ctrl+Alt+Shift+Super+" as held, then the key.
std::string shortcut_text(const KeyCombination& shortcut);

/// The stored form: "shift+", "control+", "alt+", "super+" as held, then the code.
std::string accelerator_text(const KeyCombination& shortcut);

} // namespace vantrel::app
