#include "native/input_keys.h"

#include "native/zn.h"

#include <glib.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <cstring>

namespace vantrel::native {

namespace {

constexpr std::uint32_t kShift = 1u << 0;
constexpr std::uint32_t kControl = 1u << 2;
constexpr std::uint32_t kAlt = 1u << 3;   // Mod1
constexpr std::uint32_t kSuper = 1u << 6; // Mod4

const char* special_name(xkb_keysym_t sym) {
    static char fkeys[20][4];
    switch (sym) {
    case XKB_KEY_Return:
        return "Return";
    case XKB_KEY_KP_Enter:
        return "Enter";
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab:
        return "Tab";
    case XKB_KEY_Escape:
        return "Esc";
    case XKB_KEY_BackSpace:
        return "Delete";
    case XKB_KEY_Delete:
        return "Forward Delete";
    case XKB_KEY_Left:
        return "\u2190";
    case XKB_KEY_Right:
        return "\u2192";
    case XKB_KEY_Down:
        return "\u2193";
    case XKB_KEY_Up:
        return "\u2191";
    case XKB_KEY_Home:
        return "Home";
    case XKB_KEY_End:
        return "End";
    case XKB_KEY_Prior:
        return "Page Up";
    case XKB_KEY_Next:
        return "Page Down";
    default:
        break;
    }
    if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F20) {
        static const bool filled = [] {
            for (int i = 0; i < 20; ++i) {
                std::snprintf(fkeys[i], sizeof fkeys[i], "F%d", i + 1);
            }
            return true;
        }();
        (void)filled;
        return fkeys[sym - XKB_KEY_F1];
    }
    return nullptr;
}

bool is_modifier_key(xkb_keysym_t sym) {
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
           (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
           sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock || sym == XKB_KEY_Scroll_Lock;
}

std::string utf8_of(gunichar c) {
    char buf[8] = {};
    int n = g_unichar_to_utf8(c, buf);
    return std::string(buf, static_cast<std::size_t>(n));
}

} // namespace

std::string modifier_prefix(std::uint32_t s) {
    std::string out;
    if (s & kControl) {
        out += "Ctrl+";
    }
    if (s & kAlt) {
        out += "Alt+";
    }
    if (s & kShift) {
        out += "Shift+";
    }
    if (s & kSuper) {
        out += "Super+";
    }
    return out;
}

KeyNamer::KeyNamer(xkb_keymap* keymap)
    : keymap_(xkb_keymap_ref(keymap)), state_(xkb_state_new(keymap)) {}

std::optional<KeyRecord> KeyNamer::describe(std::uint32_t keycode, std::uint32_t state,
                                            bool autorepeat, int level) const {
    if (level < 2 || !state_) {
        return std::nullopt;
    }
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), keycode);
    if (layouts == 0) {
        return std::nullopt;
    }
    xkb_layout_index_t group = (state >> 13) & 3;
    if (group >= layouts) {
        group = 0;
    }
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, group, 0, &syms);
    xkb_keysym_t base = n > 0 ? syms[0] : XKB_KEY_NoSymbol;
    if (is_modifier_key(base)) {
        return std::nullopt;
    }
    const bool command = (state & (kControl | kAlt | kSuper)) != 0;
    if (const char* name = special_name(base)) {
        if (autorepeat) {
            return std::nullopt;
        }
        return KeyRecord{command ? ZN_INPUT_SHORTCUT : ZN_INPUT_SPECIAL_KEY,
                         modifier_prefix(state) + name};
    }
    if (!command) {
        if (level < 3) {
            return std::nullopt;
        }
        xkb_state_update_mask(state_.get(), state & 0xff, 0, 0, 0, 0, group);
        char buf[64];
        int len = xkb_state_key_get_utf8(state_.get(), keycode, buf, sizeof buf);
        if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buf) {
            return std::nullopt;
        }
        for (int i = 0; i < len; ++i) {
            auto c = static_cast<unsigned char>(buf[i]);
            if (c < 0x20 || c == 0x7f) {
                return std::nullopt;
            }
        }
        return KeyRecord{ZN_INPUT_TEXT, std::string(buf, static_cast<std::size_t>(len))};
    }
    if (autorepeat) {
        return std::nullopt;
    }
    std::string name;
    if (base == XKB_KEY_space) {
        name = "Space";
    } else {
        std::uint32_t cp = xkb_keysym_to_utf32(base);
        if (cp >= 0x20 && cp != 0x7f && g_unichar_validate(cp)) {
            name = utf8_of(g_unichar_toupper(cp));
        } else {
            name = "key " + std::to_string(keycode);
        }
    }
    return KeyRecord{ZN_INPUT_SHORTCUT, modifier_prefix(state) + name};
}

} // namespace vantrel::native
