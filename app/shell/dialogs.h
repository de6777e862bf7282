#pragma once
// The desktop's file dialogs (GtkFileChooserNative: the portal's dialog where
// the desktop has one, GTK's own otherwise).

#include "app/desktop.h"

#include <gtk/gtk.h>

#include <functional>

namespace vantrel::shell {

/// The answer of a dialog whose chosen item has no local path.
inline constexpr const char* kNotAPath = "URL is not a valid path";

/// Shows the dialog of `request`, modal to `parent` when there is one, and
/// calls `done` on the main thread once it closes. Call on the main thread.
void show_path_dialog(GtkWindow* parent, const app::PathRequest& request,
                      std::function<void(app::PathAnswer)> done);

} // namespace vantrel::shell
