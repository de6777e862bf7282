// A send's target as the review page gives it: new, or an existing issue.
#include "app/request_reading.h"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

using nlohmann::json;

// Reads with the field name "identifier" and the string reader. A "new" target gives an empty
// optional even when an identifier is present, and "existing" gives the identifier.
TEST(SendTarget, NewExistingAndFaultsInTheReadersWords) {
    const auto read = [](const char* text) {
        return read_target<std::string>(json::parse(text), "identifier", read_string);
    };
    struct Case {
        const char* target;
        std::optional<std::string> existing; // when read
        std::string error;                   // when refused
    };
    // Errors are compared word for word. A non-string kind is reported as an unknown variant using
    // its JSON text, and a target that is not an object names the enum Target.
    const Case cases[] = {
        {R"({"kind":"new"})", std::nullopt, ""},
        {R"({"kind":"new","identifier":"ENG-1"})", std::nullopt, ""},
        {R"({"kind":"existing","identifier":"ENG-1"})", "ENG-1", ""},
        {R"({"kind":"existing"})", std::nullopt, "missing field `identifier`"},
        {R"({"kind":"existing","identifier":7})", std::nullopt,
         "invalid type: integer `7`, expected a string"},
        {R"({"identifier":"ENG-1"})", std::nullopt, "missing field `kind`"},
        {R"({"kind":"old"})", std::nullopt, "unknown variant `old`, expected `new` or `existing`"},
        {R"({"kind":3})", std::nullopt, "unknown variant `3`, expected `new` or `existing`"},
        {R"("new")", std::nullopt,
         "invalid type: string \"new\", expected internally tagged enum Target"},
    };
    for (const auto& c : cases) {
        const auto got = read(c.target);
        // An empty expected error marks a case that must be accepted. ASSERT stops at the first
        // result whose success or failure is wrong.
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.target << ": " << got.error();
            EXPECT_EQ(*got, c.existing) << c.target;
        } else {
            ASSERT_FALSE(got) << c.target;
            EXPECT_EQ(got.error(), c.error) << c.target;
        }
    }
}

} // namespace
} // namespace vantrel::app
