/*
 * Turns accelerator text such as "Ctrl+Shift+KeyK" into a KeyCombination and back again.
 * parse_accelerator splits the text on '+', maps every token but the last to a modifier bit, and
 * hands the bits and the last token to make_combination. make_combination looks the key up in
 * kKeys and packs the modifiers and the evdev code into the id. parse_shortcut adds the
 * save-shortcut rules on top of that. shortcut_text renders a combination for display and
 * accelerator_text renders it for storage, each with its own modifier order; the stored text of a
 * combination built by make_combination parses back to an equal combination.
 */
#include "app/key_combination.h"

#include "libs/base/utf8.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vantrel::app {

namespace {

// Pairs a key's canonical code spelling with its evdev code; the evdev code becomes the low bits
// of KeyCombination::id.
struct KeyInfo {
    const char* code;
    unsigned evdev;
};

// The keys a shortcut may use, by KeyboardEvent code, with their evdev codes.
constexpr KeyInfo kKeys[] = {
    {"Escape", 1},
    {"Digit1", 2},
    {"Digit2", 3},
    {"Digit3", 4},
    {"Digit4", 5},
    {"Digit5", 6},
    {"Digit6", 7},
    {"Digit7", 8},
    {"Digit8", 9},
    {"Digit9", 10},
    {"Digit0", 11},
    {"Minus", 12},
    {"Equal", 13},
    {"Backspace", 14},
    {"Tab", 15},
    {"KeyQ", 16},
    {"KeyW", 17},
    {"KeyE", 18},
    {"KeyR", 19},
    {"KeyT", 20},
    {"KeyY", 21},
    {"KeyU", 22},
    {"KeyI", 23},
    {"KeyO", 24},
    {"KeyP", 25},
    {"BracketLeft", 26},
    {"BracketRight", 27},
    {"Enter", 28},
    {"KeyA", 30},
    {"KeyS", 31},
    {"KeyD", 32},
    {"KeyF", 33},
    {"KeyG", 34},
    {"KeyH", 35},
    {"KeyJ", 36},
    {"KeyK", 37},
    {"KeyL", 38},
    {"Semicolon", 39},
    {"Quote", 40},
    {"Backquote", 41},
    {"Backslash", 43},
    {"KeyZ", 44},
    {"KeyX", 45},
    {"KeyC", 46},
    {"KeyV", 47},
    {"KeyB", 48},
    {"KeyN", 49},
    {"KeyM", 50},
    {"Comma", 51},
    {"Period", 52},
    {"Slash", 53},
    {"NumpadMultiply", 55},
    {"Space", 57},
    {"F1", 59},
    {"F2", 60},
    {"F3", 61},
    {"F4", 62},
    {"F5", 63},
    {"F6", 64},
    {"F7", 65},
    {"F8", 66},
    {"F9", 67},
    {"F10", 68},
    {"ScrollLock", 70},
    {"Numpad7", 71},
    {"Numpad8", 72},
    {"Numpad9", 73},
    {"NumpadSubtract", 74},
    {"Numpad4", 75},
    {"Numpad5", 76},
    {"Numpad6", 77},
    {"NumpadAdd", 78},
    {"Numpad1", 79},
    {"Numpad2", 80},
    {"Numpad3", 81},
    {"Numpad0", 82},
    {"NumpadDecimal", 83},
    {"IntlBackslash", 86},
    {"F11", 87},
    {"F12", 88},
    {"NumpadEnter", 96},
    {"NumpadDivide", 98},
    {"PrintScreen", 99},
    {"Home", 102},
    {"ArrowUp", 103},
    {"PageUp", 104},
    {"ArrowLeft", 105},
    {"ArrowRight", 106},
    {"End", 107},
    {"ArrowDown", 108},
    {"PageDown", 109},
    {"Insert", 110},
    {"Delete", 111},
    {"Pause", 119},
    {"ContextMenu", 127},
    {"F13", 183},
    {"F14", 184},
    {"F15", 185},
    {"F16", 186},
    {"F17", 187},
    {"F18", 188},
    {"F19", 189},
    {"F20", 190},
    {"F21", 191},
    {"F22", 192},
    {"F23", 193},
    {"F24", 194},
};

// parse_accelerator gives this for any unknown modifier token or key, and parse_shortcut passes it
// through unchanged.
constexpr const char* kNotUsable = "That is not a shortcut I can use.";
constexpr const char* kNeedsModifier =
    "Include Super, Ctrl or Alt, otherwise it would block normal typing.";
// Given when exactly one modifier is held and the key is not a function key.
constexpr const char* kNeedsTwo = "Use two modifier keys, for example Shift+Super, so everyday "
                                  "shortcuts like Ctrl+C keep working.";

// The sizes are checked first, so a prefix such as "Key" never matches "KeyA".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Scans linearly and returns a pointer into kKeys, so callers keep the canonical spelling: "keyh"
// finds "KeyH". Returns null for any key that is not listed.
const KeyInfo* find_key(std::string_view code) {
    for (const auto& k : kKeys) {
        if (equal_ignoring_case(k.code, code)) {
            return &k;
        }
    }
    return nullptr;
}

// The token is matched in any case. None makes the whole accelerator unusable.
std::optional<std::uint8_t> modifier_bit(std::string_view token) {
    struct Name {
        const char* name;
        std::uint8_t bit;
    };
    // Command is Super; "CommandOrControl" is Control here, as on every
    // desktop but the Mac.
    static constexpr Name kNames[] = {
        {"shift", kShift},
        {"control", kControl},
        {"ctrl", kControl},
        {"alt", kAlt},
        {"option", kAlt},
        {"super", kSuper},
        {"command", kSuper},
        {"cmd", kSuper},
        {"commandorcontrol", kControl},
        {"commandorctrl", kControl},
        {"cmdorcontrol", kControl},
        {"cmdorctrl", kControl},
    };
    for (const auto& n : kNames) {
        if (equal_ignoring_case(n.name, token)) {
            return n.bit;
        }
    }
    return std::nullopt;
}

// "F" followed by a decimal number from 0 to 255.
bool is_function_key(std::string_view key) {
    // A length of 2 to 4 allows one to three digits, so n stays at 999 or below and cannot
    // overflow. "F13" gives 13 and true; "F", "F5a" and "F1234" give false.
    if (key.size() < 2 || key.size() > 4 || key[0] != 'F') {
        return false;
    }
    int n = 0;
    for (char c : key.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    return n <= 255;
}

int bit_count(std::uint8_t bits) {
    int n = 0;
    // Each pass clears the lowest set bit: 0b1100 becomes 0b1000 and then 0, which counts 2.
    for (; bits != 0; bits &= static_cast<std::uint8_t>(bits - 1)) {
        ++n;
    }
    return n;
}

// Builds the display text of a key. "KeyH" becomes "H" and "Digit0" becomes "0", punctuation and
// arrows become their symbols, and any other code such as "F5" or "Home" is shown unchanged.
std::string key_text(std::string_view key) {
    if (key.starts_with("Key") && key.size() > 3) {
        return std::string(key.substr(3));
    }
    if (key.starts_with("Digit") && key.size() > 5) {
        return std::string(key.substr(5));
    }
    static constexpr std::pair<const char*, const char*> kTexts[] = {
        {"Backquote", "`"},      {"Backslash", "\\"},      {"BracketLeft", "["},
        {"BracketRight", "]"},   {"Comma", ","},           {"Equal", "="},
        {"Minus", "-"},          {"Period", "."},          {"Quote", "'"},
        {"Semicolon", ";"},      {"Slash", "/"},           {"Backspace", "\u232B"},
        {"Enter", "\u21A9"},     {"Tab", "\u21E5"},        {"ArrowDown", "\u2193"},
        {"ArrowLeft", "\u2190"}, {"ArrowRight", "\u2192"}, {"ArrowUp", "\u2191"},
    };
    for (const auto& [code, text] : kTexts) {
        if (key == code) {
            return text;
        }
    }
    return std::string(key);
}

} // namespace

// Returns none for a key that is not in kKeys.
std::optional<unsigned> evdev_code(std::string_view key) {
    const KeyInfo* k = find_key(key);
    if (k == nullptr) {
        return std::nullopt;
    }
    return k->evdev;
}

std::optional<KeyCombination> make_combination(std::uint8_t modifiers, std::string_view key) {
    const KeyInfo* k = find_key(key);
    // Rejects bits outside the four modifiers, for example 16. A modifiers value of 0 is allowed
    // here.
    if (k == nullptr || (modifiers & ~(kControl | kAlt | kShift | kSuper)) != 0) {
        return std::nullopt;
    }
    // Example: Ctrl+Shift+KeyK has modifiers 5 and evdev 37, so the id is (5 << 16) | 37 = 327717.
    // Every evdev code is below 65536, so different pairs never share an id.
    return KeyCombination{modifiers, k->code,
                          (static_cast<std::uint32_t>(modifiers) << 16) | k->evdev};
}

std::expected<KeyCombination, std::string> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    // Splits the text into trimmed pieces: "Ctrl + Shift + KeyK" gives "Ctrl", "Shift" and "KeyK".
    // There is always at least one token, so tokens.back() is valid. Empty text or a trailing '+'
    // leaves an empty last token, which find_key rejects.
    while (true) {
        auto plus = text.find('+');
        tokens.push_back(base::trim(text.substr(0, plus)));
        if (plus == std::string_view::npos) {
            break;
        }
        text.remove_prefix(plus + 1);
    }
    std::uint8_t mods = 0;
    // Every token except the last must name a modifier. Repeats are ORed together, so
    // "ctrl+control+KeyA" counts Control once.
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto bit = modifier_bit(tokens[i]);
        if (!bit) {
            return std::unexpected(std::string(kNotUsable));
        }
        mods |= *bit;
    }
    auto combo = make_combination(mods, tokens.back());
    if (!combo) {
        return std::unexpected(std::string(kNotUsable));
    }
    return *combo;
}

std::expected<KeyCombination, std::string> parse_shortcut(std::string_view text) {
    auto combo = parse_accelerator(text);
    if (!combo) {
        return combo;
    }
    // Shift alone, or no modifier at all, is refused.
    if ((combo->modifiers & (kSuper | kControl | kAlt)) == 0) {
        return std::unexpected(std::string(kNeedsModifier));
    }
    // Ctrl+F5 passes on the function-key rule. Shift+Super+KeyH passes with two modifier bits.
    // Ctrl+KeyC falls through to kNeedsTwo.
    if (bit_count(combo->modifiers) >= 2 || is_function_key(combo->key)) {
        return combo;
    }
    return std::unexpected(std::string(kNeedsTwo));
}

// The display order is Ctrl, Alt, Shift, Super, whatever order the user typed.
std::string shortcut_text(const KeyCombination& shortcut) {
    std::string out;
    if (shortcut.modifiers & kControl) {
        out += "Ctrl+";
    }
    if (shortcut.modifiers & kAlt) {
        out += "Alt+";
    }
    if (shortcut.modifiers & kShift) {
        out += "Shift+";
    }
    if (shortcut.modifiers & kSuper) {
        out += "Super+";
    }
    return out + key_text(shortcut.key);
}

// The stored order is shift, control, alt, super, in lower case, followed by the canonical key
// code, so parse_accelerator reads it back to the same modifiers, key and id.
std::string accelerator_text(const KeyCombination& shortcut) {
    std::string out;
    if (shortcut.modifiers & kShift) {
        out += "shift+";
    }
    if (shortcut.modifiers & kControl) {
        out += "control+";
    }
    if (shortcut.modifiers & kAlt) {
        out += "alt+";
    }
    if (shortcut.modifiers & kSuper) {
        out += "super+";
    }
    return out + shortcut.key;
}

} // namespace vantrel::app
