/*
 * Checks parse_feed. The tests expect it to take the linux-x86_64 entry of "platforms", map
 * "AppImage" and "tar.gz" to their formats, pass over unknown keys and other platforms, and leave
 * a missing date empty. Each refusal is checked by a fragment of its reason.
 */
#include "libs/update/feed.h"

#include <gtest/gtest.h>

namespace {

using vantrel::update::PackageFormat;
using vantrel::update::parse_feed;

TEST(Feed, ReadsThePackageOfThisPlatform) {
    // "extra" and the darwin entry show that unknown keys and other platforms are passed over. A
    // signature of any text is accepted at this stage.
    auto feed = parse_feed(R"({"version": "1.2.0-rc.1", "date": "2026-12-01T09:00:00Z",
        "notes": "Faster saves.", "extra": [1],
        "platforms": {
          "darwin-aarch64": {"format": "app", "url": "https://x/y", "signature": "s"},
          "linux-x86_64": {"format": "AppImage", "url": "https://u.example/v.AppImage",
                           "signature": "untrusted comment: x\n"}}})");
    ASSERT_TRUE(feed.has_value()) << feed.error();
    EXPECT_EQ(feed->version.text, "1.2.0-rc.1");
    EXPECT_EQ(feed->notes, "Faster saves.");
    EXPECT_EQ(feed->package.format, PackageFormat::AppImage);
    EXPECT_EQ(feed->package.url, "https://u.example/v.AppImage");
    // A feed without "date" still parses, with an empty date.
    auto tarball = parse_feed(R"({"version": "2.0.0", "platforms": {"linux-x86_64":
        {"format": "tar.gz", "url": "https://u/v.tar.gz", "signature": "s"}}})");
    ASSERT_TRUE(tarball.has_value());
    EXPECT_EQ(tarball->package.format, PackageFormat::Tarball);
    EXPECT_EQ(tarball->date, "");
}

TEST(Feed, RefusesFeedsItCannotUse) {
    // An empty body and an array are refused alike. A platforms object that lacks linux-x86_64
    // gives "no package for".
    const std::pair<const char*, const char*> cases[] = {
        {"", "not a JSON object"},
        {"[]", "not a JSON object"},
        {R"({"platforms": {}})", "has no \"version\""},
        {R"({"version": 12, "platforms": {}})", "\"version\" is not a text"},
        {R"({"version": "1.2", "platforms": {}})", "is not a version"},
        {R"({"version": "1.2.0"})", "has no \"platforms\""},
        {R"({"version": "1.2.0", "platforms": {"linux-aarch64": {}}})", "no package for"},
        {R"({"version": "1.2.0", "notes": 3, "platforms": {}})", "\"notes\" is not a text"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"format": "deb",
            "url": "https://u", "signature": "s"}}})",
         "format \"deb\" is not known"},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"format": "tar.gz",
            "signature": "s"}}})",
         "has no \"url\""},
        {R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"format": "tar.gz",
            "url": "https://u"}}})",
         "has no \"signature\""},
    };
    // The check uses find, not equality, so the wording around each fragment may change without
    // breaking a case.
    for (auto [body, reason] : cases) {
        auto feed = parse_feed(body);
        ASSERT_FALSE(feed.has_value()) << body;
        EXPECT_NE(feed.error().find(reason), std::string::npos) << feed.error();
    }
}

} // namespace
