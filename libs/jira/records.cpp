/*
 * Reads the Jira API's JSON answers into records and rejects any answer that does not fit. Each
 * `read_*` parses the body with the strict parser and then walks the value with a `Reader`. A
 * `Reader` clears its single `ok` flag at the first misfit, and `done` then turns the whole record
 * into none. Nested objects and lists are read the same way and clear the outer `Reader`'s flag
 * when they fail, so a misfit anywhere rejects the entire answer.
 */
#include "libs/jira/records.h"

#include "libs/base/strict_json.h"

namespace vantrel::jira {
namespace {

// Reads the members of one object; the first misfit marks it unreadable.
class Reader {
  public:
    // A value that is not an object fails from the start, so every later lookup finds nothing.
    explicit Reader(const Json& object) : object_(object), ok_(object.is_object()) {}
    bool ok() const { return ok_; }

    // Once the reader has failed, every lookup returns null, which stops further reads from doing
    // any work.
    const Json* find(std::string_view name) {
        if (!ok_) {
            return nullptr;
        }
        auto it = object_.find(name);
        return it == object_.end() ? nullptr : &*it;
    }
    // The value under one of two names; both present is a repeat.
    const Json* find_either(std::string_view name, std::string_view other) {
        const Json* a = find(name);
        const Json* b = find(other);
        if (a && b) {
            ok_ = false;
            return nullptr;
        }
        // When neither name is present the result is null, and `list` reads that as an empty list.
        return a ? a : b;
    }
    // A required text fails when it is missing, null or not a string.
    std::string text(std::string_view name) {
        const Json* v = find(name);
        if (!v || !v->is_string()) {
            ok_ = false;
            return {};
        }
        return v->get<std::string>();
    }
    // Null counts as absent here, so only a present value of the wrong type fails.
    std::optional<std::string> optional_text(std::string_view name) {
        const Json* v = find(name);
        if (!v || v->is_null()) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            ok_ = false;
            return std::nullopt;
        }
        return v->get<std::string>();
    }
    // A missing or null flag reads as false without failing.
    bool flag(std::string_view name) {
        const Json* v = find(name);
        if (!v || v->is_null()) {
            return false;
        }
        if (!v->is_boolean()) {
            ok_ = false;
            return false;
        }
        return v->get<bool>();
    }
    // A list read element by element; an element that does not fit fails all.
    template <typename T, typename Read> std::vector<T> list(const Json* v, Read read) {
        std::vector<T> out;
        // A missing or null list, such as "issues": null, gives an empty list and is not a
        // failure.
        if (!v || v->is_null()) {
            return out;
        }
        if (!v->is_array()) {
            ok_ = false;
            return out;
        }
        for (const auto& element : *v) {
            auto item = read(element);
            if (!item) {
                ok_ = false;
                // On failure the part read so far is discarded, not returned.
                return {};
            }
            out.push_back(std::move(*item));
        }
        return out;
    }
    // An absent or null object gives none without failing, while an inner misfit fails the outer
    // reader too.
    template <typename T, typename Read> std::optional<T> object(const Json* v, Read read) {
        if (!v || v->is_null()) {
            return std::nullopt;
        }
        auto item = read(*v);
        if (!item) {
            ok_ = false;
        }
        return item;
    }
    void fail() { ok_ = false; }

  private:
    const Json& object_;
    bool ok_;
};

template <typename T> std::optional<T> done(Reader& r, T value) {
    return r.ok() ? std::optional<T>(std::move(value)) : std::nullopt;
}

std::optional<Status> status_of(const Json& v) {
    Reader r(v);
    Status s{r.text("name")};
    return done(r, std::move(s));
}

std::optional<Fields> fields_of(const Json& v) {
    Reader r(v);
    Fields f;
    // A missing or null summary becomes the empty text.
    f.summary = r.optional_text("summary").value_or("");
    f.status = r.object<Status>(r.find("status"), status_of);
    return done(r, std::move(f));
}

// `read_issue` requires both `id` and `fields`, while search results require neither, so a search
// hit may have an empty id and default fields.
std::optional<Issue> issue_of(const Json& v, bool id_required, bool fields_required) {
    Reader r(v);
    Issue i;
    i.id = id_required ? r.text("id") : r.optional_text("id").value_or("");
    i.key = r.text("key");
    const Json* fields = r.find("fields");
    if (fields_required && !fields) {
        r.fail();
    }
    // A `fields` value that is present but does not fit fails the issue; an absent one gives
    // default Fields.
    i.fields = r.object<Fields>(fields, fields_of).value_or(Fields{});
    return done(r, std::move(i));
}

std::optional<Schema> schema_of(const Json& v) {
    Reader r(v);
    // Every schema member is optional, but a non-string value still fails.
    Schema s{r.optional_text("type"), r.optional_text("items"), r.optional_text("system"),
             r.optional_text("custom")};
    return done(r, std::move(s));
}

std::optional<Metadata> metadata_of(const Json& v) {
    Reader r(v);
    Metadata m;
    m.field_id = r.optional_text("fieldId");
    m.key = r.optional_text("key");
    m.name = r.optional_text("name");
    m.required = r.flag("required");
    m.schema = r.object<Schema>(r.find("schema"), schema_of);
    // Each element is kept as raw JSON and accepted as it is; only a non-array `allowedValues`
    // fails here.
    m.allowed_values =
        r.list<Json>(r.find("allowedValues"), [](const Json& e) { return std::optional(e); });
    m.has_default_value = r.flag("hasDefaultValue");
    return done(r, std::move(m));
}

std::optional<IssueType> issue_type_of(const Json& v) {
    Reader r(v);
    // `id` and `name` are required, and `subtask` defaults to false.
    IssueType t{r.text("id"), r.text("name"), r.flag("subtask")};
    return done(r, std::move(t));
}

std::optional<Project> project_of(const Json& v) {
    Reader r(v);
    Project p{r.text("id"), r.text("key"), r.text("name")};
    return done(r, std::move(p));
}

// Text that does not parse gives none; a value of the wrong shape is left for `read` to reject.
template <typename T, typename Read> std::optional<T> read_body(std::string_view body, Read read) {
    const auto value = base::parse_strict_json(body);
    if (!value) {
        return std::nullopt;
    }
    return read(*value);
}

} // namespace

std::optional<User> read_user(std::string_view body) {
    return read_body<User>(body, [](const Json& v) {
        Reader r(v);
        // Only the email address may be missing.
        User u{r.text("accountId"), r.text("displayName"), r.optional_text("emailAddress")};
        return done(r, std::move(u));
    });
}

std::optional<Issue> read_issue(std::string_view body) {
    return read_body<Issue>(body, [](const Json& v) { return issue_of(v, true, true); });
}

std::optional<std::vector<Issue>> read_search(std::string_view body) {
    return read_body<std::vector<Issue>>(body, [](const Json& v) {
        Reader r(v);
        // An answer with no `issues` member reads as an empty search result.
        auto issues = r.list<Issue>(r.find("issues"),
                                    [](const Json& e) { return issue_of(e, false, false); });
        return done(r, std::move(issues));
    });
}

std::optional<std::vector<Metadata>> read_field_page(std::string_view body) {
    return read_body<std::vector<Metadata>>(body, [](const Json& v) {
        Reader r(v);
        // Either name is accepted, but an answer carrying both is rejected.
        auto fields = r.list<Metadata>(r.find_either("fields", "results"), metadata_of);
        return done(r, std::move(fields));
    });
}

std::optional<std::vector<IssueType>> read_issue_types(std::string_view body) {
    return read_body<std::vector<IssueType>>(body, [](const Json& v) {
        Reader r(v);
        auto types =
            r.list<IssueType>(r.find_either("issueTypes", "createMetaIssueType"), issue_type_of);
        return done(r, std::move(types));
    });
}

std::optional<ProjectPage> read_project_page(std::string_view body) {
    return read_body<ProjectPage>(body, [](const Json& v) {
        Reader r(v);
        ProjectPage page;
        page.values = r.list<Project>(r.find("values"), project_of);
        // A missing `isLast` reads as false.
        page.is_last = r.flag("isLast");
        return done(r, std::move(page));
    });
}

std::optional<AttachmentMeta> read_attachment_meta(std::string_view body) {
    return read_body<AttachmentMeta>(body, [](const Json& v) {
        Reader r(v);
        AttachmentMeta meta;
        meta.enabled = r.flag("enabled");
        if (const Json* limit = r.find("uploadLimit"); limit && !limit->is_null()) {
            // A non-negative integer is accepted whether it is held as signed or unsigned. A
            // negative number, a fraction or any other type fails, while an absent or null limit
            // leaves `upload_limit` as AttachmentMeta sets it.
            if (limit->is_number_unsigned() ||
                (limit->is_number_integer() && limit->get<std::int64_t>() >= 0)) {
                meta.upload_limit = limit->get<std::uint64_t>();
            } else {
                r.fail();
            }
        }
        return done(r, std::move(meta));
    });
}

std::optional<Created> read_created(std::string_view body) {
    return read_body<Created>(body, [](const Json& v) {
        Reader r(v);
        // Both the id and the key of the created ticket are required.
        Created c{r.text("id"), r.text("key")};
        return done(r, std::move(c));
    });
}

} // namespace vantrel::jira
