/*
 * Shows a native file chooser and turns its response into a PathAnswer. show_path_dialog builds
 * the dialog, moves the caller's callback into a heap Pending and hands that Pending to the
 * response signal as its user data. on_response takes it back, reads the chosen path only when the
 * user accepts, destroys and unrefs the dialog, and then calls the callback. Cancelling or closing
 * gives an empty optional, not an error.
 */
#include "app/shell/dialogs.h"

#include "libs/base/gobject_ptr.h"

#include <memory>

namespace vantrel::shell {

namespace {

// Lives from show_path_dialog until on_response and is owned through the signal's user data; it
// holds the reference that gtk_file_chooser_native_new returned, which keeps the dialog alive
// while it is shown.
struct Pending {
    GtkFileChooserNative* dialog = nullptr;
    std::function<void(app::PathAnswer)> done;
};

// Gives the chosen item's local path, or the kNotAPath error when no file was chosen or the file
// has no local path.
app::PathAnswer chosen_path(GtkFileChooser* chooser) {
    base::GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
    if (!file) {
        return std::unexpected(std::string(kNotAPath));
    }
    base::GCharPtr path(g_file_get_path(file.get()));
    if (!path) {
        return std::unexpected(std::string(kNotAPath));
    }
    return std::filesystem::path(path.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the Pending released in show_path_dialog, so it is freed when this returns.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Any response other than accept, such as cancel or close, answers with an empty optional
    // rather than an error.
    app::PathAnswer answer = std::optional<std::filesystem::path>();
    if (response == GTK_RESPONSE_ACCEPT) {
        answer = chosen_path(GTK_FILE_CHOOSER(dialog));
    }
    // The path is read before the dialog is destroyed, and the callback runs last, after the
    // dialog's reference is dropped.
    gtk_native_dialog_destroy(dialog);
    g_object_unref(pending->dialog);
    pending->done(std::move(answer));
}

} // namespace

void show_path_dialog(GtkWindow* parent, const app::PathRequest& request,
                      std::function<void(app::PathAnswer)> done) {
    const bool folder = request.kind == app::PathRequest::Kind::Folder;
    auto pending = std::make_unique<Pending>();
    pending->dialog = gtk_file_chooser_native_new(request.title.c_str(), parent,
                                                  folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  nullptr, nullptr);
    pending->done = std::move(done);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(pending->dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (request.start) {
        gtk_file_chooser_set_current_folder(chooser, request.start->c_str());
    }
    // Filters apply only to file selection; with an empty pattern no filter is added, so the
    // chooser shows every file.
    if (!folder && !request.filter_pattern.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter_name.c_str());
        gtk_file_filter_add_pattern(filter, request.filter_pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the filter
    }
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pending->dialog);
    // Ownership of the Pending passes to the signal here, and on_response reclaims and frees it.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    gtk_native_dialog_show(dialog);
}

} // namespace vantrel::shell
