// Global shortcuts against the private desktop's X server: grabs, refusals when
// another client holds the keys, and presses made with xdotool.

#include "app/hotkeys.h"
#include "app/wiring.h"
#include "app/shell/hotkeys_x11.h"
#include "tests/support/wait.h"

#include <glib.h>
#include <gtest/gtest.h>
// After gtest: Xlib's None and Bool macros would break its templates.
#include <X11/Xlib.h>

#include <vector>

namespace {

using namespace vantrel;

using test::spin_until;

void xdotool(std::vector<const char*> args) {
    // g_spawn_sync takes char**, hence the const_casts. The strings themselves are only read.
    std::vector<char*> argv = {const_cast<char*>("xdotool")};
    for (auto a : args) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                             nullptr, nullptr, &status, nullptr));
    // Fails when xdotool exits nonzero or dies from a signal, so a key press that was not sent
    // does not pass silently.
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
}

// Lock modifiers currently on, as seen by a fresh connection.
unsigned lock_state() {
    // The mask from XQueryPointer holds both modifier and button bits. Only LockMask (Caps Lock)
    // and Mod2Mask are kept, and the tests read Mod2Mask as Num Lock.
    Display* d = XOpenDisplay(nullptr);
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    XCloseDisplay(d);
    return mask & (LockMask | Mod2Mask);
}

// Records every callback, presses and releases alike, as (accelerator text, pressed) in arrival
// order.
struct Presses {
    std::vector<std::pair<std::string, bool>> seen;
    // The handler captures `this`, so the Presses object must outlive the hotkeys that call it.
    shell::X11Hotkeys::PressHandler handler() {
        return [this](const app::KeyCombination& k, bool pressed) {
            seen.emplace_back(app::accelerator_text(k), pressed);
        };
    }
    // Counts presses only. Each xdotool key also produces a release, so counting all of `seen`
    // would double the numbers the tests wait for.
    std::size_t count_presses() const {
        std::size_t n = 0;
        for (auto& [k, p] : seen) {
            n += p ? 1 : 0;
        }
        return n;
    }
};

TEST(X11Hotkeys, AnotherClientsGrabIsRefusedAndNothingStaysGrabbed) {
    // Another client takes Shift+Super+H (with Num Lock on) first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const int h = 35 + 8;
    // Only the variant with Num Lock on is grabbed. The refusal below shows that a conflict on one
    // lock variant refuses the whole claim.
    XGrabKey(other, h, ShiftMask | Mod4Mask | Mod2Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    // XSync makes the other client's grab reach the server before this process tries its own.
    XSync(other, False);

    Presses presses;
    auto hk = shell::X11Hotkeys::open(presses.handler());
    ASSERT_TRUE(hk.has_value()) << hk.error();
    auto save = app::default_shortcut(app::ShortcutSlotId::Save);
    auto refused = (*hk)->claim(save);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "another program has grabbed that key combination");

    // Start-up logs the refusal and keeps the slot unregistered...
    testing::internal::CaptureStderr();
    // With no saved shortcut (nullopt), the slot gets its default, which the log shows to be
    // Shift+Super+H. The failure is logged to stderr and the slot is returned unregistered.
    auto slot = app::register_shortcut(std::nullopt, app::ShortcutSlotId::Save, **hk);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vantrel] could not claim Shift+Super+H: another program has grabbed that key "
              "combination\n");
    EXPECT_FALSE(slot.registered);
    // ...and a change to it gives the user's sentence.
    app::HotkeySeams hooks;
    // `facility` is a raw pointer into `hk`, so `hooks` and `hotkeys` must not outlive `hk`.
    hooks.facility = hk->get();
    app::Hotkeys hotkeys(hooks, slot,
                         app::register_shortcut(std::nullopt, app::ShortcutSlotId::More, **hk));
    // The same refusal that claim() worded technically reaches the user as a plain sentence.
    EXPECT_EQ(app::set_shortcut(hotkeys, "save", "Shift+Super+KeyH").error(),
              "Another app (or the system) already uses that shortcut.");

    // The variants that were granted were given back, so once the other client
    // lets go the combination can be claimed again.
    XUngrabKey(other, h, ShiftMask | Mod4Mask | Mod2Mask, DefaultRootWindow(other));
    // The release must reach the server before the retry below, or the claim could still be
    // refused.
    XSync(other, False);
    EXPECT_TRUE(app::set_shortcut(hotkeys, "save", "Shift+Super+KeyH").has_value());
    XCloseDisplay(other);
}

TEST(X11Hotkeys, PressesArriveWithAndWithoutCapsAndNumLock) {
    Presses presses;
    std::vector<app::SaveAction> saves;
    std::unique_ptr<app::Hotkeys> hotkeys;
    // The handler logs each event and then forwards it to `hotkeys`. That pointer is filled in
    // before any key is sent, so no event finds it null.
    auto hk = shell::X11Hotkeys::open([&](const app::KeyCombination& k, bool pressed) {
        presses.seen.emplace_back(app::accelerator_text(k), pressed);
        app::on_shortcut_pressed(*hotkeys, k, pressed);
    });
    ASSERT_TRUE(hk.has_value()) << hk.error();
    app::HotkeySeams hooks;
    hooks.facility = hk->get();
    hooks.save = [&](app::SaveAction a) { saves.push_back(a); };
    auto save = app::register_shortcut(std::nullopt, app::ShortcutSlotId::Save, **hk);
    auto more = app::register_shortcut(std::nullopt, app::ShortcutSlotId::More, **hk);
    // Both default combinations must be grabbed, or the presses below would never arrive.
    ASSERT_TRUE(save.registered && more.registered);
    hotkeys = std::make_unique<app::Hotkeys>(hooks, save, more);

    xdotool({"key", "super+shift+h"});
    ASSERT_TRUE(spin_until([&] { return presses.count_presses() == 1; }))
        << "press 1 of the shortcuts never came";
    // accelerator_text writes modifiers in lower case and the key as "KeyH", unlike the user form
    // "Shift+Super+KeyH" that set_shortcut takes.
    EXPECT_EQ(presses.seen.front(), (std::pair<std::string, bool>{"shift+super+KeyH", true}));

    // Caps Lock adds LockMask to the event state. The press after it still has to match, so the
    // grab must cover that variant too.
    xdotool({"key", "Caps_Lock"});
    ASSERT_EQ(lock_state() & LockMask, static_cast<unsigned>(LockMask));
    xdotool({"key", "super+shift+h"});
    ASSERT_TRUE(spin_until([&] { return presses.count_presses() == 2; }))
        << "press 2 of the shortcuts never came";

    xdotool({"key", "Num_Lock"});
    ASSERT_EQ(lock_state(), static_cast<unsigned>(LockMask | Mod2Mask));
    // With Alt added this is the other slot's combination. The expected saves show its press as
    // SaveWithPostRoll, and it arrives with both locks on.
    xdotool({"key", "super+alt+shift+h"});
    ASSERT_TRUE(spin_until([&] { return presses.count_presses() == 3; }))
        << "press 3 of the shortcuts never came";
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "super+shift+h"});
    ASSERT_TRUE(spin_until([&] { return presses.count_presses() == 4; }))
        << "press 4 of the shortcuts never came";
    // Turns Num Lock back off, so the server is left with no lock on for later tests.
    xdotool({"key", "Num_Lock"});
    ASSERT_EQ(lock_state(), 0u);

    EXPECT_EQ(saves, (std::vector<app::SaveAction>{
                         app::SaveAction::SaveNow, app::SaveAction::SaveNow,
                         app::SaveAction::SaveWithPostRoll, app::SaveAction::SaveNow}));

    // A released shortcut no longer fires; plain H does nothing.
    ASSERT_TRUE(app::set_shortcut(*hotkeys, "save", "Ctrl+Alt+KeyJ").has_value());
    xdotool({"key", "super+shift+h"});
    xdotool({"key", "h"});
    xdotool({"key", "ctrl+alt+j"});
    ASSERT_TRUE(spin_until([&] { return presses.count_presses() == 5; }))
        << "press 5 of the shortcuts never came";
    EXPECT_EQ(saves.size(), 5u);
    // Ctrl is written as "control" in accelerator text.
    EXPECT_EQ(presses.seen.back().first, "control+alt+KeyJ");
}

} // namespace
