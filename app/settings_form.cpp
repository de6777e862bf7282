// The form of settings.json. Each record's members are listed once, in the
// order the file holds them; the strict reader and the writer both walk that
// list. Reading refuses any fault (a wrong type, a missing member of a nested
// record, a repeated key, nesting beyond the limit) and the caller takes the
// defaults; writing gives every key in two-space pretty form, no final line
// break.

#include "app/settings.h"

#include "libs/base/strict_json.h"
#include "libs/base/utf8.h"

#include <tuple>
#include <type_traits>

namespace vantrel::app {
namespace {

using Json = nlohmann::ordered_json;

/// One member of a record: its key in the file and where it lives.
template <typename R, typename M> struct Field {
    // The key as written in settings.json, such as "fullName" for RepoChoice::full_name.
    const char* key;
    // A pointer to member, applied as record.*member, so one list serves both reading and writing.
    M R::*member;
};
// Clang before 17 deduces no template arguments for aggregates without this.
template <typename R, typename M> Field(const char*, M R::*) -> Field<R, M>;

/// The members of each record, in file order. A record whose members are all
/// optional in the file takes its defaults for missing ones; in the others
/// every member is required.
template <typename R> inline constexpr std::nullptr_t kFields = nullptr;
// Primary template. A type with no kFields specialisation keeps nullptr here, and kIsRecord uses
// this to tell records from leaf values.
template <typename R> inline constexpr bool kMembersOptional = false;

// Both members are required; a display object missing id or name fails the whole read.
template <>
inline constexpr auto kFields<SavedDisplay> =
    std::tuple{Field{"id", &SavedDisplay::id}, Field{"name", &SavedDisplay::name}};

template <>
inline constexpr auto kFields<HiddenApp> =
    std::tuple{Field{"id", &HiddenApp::id}, Field{"name", &HiddenApp::name}};

template <>
inline constexpr auto kFields<ProjectChoice> =
    std::tuple{Field{"key", &ProjectChoice::key}, Field{"name", &ProjectChoice::name}};

template <>
inline constexpr auto kFields<Recent> =
    std::tuple{Field{"key", &Recent::key}, Field{"id", &Recent::id}};

// Account sections take defaults for missing members; their nested choices and recent entries do
// not.
template <> inline constexpr bool kMembersOptional<JiraAccount> = true;
// auth is read as strict "token" or "oauth" text, and answers go through the JiraAnswers
// overloads.
template <>
inline constexpr auto kFields<JiraAccount> = std::tuple{
    Field{"auth", &JiraAccount::auth},       Field{"site", &JiraAccount::site},
    Field{"api", &JiraAccount::api},         Field{"cloud_id", &JiraAccount::cloud_id},
    Field{"email", &JiraAccount::email},     Field{"name", &JiraAccount::name},
    Field{"project", &JiraAccount::project}, Field{"issue_type", &JiraAccount::issue_type},
    Field{"answers", &JiraAccount::answers}, Field{"recent", &JiraAccount::recent},
};

// The id is read as an unsigned integer, so a negative or fractional id fails the read.
template <>
inline constexpr auto kFields<RepoChoice> =
    std::tuple{Field{"id", &RepoChoice::id}, Field{"fullName", &RepoChoice::full_name}};

template <>
inline constexpr auto kFields<GithubRecent> =
    std::tuple{Field{"repo", &GithubRecent::repo}, Field{"number", &GithubRecent::number},
               Field{"title", &GithubRecent::title}, Field{"is_pr", &GithubRecent::is_pr}};

template <> inline constexpr bool kMembersOptional<GithubAccount> = true;
template <>
inline constexpr auto kFields<GithubAccount> =
    std::tuple{Field{"login", &GithubAccount::login}, Field{"name", &GithubAccount::name},
               Field{"repo", &GithubAccount::repo}, Field{"recent", &GithubAccount::recent}};

template <>
inline constexpr auto kFields<TeamChoice> = std::tuple{
    Field{"id", &TeamChoice::id}, Field{"key", &TeamChoice::key}, Field{"name", &TeamChoice::name}};

template <>
inline constexpr auto kFields<LinearRecent> =
    std::tuple{Field{"identifier", &LinearRecent::identifier}, Field{"id", &LinearRecent::id},
               Field{"title", &LinearRecent::title}, Field{"url", &LinearRecent::url}};

template <> inline constexpr bool kMembersOptional<LinearAccount> = true;
template <>
inline constexpr auto kFields<LinearAccount> =
    std::tuple{Field{"id", &LinearAccount::id}, Field{"name", &LinearAccount::name},
               Field{"team", &LinearAccount::team}, Field{"recent", &LinearAccount::recent}};

// Every top-level member is optional, so "{}" loads as all defaults, while a member present with
// the wrong type still refuses the whole file.
template <> inline constexpr bool kMembersOptional<Settings> = true;
template <>
inline constexpr auto kFields<Settings> = std::tuple{
    Field{"display", &Settings::display},
    Field{"dock", &Settings::dock},
    Field{"dock_offered", &Settings::dock_offered},
    Field{"buffer_seconds", &Settings::buffer_seconds},
    Field{"post_roll_seconds", &Settings::post_roll_seconds},
    Field{"save_folder", &Settings::save_folder},
    Field{"input", &Settings::input},
    Field{"zip_with_clip", &Settings::zip_with_clip},
    Field{"save_shortcut", &Settings::save_shortcut},
    Field{"more_shortcut", &Settings::more_shortcut},
    Field{"hidden_apps", &Settings::hidden_apps},
    Field{"jira", &Settings::jira},
    Field{"github", &Settings::github},
    Field{"linear", &Settings::linear},
    Field{"auto_update", &Settings::auto_update},
};

// True only for types with a kFields specialisation. The requires clauses use it, so the record
// overloads of read and write never compete with the leaf overloads.
template <typename R>
inline constexpr bool kIsRecord = !std::is_same_v<decltype(kFields<R>), const std::nullptr_t>;

// Calls f once per Field in tuple order by folding over the comma operator; that order is why
// written keys follow the file order.
template <typename R, typename F> void each_field(F&& f) {
    std::apply([&](const auto&... field) { (f(field), ...); }, kFields<R>);
}

// ---- Reading ----

/// Thrown inside this file only: the text is not a settings record.
struct Malformed {};

// Every check in reading goes through here. The throw unwinds from any depth of nesting up to
// parse_settings_text.
void require(bool ok) {
    if (!ok) {
        throw Malformed{};
    }
}

// All overloads are declared before any body. The template bodies call read unqualified on member
// types, and argument-dependent lookup would not find the overloads for built-in types such as
// bool and std::uint64_t.
void read(const Json& v, bool& out);
void read(const Json& v, std::uint64_t& out);
void read(const Json& v, std::string& out);
void read(const Json& v, std::filesystem::path& out);
void read(const Json& v, InputMode& out);
void read(const Json& v, JiraAuth& out);
void read(const Json& v, JiraAnswers& out);
template <typename T> void read(const Json& v, std::optional<T>& out);
template <typename T> void read(const Json& v, std::vector<T>& out);
template <typename R>
requires kIsRecord<R>
void read(const Json& v, R& out);

void read(const Json& v, bool& out) {
    require(v.is_boolean());
    out = v.get<bool>();
}

// Floating values fail both tests, so 60.0 is refused even though it names a whole number.
void read(const Json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return;
    }
    // "-0" arrives as a signed zero; any other signed value is negative.
    require(v.is_number_integer() && v.get<std::int64_t>() == 0);
    out = 0;
}

void read(const Json& v, std::string& out) {
    require(v.is_string());
    out = v.get<std::string>();
}

void read(const Json& v, std::filesystem::path& out) {
    std::string text;
    read(v, text);
    out = std::move(text);
}

// Any string is accepted here; parse_input_mode turns unknown text into Off instead of failing.
void read(const Json& v, InputMode& out) {
    std::string text;
    read(v, text);
    out = parse_input_mode(text);
}

// Unlike the input mode, an unknown auth text fails the whole read.
void read(const Json& v, JiraAuth& out) {
    std::string text;
    read(v, text);
    require(text == "token" || text == "oauth");
    out = text == "token" ? JiraAuth::Token : JiraAuth::Oauth;
}

// Each value under a key must itself be an object. Its members' values are stored as JSON of any
// type.
void read(const Json& v, JiraAnswers& out) {
    require(v.is_object());
    for (const auto& [key, fields] : v.items()) {
        require(fields.is_object());
        auto& inner = out[key];
        for (const auto& [field, value] : fields.items()) {
            inner.emplace(field, value);
        }
    }
}

// JSON null means absent. Anything else must read as T, or the whole read fails.
template <typename T> void read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return;
    }
    T value{};
    read(v, value);
    out = std::move(value);
}

// Clears out first, so the result holds exactly the file's elements. One element of the wrong type
// refuses the list, and with it the file.
template <typename T> void read(const Json& v, std::vector<T>& out) {
    require(v.is_array());
    out.clear();
    out.reserve(v.size());
    for (const Json& e : v) {
        T value{};
        read(e, value);
        out.push_back(std::move(value));
    }
}

// Unknown members are skipped; a missing one keeps its default only where
// the record's members are optional.
template <typename R>
requires kIsRecord<R>
void read(const Json& v, R& out) {
    require(v.is_object());
    each_field<R>([&](const auto& field) {
        const auto it = v.find(field.key);
        if (it == v.end()) {
            // For a record whose members are required, such as a RepoChoice without "fullName",
            // this throws and the caller falls back to defaults.
            require(kMembersOptional<R>);
            return;
        }
        read(*it, out.*field.member);
    });
}

// ---- Writing ----

Json write(bool v);
Json write(std::uint64_t v);
Json write(const std::string& v);
Json write(const std::filesystem::path& v);
Json write(InputMode v);
Json write(JiraAuth v);
Json write(const JiraAnswers& v);
template <typename T> Json write(const std::optional<T>& v);
template <typename T> Json write(const std::vector<T>& v);
template <typename R>
requires kIsRecord<R> Json write(const R& record);

// The leaf writers return values that convert implicitly to JSON.
Json write(bool v) {
    return v;
}

Json write(std::uint64_t v) {
    return v;
}

Json write(const std::string& v) {
    return v;
}

// Writes the path's native string; settings_to_text checks that this form is UTF-8 before writing.
Json write(const std::filesystem::path& v) {
    return v.native();
}

Json write(InputMode v) {
    return input_mode_text(v);
}

// The inverse of read: Token gives "token", and every other value gives "oauth".
Json write(JiraAuth v) {
    return v == JiraAuth::Token ? "token" : "oauth";
}

// Keys are written in the map's iteration order, and each inner value is stored as it is held.
Json write(const JiraAnswers& v) {
    Json out = Json::object();
    for (const auto& [key, fields] : v) {
        Json inner = Json::object();
        for (const auto& [field, value] : fields) {
            inner[field] = value;
        }
        out[key] = std::move(inner);
    }
    return out;
}

// An absent value becomes JSON null, which read maps back to an empty optional.
template <typename T> Json write(const std::optional<T>& v) {
    return v ? write(*v) : Json(nullptr);
}

template <typename T> Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const auto& e : v) {
        out.push_back(write(e));
    }
    return out;
}

// ordered_json keeps insertion order, so keys come out in kFields order. Every member is written,
// including those equal to their defaults or null.
template <typename R>
requires kIsRecord<R> Json write(const R& record) {
    Json out = Json::object();
    each_field<R>([&](const auto& field) { out[field.key] = write(record.*field.member); });
    return out;
}

} // namespace

// Unknown or empty text maps to Off. input_mode_text gives "off" for Off, so saving turns unknown
// text into "off".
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

// Off, and any value outside the named enumerators, falls through to "off".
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

// There are two stages, the strict JSON parse and then the record read, and a failure in either
// gives nullopt. settings starts default-built, so members missing from the file keep their
// defaults, and a record read only in part is dropped when a throw arrives.
std::optional<Settings> parse_settings_text(std::string_view text) {
    auto root = base::parse_strict_json(text);
    if (!root) {
        return std::nullopt;
    }
    try {
        Settings settings;
        read(*root, settings);
        return settings;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

// A text that fails to parse yields a default Settings, which is still cleaned up, so the result
// always passes the bounds and tracker checks.
Settings load_settings(std::string_view text) {
    Settings s = parse_settings_text(text).value_or(Settings{});
    clean_up_settings(s);
    return s;
}

// Only the UTF-8 validity of the native path is checked; whether the folder exists is not.
std::optional<std::string> save_folder_problem(const std::filesystem::path& folder) {
    if (!base::is_valid_utf8(folder.native())) {
        return "Vantrel cannot save clips there (the folder's name is not valid UTF-8 text).";
    }
    return std::nullopt;
}

// The folder is stored only when no problem is found. Otherwise settings is left unchanged and the
// message is returned.
std::expected<void, std::string> set_save_folder(Settings& settings, std::filesystem::path folder) {
    if (auto problem = save_folder_problem(folder)) {
        return std::unexpected(*problem);
    }
    settings.save_folder = std::move(folder);
    return {};
}

// The save folder is checked by hand first, so its fault gets a clear message instead of the
// library's exception text.
std::expected<std::string, std::string> settings_to_text(const Settings& s) {
    if (s.save_folder && !base::is_valid_utf8(s.save_folder->native())) {
        return std::unexpected("the save folder's path is not valid UTF-8 text");
    }
    try {
        return write(s).dump(2);
    } catch (const nlohmann::json::exception& e) {
        // A text that is not UTF-8 somewhere in the record.
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace vantrel::app
