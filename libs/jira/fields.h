#pragma once
// The required fields of a create form as the little form the review page
// shows, and the user's answers turned into the values Jira takes.

#include "libs/jira/records.h"

#include <string>
#include <variant>
#include <vector>

namespace vantrel::jira {

enum class FieldKind { Text, Paragraph, Number, Date, Select, Multi, Labels, Unsupported };

/// The kind's name as the pages know it ("text", "paragraph", ...).
const char* field_kind_name(FieldKind kind);

struct FieldChoice {
    std::string id;
    std::string label;
    bool operator==(const FieldChoice&) const = default;
};

/// One field the user must fill in.
struct FieldDescriptor {
    std::string id;
    std::string name;
    FieldKind kind = FieldKind::Unsupported;
    std::vector<FieldChoice> choices;
};

struct RequiredFields {
    std::vector<FieldDescriptor> fields;
    /// The ticket type has a description field.
    bool has_description = false;
};

/// The fields to ask for, in Jira's order, and whether there is a description.
RequiredFields descriptors_from_metadata(const std::vector<Metadata>& metadata);

/// One element of `allowedValues` as a choice; none when it cannot be one.
std::optional<FieldChoice> parse_allowed_value(const Json& value);

/// The JSON object of field values for the answers (field id to value), or the
/// sentences of every field that is not answered well.
std::variant<Json, std::vector<std::string>>
field_values_from_answers(const std::vector<FieldDescriptor>& fields, const Json& answers);

/// The descriptor as the pages receive it: {id, name, kind, choices}.
Json descriptor_json(const FieldDescriptor& field);

} // namespace vantrel::jira
