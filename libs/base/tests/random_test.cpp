// Random bytes and their hex form; a failing source is a value, not zeros.

#include "libs/base/random.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vantrel::base {
namespace {

TEST(Random, HexOfFreshBytes) {
    auto a = random_hex(16);
    auto b = random_hex(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos) << *a;
    EXPECT_NE(*a, *b);

    // More than one getrandom call hands out at once, all of it filled.
    std::vector<std::uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(random_bytes(large));
    EXPECT_GT(std::count(large.begin(), large.end(), 0), 0);
    EXPECT_LT(std::count(large.begin(), large.end(), 0), 1 << 14);
}

TEST(Random, AFailingSourceGivesAnErrorNotDigits) {
    RandomFill none = [](std::span<std::uint8_t>) -> std::expected<void, RandomError> {
        return std::unexpected(RandomError{ENOSYS});
    };
    const auto got = random_hex(16, none);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), RandomError{ENOSYS});
    EXPECT_EQ(got.error().text(), "the system gave no randomness");
}

TEST(Random, HexDigits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* hex;
    } cases[] = {{{}, ""}, {{0x00}, "00"}, {{0x0f, 0xf0, 0xa5}, "0ff0a5"}, {{0xff, 0x10}, "ff10"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hex(c.bytes), c.hex);
    }
}

} // namespace
} // namespace vantrel::base
