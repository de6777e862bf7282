/*
 * Table tests for Url::parse. They cover case folding of scheme and host, bracketed IPv6 hosts,
 * dropped user info and fragment, and a port that appears in origin only when it differs from the
 * scheme's default. The tests also list inputs that must be refused and check form_decode's
 * handling of "+" and of malformed escapes.
 */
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
        const char* origin;
    };
    const Case cases[] = {
        {"https://Example.ATLASSIAN.net/wiki?x=1", "https", "example.atlassian.net", "/wiki",
         "https://example.atlassian.net"},
        {"HTTP://LOCALHOST:8080", "http", "localhost", "/", "http://localhost:8080"},
        {"http://[::1]:9/a/b", "http", "[::1]", "/a/b", "http://[::1]:9"},
        {"ftp://host/file", "ftp", "host", "/file", "ftp://host"},
        {"https://user:pw@acme.atlassian.net:443/browse/X-1#c", "https", "acme.atlassian.net",
         "/browse/X-1", "https://acme.atlassian.net"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->origin(), c.origin) << c.text;
    }
    EXPECT_EQ(Url::parse("https://h/p?a=1&b=2")->query(), "a=1&b=2");
    EXPECT_FALSE(Url::parse("https://h/p")->query());
}

TEST(Url, RefusesWhatIsNotAnAbsoluteAddress) {
    for (const char* text :
         {"", "example.com", "/just/a/path", "://x", "https://exa mple.com", "http://[::1"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    // The explicit length of 15 keeps the NUL and "b.com" inside the view; a plain literal would
    // stop at the NUL.
    EXPECT_FALSE(Url::parse(std::string_view("https://a\0b.com", 15)));
}

TEST(Url, FormDecodeTurnsPlusAndEscapes) {
    // "%2D" becomes "-", while "%zz" (no hex digits) and the trailing "%4" (one digit) stay as
    // written.
    EXPECT_EQ(form_decode("a+b%2Dc%zz%4"), "a b-c%zz%4");
}

} // namespace
} // namespace vantrel::http
