#pragma once
// The events on their way to one window's page. A page gets an event only
// once it has told the shell it listens to that name ("event.listen"); until
// then the shell keeps the event for it, so a request sent to a window whose
// page is still loading (or not loaded at all while the window is hidden)
// reaches the page when it is ready for it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::shell {

/// An event a page sends with "event.emit" or "event.emit_to".
struct SentEvent {
    std::string name;
    nlohmann::json payload;
    /// The window it goes to; none for every window.
    std::optional<std::string> target;
};

/// Reads the arguments of "event.emit" or (`targeted`) "event.emit_to": the
/// error text when they name no valid event, or no target where one is needed.
std::expected<SentEvent, std::string> read_sent_event(const nlohmann::json& args, bool targeted);
/// Reads the event name of "event.listen"; the error text when it is missing
/// or not valid.
std::expected<std::string, std::string> read_listened_event(const nlohmann::json& args);
/// The script that hands an event to the page's bridge.
std::string event_script(const std::string& event, const nlohmann::json& payload);

class PageEvents {
  public:
    /// At most this many event names are kept for a page that does not listen.
    static constexpr std::size_t kMaxKept = 32;

    /// An event for the page: true when the page listens to its name, and the
    /// caller delivers it now; otherwise it is kept (the latest payload of each
    /// name) and false.
    bool admit(const std::string& event, const nlohmann::json& payload);
    /// The page listens to `event` from now on: gives the payload kept for it,
    /// which the caller delivers now, once.
    std::optional<nlohmann::json> listen(const std::string& event);
    /// A new document in the window: it listens to nothing yet. The kept
    /// events stay, for the page that is loading.
    void new_page();

  private:
    std::set<std::string, std::less<>> listening_;
    // Oldest first.
    std::vector<std::pair<std::string, nlohmann::json>> kept_;
};

} // namespace vantrel::shell
