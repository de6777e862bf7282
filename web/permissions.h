#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::web {

// The window labels whose pages the shell serves.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kReviewWindow = "review";

// One grant: the listed shell operations, for the application's own pages in
// the listed windows.
struct Grant {
    std::string identifier;              // e.g. "events", "windows-read"
    bool local_pages_only = true;        // only the application's own pages
    std::vector<std::string> windows;    // window labels
    std::vector<std::string> operations; // e.g. "event.listen", "window.close"
};

// The shell's own operations that a page may ask for directly, and which of
// them the pages of the windows "main" and "review" are granted. The program's
// named commands are not part of this table.
struct PagePermissions {
    std::vector<std::string> vocabulary; // every operation the shell knows
    std::vector<Grant> grants;

    // Whether the page of window `window_label` may run shell operation
    // `operation`; `own_page` says the page is one of the application's own
    // (served from its scheme), not a remote address.
    bool allows(std::string_view window_label, std::string_view operation, bool own_page) const;

    // Whether `operation` is one the shell knows (granted or not).
    bool knows(std::string_view operation) const;
};

// The fixed grant table: both pages may subscribe to and send events, read
// the application, images, menus, tray, paths, webviews and windows, release
// resources and close their own window; nothing that changes windows, opens
// dialogs, registers shortcuts, changes launch at login or runs the updater.
PagePermissions build_page_permissions();

// Whether a page may call the program's named commands at all: only the
// application's own pages in the windows "main" and "review".
bool page_may_call_commands(std::string_view window_label, bool own_page);

// The shell's refusal text for an operation that is not granted.
std::string refusal_text(std::string_view operation, std::string_view window_label);

} // namespace vantrel::web
