// Desktop notifications over org.freedesktop.Notifications. One process-wide
// notifier tracks which connection owns the notification service and accepts
// action signals only from that connection and only for notifications it posted.

#include "libs/base/gobject_ptr.h"
#include "libs/xdg/open.h"
#include "libs/base/utf8.h"
#include "native/zn.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::native {

using base::ErrorSlot;
using base::GCharPtr;
using base::GObjectPtr;
using base::GVariantPtr;

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr auto kNotifyLimit = std::chrono::seconds(120);
// Notifications whose actions we still answer; older ones are forgotten.
constexpr std::size_t kMaxPosted = 64;

std::string valid_utf8(const char* text) {
    return text == nullptr ? std::string() : base::utf8_lossy(text);
}

class Notifier {
  public:
    static Notifier& shared() {
        // Made once and never released: signal handlers may run until exit.
        static Notifier notifier;
        return notifier;
    }

    void setup(zn_review_cb cb) {
        on_review_.store(cb);
        std::lock_guard lock(mu_);
        if (watch_id_ != 0) {
            return;
        }
        GDBusConnection* bus = session_bus_locked();
        if (bus == nullptr) {
            return;
        }
        // Signals and owner changes are delivered on the main loop's context.
        g_main_context_push_thread_default(g_main_context_default());
        watch_id_ = g_bus_watch_name_on_connection(bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &Notifier::name_appeared,
                                                   &Notifier::name_vanished, this, nullptr);
        g_main_context_pop_thread_default(g_main_context_default());
    }

    int32_t notify(const char* title, const char* body, const char* path) {
        std::string title_text = valid_utf8(title);
        std::string body_text = valid_utf8(body);
        std::optional<std::string> path_text;
        if (path != nullptr) {
            path_text = valid_utf8(path);
        }
        const auto deadline = std::chrono::steady_clock::now() + kNotifyLimit;

        GObjectPtr<GDBusConnection> bus;
        std::string bus_error;
        {
            std::lock_guard lock(mu_);
            GDBusConnection* shared = session_bus_locked();
            if (shared != nullptr) {
                bus.reset(G_DBUS_CONNECTION(g_object_ref(shared)));
            }
            bus_error = bus_error_;
        }
        if (!bus) {
            return report_failure(bus_error);
        }

        auto caps = call(bus.get(), "GetCapabilities", nullptr, deadline);
        if (!caps.reply) {
            return caps.timed_out ? ZN_NOTIFY_FAILED : report_failure(caps.error);
        }
        std::vector<std::string> capabilities;
        {
            GVariantPtr list(g_variant_get_child_value(caps.reply.get(), 0));
            gsize n = 0;
            const gchar** items = g_variant_get_strv(list.get(), &n);
            for (gsize i = 0; i < n; ++i) {
                capabilities.emplace_back(items[i]);
            }
            g_free(items);
        }
        auto has = [&](const char* cap) {
            return std::find(capabilities.begin(), capabilities.end(), cap) != capabilities.end();
        };
        // A server that reads markup would take "<" and "&" in our texts (paths,
        // error messages) as markup, links included.
        if (has("body-markup")) {
            GCharPtr escaped(g_markup_escape_text(body_text.c_str(), -1));
            body_text = escaped.get();
        }
        const bool with_actions = path_text.has_value() && has("actions") && on_setup_ran();

        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        if (with_actions) {
            for (const char* a : {"default", "Open", "review", "Review", "open", "Open", "reveal",
                                  "Reveal in Files"}) {
                g_variant_builder_add(&actions, "s", a);
            }
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string("app.vantrel.desktop"));
        g_variant_builder_add(&hints, "{sv}", "sound-name",
                              g_variant_new_string("message-new-instant"));
        GVariant* args = g_variant_new("(susssasa{sv}i)", "Vantrel", 0u, "", title_text.c_str(),
                                       body_text.c_str(), &actions, &hints, -1);
        auto posted = call(bus.get(), "Notify", args, deadline);
        if (!posted.reply) {
            return posted.timed_out ? ZN_NOTIFY_FAILED : report_failure(posted.error);
        }
        guint32 id = 0;
        g_variant_get(posted.reply.get(), "(u)", &id);
        if (with_actions) {
            remember(posted.sender, id, *path_text);
        }
        return ZN_NOTIFY_POSTED;
    }

  private:
    struct Posted {
        std::string server; // unique bus name of the server that gave the id
        guint32 id;
        std::string path;
    };

    struct CallResult {
        GVariantPtr reply;
        std::string sender;
        std::string error;
        bool timed_out = false;
    };

    bool on_setup_ran() {
        std::lock_guard lock(mu_);
        return watch_id_ != 0;
    }

    static int32_t report_failure(const std::string& error) {
        std::fprintf(stderr, "[vantrel] notification not added: %s\n", error.c_str());
        return ZN_NOTIFY_FAILED;
    }

    // A method call on the notification service that gives the reply together
    // with the unique name of the connection that sent it.
    static CallResult call(GDBusConnection* bus, const char* method, GVariant* args,
                           std::chrono::steady_clock::time_point deadline) {
        CallResult out;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (args != nullptr) {
                g_variant_unref(g_variant_ref_sink(args));
            }
            out.timed_out = true;
            return out;
        }
        GObjectPtr<GDBusMessage> msg(
            g_dbus_message_new_method_call(kService, kPath, kInterface, method));
        if (args != nullptr) {
            g_dbus_message_set_body(msg.get(), args);
        }
        ErrorSlot error;
        GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
            bus, msg.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(left.count()),
            nullptr, nullptr, error.out()));
        if (!reply) {
            out.timed_out = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
            out.error = error.message();
            return out;
        }
        ErrorSlot remote;
        if (g_dbus_message_to_gerror(reply.get(), remote.out())) {
            out.error = remote.message();
            return out;
        }
        GVariant* body = g_dbus_message_get_body(reply.get());
        const char* want = std::string_view(method) == "Notify" ? "(u)" : "(as)";
        if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(want))) {
            out.error = "the notification service gave an unexpected answer";
            return out;
        }
        out.reply.reset(g_variant_ref(body));
        const char* sender = g_dbus_message_get_sender(reply.get());
        out.sender = sender != nullptr ? sender : "";
        return out;
    }

    GDBusConnection* session_bus_locked() {
        if (bus_ == nullptr) {
            ErrorSlot error;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
            if (bus_ == nullptr) {
                bus_error_ = error.message();
            }
        }
        return bus_;
    }

    void remember(const std::string& server, guint32 id, const std::string& path) {
        std::lock_guard lock(mu_);
        posted_.push_back(Posted{server, id, path});
        while (posted_.size() > kMaxPosted) {
            posted_.pop_front();
        }
    }

    // The path of our notification `id` from the current owner, when `sender` is that owner.
    std::optional<std::string> ours(const char* sender, guint32 id, bool forget) {
        std::lock_guard lock(mu_);
        if (sender == nullptr || owner_.empty() || owner_ != sender) {
            return std::nullopt;
        }
        auto it = std::find_if(posted_.begin(), posted_.end(),
                               [&](const Posted& p) { return p.server == owner_ && p.id == id; });
        if (it == posted_.end()) {
            return std::nullopt;
        }
        std::string path = it->path;
        if (forget) {
            posted_.erase(it);
        }
        return path;
    }

    static void name_appeared(GDBusConnection* bus, const gchar*, const gchar* owner,
                              gpointer self) {
        static_cast<Notifier*>(self)->follow_owner(bus, owner);
    }
    static void name_vanished(GDBusConnection* bus, const gchar*, gpointer self) {
        static_cast<Notifier*>(self)->follow_owner(bus, nullptr);
    }

    void follow_owner(GDBusConnection* bus, const char* owner) {
        std::lock_guard lock(mu_);
        for (guint* sub : {&action_sub_, &closed_sub_}) {
            if (*sub != 0 && bus != nullptr) {
                g_dbus_connection_signal_unsubscribe(bus, *sub);
            }
            *sub = 0;
        }
        owner_ = owner != nullptr ? owner : "";
        // Ids are the server's own; another server's ids say nothing of ours.
        std::erase_if(posted_, [&](const Posted& p) { return p.server != owner_; });
        if (owner == nullptr || bus == nullptr) {
            return;
        }
        action_sub_ = g_dbus_connection_signal_subscribe(bus, owner, kInterface, "ActionInvoked",
                                                         kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &Notifier::on_action, this, nullptr);
        closed_sub_ = g_dbus_connection_signal_subscribe(
            bus, owner, kInterface, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &Notifier::on_closed, this, nullptr);
    }

    static void on_action(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar*, GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
            return;
        }
        guint32 id = 0;
        const gchar* key = nullptr;
        g_variant_get(params, "(u&s)", &id, &key);
        static_cast<Notifier*>(self)->act(sender, id, key);
    }

    static void on_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar*, GVariant* params, gpointer self) {
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
            return;
        }
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        static_cast<Notifier*>(self)->ours(sender, id, true);
    }

    // Runs on the main loop's thread.
    void act(const char* sender, guint32 id, std::string_view key) {
        auto path = ours(sender, id, false);
        if (!path) {
            return;
        }
        if (key == "review") {
            if (zn_review_cb cb = on_review_.load()) {
                cb();
            }
            return;
        }
        if (key == "reveal") {
            // The file manager may take a while to answer; keep the loop free.
            std::thread([p = *path] { (void)xdg::show_in_file_manager(p); }).detach();
            return;
        }
        (void)xdg::spawn_xdg_open(*path);
    }

    std::atomic<zn_review_cb> on_review_{nullptr};
    std::mutex mu_;
    GDBusConnection* bus_ = nullptr;
    std::string bus_error_;
    guint watch_id_ = 0;
    guint action_sub_ = 0;
    guint closed_sub_ = 0;
    std::string owner_;
    std::deque<Posted> posted_;
};

} // namespace
} // namespace vantrel::native

extern "C" void zn_notify_setup(zn_review_cb cb) {
    vantrel::native::Notifier::shared().setup(cb);
}

extern "C" int32_t zn_notify(const char* title, const char* body, const char* path) {
    return vantrel::native::Notifier::shared().notify(title, body, path);
}
