#pragma once
// The page bridge: the script every page starts with, the per-run frame key
// that tells the top frame's messages from any other frame's, the message
// handler that runs commands and the shell's own operations, and the replies
// held back from pages that get no answer.

#include "app/shell/page_ops.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::shell {

/// True for a document of the application's own origin (kPageOrigin).
bool is_app_uri(const char* uri);

/// The name of the reply-capable message handler the pages post to.
inline constexpr const char* kHandlerName = "vantrel";

class PageBridge {
  public:
    /// Whether the page of a window may run a shell operation; `own_page`
    /// says it is one of the application's own documents.
    using Grants =
        std::function<bool(const std::string& label, const std::string& op, bool own_page)>;
    /// The refusal text for an operation that is not granted.
    using Refusal = std::function<std::string(const std::string& op, const std::string& label)>;
    /// Runs a granted operation for the page of window `label` shown in
    /// `view`; the shell checks that the view is still that window's.
    using OpRunner = std::function<OpResult(const std::string& label, WebKitWebView* view,
                                            const std::string& op, const nlohmann::json& args)>;

    /// `frame_key` is this run's secret; `asset_origin` the loopback file
    /// server's base that the pages read from window.__VANTREL__.
    PageBridge(std::string frame_key, std::string asset_origin, Grants grants, Refusal refusal,
               OpRunner run_op);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    /// A content manager for a new web view of window `label`: the
    /// document-start script and the message handler.
    WebKitUserContentManager* make_content_manager();
    /// Starts answering the messages `view` of window `label` posts through
    /// `ucm` (the manager make_content_manager gave for it).
    void listen(WebKitUserContentManager* ucm, WebKitWebView* view, const std::string& label);
    /// Releases the replies held for a view that goes away.
    void forget(WebKitWebView* view);

  private:
    struct Source;
    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
    };
    using HeldReply = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer source);
    void answer(const Source& from, JSCValue* value, WebKitScriptMessageReply* reply);
    JSCValue* unwrap(JSCValue* value) const;
    void hold_unanswered(WebKitWebView* view, WebKitScriptMessageReply* reply);
    void run_op(const Source& from, const std::string& op, const nlohmann::json& args,
                WebKitScriptMessageReply* reply, JSCContext* context);
    static void run_command(const Source& from, const std::string& name, nlohmann::json args,
                            WebKitScriptMessageReply* reply, JSCContext* context);

    std::string frame_key_;
    std::string asset_origin_;
    Grants grants_;
    Refusal refusal_;
    OpRunner run_op_;
    std::map<WebKitWebView*, std::vector<HeldReply>> unanswered_;
};

} // namespace vantrel::shell
