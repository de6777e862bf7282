/*
 * Checks the event operations' arguments, builds the script that hands an event to a page, and
 * tracks one page's listened names and held events. admit either clears an event for delivery or
 * keeps its newest payload; listen hands a kept payload back once. The load calls come as
 * load_started, maybe load_committed, then load_finished, and the loading flag set between them
 * decides which page admit and listen serve.
 */
#include "app/shell/page_events.h"

#include "app/shell/page_ops.h"
#include "libs/base/try.h"

#include <algorithm>

namespace vantrel::shell {

namespace {

// Shared by emit, emit_to and listen, so all three give the same error text for a missing,
// non-string or invalid name.
std::expected<std::string, std::string> event_name(const nlohmann::json& args) {
    auto name = args.find("event");
    if (name == args.end() || !name->is_string() || !valid_event_name(name->get<std::string>())) {
        return std::unexpected(
            std::string("Event names are letters, digits and the signs - / : _, and not empty."));
    }
    return name->get<std::string>();
}

} // namespace

std::expected<SentEvent, std::string> read_sent_event(const nlohmann::json& args, bool targeted) {
    SentEvent sent;
    sent.name = VANTREL_TRY(event_name(args));
    sent.payload = args.contains("payload") ? args["payload"] : nlohmann::json();
    if (!targeted) {
        return sent;
    }
    // The target is a window label, or {kind, label} with kind "Any" for
    // every window.
    auto t = args.find("target");
    // Checked in this order, so {"kind": "Any", "label": "main"} goes to every window, and a
    // missing or unusable target is an error.
    if (t != args.end() && t->is_string()) {
        sent.target = t->get<std::string>();
    } else if (t != args.end() && t->is_object() && t->value("kind", "") == "Any") {
        sent.target = std::nullopt;
    } else if (t != args.end() && t->is_object() && t->contains("label") &&
               (*t)["label"].is_string()) {
        sent.target = (*t)["label"].get<std::string>();
    } else {
        return std::unexpected(std::string("Name the window the event goes to (target)."));
    }
    return sent;
}

std::expected<std::string, std::string> read_listened_event(const nlohmann::json& args) {
    return event_name(args);
}

// Both parts are JSON-dumped into valid script literals: event "save" with payload {"a":1} ends in
// ("save", {"a":1}); the && guard does nothing on a page without the receiver.
std::string event_script(const std::string& event, const nlohmann::json& payload) {
    return "window.__VANTREL_EVENT__ && window.__VANTREL_EVENT__(" + nlohmann::json(event).dump() +
           ", " + payload.dump() + ");";
}

bool PageEvents::admit(const std::string& event, const nlohmann::json& payload) {
    if (!loading_ && listening_.contains(event)) {
        return true;
    }
    // A later payload replaces the kept one and counts as the newest.
    std::erase_if(kept_, [&](const auto& k) { return k.first == event; });
    kept_.emplace_back(event, payload);
    // Names are unique in kept_, so this caps the distinct names at kMaxKept and drops the oldest
    // first.
    if (kept_.size() > kMaxKept) {
        kept_.erase(kept_.begin());
    }
    return false;
}

std::optional<nlohmann::json> PageEvents::listen(const std::string& event) {
    // Recorded even while loading, so a load that never commits leaves the name counted for the
    // page still shown.
    listening_.insert(event);
    if (loading_) {
        return std::nullopt;
    }
    auto it =
        std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == event; });
    if (it == kept_.end()) {
        return std::nullopt;
    }
    nlohmann::json payload = std::move(it->second);
    kept_.erase(it);
    return payload;
}

void PageEvents::load_started() {
    loading_ = true;
}

void PageEvents::load_committed() {
    loading_ = false;
    listening_.clear();
}

std::vector<std::pair<std::string, nlohmann::json>> PageEvents::load_finished() {
    std::vector<std::pair<std::string, nlohmann::json>> due;
    // A committed load already cleared the flag, so only a load that never committed returns
    // anything.
    if (!loading_) {
        return due;
    }
    loading_ = false;
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (listening_.contains(it->first)) {
            due.push_back(std::move(*it));
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

} // namespace vantrel::shell
