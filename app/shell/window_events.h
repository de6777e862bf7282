#pragma once
// The events on their way to the pages of the shell's windows: the program's
// emits and the pages' event operations ("event.listen", "event.emit", ...),
// what each window keeps for its page (PageEvents, page_events.h) as loads
// come and go in its web view, and running an event in the page. Everything
// here runs on the main thread.

#include "app/shell/page_events.h"
#include "app/shell/page_ops.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vantrel::shell {

class WindowEvents {
  public:
    /// Whether the page of window `label` may receive events (the grant of
    /// "event.listen" to the app's own pages).
    using MayListen = std::function<bool(const std::string& label)>;

    explicit WindowEvents(MayListen may_listen);
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    /// Window `label` shows its page in `view`: its events follow the loads
    /// of `view` from now on.
    void add(const std::string& label, WebKitWebView* view);
    /// Window `label` goes away, with what was kept for it.
    void remove(const std::string& label);

    /// To every window whose page may listen, or to the one window `target`
    /// names (nothing when that window does not exist). A page gets the event
    /// once it listens to its name; until then the window keeps it.
    void deliver(const std::optional<std::string>& target, const std::string& event,
                 const nlohmann::json& payload);

    /// Runs an event operation of the page of window `caller`; nothing when
    /// `op` is not one of them.
    std::optional<OpResult> run_op(const std::string& caller, const std::string& op,
                                   const nlohmann::json& args);

  private:
    struct Page {
        WebKitWebView* view = nullptr;
        PageEvents events;
    };

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void run_event(WebKitWebView* view, const std::string& event,
                          const nlohmann::json& payload);

    MayListen may_listen_;
    std::map<std::string, Page> pages_;
};

} // namespace vantrel::shell
