/*
 * Keeps the two global shortcut slots, Save and More. At start-up register_shortcut takes the
 * stored text, or the default, and tries to claim it. Hotkeys holds both slots under `mu_`, with
 * seams for the facility, the settings store, the save action and the tray. change_shortcut parses
 * the new text, refuses the other slot's combination, claims the new shortcut before releasing the
 * old, stores only non-default text and refreshes the tray hints. on_shortcut_pressed turns a
 * press of a registered slot into SaveNow or SaveWithPostRoll.
 */
#include "app/hotkeys.h"

#include "app/desktop.h"
#include "app/registry.h"
#include "libs/base/try.h"

#include <cstdio>

namespace vantrel::app {

namespace {

constexpr const char* kOtherSlot = "That is already the other Vantrel shortcut.";
constexpr const char* kTaken = "Another app (or the system) already uses that shortcut.";

std::size_t index(ShortcutSlotId which) {
    return static_cast<std::size_t>(which);
}

ShortcutSlotId other(ShortcutSlotId which) {
    return which == ShortcutSlotId::Save ? ShortcutSlotId::More : ShortcutSlotId::Save;
}

} // namespace

KeyCombination default_shortcut(ShortcutSlotId which) {
    // Both defaults use KeyH: Save with Shift and Super, More with Alt added.
    std::uint8_t mods =
        which == ShortcutSlotId::Save ? (kShift | kSuper) : (kAlt | kShift | kSuper);
    return *make_combination(mods, "KeyH");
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

Hotkeys::Hotkeys(HotkeySeams seams, ShortcutSlot save, ShortcutSlot more)
    : seams_(std::move(seams)), slots_{std::move(save), std::move(more)} {}

ShortcutSlot Hotkeys::slot(ShortcutSlotId which) const {
    std::lock_guard lock(mu_);
    return slots_[index(which)];
}

ShortcutSlot register_shortcut(const std::optional<std::string>& stored, ShortcutSlotId which,
                               ShortcutFacility& facility) {
    KeyCombination shortcut = default_shortcut(which);
    // Stored text that doesn't parse falls back to the default, without a message.
    if (stored) {
        if (auto parsed = parse_shortcut(*stored)) {
            shortcut = *parsed;
        }
    }
    // A failed claim is logged, and the slot keeps the shortcut with registered false, so the page
    // shows it as inactive.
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

std::expected<ShortcutView, std::string> change_shortcut(Hotkeys& hotkeys, ShortcutSlotId which,
                                                         std::string_view text) {
    const KeyCombination wanted = VANTREL_TRY(parse_shortcut(text));
    {
        std::lock_guard lock(hotkeys.mu_);
        // The other slot's combination is refused even when that slot isn't registered.
        if (hotkeys.slots_[index(other(which))].shortcut == wanted) {
            return std::unexpected(std::string(kOtherSlot));
        }
        ShortcutSlot& slot = hotkeys.slots_[index(which)];
        // When the slot already holds `wanted` and it is registered, no claim is made; the store
        // and the tray hints still run.
        if (!(slot.shortcut == wanted && slot.registered)) {
            // The claim comes before the release, so a refused claim leaves the old shortcut
            // working. With no facility, every change reads as taken.
            if (hotkeys.seams_.facility == nullptr || !hotkeys.seams_.facility->claim(wanted)) {
                return std::unexpected(std::string(kTaken));
            }
            if (slot.registered) {
                (void)hotkeys.seams_.facility->release(slot.shortcut);
            }
            slot.shortcut = wanted;
            slot.registered = true;
        }
    }
    std::optional<std::string> stored;
    // A default shortcut is stored as none, so settings keep text only for custom shortcuts.
    if (!(wanted == default_shortcut(which))) {
        stored = accelerator_text(wanted);
    }
    // The lock block has ended here: update_tray_shortcut_hints locks `mu_` itself, and the store
    // runs outside the lock.
    if (hotkeys.seams_.store) {
        hotkeys.seams_.store(which, stored);
    }
    update_tray_shortcut_hints(hotkeys);
    return shortcut_view(hotkeys, which);
}

std::expected<void, std::string> set_shortcut(Hotkeys& hotkeys, std::string_view which,
                                              std::string_view accelerator) {
    const ShortcutSlotId slot = VANTREL_TRY(shortcut_slot(which));
    VANTREL_TRY(change_shortcut(hotkeys, slot, accelerator));
    return {};
}

std::expected<void, std::string> reset_shortcut(Hotkeys& hotkeys, std::string_view which) {
    const ShortcutSlotId slot = VANTREL_TRY(shortcut_slot(which));
    // Reset goes through set_shortcut, so the default is claimed and checked against the other
    // slot like any change.
    return set_shortcut(hotkeys, which, accelerator_text(default_shortcut(slot)));
}

ShortcutView shortcut_view(const Hotkeys& hotkeys, ShortcutSlotId which) {
    ShortcutSlot slot = hotkeys.slot(which);
    // custom is true whenever the slot differs from its default, registered or not.
    return ShortcutView{shortcut_text(slot.shortcut), slot.registered,
                        !(slot.shortcut == default_shortcut(which))};
}

void on_shortcut_pressed(Hotkeys& hotkeys, const KeyCombination& shortcut, bool pressed) {
    // Key releases are ignored; only presses save.
    if (!pressed) {
        return;
    }
    std::optional<SaveAction> action;
    {
        std::lock_guard lock(hotkeys.mu_);
        const auto& save = hotkeys.slots_[index(ShortcutSlotId::Save)];
        const auto& more = hotkeys.slots_[index(ShortcutSlotId::More)];
        // Only registered slots match, and Save is checked first.
        if (save.registered && save.shortcut == shortcut) {
            action = SaveAction::SaveNow;
        } else if (more.registered && more.shortcut == shortcut) {
            action = SaveAction::SaveWithPostRoll;
        }
    }
    // The save action runs after the lock is released.
    if (action && hotkeys.seams_.save) {
        hotkeys.seams_.save(*action);
    }
}

void update_tray_shortcut_hints(Hotkeys& hotkeys) {
    std::lock_guard lock(hotkeys.mu_);
    if (!hotkeys.seams_.set_tray_accelerator) {
        return;
    }
    for (auto which : {ShortcutSlotId::Save, ShortcutSlotId::More}) {
        const auto& slot = hotkeys.slots_[index(which)];
        std::optional<std::string> accel;
        if (slot.registered) {
            accel = accelerator_text(slot.shortcut);
        }
        // Stops at the first failure, so the More hint may keep its earlier text.
        auto set = hotkeys.seams_.set_tray_accelerator(which, accel);
        if (!set) {
            std::fprintf(stderr, "[vantrel] tray shortcut hints update failed: %s\n",
                         set.error().c_str());
            return;
        }
    }
}

} // namespace vantrel::app
