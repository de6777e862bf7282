// A keyring that stays locked: reads and stores fail with the store's
// sentence; nothing reads as a missing item. The keyring is this test's own,
// on its own bus, so the desktop's keyring stays unlocked for other tests.

#include "app/keyring.h"
#include "app/registry.h"
#include "app/shell/secret_service.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

// The keyring as the running program has it: the shell's Secret Service store.
void use_secret_service() {
    manage<SecretStore>(std::make_shared<shell::SecretServiceStore>());
}

TEST(KeyringLocked, ReadAndStoreGiveTheSentenceWithTheCause) {
    use_secret_service();
    test::TempHome home;
    test::PrivateBus bus(test::PrivateBus::Services::none);
    bus.make_default();
    test::PrivateKeyring keyring(bus, home.root() / "keyring");
    ASSERT_TRUE(keyring.ready());

    const std::string account = "oauth cloud-1";
    ASSERT_TRUE(store_secret(account, "{\"kind\":\"token\",\"token\":\"t\"}"));
    ASSERT_TRUE(keyring.lock());

    // Nobody answers the unlock prompt on this bus, so the keyring stays locked.
    auto read = read_secret(account);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "your keyring would not give Vantrel the saved token (the keyring is locked).");
    auto stored = store_secret("github octo", "x");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Vantrel could not keep the token in your keyring ("))
        << stored.error();
    EXPECT_TRUE(stored.error().ends_with(").")) << stored.error();
}

} // namespace
} // namespace vantrel::app
