#include "app/hotkeys.h"

#include "app/desktop.h"
#include "app/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace vantrel::app {

namespace {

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

constexpr const char* kNotUsable = "That is not a shortcut I can use.";
constexpr const char* kNeedsModifier =
    "Include Super, Ctrl or Alt, otherwise it would block normal typing.";
constexpr const char* kNeedsTwo = "Use two modifier keys, for example Shift+Super, so everyday "
                                  "shortcuts like Super+C keep working.";
constexpr const char* kOtherSlot = "That is already the other Vantrel shortcut.";
constexpr const char* kTaken = "Another app (or the system) already uses that shortcut.";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const KeyInfo* find_key(std::string_view code) {
    for (const auto& k : kKeys) {
        if (equal_ignoring_case(k.code, code)) {
            return &k;
        }
    }
    return nullptr;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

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
    for (; bits != 0; bits &= static_cast<std::uint8_t>(bits - 1)) {
        ++n;
    }
    return n;
}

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

std::size_t index(ShortcutSlotId which) {
    return static_cast<std::size_t>(which);
}

ShortcutSlotId other(ShortcutSlotId which) {
    return which == ShortcutSlotId::Save ? ShortcutSlotId::More : ShortcutSlotId::Save;
}

} // namespace

std::optional<unsigned> evdev_code(std::string_view key) {
    const KeyInfo* k = find_key(key);
    if (k == nullptr) {
        return std::nullopt;
    }
    return k->evdev;
}

std::optional<KeyCombination> make_combination(std::uint8_t modifiers, std::string_view key) {
    const KeyInfo* k = find_key(key);
    if (k == nullptr || (modifiers & ~(kControl | kAlt | kShift | kSuper)) != 0) {
        return std::nullopt;
    }
    return KeyCombination{modifiers, k->code,
                          (static_cast<std::uint32_t>(modifiers) << 16) | k->evdev};
}

KeyCombination default_shortcut(ShortcutSlotId which) {
    std::uint8_t mods =
        which == ShortcutSlotId::Save ? (kShift | kSuper) : (kAlt | kShift | kSuper);
    return *make_combination(mods, "KeyH");
}

std::expected<KeyCombination, std::string> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    while (true) {
        auto plus = text.find('+');
        tokens.push_back(trim(text.substr(0, plus)));
        if (plus == std::string_view::npos) {
            break;
        }
        text.remove_prefix(plus + 1);
    }
    std::uint8_t mods = 0;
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
    if ((combo->modifiers & (kSuper | kControl | kAlt)) == 0) {
        return std::unexpected(std::string(kNeedsModifier));
    }
    if (bit_count(combo->modifiers) >= 2 || is_function_key(combo->key)) {
        return combo;
    }
    return std::unexpected(std::string(kNeedsTwo));
}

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

std::expected<ShortcutSlotId, std::string> shortcut_slot(std::string_view which) {
    if (which == "save") {
        return ShortcutSlotId::Save;
    }
    if (which == "more") {
        return ShortcutSlotId::More;
    }
    return std::unexpected(std::string("Unknown shortcut."));
}

void to_json(nlohmann::ordered_json& j, const ShortcutView& view) {
    j = nlohmann::ordered_json{
        {"text", view.text}, {"active", view.active}, {"custom", view.custom}};
}

Hotkeys::Hotkeys(HotkeyHooks hooks, ShortcutSlot save, ShortcutSlot more)
    : hooks_(std::move(hooks)), slots_{std::move(save), std::move(more)} {}

ShortcutSlot Hotkeys::slot(ShortcutSlotId which) const {
    std::lock_guard lock(mu_);
    return slots_[index(which)];
}

ShortcutSlot register_shortcut(const std::optional<std::string>& stored, ShortcutSlotId which,
                               ShortcutFacility& facility) {
    KeyCombination shortcut = default_shortcut(which);
    if (stored) {
        if (auto parsed = parse_shortcut(*stored)) {
            shortcut = *parsed;
        }
    }
    auto claimed = facility.claim(shortcut);
    if (!claimed) {
        std::fprintf(stderr, "[vantrel] could not claim %s: %s\n", shortcut_text(shortcut).c_str(),
                     claimed.error().c_str());
    }
    return ShortcutSlot{shortcut, claimed.has_value()};
}

ShortcutSlot register_shortcut(const Settings& settings, ShortcutSlotId which,
                               ShortcutFacility& facility) {
    return register_shortcut(which == ShortcutSlotId::Save ? settings.save_shortcut
                                                           : settings.more_shortcut,
                             which, facility);
}

HotkeyHooks program_hotkey_hooks(ShortcutFacility& facility, std::function<void(SaveAction)> save) {
    HotkeyHooks hooks;
    hooks.facility = &facility;
    hooks.store = [](ShortcutSlotId which, std::optional<std::string> stored) {
        update_settings([&](Settings& s) {
            (which == ShortcutSlotId::Save ? s.save_shortcut : s.more_shortcut) = stored;
        });
    };
    hooks.set_tray_accelerator = [](ShortcutSlotId which, std::optional<std::string> accel) {
        return state<Desktop>()->set_item_accelerator(
            which == ShortcutSlotId::Save ? "save" : "more", accel);
    };
    hooks.save = std::move(save);
    return hooks;
}

std::expected<ShortcutView, std::string> change_shortcut(Hotkeys& hotkeys, ShortcutSlotId which,
                                                         std::string_view text) {
    auto parsed = parse_shortcut(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const KeyCombination& wanted = *parsed;
    {
        std::lock_guard lock(hotkeys.mu_);
        if (hotkeys.slots_[index(other(which))].shortcut == wanted) {
            return std::unexpected(std::string(kOtherSlot));
        }
        ShortcutSlot& slot = hotkeys.slots_[index(which)];
        if (!(slot.shortcut == wanted && slot.registered)) {
            if (hotkeys.hooks_.facility == nullptr || !hotkeys.hooks_.facility->claim(wanted)) {
                return std::unexpected(std::string(kTaken));
            }
            if (slot.registered) {
                (void)hotkeys.hooks_.facility->release(slot.shortcut);
            }
            slot.shortcut = wanted;
            slot.registered = true;
        }
    }
    std::optional<std::string> stored;
    if (!(wanted == default_shortcut(which))) {
        stored = accelerator_text(wanted);
    }
    if (hotkeys.hooks_.store) {
        hotkeys.hooks_.store(which, stored);
    }
    update_tray_shortcut_hints(hotkeys);
    return shortcut_view(hotkeys, which);
}

std::expected<void, std::string> set_shortcut(Hotkeys& hotkeys, std::string_view which,
                                              std::string_view accelerator) {
    auto slot = shortcut_slot(which);
    if (!slot) {
        return std::unexpected(slot.error());
    }
    auto changed = change_shortcut(hotkeys, *slot, accelerator);
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return {};
}

std::expected<void, std::string> reset_shortcut(Hotkeys& hotkeys, std::string_view which) {
    auto slot = shortcut_slot(which);
    if (!slot) {
        return std::unexpected(slot.error());
    }
    return set_shortcut(hotkeys, which, accelerator_text(default_shortcut(*slot)));
}

ShortcutView shortcut_view(const Hotkeys& hotkeys, ShortcutSlotId which) {
    ShortcutSlot slot = hotkeys.slot(which);
    return ShortcutView{shortcut_text(slot.shortcut), slot.registered,
                        !(slot.shortcut == default_shortcut(which))};
}

void on_shortcut_pressed(Hotkeys& hotkeys, const KeyCombination& shortcut, bool pressed) {
    if (!pressed) {
        return;
    }
    std::optional<SaveAction> action;
    {
        std::lock_guard lock(hotkeys.mu_);
        const auto& save = hotkeys.slots_[index(ShortcutSlotId::Save)];
        const auto& more = hotkeys.slots_[index(ShortcutSlotId::More)];
        if (save.registered && save.shortcut == shortcut) {
            action = SaveAction::SaveNow;
        } else if (more.registered && more.shortcut == shortcut) {
            action = SaveAction::SaveWithPostRoll;
        }
    }
    if (action && hotkeys.hooks_.save) {
        hotkeys.hooks_.save(*action);
    }
}

void update_tray_shortcut_hints(Hotkeys& hotkeys) {
    std::lock_guard lock(hotkeys.mu_);
    if (!hotkeys.hooks_.set_tray_accelerator) {
        return;
    }
    for (auto which : {ShortcutSlotId::Save, ShortcutSlotId::More}) {
        const auto& slot = hotkeys.slots_[index(which)];
        std::optional<std::string> accel;
        if (slot.registered) {
            accel = accelerator_text(slot.shortcut);
        }
        auto set = hotkeys.hooks_.set_tray_accelerator(which, accel);
        if (!set) {
            std::fprintf(stderr, "[vantrel] tray shortcut hints update failed: %s\n",
                         set.error().c_str());
            return;
        }
    }
}

} // namespace vantrel::app
