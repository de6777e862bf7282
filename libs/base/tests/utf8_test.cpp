// UTF-8 checks, repairs and trimming over tables of well- and ill-formed text.

#include "libs/base/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>

namespace vantrel::base {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, ValidAndLossy) {
    struct Case {
        std::string_view in;
        bool valid;
        std::string_view lossy;
    } cases[] = {
        {"", true, ""},
        {"plain ascii", true, "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5", true,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5"},
        {"nul\0inside"sv, true, "nul\0inside"sv},
        {"bad \xff name", false, "bad \xEF\xBF\xBD name"},
        {"lone \x80\x80 continuations", false, "lone \xEF\xBF\xBD\xEF\xBF\xBD continuations"},
        // A lead byte and the continuation bytes it claims make one replacement.
        {"overlong \xC0\xAF", false, "overlong \xEF\xBF\xBD"},
        {"overlong \xE0\x80\xAF!", false, "overlong \xEF\xBF\xBD!"},
        {"surrogate \xED\xA0\x80", false, "surrogate \xEF\xBF\xBD"},
        {"too high \xF4\x90\x80\x80", false, "too high \xEF\xBF\xBD"},
        {"beyond \xF5\x80\x80\x80", false, "beyond \xEF\xBF\xBD"},
        {"\xF8\x88\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A sequence cut short keeps the byte that interrupts it.
        {"cut \xE2\x82", false, "cut \xEF\xBF\xBD"},
        {"cut \xE2\x82x", false, "cut \xEF\xBF\xBDx"},
        {"cut \xF0\x9F\xC3\xA9", false, "cut \xEF\xBF\xBD\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in))) << c.in;
    }
}

TEST(Utf8, TrimAndBlank) {
    struct Case {
        std::string_view in;
        std::string_view trimmed;
    } cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" Ctrl+Shift+2 ", "Ctrl+Shift+2"},
        {"Hidden = true\r", "Hidden = true"},
        {"inner  space", "inner  space"},
        // Unicode white space: no-break space, ideographic space, line separator.
        {"\xC2\xA0name\xE3\x80\x80", "name"},
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        // Not white space: zero-width space, and bytes that are not text.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {" \xA0 x \xA0 ", "\xA0 x \xA0"},
        {"\xC2", "\xC2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\u00a0\u3000abc d\u2028\n"), "abc d");
    EXPECT_EQ(trim("\u200b x"), "\u200b x"); // zero-width space is not White_Space
    EXPECT_TRUE(is_blank("  \u2003 "));
    EXPECT_FALSE(is_blank(" x "));
    EXPECT_EQ(trim("\xff "), "\xff"); // broken bytes are kept, not trimmed
}

TEST(Utf8, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("héllo \xf0\x9f\x8e\xa5"));
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(Utf8, LowerCasesBeyondAscii) {
    EXPECT_EQ(lower_case("Rate LIMIT"), "rate limit");
    EXPECT_EQ(lower_case("ÉTÉ ΣΟΦΊΑ Жук"), "été σοφία жук");
    EXPECT_EQ(lower_case("a\xff"
                         "B"),
              "a\xff"
              "b"); // ill-formed bytes stay
}

// Letters and digits by Unicode's properties, also under the C locale, whose
// own classes end at ASCII.
TEST(Utf8, AlphanumericByUnicodeInEveryLocale) {
    const std::pair<char32_t, bool> cases[] = {
        {U'a', true},
        {U'Z', true},
        {U'7', true},
        {U'_', false},
        {U'.', false},
        {U' ', false},
        {U'\u00d6', true},      // Ö
        {U'\u0436', true},      // ж
        {U'\u4e2d', true},      // 中
        {U'\u30fc', true},      // ー, a modifier letter
        {U'\u0663', true},      // Arabic-Indic three (Nd)
        {U'\u00b2', true},      // superscript two (No)
        {U'\u216b', true},      // Roman numeral twelve (Nl)
        {U'\u0345', true},      // a combining mark with the Alphabetic property
        {U'\u0301', false},     // a combining accent without it
        {U'\u00aa', true},      // ª
        {U'\u00bf', false},     // ¿
        {U'\u20ac', false},     // €
        {U'\u3000', false},     // ideographic space
        {U'\u200d', false},     // zero-width joiner
        {U'\U0001f680', false}, // 🚀
        {U'\U0001d7d8', true},  // mathematical double-struck zero (Nd)
        {char32_t{0xD800}, false},
        {char32_t{0x110000}, false},
    };
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "no " << locale << " locale";
        for (const auto& [c, alphanumeric] : cases) {
            EXPECT_EQ(is_alphanumeric(c), alphanumeric)
                << "U+" << std::hex << static_cast<std::uint32_t>(c) << " under " << locale;
        }
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(Text, ReadsUnsignedDecimals) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"+42", 42},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"١٢", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(unsigned_decimal(text), expected) << text;
    }
}

} // namespace
} // namespace vantrel::base
