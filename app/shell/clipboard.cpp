#include "app/shell/clipboard.h"

#include <gtk/gtk.h>

#include <memory>

namespace vantrel::shell {

namespace {

void give_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer owned) {
    const auto* text = static_cast<const std::string*>(owned);
    gtk_selection_data_set_text(data, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer owned) {
    std::unique_ptr<std::string> text(static_cast<std::string*>(owned));
}

} // namespace

std::expected<void, std::string> set_clipboard_text(const std::string& text) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::unexpected(std::string("cannot open display"));
    }
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) {
        return std::unexpected(std::string("the display has no clipboard"));
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // The clipboard owns its copy of the text from here on and frees it when
    // another owner takes over.
    auto owned = std::make_unique<std::string>(text);
    const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, guint(count), give_text,
                                                       drop_text, owned.get());
    gtk_target_table_free(targets, count);
    if (!taken) {
        return std::unexpected(std::string("the clipboard did not take the text"));
    }
    owned.release();
    // A clipboard manager may keep the text once this process has gone.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    return {};
}

} // namespace vantrel::shell
