#include "libs/http/text.h"
#include "libs/http/url.h"

#include <gtest/gtest.h>

namespace vantrel::http {
namespace {

TEST(Url, ParsesAbsoluteAddressesWithLowerCaseSchemeAndHost) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* path;
    };
    const Case cases[] = {
        {"https://Example.ATLASSIAN.net/wiki?x=1", "https", "example.atlassian.net", "/wiki"},
        {"HTTP://LOCALHOST:8080", "http", "localhost", "/"},
        {"http://[::1]:9/a/b", "http", "[::1]", "/a/b"},
        {"ftp://host/file", "ftp", "host", "/file"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
    }
    EXPECT_EQ(Url::parse("https://h/p?a=1&b=2")->query(), "a=1&b=2");
    EXPECT_FALSE(Url::parse("https://h/p")->query());
}

TEST(Url, RefusesWhatIsNotAnAbsoluteAddress) {
    for (const char* text :
         {"", "example.com", "/just/a/path", "://x", "https://exa mple.com", "http://[::1"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    EXPECT_FALSE(Url::parse(std::string_view("https://a\0b.com", 15)));
}

TEST(Url, FormDecodeTurnsPlusAndEscapes) {
    EXPECT_EQ(form_decode("a+b%2Dc%zz%4"), "a b-c%zz%4");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space(" \t\u00a0\u3000abc d\u2028\n"), "abc d");
    EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x"); // zero-width space is not White_Space
    EXPECT_TRUE(is_blank("  \u2003 "));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_EQ(trim_white_space("\xff "), "\xff"); // broken bytes are kept, not trimmed
}

TEST(Text, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("héllo \xf0\x9f\x8e\xa5"));
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

} // namespace
} // namespace vantrel::http
