/*
 * Hands files, folders and addresses to the desktop through GLib and GIO. spawn_xdg_open checks
 * its target and starts xdg-open in the background. show_in_file_manager first asks the session
 * bus's FileManager1 service to show the item. Only when that call fails does it fall back to
 * spawn_xdg_open on the item's parent folder, and if that fails too it joins both reasons.
 */
#include "libs/xdg/open.h"

#include "libs/base/gobject_ptr.h"

#include <gio/gio.h>

namespace vantrel::xdg {

using base::ErrorSlot;
using base::GCharPtr;
using base::GObjectPtr;
using base::GVariantPtr;

namespace {

// The longest the ShowItems call may block, in milliseconds; a file manager that gives no answer
// within 5 s counts as failed and leads to the xdg-open fallback.
constexpr int kFileManagerTimeoutMs = 5000;

// Succeeds as soon as the service replies at all; the reply's contents are not looked at.
std::expected<void, std::string> show_by_dbus(std::string_view path) {
    ErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        return std::unexpected(std::string(error.message()));
    }
    GObjectPtr<GFile> file(g_file_new_for_path(std::string(path).c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.get());
    // ShowItems takes a list of URIs and a startup id; the list holds just this one item and the
    // startup id is empty.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, error.out()));
    if (!reply) {
        return std::unexpected(std::string(error.message()));
    }
    return {};
}

} // namespace

std::expected<void, std::string> spawn_xdg_open(std::string_view target) {
    if (target.empty()) {
        return std::unexpected(std::string("nothing to open"));
    }
    if (target.front() == '-') {
        // xdg-open would read it as an option of its own.
        return std::unexpected(std::string("refusing to open a target that starts with \"-\""));
    }
    // A NUL inside the view would cut the C string argument short, so xdg-open would get a shorter
    // target than the one asked for.
    if (target.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("refusing to open a target with a NUL byte"));
    }
    std::string arg(target);
    char program[] = "xdg-open";
    char* argv[] = {program, arg.data(), nullptr};
    ErrorSlot error;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so the child is never
    // waited for and leaves no zombie. Descriptors other than 0-2 are closed.
    gboolean ok =
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                      nullptr, nullptr, nullptr, error.out());
    if (!ok) {
        return std::unexpected(std::string(error.message()));
    }
    return {};
}

std::expected<void, std::string> show_in_file_manager(std::string_view path) {
    if (path.empty()) {
        return std::unexpected(std::string("nothing to show"));
    }
    auto shown = show_by_dbus(path);
    if (shown) {
        return shown;
    }
    // g_path_get_dirname gives "." for a bare file name, so the fallback then opens the current
    // directory.
    GCharPtr folder(g_path_get_dirname(std::string(path).c_str()));
    auto opened = spawn_xdg_open(folder.get());
    if (!opened) {
        // Both reasons are kept, the D-Bus one first, so the caller can see why each way failed.
        return std::unexpected(shown.error() + "; " + opened.error());
    }
    return {};
}

} // namespace vantrel::xdg
