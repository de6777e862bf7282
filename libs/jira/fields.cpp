/*
 * Turns Jira's create-metadata into the required fields the user is asked to fill, and turns the
 * user's answers back into field values for Jira. descriptors_from_metadata keeps each required
 * field that has no default value and is not in its own fill list. It parses the field's allowed
 * values into choices, then picks a FieldKind from the schema, and that kind depends on whether
 * any choice survived. descriptor_json serialises a descriptor using the names from
 * field_kind_name. field_values_from_answers checks an object of answers, keyed by field id,
 * against the same descriptors. It returns either a JSON object of values or every problem it
 * found, in field order.
 */
#include "libs/jira/fields.h"

#include "libs/base/utf8.h"
#include "libs/jira/adf.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel::jira {
namespace {

bool ends_with(const std::optional<std::string>& text, std::string_view suffix) {
    return text && text->ends_with(suffix);
}

bool is(const std::optional<std::string>& text, std::string_view value) {
    return text && *text == value;
}

// Select and Multi need at least one parsed choice, or the field is Unsupported. A string field is
// Paragraph when its custom type ends in ":textarea" or its system name is "environment". An array
// of strings counts only as labels.
FieldKind kind_of(const std::optional<Schema>& schema, bool has_choices) {
    if (!schema || !schema->type) {
        return FieldKind::Unsupported;
    }
    const std::string& type = *schema->type;
    if (type == "string") {
        return ends_with(schema->custom, ":textarea") || is(schema->system, "environment")
                   ? FieldKind::Paragraph
                   : FieldKind::Text;
    }
    if (type == "number") {
        return FieldKind::Number;
    }
    if (type == "date") {
        return FieldKind::Date;
    }
    if (type == "option" || type == "priority" || type == "securitylevel") {
        return has_choices ? FieldKind::Select : FieldKind::Unsupported;
    }
    if (type == "array") {
        if ((is(schema->items, "option") || is(schema->items, "component") ||
             is(schema->items, "version")) &&
            has_choices) {
            return FieldKind::Multi;
        }
        if (is(schema->items, "string") &&
            (is(schema->system, "labels") || ends_with(schema->custom, ":labels"))) {
            return FieldKind::Labels;
        }
    }
    return FieldKind::Unsupported;
}

// A number as Jira takes it from typed text: "," as the decimal point too.
std::optional<double> read_number(std::string_view typed) {
    // After trimming, commas become points, so " 2,5 " is read as "2.5" and gives 2.5.
    std::string text(base::trim(typed));
    for (char& c : text) {
        if (c == ',') {
            c = '.';
        }
    }
    // Decimal digits, optional fraction and exponent; nothing else (no "inf",
    // no hexadecimal, no white space inside).
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Digits before and after the point are counted together, so ".5" and "5." pass, while "." or
    // a lone "-" are refused.
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i, ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // The exponent needs at least one digit: "1e" is refused and "1e-3" is accepted.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        std::size_t exponent = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i, ++exponent;
        }
        if (exponent == 0) {
            return std::nullopt;
        }
    }
    // Any leftover character refuses the number, so "12 kg" gives nullopt.
    if (i != text.size()) {
        return std::nullopt;
    }
    // strtod only sees text that matches the grammar above. An overflow such as "1e999" gives
    // infinity, which is refused.
    const double value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

bool is_date_form(std::string_view text) {
    // Only the shape is checked: ten characters, "-" at positions 4 and 7, and digits everywhere
    // else. Month and day ranges are not checked.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// Labels: pieces of the text cut at white space and at ",".
std::vector<std::string> labels_of(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        // A position that does not decode (n of 0) moves one byte on, so the loop always advances.
        // Runs of separators give no empty labels: "bug, ui  web" gives "bug", "ui" and "web".
        const std::size_t n = base::decode_utf8_at(text, i, c);
        const std::size_t step = n == 0 ? 1 : n;
        if (c == U',' || base::is_white_space(c)) {
            if (!piece.empty()) {
                out.push_back(std::move(piece));
                piece.clear();
            }
        } else {
            piece.append(text.substr(i, step));
        }
        i += step;
    }
    if (!piece.empty()) {
        out.push_back(std::move(piece));
    }
    return out;
}

std::optional<std::string> trimmed_text(const Json* answer) {
    if (!answer || !answer->is_string()) {
        return std::nullopt;
    }
    // A non-string answer, or one that is empty after trimming, counts as no answer. This means
    // Text, Paragraph, Date and Select fields need string answers.
    std::string text(base::trim(answer->get_ref<const std::string&>()));
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

bool has_choice(const FieldDescriptor& field, std::string_view id) {
    for (const auto& c : field.choices) {
        if (c.id == id) {
            return true;
        }
    }
    return false;
}

} // namespace

const char* field_kind_name(FieldKind kind) {
    constexpr std::array<const char*, 8> names = {"text",   "paragraph", "number", "date",
                                                  "select", "multi",     "labels", "unsupported"};
    // The array is indexed by the enumerator's value, so its names must follow FieldKind's order,
    // and a new kind needs a name here.
    return names[static_cast<std::size_t>(kind)];
}

std::optional<FieldChoice> parse_allowed_value(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto id_it = value.find("id");
    if (id_it == value.end()) {
        return std::nullopt;
    }
    FieldChoice choice;
    // String ids are kept as they are, and integer ids become decimal text: 10001 gives "10001".
    // An unsigned id above the int64 maximum, a fractional id or any other type drops the whole
    // choice.
    if (id_it->is_string()) {
        choice.id = id_it->get<std::string>();
    } else if (id_it->is_number_integer() &&
               (!id_it->is_number_unsigned() ||
                id_it->get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        choice.id = std::to_string(id_it->get<std::int64_t>());
    } else {
        return std::nullopt;
    }
    // The label starts as the id, and is then replaced by the first string among "name", "value"
    // and "label", in that order.
    choice.label = choice.id;
    for (const char* name : {"name", "value", "label"}) {
        if (auto it = value.find(name); it != value.end() && it->is_string()) {
            choice.label = it->get<std::string>();
            break;
        }
    }
    return choice;
}

RequiredFields descriptors_from_metadata(const std::vector<Metadata>& metadata) {
    static constexpr std::array<std::string_view, 8> kFilledByUs = {
        "summary",   "project",    "reporter",   "parent",
        "issuetype", "attachment", "issuelinks", "description"};
    RequiredFields out;
    // This first pass only looks for the presence of "description", whether it is required or not.
    // field_id is preferred over key in both passes.
    for (const auto& m : metadata) {
        const auto& id = m.field_id ? m.field_id : m.key;
        if (id && *id == "description") {
            out.has_description = true;
        }
    }
    for (const auto& m : metadata) {
        const auto& id = m.field_id ? m.field_id : m.key;
        // Optional fields, fields with a default value, fields without an id and those listed in
        // kFilledByUs are skipped, so they never reach the user.
        if (!m.required || m.has_default_value || !id) {
            continue;
        }
        if (std::find(kFilledByUs.begin(), kFilledByUs.end(), *id) != kFilledByUs.end()) {
            continue;
        }
        FieldDescriptor d;
        d.id = *id;
        d.name = m.name.value_or(*id);
        // Allowed values that do not parse are dropped, and kind_of then sees only whether any
        // choice remained.
        for (const auto& v : m.allowed_values) {
            if (auto choice = parse_allowed_value(v)) {
                d.choices.push_back(std::move(*choice));
            }
        }
        d.kind = kind_of(m.schema, !d.choices.empty());
        out.fields.push_back(std::move(d));
    }
    return out;
}

std::variant<Json, std::vector<std::string>>
field_values_from_answers(const std::vector<FieldDescriptor>& fields, const Json& answers) {
    Json values = Json::object();
    std::vector<std::string> problems;
    for (const auto& field : fields) {
        // Answers that are not an object, or that have no entry for this id, leave answer null.
        // Each kind then reports that as a missing value.
        const Json* answer = nullptr;
        if (answers.is_object()) {
            if (auto it = answers.find(field.id); it != answers.end()) {
                answer = &*it;
            }
        }
        const auto text = trimmed_text(answer);
        switch (field.kind) {
        case FieldKind::Text:
            text ? void(values[field.id] = *text)
                 : problems.push_back(field.name + " needs a value.");
            break;
        case FieldKind::Paragraph:
            text ? void(values[field.id] = adf_doc(adf_paragraphs(*text, false)))
                 : problems.push_back(field.name + " needs a value.");
            break;
        case FieldKind::Number: {
            std::optional<double> number;
            // A JSON number is taken directly if it is finite. A string goes through read_number,
            // so "2,5" gives 2.5. Anything else is reported as needing a number.
            if (answer && answer->is_number()) {
                const double v = answer->get<double>();
                number = std::isfinite(v) ? std::optional(v) : std::nullopt;
            } else if (answer && answer->is_string()) {
                number = read_number(answer->get_ref<const std::string&>());
            }
            number ? void(values[field.id] = *number)
                   : problems.push_back(field.name + " needs a number.");
            break;
        }
        case FieldKind::Date:
            if (!text) {
                problems.push_back(field.name + " needs a value.");
            } else if (!is_date_form(*text)) {
                problems.push_back(field.name + " needs a date.");
            } else {
                values[field.id] = *text;
            }
            break;
        case FieldKind::Select:
            // The answer must be one of the choice ids, and it is sent as {"id": id}.
            text&& has_choice(field, *text)
                ? void(values[field.id] = Json{{"id", *text}})
                : problems.push_back("Choose a value for " + field.name + ".");
            break;
        case FieldKind::Multi: {
            Json picked = Json::array();
            // Only string elements that match a choice id are kept; other elements are skipped
            // without a problem. The field fails only when nothing is left.
            if (answer && answer->is_array()) {
                for (const auto& e : *answer) {
                    if (e.is_string() && has_choice(field, e.get_ref<const std::string&>())) {
                        picked.push_back(Json{{"id", e.get<std::string>()}});
                    }
                }
            }
            !picked.empty()
                ? void(values[field.id] = std::move(picked))
                : problems.push_back("Choose at least one value for " + field.name + ".");
            break;
        }
        case FieldKind::Labels: {
            // Only a string answer is split into labels, so an array answer gives none and is
            // reported as missing.
            auto labels = answer && answer->is_string()
                              ? labels_of(answer->get_ref<const std::string&>())
                              : std::vector<std::string>{};
            !labels.empty() ? void(values[field.id] = labels)
                            : problems.push_back(field.name + " needs a value.");
            break;
        }
        // A required field of this kind always adds a problem, so it blocks the values until
        // another project or issue type is picked.
        case FieldKind::Unsupported:
            problems.push_back(
                field.name +
                " is required, and Vantrel can't fill in that kind of field yet. Create the ticket "
                "in Jira, or pick a project or issue type that doesn't need it.");
            break;
        }
    }
    // Every problem from every field is returned together, instead of stopping at the first one.
    if (!problems.empty()) {
        return problems;
    }
    return values;
}

Json descriptor_json(const FieldDescriptor& field) {
    // Each choice becomes an {"id","label"} object. "kind" carries the text name, not the enum
    // number.
    Json choices = Json::array();
    for (const auto& c : field.choices) {
        choices.push_back(Json{{"id", c.id}, {"label", c.label}});
    }
    return Json{{"id", field.id},
                {"name", field.name},
                {"kind", field_kind_name(field.kind)},
                {"choices", choices}};
}

} // namespace vantrel::jira
