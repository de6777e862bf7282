// The strict reader of settings.json: one JSON value, no repeated key at any
// depth, every known member of the form the record expects. Any fault gives
// none and the caller takes the defaults.

#include "app/settings.h"

#include "app/strict_json.h"

namespace vantrel::app {
namespace {

using Json = nlohmann::ordered_json;

/// Thrown inside this file only: the text is not a settings record.
struct Malformed {};

// Every check throws through here. parse_settings_text catches the throw at the top, so a fault at
// any depth discards the whole record.
void require(bool ok) {
    if (!ok) {
        throw Malformed{};
    }
}

// Only true JSON booleans pass; 0, 1 and "true" all fail.
bool read_bool(const Json& v) {
    require(v.is_boolean());
    return v.get<bool>();
}

// Any unsigned integer is accepted. Floating values fail both tests, so 30.0 is refused.
std::uint64_t read_u64(const Json& v) {
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    }
    // "-0" arrives as a signed zero; any other signed value is negative.
    require(v.is_number_integer() && v.get<std::int64_t>() == 0);
    return 0;
}

std::string read_string(const Json& v) {
    require(v.is_string());
    return v.get<std::string>();
}

// Null gives none. Any other value that is not a string fails instead of becoming none.
std::optional<std::string> read_optional_string(const Json& v) {
    if (v.is_null()) {
        return std::nullopt;
    }
    return read_string(v);
}

// Fails unless given an object, which is how each record reader checks its input's type. Members
// are visited in their stored order, and keys the readers do not name fall through their chains of
// ifs and are ignored.
template <typename F> void each_member(const Json& object, F&& f) {
    require(object.is_object());
    for (auto it = object.begin(); it != object.end(); ++it) {
        f(it.key(), it.value());
    }
}

// The caller gives T, because it cannot be deduced from read_one. A value that is not an array, or
// any element that fails, refuses the whole array.
template <typename T, typename F> std::vector<T> read_array(const Json& v, F&& read_one) {
    require(v.is_array());
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) {
        out.push_back(read_one(e));
    }
    return out;
}

// Turns a required member that never appeared into a failure. {"id":"x"} read as a display has no
// name, so need throws.
template <typename T> T need(std::optional<T> v) {
    require(v.has_value());
    return std::move(*v);
}

// Null gives an empty optional; any other value must satisfy read_one.
template <typename T, typename F> std::optional<T> read_nullable(const Json& v, F&& read_one) {
    if (v.is_null()) {
        return std::nullopt;
    }
    return read_one(v);
}

// Members are first collected into optionals, so their order in the file does not matter; need
// then requires both.
SavedDisplay read_display(const Json& v) {
    std::optional<std::string> id, name;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "id") {
            id = read_string(x);
        } else if (k == "name") {
            name = read_string(x);
        }
    });
    return SavedDisplay{need(std::move(id)), need(std::move(name))};
}

// Hidden apps share the display's shape, so any fault the display reader finds refuses the app
// too.
HiddenApp read_hidden_app(const Json& v) {
    auto d = read_display(v); // the same two members
    return HiddenApp{std::move(d.id), std::move(d.name)};
}

ProjectChoice read_project(const Json& v) {
    std::optional<std::string> key, name;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "key") {
            key = read_string(x);
        } else if (k == "name") {
            name = read_string(x);
        }
    });
    return ProjectChoice{need(std::move(key)), need(std::move(name))};
}

Recent read_recent(const Json& v) {
    std::optional<std::string> key, id;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "key") {
            key = read_string(x);
        } else if (k == "id") {
            id = read_string(x);
        }
    });
    return Recent{need(std::move(key)), need(std::move(id))};
}

// Any text other than these two fails the read.
JiraAuth read_auth(const Json& v) {
    const std::string text = read_string(v);
    if (text == "token") {
        return JiraAuth::Token;
    }
    require(text == "oauth");
    return JiraAuth::Oauth;
}

// Each value under a key must be an object. Its member values are kept as JSON of any type.
JiraAnswers read_answers(const Json& v) {
    JiraAnswers out;
    each_member(v, [&](const std::string& k, const Json& fields) {
        auto& inner = out[k];
        each_member(fields, [&](const std::string& field, const Json& value) {
            inner.emplace(field, value);
        });
    });
    return out;
}

// Account members are optional, unlike those of nested choices: each starts at JiraAccount's
// default, and only the members present overwrite it. Address and identity checks happen later, in
// clean-up.
JiraAccount read_jira(const Json& v) {
    JiraAccount a;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "auth") {
            a.auth = read_auth(x);
        } else if (k == "site") {
            a.site = read_string(x);
        } else if (k == "api") {
            a.api = read_string(x);
        } else if (k == "cloud_id") {
            a.cloud_id = read_string(x);
        } else if (k == "email") {
            a.email = read_string(x);
        } else if (k == "name") {
            a.name = read_string(x);
        } else if (k == "project") {
            a.project = read_nullable<ProjectChoice>(x, read_project);
        } else if (k == "issue_type") {
            a.issue_type = read_optional_string(x);
        } else if (k == "answers") {
            a.answers = read_answers(x);
        } else if (k == "recent") {
            a.recent = read_array<Recent>(x, read_recent);
        }
    });
    return a;
}

// The id must be an unsigned integer, so a negative id fails here. Id 0 passes reading and is
// cleared later by check_github.
RepoChoice read_repo(const Json& v) {
    std::optional<std::uint64_t> id;
    std::optional<std::string> full_name;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "id") {
            id = read_u64(x);
        } else if (k == "fullName") {
            full_name = read_string(x);
        }
    });
    return RepoChoice{need(std::move(id)), need(std::move(full_name))};
}

// All four members are required. A number of 0 reads fine and is later dropped by
// keep_github_recent.
GithubRecent read_github_recent(const Json& v) {
    std::optional<std::string> repo, title;
    std::optional<std::uint64_t> number;
    std::optional<bool> is_pr;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "repo") {
            repo = read_string(x);
        } else if (k == "number") {
            number = read_u64(x);
        } else if (k == "title") {
            title = read_string(x);
        } else if (k == "is_pr") {
            is_pr = read_bool(x);
        }
    });
    return GithubRecent{need(std::move(repo)), need(std::move(number)), need(std::move(title)),
                        need(std::move(is_pr))};
}

// Missing members keep GithubAccount defaults. A blank login passes reading and removes the
// section in clean-up.
GithubAccount read_github(const Json& v) {
    GithubAccount a;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "login") {
            a.login = read_string(x);
        } else if (k == "name") {
            a.name = read_string(x);
        } else if (k == "repo") {
            a.repo = read_nullable<RepoChoice>(x, read_repo);
        } else if (k == "recent") {
            a.recent = read_array<GithubRecent>(x, read_github_recent);
        }
    });
    return a;
}

// All three members are required here, though clean-up checks only id and key for blankness.
TeamChoice read_team(const Json& v) {
    std::optional<std::string> id, key, name;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "id") {
            id = read_string(x);
        } else if (k == "key") {
            key = read_string(x);
        } else if (k == "name") {
            name = read_string(x);
        }
    });
    return TeamChoice{need(std::move(id)), need(std::move(key)), need(std::move(name))};
}

// All four members are required. identifier and url are checked against Linear's forms only in
// clean-up.
LinearRecent read_linear_recent(const Json& v) {
    std::optional<std::string> identifier, id, title, url;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "identifier") {
            identifier = read_string(x);
        } else if (k == "id") {
            id = read_string(x);
        } else if (k == "title") {
            title = read_string(x);
        } else if (k == "url") {
            url = read_string(x);
        }
    });
    return LinearRecent{need(std::move(identifier)), need(std::move(id)), need(std::move(title)),
                        need(std::move(url))};
}

LinearAccount read_linear(const Json& v) {
    LinearAccount a;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "id") {
            a.id = read_string(x);
        } else if (k == "name") {
            a.name = read_string(x);
        } else if (k == "team") {
            a.team = read_nullable<TeamChoice>(x, read_team);
        } else if (k == "recent") {
            a.recent = read_array<LinearRecent>(x, read_linear_recent);
        }
    });
    return a;
}

// Starts from Settings defaults, and only members present overwrite them, so "{}" yields defaults.
Settings read_record(const Json& v) {
    Settings s;
    each_member(v, [&](const std::string& k, const Json& x) {
        if (k == "display") {
            s.display = read_nullable<SavedDisplay>(x, read_display);
        } else if (k == "dock") {
            s.dock = read_bool(x);
        } else if (k == "dock_offered") {
            s.dock_offered = read_bool(x);
        } else if (k == "buffer_seconds") {
            s.buffer_seconds = read_u64(x);
        } else if (k == "post_roll_seconds") {
            s.post_roll_seconds = read_u64(x);
        } else if (k == "save_folder") {
            // A null save folder leaves the default in place rather than resetting it.
            if (auto folder = read_optional_string(x)) {
                s.save_folder = std::filesystem::path(*folder);
            }
        } else if (k == "input") {
            // Unknown input text becomes Off instead of failing.
            s.input = parse_input_mode(read_string(x));
        } else if (k == "zip_with_clip") {
            s.zip_with_clip = read_bool(x);
        } else if (k == "save_shortcut") {
            s.save_shortcut = read_optional_string(x);
        } else if (k == "more_shortcut") {
            s.more_shortcut = read_optional_string(x);
        } else if (k == "hidden_apps") {
            s.hidden_apps = read_array<HiddenApp>(x, read_hidden_app);
        } else if (k == "jira") {
            s.jira = read_nullable<JiraAccount>(x, read_jira);
        } else if (k == "github") {
            s.github = read_nullable<GithubAccount>(x, read_github);
        } else if (k == "linear") {
            s.linear = read_nullable<LinearAccount>(x, read_linear);
        } else if (k == "auto_update") {
            s.auto_update = read_bool(x);
        }
    });
    return s;
}

} // namespace

// Unknown or empty text maps to Off; input_mode_text gives "off" for it, so writing the settings
// back turns unknown text into "off".
InputMode parse_input_mode(std::string_view text) {
    if (text == "clicks") {
        return InputMode::Clicks;
    }
    if (text == "shortcuts") {
        return InputMode::Shortcuts;
    }
    if (text == "everything") {
        return InputMode::Everything;
    }
    return InputMode::Off;
}

// Off, and any value outside the named cases, reaches the final return.
const char* input_mode_text(InputMode mode) {
    switch (mode) {
    case InputMode::Clicks:
        return "clicks";
    case InputMode::Shortcuts:
        return "shortcuts";
    case InputMode::Everything:
        return "everything";
    case InputMode::Off:
        break;
    }
    return "off";
}

// Text that is not strict JSON, or a record that throws Malformed, gives nullopt, and the caller
// chooses the fallback.
std::optional<Settings> parse_settings_text(std::string_view text) {
    auto root = parse_strict_json(text);
    if (!root) {
        return std::nullopt;
    }
    try {
        return read_record(*root);
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

// Falls back to a default-built Settings, and clean-up runs either way, so the bounds and tracker
// checks hold for every loaded value.
Settings load_settings(std::string_view text) {
    Settings s = parse_settings_text(text).value_or(Settings{});
    clean_up_settings(s);
    return s;
}

} // namespace vantrel::app
