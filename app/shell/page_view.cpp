#include "app/shell/page_view.h"

#include "app/shell/page_bridge.h"
#include "libs/base/gobject_ptr.h"

#include <memory>
#include <optional>

namespace vantrel::shell {

using base::GBytesPtr;
using base::GErrorPtr;
using base::GObjectPtr;

namespace {

void serve_page(WebKitURISchemeRequest* request, const PageLookup& pages) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<PageFile> file;
    if (is_app_uri(uri) && pages) {
        if (path.empty() || path == "/") {
            path = "/index.html";
        }
        file = pages(path);
        if (!file) {
            file = pages("/index.html");
        }
    }
    if (!file) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    auto* owned = std::make_unique<std::string>(std::move(file->body)).release();
    GBytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); }, owned));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_content_type(response.get(), file->mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the app's own pages may navigate; other targets, new windows and
// dropped files are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        auto* request = webkit_navigation_action_get_request(action);
        if (!is_app_uri(webkit_uri_request_get_uri(request))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Script dialogs are not shown; a confirm answers "cancel".
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;
}

} // namespace

void register_page_scheme(WebKitWebContext* context, PageLookup pages) {
    webkit_web_context_register_uri_scheme(
        context, "vantrel",
        [](WebKitURISchemeRequest* request, gpointer lookup) {
            serve_page(request, *static_cast<const PageLookup*>(lookup));
        },
        std::make_unique<PageLookup>(std::move(pages)).release(),
        [](gpointer lookup) { std::unique_ptr<PageLookup>(static_cast<PageLookup*>(lookup)); });
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vantrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vantrel");
}

WebKitWebView* make_page_view(WebKitWebContext* context, PageBridge& bridge,
                              const std::string& label) {
    GObjectPtr<WebKitUserContentManager> ucm(bridge.make_content_manager());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", ucm.get(), nullptr));
    bridge.listen(ucm.get(), view, label);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Without GL compositing the pages' small animations cost far less on
    // machines that render GL in software (as an X server without a GPU
    // does). The review window plays video and keeps GL compositing: without
    // it WebKit's player thread waits for the web process's main thread to
    // draw each frame, and a pause, seek or hidden window that the main
    // thread starts in that moment waits for the player thread in turn, so
    // the page hangs for good (seen on busy machines, the review window
    // minimised or played while a frame waited).
    if (label != "review") {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    return view;
}

} // namespace vantrel::shell
