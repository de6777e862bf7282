// Shortcut parsing, rules, texts and the slot changes, against a facility that
// records what it was asked to claim and release.

#include "app/hotkeys.h"
#include "app/wiring.h"

#include "app/paths.h"
#include "app/settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using namespace vantrel::app;

TEST(ParseShortcut, AppliesTheRulesInOrder) {
    struct Case {
        const char* text;
        const char* error; // null: accepted
    };
    const char* unusable = "That is not a shortcut I can use.";
    const char* include = "Include Super, Ctrl or Alt, otherwise it would block normal typing.";
    const char* two = "Use two modifier keys, for example Shift+Super, so everyday shortcuts "
                      "like Ctrl+C keep working.";
    const Case cases[] = {
        {"Super+KeyK", two},
        {"Super+F5", nullptr},
        {"Ctrl+F24", nullptr},
        {"Alt+F12", nullptr},
        {"Shift+F5", include},
        {"KeyK", include},
        {"Shift+Super+KeyK", nullptr},
        {" shift + SUPER + keyk ", nullptr},
        {"Option+Cmd+ArrowUp", nullptr},
        {"Control+Alt+Shift+Super+KeyH", nullptr},
        {"Hyper+Super+KeyK", unusable},
        {"Shift+Super+", unusable},
        {"Shift+Super+K", unusable},
        {"", unusable},
        {"Shift+Super+KeyK+Alt", unusable},
        {"Shift+Super+CapsLock", unusable},
    };
    for (const auto& c : cases) {
        auto got = parse_shortcut(c.text);
        if (c.error == nullptr) {
            EXPECT_TRUE(got.has_value()) << c.text << ": " << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error(), c.error) << c.text;
        }
    }
}

TEST(ShortcutTexts, ShowAndStoreForms) {
    struct Case {
        const char* accelerator;
        const char* shown;
        const char* stored;
    };
    const Case cases[] = {
        {"Shift+Super+KeyH", "Shift+Super+H", "shift+super+KeyH"},
        {"Alt+Shift+Super+KeyH", "Alt+Shift+Super+H", "shift+alt+super+KeyH"},
        {"Control+Alt+Shift+Super+KeyH", "Ctrl+Alt+Shift+Super+H", "shift+control+alt+super+KeyH"},
        {"Ctrl+Alt+Digit5", "Ctrl+Alt+5", "control+alt+Digit5"},
        {"Ctrl+Alt+backslash", "Ctrl+Alt+\\", "control+alt+Backslash"},
        {"Ctrl+Alt+ArrowLeft", "Ctrl+Alt+\u2190", "control+alt+ArrowLeft"},
        {"Ctrl+Alt+Enter", "Ctrl+Alt+\u21A9", "control+alt+Enter"},
        {"Ctrl+Alt+Space", "Ctrl+Alt+Space", "control+alt+Space"},
        {"Super+F5", "Super+F5", "super+F5"},
    };
    for (const auto& c : cases) {
        auto combo = parse_shortcut(c.accelerator);
        ASSERT_TRUE(combo.has_value()) << c.accelerator;
        EXPECT_EQ(shortcut_text(*combo), c.shown);
        EXPECT_EQ(accelerator_text(*combo), c.stored);
        // The stored form reads back as the same shortcut.
        EXPECT_EQ(parse_shortcut(accelerator_text(*combo)).value(), *combo);
    }
    EXPECT_EQ(shortcut_text(default_shortcut(ShortcutSlotId::Save)), "Shift+Super+H");
    EXPECT_EQ(shortcut_text(default_shortcut(ShortcutSlotId::More)), "Alt+Shift+Super+H");
    EXPECT_EQ(evdev_code("KeyH"), 35u); // X keycode 43
    EXPECT_EQ(evdev_code("F13"), 183u);
}

// Claims succeed except for combinations listed as taken.
struct RecordingFacility : ShortcutFacility {
    std::set<std::string> taken;
    std::vector<std::string> log;
    std::expected<void, std::string> claim(const KeyCombination& k) override {
        log.push_back("claim " + accelerator_text(k));
        if (taken.contains(accelerator_text(k))) {
            return std::unexpected(std::string("held by another client"));
        }
        return {};
    }
    std::expected<void, std::string> release(const KeyCombination& k) override {
        log.push_back("release " + accelerator_text(k));
        return {};
    }
};

struct Fixture {
    RecordingFacility facility;
    std::vector<std::pair<int, std::optional<std::string>>> stored;
    std::vector<std::string> tray;
    std::vector<SaveAction> saves;

    std::unique_ptr<Hotkeys> make(std::optional<std::string> save_text,
                                  std::optional<std::string> more_text) {
        HotkeySeams hooks;
        hooks.facility = &facility;
        hooks.store = [this](ShortcutSlotId w, std::optional<std::string> s) {
            stored.emplace_back(static_cast<int>(w), s);
        };
        hooks.set_tray_accelerator =
            [this](ShortcutSlotId w,
                   std::optional<std::string> a) -> std::expected<void, std::string> {
            tray.push_back(std::to_string(static_cast<int>(w)) + "=" + a.value_or("none"));
            return {};
        };
        hooks.save = [this](SaveAction a) { saves.push_back(a); };
        auto save = register_shortcut(save_text, ShortcutSlotId::Save, facility);
        auto more = register_shortcut(more_text, ShortcutSlotId::More, facility);
        return std::make_unique<Hotkeys>(std::move(hooks), save, more);
    }
};

TEST(Hotkeys, StartUpUsesStoredOrDefaultAndLogsRefusals) {
    Fixture f;
    f.facility.taken = {"shift+super+KeyH"};
    testing::internal::CaptureStderr();
    auto hk = f.make(std::string("not a shortcut"), std::string("control+alt+KeyK"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vantrel] could not claim Shift+Super+H: held by another client\n");
    EXPECT_EQ(shortcut_view(*hk, ShortcutSlotId::Save),
              (ShortcutView{"Shift+Super+H", false, false}));
    EXPECT_EQ(shortcut_view(*hk, ShortcutSlotId::More), (ShortcutView{"Ctrl+Alt+K", true, true}));
    update_tray_shortcut_hints(*hk);
    EXPECT_EQ(f.tray, (std::vector<std::string>{"0=none", "1=control+alt+KeyK"}));
    nlohmann::ordered_json j = shortcut_view(*hk, ShortcutSlotId::More);
    EXPECT_EQ(j.dump(), R"({"text":"Ctrl+Alt+K","active":true,"custom":true})");

    // Setting the same refused shortcut again tries to claim it once more.
    f.facility.taken.clear();
    f.facility.log.clear();
    ASSERT_TRUE(set_shortcut(*hk, "save", "Shift+Super+KeyH").has_value());
    EXPECT_EQ(f.facility.log, (std::vector<std::string>{"claim shift+super+KeyH"}));
    EXPECT_TRUE(hk->slot(ShortcutSlotId::Save).registered);
}

TEST(Hotkeys, ChangesClaimReleaseStoreAndRefuseAsSpecified) {
    Fixture f;
    auto hk = f.make(std::nullopt, std::nullopt);
    f.facility.log.clear();

    // The other slot's shortcut is refused before anything is claimed.
    EXPECT_EQ(set_shortcut(*hk, "save", "Alt+Shift+Super+KeyH").error(),
              "That is already the other Vantrel shortcut.");
    EXPECT_EQ(set_shortcut(*hk, "neither", "Alt+Shift+Super+KeyK").error(), "Unknown shortcut.");
    EXPECT_EQ(reset_shortcut(*hk, "").error(), "Unknown shortcut.");
    EXPECT_TRUE(f.facility.log.empty());

    // A change claims the new one, then releases the old, stores and shows it.
    f.tray.clear();
    auto view = change_shortcut(*hk, ShortcutSlotId::Save, "Control+Alt+Shift+Super+KeyH");
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->text, "Ctrl+Alt+Shift+Super+H");
    EXPECT_EQ(f.facility.log, (std::vector<std::string>{"claim shift+control+alt+super+KeyH",
                                                        "release shift+super+KeyH"}));
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(f.stored[0].second, "shift+control+alt+super+KeyH");
    EXPECT_EQ(f.tray, (std::vector<std::string>{"0=shift+control+alt+super+KeyH",
                                                "1=shift+alt+super+KeyH"}));

    // The same shortcut again touches nothing but still stores and answers.
    f.facility.log.clear();
    ASSERT_TRUE(set_shortcut(*hk, "save", "Ctrl+Alt+Shift+Super+KeyH").has_value());
    EXPECT_TRUE(f.facility.log.empty());

    // A refused claim changes nothing and keeps the old one claimed.
    f.facility.taken = {"control+alt+KeyJ"};
    std::size_t stores = f.stored.size();
    EXPECT_EQ(set_shortcut(*hk, "save", "Ctrl+Alt+KeyJ").error(),
              "Another app (or the system) already uses that shortcut.");
    EXPECT_EQ(f.stored.size(), stores);
    EXPECT_EQ(shortcut_view(*hk, ShortcutSlotId::Save).text, "Ctrl+Alt+Shift+Super+H");

    // Back to the default by hand stores none, exactly like a reset.
    ASSERT_TRUE(set_shortcut(*hk, "save", "shift+super+KeyH").has_value());
    EXPECT_EQ(f.stored.back().second, std::nullopt);
    ASSERT_TRUE(reset_shortcut(*hk, "more").has_value());
    EXPECT_EQ(f.stored.back(), (std::pair<int, std::optional<std::string>>{1, std::nullopt}));
    EXPECT_FALSE(shortcut_view(*hk, ShortcutSlotId::Save).custom);
}

TEST(Hotkeys, PressesStartTheMatchingSave) {
    Fixture f;
    f.facility.taken = {"shift+alt+super+KeyH"};
    auto hk = f.make(std::nullopt, std::nullopt);
    on_shortcut_pressed(*hk, default_shortcut(ShortcutSlotId::Save), false); // a release
    on_shortcut_pressed(*hk, default_shortcut(ShortcutSlotId::Save), true);
    on_shortcut_pressed(*hk, default_shortcut(ShortcutSlotId::More), true); // not registered
    EXPECT_EQ(f.saves, std::vector<SaveAction>{SaveAction::SaveNow});
    f.facility.taken.clear();
    ASSERT_TRUE(reset_shortcut(*hk, "more").has_value());
    on_shortcut_pressed(*hk, default_shortcut(ShortcutSlotId::More), true);
    EXPECT_EQ(f.saves,
              (std::vector<SaveAction>{SaveAction::SaveNow, SaveAction::SaveWithPostRoll}));
}

TEST(Hotkeys, TheProgramHooksStoreTheChoiceInSettingsJson) {
    vantrel::test::TempHome home;
    register_settings(LoadedSettings{});
    RecordingFacility facility;
    std::vector<SaveAction> saves;
    HotkeySeams hooks = program_hotkey_seams(facility, [&](SaveAction a) { saves.push_back(a); });
    hooks.set_tray_accelerator =
        [](ShortcutSlotId, std::optional<std::string>) -> std::expected<void, std::string> {
        return {};
    };
    Settings stored_before;
    stored_before.save_shortcut = "ctrl+alt+KeyK";
    Hotkeys hk(hooks, register_shortcut(stored_before, ShortcutSlotId::Save, facility),
               register_shortcut(stored_before, ShortcutSlotId::More, facility));
    EXPECT_EQ(shortcut_view(hk, ShortcutSlotId::Save).text, "Ctrl+Alt+K");

    // The settings page's text is stored in the stored form...
    ASSERT_TRUE(set_shortcut(hk, "more", "Control+Alt+Shift+Super+KeyH").has_value());
    EXPECT_EQ(settings_snapshot().more_shortcut, "shift+control+alt+super+KeyH");
    auto file = vantrel::test::read_file(config_dir() / "settings.json");
    EXPECT_NE(file.find(R"("more_shortcut": "shift+control+alt+super+KeyH")"), std::string::npos)
        << file;
    // ...and a reset stores null.
    ASSERT_TRUE(reset_shortcut(hk, "more").has_value());
    EXPECT_EQ(settings_snapshot().more_shortcut, std::nullopt);
    on_shortcut_pressed(hk, default_shortcut(ShortcutSlotId::More), true);
    EXPECT_EQ(saves, std::vector<SaveAction>{SaveAction::SaveWithPostRoll});
}

} // namespace
