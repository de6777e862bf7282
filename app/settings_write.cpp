// The file form of settings.json: every key, in the record's order, two-space
// pretty form, no final line break.

#include "app/settings.h"

#include "libs/base/utf8.h"

namespace vantrel::app {
namespace {

using Json = nlohmann::ordered_json;

// An empty optional writes JSON null, so the key is always present in the file.
template <typename T, typename F> Json nullable(const std::optional<T>& v, F&& write) {
    return v ? write(*v) : Json(nullptr);
}

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// An empty list writes [], never null.
template <typename T, typename F> Json array_of(const std::vector<T>& list, F&& write) {
    Json out = Json::array();
    for (const auto& e : list) {
        out.push_back(write(e));
    }
    return out;
}

// Writes two string members in the order given.
Json pair_object(const char* k1, const std::string& v1, const char* k2, const std::string& v2) {
    Json o = Json::object();
    o[k1] = v1;
    o[k2] = v2;
    return o;
}

Json write_jira(const JiraAccount& a) {
    Json o = Json::object();
    // Any auth value other than Token is written as "oauth".
    o["auth"] = a.auth == JiraAuth::Token ? "token" : "oauth";
    o["site"] = a.site;
    o["api"] = a.api;
    o["cloud_id"] = a.cloud_id;
    o["email"] = a.email;
    o["name"] = a.name;
    o["project"] = nullable(a.project, [](const ProjectChoice& p) {
        return pair_object("key", p.key, "name", p.name);
    });
    o["issue_type"] = optional_text(a.issue_type);
    // Nested object of key to field to value; an empty map writes {}.
    Json answers = Json::object();
    for (const auto& [key, fields] : a.answers) {
        Json inner = Json::object();
        for (const auto& [field, value] : fields) {
            inner[field] = value;
        }
        answers[key] = std::move(inner);
    }
    o["answers"] = std::move(answers);
    o["recent"] =
        array_of(a.recent, [](const Recent& r) { return pair_object("key", r.key, "id", r.id); });
    return o;
}

Json write_github(const GithubAccount& a) {
    Json o = Json::object();
    o["login"] = a.login;
    o["name"] = a.name;
    // The repo's name is written under "fullName", unlike the other keys, and a reader must use
    // that same spelling.
    o["repo"] = nullable(a.repo, [](const RepoChoice& r) {
        Json j = Json::object();
        j["id"] = r.id;
        j["fullName"] = r.full_name;
        return j;
    });
    o["recent"] = array_of(a.recent, [](const GithubRecent& r) {
        Json j = Json::object();
        j["repo"] = r.repo;
        j["number"] = r.number;
        j["title"] = r.title;
        j["is_pr"] = r.is_pr;
        return j;
    });
    return o;
}

Json write_linear(const LinearAccount& a) {
    Json o = Json::object();
    o["id"] = a.id;
    o["name"] = a.name;
    o["team"] = nullable(a.team, [](const TeamChoice& t) {
        Json j = Json::object();
        j["id"] = t.id;
        j["key"] = t.key;
        j["name"] = t.name;
        return j;
    });
    o["recent"] = array_of(a.recent, [](const LinearRecent& r) {
        Json j = Json::object();
        j["identifier"] = r.identifier;
        j["id"] = r.id;
        j["title"] = r.title;
        j["url"] = r.url;
        return j;
    });
    return o;
}

} // namespace

std::optional<std::string> save_folder_problem(const std::filesystem::path& folder) {
    // Checks the path's native bytes, which is the form settings_to_text stores.
    if (!base::is_valid_utf8(folder.native())) {
        return "Vantrel cannot save clips there (the folder's name is not valid UTF-8 text).";
    }
    return std::nullopt;
}

std::expected<void, std::string> set_save_folder(Settings& settings, std::filesystem::path folder) {
    // Rejects before any assignment, so a failure leaves settings untouched.
    if (auto problem = save_folder_problem(folder)) {
        return std::unexpected(*problem);
    }
    settings.save_folder = std::move(folder);
    return {};
}

std::expected<std::string, std::string> settings_to_text(const Settings& s) {
    // Checked up front to give a clear message for the folder, which is otherwise the likeliest
    // non-UTF-8 text.
    if (s.save_folder && !base::is_valid_utf8(s.save_folder->native())) {
        return std::unexpected("the save folder's path is not valid UTF-8 text");
    }
    Json o = Json::object();
    o["display"] = nullable(
        s.display, [](const SavedDisplay& d) { return pair_object("id", d.id, "name", d.name); });
    o["dock"] = s.dock;
    o["dock_offered"] = s.dock_offered;
    o["buffer_seconds"] = s.buffer_seconds;
    o["post_roll_seconds"] = s.post_roll_seconds;
    // Stored as native bytes, so a folder reads back byte for byte.
    o["save_folder"] = s.save_folder ? Json(s.save_folder->native()) : Json(nullptr);
    o["input"] = input_mode_text(s.input);
    o["zip_with_clip"] = s.zip_with_clip;
    o["save_shortcut"] = optional_text(s.save_shortcut);
    o["more_shortcut"] = optional_text(s.more_shortcut);
    o["hidden_apps"] = array_of(
        s.hidden_apps, [](const HiddenApp& a) { return pair_object("id", a.id, "name", a.name); });
    o["jira"] = nullable(s.jira, write_jira);
    o["github"] = nullable(s.github, write_github);
    o["linear"] = nullable(s.linear, write_linear);
    o["auto_update"] = s.auto_update;
    try {
        // dump(2) indents two spaces and adds no trailing newline. It throws on any other string
        // that is not UTF-8, such as an app name.
        return o.dump(2);
    } catch (const nlohmann::json::exception& e) {
        // A text that is not UTF-8 somewhere in the record.
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace vantrel::app
