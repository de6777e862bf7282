#pragma once
// The events on their way to one window's page. A page gets an event only
// once it has told the shell it listens to that name ("event.listen"); until
// then the shell keeps the event for it, so a request sent to a window whose
// page is still loading (or not loaded at all while the window is hidden)
// reaches the page when it is ready for it. A load replaces the page only when
// it commits: what comes from its start is kept for the page it brings, and a
// load that ends without committing leaves the page before listening as it
// did.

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
    /// name) and false. While a load is under way every event is kept, for the
    /// page that load brings.
    bool admit(const std::string& event, const nlohmann::json& payload);
    /// The page listens to `event` from now on: gives the payload kept for it,
    /// which the caller delivers now, once. While a load is under way the
    /// listening page is the one on its way out: it gets nothing now, and the
    /// name counts again only if the load ends without a new page.
    std::optional<nlohmann::json> listen(const std::string& event);

    /// A load starts in the window. The page shown stays until the load
    /// commits, but what comes from now on is kept for the page that follows.
    void load_started();
    /// The load's document replaced the page: it listens to nothing yet. The
    /// kept events stay for it.
    void load_committed();
    /// The load is over. When it never committed (it failed, was stopped or
    /// turned away) the page before is still there and listens again to what
    /// it listened to: gives, oldest first, what was kept for those names,
    /// which the caller delivers now.
    std::vector<std::pair<std::string, nlohmann::json>> load_finished();

  private:
    // The names the page shown listens to; while loading_, the outgoing page's.
    std::set<std::string, std::less<>> listening_;
    bool loading_ = false;
    // Oldest first.
    std::vector<std::pair<std::string, nlohmann::json>> kept_;
};

} // namespace vantrel::shell
