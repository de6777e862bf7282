/*
 * Checks that parse_repo trims surrounding whitespace and accepts only a single owner/name pair,
 * while empty, dot-only, nested, spaced, non-ASCII and backslashed forms are refused.
 */
#include "libs/github/repos.h"

#include <gtest/gtest.h>

namespace vantrel::github {
namespace {

TEST(GithubRepos, ParseRepo) {
    EXPECT_EQ(parse_repo("  Octo-Cat/hello.world_2 \n"), (RepoName{"Octo-Cat", "hello.world_2"}));
    for (const char* bad :
         {"", "octo", "/x", "x/", "a/b/c", "./x", "x/..", "a b/c", "a/ç", "a\\b/c"}) {
        EXPECT_FALSE(parse_repo(bad)) << bad;
    }
    // Three dots form a valid part even though two dots do not.
    EXPECT_TRUE(valid_repo_part("..."));
    EXPECT_FALSE(valid_repo_part(".."));
}

} // namespace
} // namespace vantrel::github
