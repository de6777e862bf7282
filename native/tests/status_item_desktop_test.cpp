// The tray visibility probe against a fake StatusNotifierWatcher on a private bus.

#include "native/zn.h"
#include "tests/support/fake_services.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

using namespace vantrel::test;

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Registers an item of this process with the watcher, as the tray does.
void register_own_item(const char* service) {
    GVariant* r = call(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                       g_variant_new("(s)", service));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
}

void set_host(bool on) {
    GVariant* r = call(kWatcher, "/StatusNotifierWatcher", "app.vantrel.test.Watcher", "SetHost",
                       g_variant_new("(b)", on));
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
}

TEST(StatusItemProbe, AnswersFromTheWatcherAndItsHost) {
    PrivateBus::shared();
    // No watcher at all: no item can be shown.
    EXPECT_EQ(zn_status_item_hidden(), -1);

    // A watcher with a host and another process's item, but none of ours.
    FakeService watcher("fake-status-watcher", kWatcher, {"--host", "--foreign-item"});
    EXPECT_EQ(zn_status_item_hidden(), -1);

    // Our item, registered by object path: a host shows it.
    register_own_item("/StatusNotifierItem");
    EXPECT_EQ(zn_status_item_hidden(), 0);

    // No host: the item is registered but nobody shows it.
    set_host(false);
    setenv("VANTREL_DEBUG_MENUBAR", "", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zn_status_item_hidden(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("VANTREL_DEBUG_MENUBAR");
    std::string own = g_dbus_connection_get_unique_name(session_bus());
    EXPECT_EQ(err, "[vantrel] system tray: 1 status item(s): [" + own +
                       "/StatusNotifierItem]\n[vantrel] system tray: tray host missing\n");
}

TEST(StatusItemProbe, FindsAnItemRegisteredUnderAWellKnownName) {
    PrivateBus::shared();
    FakeService watcher("fake-status-watcher", kWatcher, {"--host"});
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    guint owner =
        g_bus_own_name_on_connection(session_bus(), name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(spin_until([&] { return !name_owner(name).empty(); }));
    register_own_item(name.c_str());
    EXPECT_EQ(zn_status_item_hidden(), 0);
    g_bus_unown_name(owner);
}

} // namespace
