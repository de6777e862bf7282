// No Secret Service on the bus: every operation gives the store's sentence
// with the cause, and no secret goes anywhere else.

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

TEST(KeyringMissing, EveryOperationGivesTheSentenceWithTheCause) {
    use_secret_service();
    test::TempHome home;
    test::PrivateBus bus(test::PrivateBus::Services::none);
    bus.make_default();
    ASSERT_NE(bus.send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"}),
              0);

    auto read = read_secret("github octo");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("your keyring would not give Vantrel the saved token ("))
        << read.error();
    EXPECT_NE(read.error().find("org.freedesktop.secrets"), std::string::npos) << read.error();

    auto stored = store_secret("github octo", "ghp_secret");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Vantrel could not keep the token in your keyring ("))
        << stored.error();
    EXPECT_EQ(stored.error().find("ghp_secret"), std::string::npos);

    auto deleted = delete_secret("github octo");
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(
        deleted.error().starts_with("Vantrel could not remove the saved token from your keyring ("))
        << deleted.error();

    // Nothing was written to disk in the secret's place.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.home())) {
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
}

} // namespace
} // namespace vantrel::app
