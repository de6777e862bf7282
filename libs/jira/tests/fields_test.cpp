/*
 * Tests the step from Jira create metadata to form fields, and then from the user's answers to
 * JSON field values. descriptors_from_metadata keeps the required fields that need asking, gives
 * each a kind with its choices, and notes whether a description field exists.
 * field_values_from_answers either returns all values or returns one problem sentence for each
 * failing field. The field helper builds the metadata.
 */
#include "libs/jira/fields.h"

#include <gtest/gtest.h>

namespace vantrel::jira {
namespace {

// Builds a Metadata entry named "Field " plus the id. It is required unless told otherwise, and
// its schema comes from the type, items, system and custom arguments. Each allowed value is copied
// in.
Metadata field(std::string id, std::string type, bool required = true, Json allowed = Json::array(),
               std::optional<std::string> items = {}, std::optional<std::string> system = {},
               std::optional<std::string> custom = {}) {
    Metadata m;
    m.field_id = id;
    m.name = "Field " + id;
    m.required = required;
    m.schema = Schema{type, items, system, custom};
    for (const auto& v : allowed) {
        m.allowed_values.push_back(v);
    }
    return m;
}

// Worked through the metadata list. "summary" is not among the fields, and a non-required
// "description" still sets has_description. Non-required customfield_8 and the defaulted field are
// dropped. A field with no field_id falls back to its key, customfield_7. The nameless entry is
// dropped. A textarea custom type and the environment system type become paragraph. Datetime,
// securitylevel and user become unsupported, and an array of components becomes multi.
TEST(JiraFields, RequiredFieldsBecomeTheKindsOfTheForm) {
    // The choices mix a string id with a name, a numeric id with a value, and an id of 1.5 with
    // neither. Only the first two become choices, with 10001 turned into the string "10001".
    const Json choices =
        Json::parse(R"([{"id":"1","name":"High"},{"id":10001,"value":"Two"},{"id":1.5}])");
    Metadata defaulted = field("customfield_9", "string");
    defaulted.has_default_value = true;
    Metadata by_key = field("unused", "string");
    by_key.field_id.reset();
    by_key.key = "customfield_7";
    Metadata nameless;
    nameless.required = true;
    const std::vector<Metadata> metadata = {
        field("summary", "string"),
        field("description", "string", false),
        field("customfield_1", "string"),
        field("customfield_2", "string", true, Json::array(), {}, {}, "com.atlassian:textarea"),
        field("environment", "string", true, Json::array(), {}, "environment"),
        field("customfield_3", "number"),
        field("customfield_4", "date"),
        field("customfield_5", "datetime"),
        field("priority", "priority", true, choices),
        field("security", "securitylevel"),
        field("components", "array", true, choices, "component"),
        field("labels", "array", true, Json::array(), "string", "labels"),
        field("customfield_6", "user"),
        field("customfield_8", "string", false),
        defaulted,
        by_key,
        nameless,
    };
    const RequiredFields r = descriptors_from_metadata(metadata);
    EXPECT_TRUE(r.has_description);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : r.fields) {
        got.emplace_back(d.id, field_kind_name(d.kind));
    }
    const std::vector<std::pair<std::string, std::string>> want = {
        {"customfield_1", "text"},        {"customfield_2", "paragraph"},
        {"environment", "paragraph"},     {"customfield_3", "number"},
        {"customfield_4", "date"},        {"customfield_5", "unsupported"},
        {"priority", "select"},           {"security", "unsupported"},
        {"components", "multi"},          {"labels", "labels"},
        {"customfield_6", "unsupported"}, {"customfield_7", "text"}};
    EXPECT_EQ(got, want);
    // Index 6 is priority in the order of want.
    const auto& priority = r.fields[6];
    EXPECT_EQ(priority.choices, (std::vector<FieldChoice>{{"1", "High"}, {"10001", "Two"}}));
    // Without a description entry in the metadata, has_description is false.
    EXPECT_FALSE(descriptors_from_metadata({field("customfield_1", "string")}).has_description);
}

// Rules of each kind, one answer per case. Text is trimmed, and blank text needs a value.
// Paragraph wraps the text in a version 1 doc. Number takes a decimal comma and exponents but
// refuses "inf" and overflow such as 1e999. Date checks the YYYY-MM-DD shape only, so February 30
// passes. Select needs one of the choice ids after trimming. Multi drops unknown ids but keeps
// repeats. Labels split on commas and spaces.
TEST(JiraFields, AnswersBecomeValuesOrSayWhatIsMissing) {
    const std::vector<FieldChoice> choices = {{"1", "High"}, {"2", "Low"}};
    struct Case {
        FieldKind kind;
        Json answer;
        std::string result; // the value as JSON, or the sentence
    };
    const Case cases[] = {
        {FieldKind::Text, "  hello ", R"("hello")"},
        {FieldKind::Text, "   ", "F needs a value."},
        {FieldKind::Paragraph, "one",
         R"({"content":[{"content":[{"text":"one","type":"text"}],"type":"paragraph"}],"type":"doc","version":1})"},
        {FieldKind::Number, "1,5", "1.5"},
        {FieldKind::Number, 3, "3.0"},
        {FieldKind::Number, "1e3", "1000.0"},
        {FieldKind::Number, "abc", "F needs a number."},
        {FieldKind::Number, "inf", "F needs a number."},
        {FieldKind::Number, "1e999", "F needs a number."},
        {FieldKind::Date, "2026-02-30", R"("2026-02-30")"},
        {FieldKind::Date, "2026-2-3", "F needs a date."},
        {FieldKind::Date, nullptr, "F needs a value."},
        {FieldKind::Select, " 2 ", R"({"id":"2"})"},
        {FieldKind::Select, "3", "Choose a value for F."},
        {FieldKind::Multi, Json::array({"2", "9", "2"}), R"([{"id":"2"},{"id":"2"}])"},
        {FieldKind::Multi, Json::array({"9"}), "Choose at least one value for F."},
        {FieldKind::Labels, "ui,  crash save", R"(["ui","crash","save"])"},
        {FieldKind::Labels, " , ,", "F needs a value."},
        {FieldKind::Unsupported, "x",
         "F is required, and Vantrel can't fill in that kind of field yet. Create the ticket in "
         "Jira, or pick a "
         "project or issue type that doesn't need it."},
    };
    for (const auto& k : cases) {
        // Id "f" is the key of the answer, and the name "F" is what the problem sentences use.
        const std::vector<FieldDescriptor> fields = {{"f", "F", k.kind, choices}};
        const auto result = field_values_from_answers(fields, Json{{"f", k.answer}});
        if (const auto* values = std::get_if<Json>(&result)) {
            // The value is turned into plain nlohmann::json through its text so it compares with
            // the parsed expectation in the table.
            nlohmann::json plain = nlohmann::json::parse(values->at("f").dump());
            EXPECT_EQ(plain, nlohmann::json::parse(k.result)) << k.answer.dump();
            // Numbers must come out as floats even from the integer answer 3, which gives 3.0.
            if (k.kind == FieldKind::Number) {
                EXPECT_TRUE(values->at("f").is_number_float()) << k.answer.dump();
            }
        } else {
            // Otherwise the result holds problem sentences, and each case expects exactly one.
            const auto& problems = std::get<std::vector<std::string>>(result);
            ASSERT_EQ(problems.size(), 1u) << k.answer.dump();
            EXPECT_EQ(problems.front(), k.result);
        }
    }
    // Every field is tried: all problems, no values.
    const std::vector<FieldDescriptor> two = {{"a", "A", FieldKind::Text, {}},
                                              {"b", "B", FieldKind::Date, {}}};
    // With no answers at all, both fields fail, the problems come in field order, and no values
    // are returned.
    const auto both = field_values_from_answers(two, Json::object());
    EXPECT_EQ(std::get<std::vector<std::string>>(both),
              (std::vector<std::string>{"A needs a value.", "B needs a value."}));
}

} // namespace
} // namespace vantrel::jira
