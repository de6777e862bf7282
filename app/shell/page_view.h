#pragma once
// The web views the shell's windows show their pages in: the application's
// page scheme (kPageOrigin), served from the embedded pages, and views that
// go to those pages only.

#include "app/shell/shell.h"

#include <webkit2/webkit2.h>

#include <string>

namespace vantrel::shell {

class PageBridge;

/// Serves the application's pages in `context`: an address of kPageOrigin
/// gets the page file at its path, "/index.html" for "/" and for a path with
/// no file of its own; any other address of the scheme is not found. The
/// scheme is secure and CORS-enabled.
void register_page_scheme(WebKitWebContext* context, PageLookup pages);

/// A new web view in `context` for the page of window `label` (a floating
/// reference, for the window to take), with the bridge's document-start
/// script and message handler. It navigates among the application's pages
/// only, opens no new window and shows no script dialog (a confirm answers
/// "cancel").
WebKitWebView* make_page_view(WebKitWebContext* context, PageBridge& bridge,
                              const std::string& label);

} // namespace vantrel::shell
