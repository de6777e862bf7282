#include "app/shell/window_events.h"

#include "app/shell/page_bridge.h"
#include "libs/base/try.h"

namespace vantrel::shell {

WindowEvents::WindowEvents(MayListen may_listen) : may_listen_(std::move(may_listen)) {}

void WindowEvents::add(const std::string& label, WebKitWebView* view) {
    pages_.insert_or_assign(label, Page{view, {}});
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void WindowEvents::remove(const std::string& label) {
    if (auto it = pages_.find(label); it != pages_.end()) {
        g_signal_handlers_disconnect_by_data(it->second.view, this);
        pages_.erase(it);
    }
}

void WindowEvents::deliver(const std::optional<std::string>& target, const std::string& event,
                           const nlohmann::json& payload) {
    for (auto& [label, page] : pages_) {
        if (target && label != *target) {
            continue;
        }
        if (!may_listen_ || !may_listen_(label)) {
            continue;
        }
        if (page.events.admit(event, payload)) {
            run_event(page.view, event, payload);
        }
    }
}

std::optional<OpResult> WindowEvents::run_op(const std::string& caller, const std::string& op,
                                             const nlohmann::json& args) {
    // The caller's page listens to args.event from now on, and gets what its
    // window kept of that event.
    if (op == "event.listen") {
        auto name = VANTREL_TRY(read_listened_event(args));
        if (auto it = pages_.find(caller); it != pages_.end()) {
            if (auto kept = it->second.events.listen(name)) {
                run_event(it->second.view, name, *kept);
            }
        }
        return nlohmann::json(nullptr);
    }
    // The page keeps its own handlers and drops the events none of them
    // wants; the shell goes on delivering.
    if (op == "event.unlisten") {
        return nlohmann::json(nullptr);
    }
    // To every listening page, or to the window args.target names. An event
    // is delivered when it reaches the main thread: the program's own from
    // another thread once the main loop runs what it posted, and a page's
    // here and now, since the page's messages are handled on the main thread.
    if (op == "event.emit" || op == "event.emit_to") {
        auto sent = VANTREL_TRY(read_sent_event(args, op == "event.emit_to"));
        deliver(sent.target, sent.name, sent.payload);
        return nlohmann::json(nullptr);
    }
    return std::nullopt;
}

// A load replaces the window's page only when it commits. From its start what
// comes for the window is kept for the page it brings, which listens to
// nothing when it commits. WebKit ends every load with FINISHED, a failed one
// too (after load-failed): without a commit before it (the load failed, was
// stopped, or its response was turned away) the page before stayed, and gets
// what was kept meanwhile under the names it listens to. The bridge runs a
// page's "event.listen" while WebKit hands its message over, in order with
// these signals, so a listen between the start and the commit is the outgoing
// page's: the new document has run no script before its commit.
void WindowEvents::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    for (auto& [label, page] : static_cast<WindowEvents*>(self)->pages_) {
        if (page.view != view) {
            continue;
        }
        if (event == WEBKIT_LOAD_STARTED) {
            page.events.load_started();
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            page.events.load_committed();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            for (const auto& [name, payload] : page.events.load_finished()) {
                run_event(view, name, payload);
            }
        }
    }
}

// Only the app's own pages run events.
void WindowEvents::run_event(WebKitWebView* view, const std::string& event,
                             const nlohmann::json& payload) {
    if (!is_app_uri(webkit_web_view_get_uri(view))) {
        return;
    }
    webkit_web_view_evaluate_javascript(view, event_script(event, payload).c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

} // namespace vantrel::shell
