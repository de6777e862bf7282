// The credential store against the private desktop's unlocked gnome-keyring,
// checked with secret-tool. The desktop's keyring stays unlocked: the locked
// case has its own keyring in keyring_locked_desktop_test.cpp.

#include "app/keyring.h"
#include "app/registry.h"
#include "app/shell/secret_service.h"
#include "tests/support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

namespace vantrel::app {
namespace {

// The keyring as the running program has it: the shell's Secret Service store.
void use_secret_service() {
    manage<SecretStore>(std::make_shared<shell::SecretServiceStore>());
}

// A status of -1 marks a process that could not be started or talked to, which keeps it apart from
// any real exit code.
struct Ran {
    int status = -1;
    std::string out;
};

/// Runs a command by argv with `input` on its standard input.
Ran run(const std::vector<std::string>& argv, const std::string& input = "") {
    // Builds the null-terminated array of C strings that g_subprocess_newv expects. The pointers
    // stay valid because argv outlives the call.
    std::vector<const char*> args;
    for (const auto& a : argv) {
        args.push_back(a.c_str());
    }
    args.push_back(nullptr);
    GError* error = nullptr;
    // Only stdin and stdout are piped. stderr is inherited, so secret-tool's messages show up in
    // the test output.
    GSubprocess* p =
        g_subprocess_newv(args.data(),
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                          &error);
    if (p == nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    GBytes* in = g_bytes_new(input.data(), input.size());
    GBytes* out = nullptr;
    Ran ran;
    // Writes all of input, closes stdin, and collects stdout until the process exits. secret-tool
    // store therefore reads the secret up to EOF, and an empty input stores a zero-byte secret.
    if (g_subprocess_communicate(p, in, nullptr, &out, nullptr, &error)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(out, &size));
        // The explicit size keeps the exact bytes, including the lack of a trailing newline, so
        // lookup output can be compared as is.
        ran.out.assign(data != nullptr ? data : "", size);
        ran.status = g_subprocess_get_exit_status(p);
    } else {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (out != nullptr) {
        g_bytes_unref(out);
    }
    g_bytes_unref(in);
    g_object_unref(p);
    return ran;
}

// The tests take a nonzero exit status from lookup to mean no item matched.
Ran lookup(const std::string& service, const std::string& account) {
    return run({"secret-tool", "lookup", "service", service, "account", account});
}

// Counts the occurrences of "label = " in the output of secret-tool search --all, one per matching
// item. StoreReadReplaceDelete uses it to show that a second store replaced the item instead of
// adding a second one.
int items_for(const std::string& service, const std::string& account) {
    const Ran r = run({"secret-tool", "search", "--all", "service", service, "account", account});
    int count = 0;
    for (std::size_t at = r.out.find("label = "); at != std::string::npos;
         at = r.out.find("label = ", at + 1)) {
        ++count;
    }
    return count;
}

/// A read's result as text: "none", "text:..." or "error:...".
std::string shown(const std::expected<std::optional<std::string>, std::string>& r) {
    // Folds the three possible outcomes into one string, so a failing EXPECT_EQ shows which
    // outcome occurred.
    if (!r) {
        return "error:" + r.error();
    }
    return *r ? "text:" + **r : "none";
}

class KeyringTest : public ::testing::Test {
  protected:
    // Unsetting VANTREL_KEYCHAIN_SERVICE in the temporary home makes every call use
    // kDefaultKeyringService unless a test sets it.
    void SetUp() override {
        use_secret_service();
        home_.set_env("VANTREL_KEYCHAIN_SERVICE", std::nullopt);
    }
    test::TempHome home_;
};

TEST_F(KeyringTest, StoreReadReplaceDelete) {
    const std::string account = "qa@acme.test at https://acme.atlassian.net";
    ASSERT_EQ(shown(read_secret(account)), "none");

    ASSERT_TRUE(store_secret(account, "first-token"));
    EXPECT_EQ(shown(read_secret(account)), std::string("text:") + "first-token");
    EXPECT_EQ(lookup(kDefaultKeyringService, account).out, "first-token");

    ASSERT_TRUE(store_secret(account, "second-token"));
    EXPECT_EQ(shown(read_secret(account)), std::string("text:") + "second-token");
    // After two stores under one account, exactly one item remains.
    EXPECT_EQ(items_for(kDefaultKeyringService, account), 1);

    // Other accounts are other items.
    ASSERT_TRUE(store_secret(github_secret_account("octo"), "ghp_x"));
    EXPECT_EQ(lookup(kDefaultKeyringService, "github octo").out, "ghp_x");

    ASSERT_TRUE(delete_secret(account));
    EXPECT_EQ(shown(read_secret(account)), "none");
    EXPECT_NE(lookup(kDefaultKeyringService, account).status, 0);
    EXPECT_TRUE(delete_secret(account)); // no item: still success
    EXPECT_EQ(shown(read_secret("github octo")), std::string("text:") + "ghp_x");
    ASSERT_TRUE(delete_secret("github octo"));
}

TEST_F(KeyringTest, ItemsMadeByOthersReadAsText) {
    const std::string account = "linear u-empty";
    // secret-tool store reads the secret from the empty stdin, so this item's secret is zero bytes
    // long.
    ASSERT_EQ(run({"secret-tool", "store", "--label=x", "service", kDefaultKeyringService,
                   "account", account},
                  "")
                  .status,
              0);
    EXPECT_EQ(shown(read_secret(account)), std::string("text:") + ""); // empty, not none

    // These five bytes include 0xff and 0xfe, which are not valid UTF-8. On reading, each becomes
    // U+FFFD, giving "ab", two replacement characters, and then "c".
    ASSERT_TRUE(store_secret(account, std::string("ab\xff\xfe"
                                                  "c",
                                                  5)));
    EXPECT_EQ(shown(read_secret(account)), std::string("text:") + "ab\uFFFD\uFFFDc");
    ASSERT_TRUE(delete_secret(account));
}

// keyring_service reads the environment on every call. A set name is used as it is, the empty
// string included, while a value that is not valid text falls back to kDefaultKeyringService.
TEST_F(KeyringTest, ServiceComesFromTheEnvironmentOnEveryCall) {
    const std::string account = "github env";
    home_.set_env("VANTREL_KEYCHAIN_SERVICE", "vantrel.test.service");
    ASSERT_TRUE(store_secret(account, "one"));
    EXPECT_EQ(lookup("vantrel.test.service", account).out, "one");

    home_.set_env("VANTREL_KEYCHAIN_SERVICE", "");
    ASSERT_TRUE(store_secret(account, "two"));
    EXPECT_EQ(lookup("", account).out, "two");

    home_.set_env("VANTREL_KEYCHAIN_SERVICE", "bad\xff");
    EXPECT_EQ(keyring_service(), kDefaultKeyringService);
    ASSERT_TRUE(store_secret(account, "three"));
    EXPECT_EQ(lookup(kDefaultKeyringService, account).out, "three");

    home_.set_env("VANTREL_KEYCHAIN_SERVICE", "vantrel.test.service");
    // Each service keeps its own item, so switching back still reads "one". The loop and the final
    // delete then remove all three items.
    EXPECT_EQ(shown(read_secret(account)), std::string("text:") + "one");
    for (const char* service : {"vantrel.test.service", ""}) {
        home_.set_env("VANTREL_KEYCHAIN_SERVICE", service);
        ASSERT_TRUE(delete_secret(account));
    }
    home_.set_env("VANTREL_KEYCHAIN_SERVICE", std::nullopt);
    ASSERT_TRUE(delete_secret(account));
}

TEST_F(KeyringTest, AccountThatCannotBeAnAttributeIsRefusedWithASentence) {
    // The length 10 keeps the embedded NUL. Both this account and the one containing byte 0xff are
    // refused with a sentence that names the cause.
    const std::string with_nul("github a\0b", 10);
    auto stored = store_secret(with_nul, "x");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), "Vantrel could not keep the token in your keyring (the account "
                              "name is not valid text).");
    auto read = read_secret("github \xff");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              "your keyring would not give Vantrel the saved token (the account name is not "
              "valid text).");
}

} // namespace
} // namespace vantrel::app
