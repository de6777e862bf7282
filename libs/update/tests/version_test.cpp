/*
 * Checks that parse_version and compare follow semantic-version precedence and that malformed
 * texts are refused. Each ordered pair is compared in both directions, so a compare that gets only
 * one direction right still fails.
 */
#include "libs/update/version.h"

#include <gtest/gtest.h>

namespace {

using vantrel::update::compare;
using vantrel::update::parse_version;

TEST(Version, OrdersByPrecedence) {
    // Each row: lower, higher.
    const std::pair<const char*, const char*> rows[] = {
        {"1.1.0", "1.2.0"},
        {"1.9.0", "1.10.0"},
        {"1.2.3", "2.0.0"},
        {"0.9.99", "1.0.0"},
        {"1.2.0-rc.1", "1.2.0"},
        {"1.2.0-alpha", "1.2.0-alpha.1"},
        {"1.2.0-alpha.1", "1.2.0-alpha.beta"},
        {"1.2.0-beta.2", "1.2.0-beta.11"},
        {"1.2.0-rc.1", "1.2.0-rc.1a"},
        {"4294967296.0.0", "4294967297.0.0"},
    };
    for (auto [low, high] : rows) {
        auto a = parse_version(low);
        auto b = parse_version(high);
        // ASSERT ends the test on a parse failure, before the dereferences below can touch an
        // empty optional.
        ASSERT_TRUE(a && b) << low << " " << high;
        EXPECT_TRUE(compare(*a, *b) < 0) << low << " < " << high;
        EXPECT_TRUE(compare(*b, *a) > 0) << high << " > " << low;
    }
    // Build metadata takes no part in ordering, so these two compare equal although their texts
    // differ.
    EXPECT_TRUE(compare(*parse_version("1.2.0+build.7"), *parse_version("1.2.0")) == 0);
}

TEST(Version, RefusesTextsThatAreNoVersions) {
    // Each text breaks one rule: too few or too many parts, a leading zero in a number or numeric
    // identifier, an empty identifier, a prefix, a space, a non-ASCII byte, a minus sign, or a
    // major beyond 64 bits.
    for (const char* text :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "v1.2.3", "1.2.3-", "1.2.3-01",
          "1.2.3-a..b", "1.2.3+", "1.2.3-ü", " 1.2.3", "1.-2.3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
