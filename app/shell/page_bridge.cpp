#include "app/shell/page_bridge.h"

#include "app/commands.h"
#include "app/shell/shell.h"
#include "libs/base/gobject_ptr.h"

namespace vantrel::shell {

using base::GCharPtr;
using base::GObjectPtr;

namespace {

// The member of every page message that carries the frame key.
constexpr const char* kFrameKeyField = "vantrelFrameKey";

// At most this many unanswered messages are held per page.
constexpr std::size_t kMaxHeldReplies = 64;

// Runs at document start in the top frame only. Besides the globals the pages
// read, it makes the handlers' postMessage (on their prototype: WebKit may
// hand out new handler objects during a page's life) wrap each message with
// the per-run frame key. The handler is visible to every frame of a page, but
// subframes never get this script, so their messages come without the key and
// are not answered. Answers arrive as JSON text, which the wrapper reads: a
// value handed across WebKit's reply channel loses its members' order.
std::string bridge_script(const std::string& asset_origin, const std::string& frame_key) {
    return "window.__VANTREL__ = Object.freeze({ assetOrigin: " +
           nlohmann::json(asset_origin).dump() +
           " });\n"
           "(() => {\n"
           "  const handler = window.webkit && window.webkit.messageHandlers &&\n"
           "                  window.webkit.messageHandlers." +
           std::string(kHandlerName) +
           ";\n"
           "  if (!handler) return;\n"
           "  const key = " +
           nlohmann::json(frame_key).dump() +
           ";\n"
           "  const proto = Object.getPrototypeOf(handler);\n"
           "  const post = proto.postMessage;\n"
           "  const parse = JSON.parse;\n"
           "  Object.defineProperty(proto, 'postMessage', {\n"
           "    value: function (message) {\n"
           "      return post.call(this, { " +
           kFrameKeyField +
           ": key, message }).then((text) => parse(text));\n"
           "    },\n"
           "  });\n"
           "})();\n";
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// Success answers carry the result's JSON text, made in the context of the
// message they answer; the page's bridge script reads it.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
    GObjectPtr<JSCValue> v(jsc_value_new_string(context, json.c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
}

} // namespace

bool is_app_uri(const char* uri) {
    if (!uri) {
        return false;
    }
    std::string_view u(uri);
    std::string_view origin(kPageOrigin);
    return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                     u[origin.size()] == '?' || u[origin.size()] == '#');
}

// Where a message comes from: the bridge, the web view and its window's label.
struct PageBridge::Source {
    PageBridge* bridge;
    WebKitWebView* view;
    std::string label;
};

PageBridge::PageBridge(std::string frame_key, std::string asset_origin, Grants grants,
                       Refusal refusal, OpRunner run_op)
    : frame_key_(std::move(frame_key)), asset_origin_(std::move(asset_origin)),
      grants_(std::move(grants)), refusal_(std::move(refusal)), run_op_(std::move(run_op)) {}

PageBridge::~PageBridge() = default;

WebKitUserContentManager* PageBridge::make_content_manager() {
    auto* ucm = webkit_user_content_manager_new();
    auto* script = webkit_user_script_new(
        bridge_script(asset_origin_, frame_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName,
                                                                           nullptr);
    return ucm;
}

void PageBridge::listen(WebKitUserContentManager* ucm, WebKitWebView* view,
                        const std::string& label) {
    std::string signal = "script-message-with-reply-received::";
    signal += kHandlerName;
    auto source = std::make_unique<Source>(Source{this, view, label});
    g_signal_connect_data(
        ucm, signal.c_str(), G_CALLBACK(on_message), source.release(),
        [](gpointer p, GClosure*) { std::unique_ptr<Source>(static_cast<Source*>(p)); },
        GConnectFlags(0));
}

void PageBridge::forget(WebKitWebView* view) {
    unanswered_.erase(view);
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer source) {
    const auto& from = *static_cast<const Source*>(source);
    from.bridge->answer(from, value, reply);
    return TRUE;
}

void PageBridge::answer(const Source& from, JSCValue* value, WebKitScriptMessageReply* reply) {
    const bool own_page = is_app_uri(webkit_web_view_get_uri(from.view));
    // Only the app's own pages in the two known windows are answered, and
    // only from their top frame (the message carries the frame key);
    // anything else gets no answer and runs nothing.
    GObjectPtr<JSCValue> inner(unwrap(value));
    if ((from.label != "main" && from.label != "review") || !own_page || !inner) {
        hold_unanswered(from.view, reply);
        return;
    }
    GCharPtr text(jsc_value_is_string(inner.get()) ? jsc_value_to_string(inner.get())
                                                   : jsc_value_to_json(inner.get(), 0));
    nlohmann::json message = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
    if (!message.is_object()) {
        reply_error(reply, kUnreadableMessage);
        return;
    }
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    JSCContext* context = jsc_value_get_context(inner.get());
    if (message.contains("op") && message["op"].is_string() && args.is_object()) {
        run_op(from, message["op"].get<std::string>(), args, reply, context);
        return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
        reply_error(reply, kUnreadableMessage);
        return;
    }
    run_command(from, message["cmd"].get<std::string>(), std::move(args), reply, context);
}

// The message inside a top-frame envelope that carries this run's frame key
// (a new reference), or null.
JSCValue* PageBridge::unwrap(JSCValue* value) const {
    if (!jsc_value_is_object(value)) {
        return nullptr;
    }
    GObjectPtr<JSCValue> key(jsc_value_object_get_property(value, kFrameKeyField));
    bool matches = false;
    if (key && jsc_value_is_string(key.get())) {
        GCharPtr text(jsc_value_to_string(key.get()));
        matches = text && frame_key_ == text.get();
    }
    return matches ? jsc_value_object_get_property(value, "message") : nullptr;
}

// A reply released without an answer would resolve the page's promise; a
// refused page keeps waiting instead (a bounded number of calls).
void PageBridge::hold_unanswered(WebKitWebView* view, WebKitScriptMessageReply* reply) {
    auto& held = unanswered_[view];
    held.emplace_back(webkit_script_message_reply_ref(reply));
    if (held.size() > kMaxHeldReplies) {
        held.erase(held.begin());
    }
}

void PageBridge::run_op(const Source& from, const std::string& op, const nlohmann::json& args,
                        WebKitScriptMessageReply* reply, JSCContext* context) {
    if (!grants_ || !grants_(from.label, op, true)) {
        reply_error(reply,
                    refusal_ ? refusal_(op, from.label) : "The window may not use " + op + ".");
        return;
    }
    OpResult result = run_op_(from.label, from.view, op, args);
    if (result) {
        reply_json(reply, context, app::answer_text(*result));
    } else {
        reply_error(reply, result.error());
    }
}

void PageBridge::run_command(const Source& from, const std::string& name, nlohmann::json args,
                             WebKitScriptMessageReply* reply, JSCContext* context) {
    auto* held = webkit_script_message_reply_ref(reply);
    auto* held_context = JSC_CONTEXT(g_object_ref(context));
    auto sink = [held, held_context](const app::CommandResult& result) {
        // Answers go back on the main thread, whoever gives them.
        bool ok = result.has_value();
        std::string body = ok ? app::answer_text(*result) : result.error();
        post_to_main([held, held_context, body, ok] {
            if (ok) {
                reply_json(held, held_context, body);
            } else {
                reply_error(held, body);
            }
            webkit_script_message_reply_unref(held);
            g_object_unref(held_context);
        });
    };
    app::CommandCall call{name, std::move(args), from.label,
                          std::make_shared<app::CommandReply>(sink)};
    if (!app::invoke_handler(std::move(call))) {
        reply_error(reply, app::command_not_found_text(name));
        webkit_script_message_reply_unref(held);
        g_object_unref(held_context);
    }
}

} // namespace vantrel::shell
