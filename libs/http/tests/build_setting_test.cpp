// A test build lets the environment replace an address of the build; see
// release_build_setting.cpp for the same reader compiled as a release is.

#include "libs/http/build_setting.h"
#include "libs/http/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantrel::http {
namespace {

TEST(BuildSetting, TestBuildsTakeTheEnvironmentsAddress) {
    ASSERT_TRUE(test_ca_supported()) << "test builds are configured with VANTREL_TEST_CA";
    const char* variable = "VANTREL_TEST_BUILD_SETTING_CHECK";
    const std::pair<std::optional<const char*>, const char*> cases[] = {
        {std::nullopt, "https://api.example"},
        {"", "https://api.example"},
        {"https://127.0.0.1:4433", "https://127.0.0.1:4433"},
    };
    for (const auto& [value, expected] : cases) {
        value ? ::setenv(variable, *value, 1) : ::unsetenv(variable);
        EXPECT_EQ(build_setting("https://api.example", variable), expected)
            << value.value_or("(unset)");
    }
    ::unsetenv(variable);
}

} // namespace
} // namespace vantrel::http
