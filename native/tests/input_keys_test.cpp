#include "native/input_keys.h"
#include "native/input_tap.h"

#include <gtest/gtest.h>

#include <memory>

using vantrel::native::ClickCounter;
using vantrel::native::KeyNamer;
using vantrel::native::KeyRecord;

namespace {

// X keycodes of the evdev rules.
constexpr std::uint32_t kA = 38, kQ = 24, kY = 29, kZ = 52, kT = 28, kSemicolon = 47, kSpace = 65,
                        kReturn = 36, kBackSpace = 22, kTab = 23, kLeft = 113, kF5 = 71,
                        kShiftL = 50, kDeadCircumflexDe = 49;
constexpr std::uint32_t kShift = 1, kCtrl = 4, kAlt = 8, kSuper = 0x40, kAltGr = 0x80;

std::unique_ptr<KeyNamer> namer(const char* layout) {
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                             xkb_context_unref);
    xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* km = xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (km == nullptr) {
        return nullptr;
    }
    auto n = std::make_unique<KeyNamer>(km);
    xkb_keymap_unref(km);
    return n;
}

struct Case {
    const char* layout;
    std::uint32_t keycode;
    std::uint32_t state;
    bool repeat;
    int level;
    std::optional<KeyRecord> want;
};

} // namespace

TEST(KeyNamer, LabelsFollowLevelModifiersAndLayout) {
    const Case cases[] = {
        {"us", kA, 0, false, 3, KeyRecord{3, "a"}},
        {"us", kA, kShift, false, 3, KeyRecord{3, "A"}},
        {"us", kA, 0, true, 3, KeyRecord{3, "a"}}, // held keys type on
        {"us", kA, 0, false, 2, std::nullopt},     // typed text only at the top level
        {"us", kSpace, 0, false, 3, KeyRecord{3, " "}},
        {"us", kT, kCtrl | kShift, false, 2, KeyRecord{1, "Ctrl+Shift+T"}},
        {"us", kT, kCtrl | kShift, true, 2, std::nullopt},
        {"us", kSpace, kCtrl | kSuper, false, 2, KeyRecord{1, "Ctrl+Super+Space"}},
        {"us", kA, kAlt, false, 2, KeyRecord{1, "Alt+A"}},
        {"us", kLeft, kSuper, false, 2, KeyRecord{1, "Super+\u2190"}},
        {"us", kTab, 0, false, 2, KeyRecord{2, "Tab"}},
        {"us", kTab, kShift, false, 2, KeyRecord{2, "Shift+Tab"}},
        {"us", kReturn, 0, true, 3, std::nullopt},
        {"us", kBackSpace, 0, false, 2, KeyRecord{2, "Delete"}},
        {"us", kF5, 0, false, 2, KeyRecord{2, "F5"}},
        {"us", kReturn, 0, false, 1, std::nullopt}, // clicks only
        {"us", kShiftL, kCtrl, false, 3, std::nullopt},
        {"de", kY, 0, false, 3, KeyRecord{3, "z"}},
        {"de", kZ, kCtrl, false, 2, KeyRecord{1, "Ctrl+Y"}},
        {"de", kSemicolon, 0, false, 3, KeyRecord{3, "\u00f6"}},
        {"de", kSemicolon, kCtrl, false, 2, KeyRecord{1, "Ctrl+\u00d6"}},
        {"de", kQ, kAltGr, false, 3, KeyRecord{3, "@"}},
        {"de", kDeadCircumflexDe, 0, false, 3, std::nullopt},
        {"de", kDeadCircumflexDe, kCtrl, false, 2, KeyRecord{1, "Ctrl+key 49"}},
    };
    for (const auto& c : cases) {
        auto n = namer(c.layout);
        ASSERT_NE(n, nullptr) << c.layout;
        auto got = n->describe(c.keycode, c.state, c.repeat, c.level);
        EXPECT_EQ(got, c.want) << c.layout << " keycode " << c.keycode << " state " << c.state
                               << " got " << (got ? got->label : "(none)");
    }
}

TEST(ClickCounter, CountsQuickPressesAtOnePlace) {
    ClickCounter c;
    EXPECT_EQ(c.press(1, 1000, 10, 10), 1);
    EXPECT_EQ(c.press(1, 1200, 12, 8), 2);
    EXPECT_EQ(c.press(1, 1700, 12, 8), 3); // 500 ms from the second press
    EXPECT_EQ(c.press(1, 1800, 12, 8), 1); // after a triple click a new one starts
    EXPECT_EQ(c.press(3, 1900, 12, 8), 1); // another button
    EXPECT_EQ(c.press(3, 2000, 18, 8), 1); // 6 pixels away
    EXPECT_EQ(c.press(3, 2501, 18, 8), 1); // too late
}
