// The address reader compiled as a release compiles it (without the
// VANTREL_TEST_CA option): the environment never replaces the build's address.

#include "libs/http/build_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrel::http {
namespace {

TEST(ReleaseBuildSetting, TheEnvironmentIsNotRead) {
    ::setenv("VANTREL_TEST_GITHUB_API", "https://127.0.0.1:4433", 1);
    EXPECT_EQ(build_setting("https://api.github.com", "VANTREL_TEST_GITHUB_API"),
              "https://api.github.com");
}

} // namespace
} // namespace vantrel::http
