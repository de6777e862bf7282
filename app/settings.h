#pragma once
// The user's settings record, its file settings.json and the shared copy that
// every part of the program reads and changes.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::app {

/// The remembered capture source.
struct SavedDisplay {
    std::string id;
    std::string name;
    bool operator==(const SavedDisplay&) const = default;
};

/// An application kept out of recordings and out of the input log.
struct HiddenApp {
    std::string id;
    std::string name;
    bool operator==(const HiddenApp&) const = default;
};

/// What the input log records.
enum class InputMode { Clicks, Shortcuts, Everything, Off };

/// "clicks", "shortcuts" and "everything" give their mode; any other text gives Off.
InputMode parse_input_mode(std::string_view text);
/// The text form of a mode.
const char* input_mode_text(InputMode mode);

/// The kind of Jira credential kept in the keyring.
enum class JiraAuth { Token, Oauth };

struct ProjectChoice {
    std::string key;
    std::string name;
    bool operator==(const ProjectChoice&) const = default;
};

/// A Jira ticket used recently.
struct Recent {
    std::string key;
    std::string id;
    bool operator==(const Recent&) const = default;
};

/// Answers given to required fields: "project/issue type" -> field id -> value.
using JiraAnswers = std::map<std::string, std::map<std::string, nlohmann::ordered_json>>;

/// The Jira connection.
struct JiraAccount {
    JiraAuth auth = JiraAuth::Token;
    std::string site;
    std::string api;
    std::string cloud_id;
    std::string email;
    std::string name;
    std::optional<ProjectChoice> project;
    std::optional<std::string> issue_type;
    JiraAnswers answers;
    std::vector<Recent> recent;
    bool operator==(const JiraAccount&) const = default;
};

struct RepoChoice {
    std::uint64_t id = 0;
    std::string full_name; // "fullName" in the file
    bool operator==(const RepoChoice&) const = default;
};

/// A GitHub issue or pull request used recently.
struct GithubRecent {
    std::string repo;
    std::uint64_t number = 0;
    std::string title;
    bool is_pr = false;
    bool operator==(const GithubRecent&) const = default;
};

/// The GitHub connection.
struct GithubAccount {
    std::string login;
    std::string name;
    std::optional<RepoChoice> repo;
    std::vector<GithubRecent> recent;
    bool operator==(const GithubAccount&) const = default;
};

struct TeamChoice {
    std::string id;
    std::string key;
    std::string name;
    bool operator==(const TeamChoice&) const = default;
};

/// A Linear issue used recently.
struct LinearRecent {
    std::string identifier;
    std::string id;
    std::string title;
    std::string url;
    bool operator==(const LinearRecent&) const = default;
};

/// The Linear connection.
struct LinearAccount {
    std::string id;
    std::string name;
    std::optional<TeamChoice> team;
    std::vector<LinearRecent> recent;
    bool operator==(const LinearAccount&) const = default;
};

/// The lengths `buffer_seconds` may take, and `post_roll_seconds`.
inline constexpr std::uint64_t kBufferLengths[] = {10, 30, 60, 120, 300, 600};
inline constexpr std::uint64_t kPostRollLengths[] = {10, 30, 60};
inline constexpr std::size_t kMaxHiddenApps = 50;
inline constexpr std::size_t kMaxRecents = 8;
inline constexpr std::size_t kMaxJiraAnswers = 50;

/// Everything the user chooses that outlives the process. Default values are
/// the defaults of a missing file.
struct Settings {
    std::optional<SavedDisplay> display;
    bool dock = false;
    bool dock_offered = false;
    std::uint64_t buffer_seconds = 60;
    std::uint64_t post_roll_seconds = 30;
    std::optional<std::filesystem::path> save_folder;
    InputMode input = InputMode::Off;
    bool zip_with_clip = false;
    std::optional<std::string> save_shortcut;
    std::optional<std::string> more_shortcut;
    std::vector<HiddenApp> hidden_apps;
    std::optional<JiraAccount> jira;
    std::optional<GithubAccount> github;
    std::optional<LinearAccount> linear;
    bool auto_update = true;
    bool operator==(const Settings&) const = default;
};

/// Reads the text of settings.json. Never fails: text that is not a settings
/// record gives the defaults; the clean-up (bounds, hidden applications, tracker
/// sections) runs in both cases.
Settings load_settings(std::string_view text);

/// The record exactly as the text gives it, before clean-up; none when the text
/// is not a settings record (syntax, a wrong type, a repeated key, a missing
/// member of a nested record, nesting deeper than 128 levels).
std::optional<Settings> parse_settings_text(std::string_view text);

/// The entries of a recent list kept so far, for the keep_*_recent tests.
using JiraRecentsSeen = std::set<std::string>;
using GithubRecentsSeen = std::set<std::pair<std::string, std::uint64_t>>;
using LinearRecentsSeen = std::set<std::string>;

/// Whether loading keeps a recent entry: well-formed, canonical and not a
/// repeat of one kept before; a kept entry is recorded in `seen`.
bool keep_jira_recent(JiraRecentsSeen& seen, const Recent& entry);
bool keep_github_recent(GithubRecentsSeen& seen, const GithubRecent& entry);
bool keep_linear_recent(LinearRecentsSeen& seen, const LinearRecent& entry);

/// The clean-up that loading applies, on its own.
void clean_up_settings(Settings& settings);

/// The file text of a record (two-space pretty form, no final line break), or
/// the reason it cannot be text (a save folder that is not UTF-8).
std::expected<std::string, std::string> settings_to_text(const Settings& settings);

/// Where clips go while `save_folder` is unset: the XDG videos folder + "Vantrel".
std::filesystem::path default_save_folder();

/// settings.json inside the configuration folder.
std::filesystem::path settings_file(const std::filesystem::path& config_dir);

/// Creates `config_dir` with its parents and replaces settings.json in it
/// through a new temporary file and a rename. Gives the error's text on failure.
std::expected<void, std::string> save_settings(const Settings& settings,
                                               const std::filesystem::path& config_dir);

/// A sentence for the user when `folder` cannot be kept as the save folder
/// (its path is not UTF-8 text), else none.
std::optional<std::string> save_folder_problem(const std::filesystem::path& folder);

/// Sets `save_folder`, refusing a path that settings.json could not hold.
std::expected<void, std::string> set_save_folder(Settings& settings, std::filesystem::path folder);

/// What start-up read from disk.
struct LoadedSettings {
    Settings settings;
    /// settings.json existed but could not be used; the first save keeps it
    /// aside as settings.json.unreadable instead of overwriting it.
    bool refused_file = false;
};

/// Reads settings.json from the configuration folder at start-up. A missing,
/// unreadable, oversized, non-UTF-8 or malformed file gives the defaults.
LoadedSettings read_settings_file();

/// The one shared record, guarded by its lock.
class SharedSettings {
  public:
    explicit SharedSettings(LoadedSettings loaded);

    /// A copy of the whole record.
    Settings snapshot() const;
    /// Applies `change` under the lock, then saves the whole file; a failed save
    /// is logged and the change stays in memory. `change` must not call back
    /// into the settings.
    void update(const std::function<void(Settings&)>& change);

  private:
    mutable std::mutex mu_;
    Settings record_;
    bool keep_aside_ = false;
};

/// Registers the shared record read at start-up.
void register_settings(LoadedSettings loaded);
/// A copy of the shared record.
Settings settings_snapshot();
/// Changes the shared record and saves settings.json.
void update_settings(const std::function<void(Settings&)>& change);

} // namespace vantrel::app
