/*
 * Runs the GTK and WebKit side of the program behind `app::Desktop`. `build` starts the asset
 * server, draws the page key for the bridge and creates the application; `run` then drives the
 * loop, and GTK's startup signal creates the web context, the page scheme and the hidden main
 * window before the program's setup runs. Calls may come from any thread: those that touch GTK or
 * the window map are posted to the main thread, and those that need an answer wait for it unless
 * the program is quitting. Windows are kept in a map by label, and each GtkWindow also carries its
 * label so the close and destroy handlers can find and drop their entry. Page operations reach
 * `granted_op` through the bridge's callback, which first checks that the sending view still
 * belongs to the named window.
 */
#include "app/shell/shell.h"

#include "app/registry.h"
#include "app/shell/asset_server.h"
#include "app/shell/clipboard.h"
#include "app/shell/display_watch.h"
#include "app/shell/dialogs.h"
#include "app/shell/display_loss.h"
#include "app/shell/page_bridge.h"
#include "app/shell/page_view.h"
#include "app/shell/secret_service.h"
#include "app/shell/tray_sni.h"
#include "app/shell/window_events.h"
#include "app/shell/window_ops.h"
#include "app/shell/xdg_opener.h"
#include "app/tray.h"
#include "libs/base/gobject_ptr.h"
#include "libs/base/random.h"
#include "libs/base/try.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <type_traits>

namespace vantrel::shell {

using base::GObjectPtr;

namespace {

// One shell window, keyed by `label` in `windows_`; no references are taken here, and the entry is
// erased by the window's destroy handler.
struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class GtkShell;
// Set by `build_shell` only after `build` succeeds; the free functions at the end fall back to an
// error, 1 or nullptr while it is null.
GtkShell* g_shell = nullptr;

class GtkShell : public app::Desktop {
  public:
    // The constructing thread is taken as the main thread, so the shell must be built on the
    // thread that later calls `run`. A page may listen to events only when `allow_op` is set and
    // grants "event.listen" to an own page.
    explicit GtkShell(ShellConfig config)
        : config_(std::move(config)), main_thread_(std::this_thread::get_id()),
          events_([this](const std::string& label) {
              return config_.allow_op && config_.allow_op(label, "event.listen", true);
          }) {}

    std::expected<void, std::string> build() {
        // The per-run token needs the system's randomness: without it the
        // program stops before any window exists.
        assets_ = VANTREL_TRY(AssetServer::start());
        // Any failure here returns before the application exists, so no signal handler is ever
        // connected for a half-built shell.
        auto frame_key = base::random_hex(16);
        if (!frame_key) {
            return std::unexpected(std::string("the system gave no random bytes for the page key"));
        }
        // The bridge's callback refuses with `kUnreadableMessage` when the label names no window,
        // or a window whose view is not the sender, so a view no longer in the map runs nothing.
        bridge_ = std::make_unique<PageBridge>(
            std::move(*frame_key), assets_->origin(), config_.allow_op, config_.refusal,
            [this](const std::string& label, WebKitWebView* view, const std::string& op,
                   const nlohmann::json& args) -> OpResult {
                auto* w = find(label);
                if (!w || w->view != view) {
                    return std::unexpected(std::string(kUnreadableMessage));
                }
                return granted_op(label, op, args);
            });
        app_.reset(gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS));
        if (!app_) {
            return std::unexpected(std::string("the application could not be created"));
        }
        // `this` is the signal data with no destroy notify: the shell must outlive the
        // application's signals.
        g_signal_connect(app_.get(), "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->on_startup();
                         }),
                         this);
        g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->on_activate();
                         }),
                         this);
        return {};
    }

    // Only the program name is given to GApplication; the real arguments stay in `config_.argv`
    // for a restart.
    int run() {
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        int status = g_application_run(G_APPLICATION(app_.get()), 1, argv);
        exiting_ = true;
        // Once startup has run, the code from `request_exit` (0 by default) is returned instead of
        // GTK's status; without startup, as in a second launch that only activated the first
        // instance, GTK's status is returned.
        if (started_) {
            if (config_.on_run_event) {
                config_.on_run_event(RunEvent::Exit);
            }
            if (restarting_) {
                // On success this never returns; on failure the exit code below is still returned.
                exec_again();
            }
            return exit_code_;
        }
        return status;
    }

    // app::Desktop
    void post_to_main(std::function<void()> fn) override { shell::post_to_main(std::move(fn)); }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    // Looks the label up when the posted call runs on the main thread; an unknown label does
    // nothing.
    void show_window(const std::string& label) override {
        post_to_main([this, label] {
            if (auto* w = find(label)) {
                gtk_widget_show(w->window);
                gtk_window_present(GTK_WINDOW(w->window));
            }
        });
    }
    void hide_window(const std::string& label) override {
        post_to_main([this, label] {
            if (auto* w = find(label)) {
                gtk_widget_hide(w->window);
            }
        });
    }
    void close_window(const std::string& label) override {
        post_to_main([this, label] {
            if (auto* w = find(label)) {
                gtk_window_close(GTK_WINDOW(w->window));
            }
        });
    }
    void open_window(const app::WindowSpec& spec) override {
        post_to_main([this, spec] {
            // An existing label is only raised; the new spec is ignored for it.
            if (auto* w = find(spec.label)) {
                gtk_window_present(GTK_WINDOW(w->window));
                return;
            }
            auto* w = create_window(spec);
            gtk_widget_show_all(w->window);
            gtk_window_present(GTK_WINDOW(w->window));
        });
    }
    bool window_exists(const std::string& label) override {
        return call_on_main<bool>([this, label] { return find(label) != nullptr; });
    }

    // Events reach the app's own pages in the windows the grants let listen.
    void emit(const std::string& event, const nlohmann::json& payload) override {
        // No label means every window the event registry holds.
        post_to_main([this, event, payload] { events_.deliver(std::nullopt, event, payload); });
    }
    void emit_to(const std::string& label, const std::string& event,
                 const nlohmann::json& payload) override {
        post_to_main([this, label, event, payload] { events_.deliver(label, event, payload); });
    }

    // Runs on the calling thread without posting; fails once `clean_up_before_exit` has stopped
    // the server.
    std::expected<std::string, std::string> allow_file(const std::filesystem::path& file) override {
        if (!assets_) {
            return std::unexpected(std::string("The file server is not running."));
        }
        return assets_->allow(file);
    }

    std::expected<void, std::string> copy_to_clipboard(const std::string& text) override {
        // Capturing `text` by reference holds because `call_on_main` either runs the lambda at
        // once or waits for it before returning.
        return call_on_main<std::expected<void, std::string>>(
            [&text] { return set_clipboard_text(text); });
    }

    std::expected<void, std::string> set_taskbar_visible(bool visible) override {
        return call_on_main<std::expected<void, std::string>>(
            [this, visible]() -> std::expected<void, std::string> {
                auto* w = find("main");
                if (!w) {
                    return std::unexpected(std::string("there is no main window"));
                }
                // Only the "main" window is changed: `visible` false sets the skip-taskbar hint.
                gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w->window), !visible);
                return {};
            });
    }

    bool restart() override {
        // Read by `run` after the loop ends, which then replaces the process.
        restarting_ = true;
        return request_exit(0);
    }

    app::PathAnswer choose_path(const app::PathRequest& request) override {
        // The main thread may not wait here, since only the loop it runs could show the dialog and
        // set the answer; after quitting began the loop may never run it.
        if (on_main_thread() || exiting_.load()) {
            return std::unexpected(std::string("a file dialog cannot be shown now"));
        }
        auto answer = std::make_shared<std::promise<app::PathAnswer>>();
        auto future = answer->get_future();
        post_to_main([this, request, answer] {
            auto* main = find("main");
            // The dialog is parented to "main" when it exists, otherwise it has no parent.
            show_path_dialog(main ? GTK_WINDOW(main->window) : nullptr, request,
                             [answer](app::PathAnswer a) { answer->set_value(std::move(a)); });
        });
        // Blocks until the dialog's callback sets the answer.
        return future.get();
    }

    void clean_up_before_exit() override {
        // The tray is dropped only on the main thread; the asset server is stopped from any
        // thread.
        if (on_main_thread()) {
            tray_.reset();
        }
        assets_.reset();
    }

    // The new program takes this process's place: its bus connection closes
    // with the exec, so the single instance is free for it. A restart brings
    // the window back, so "--hidden" is not passed on.
    void exec_again() {
        std::vector<std::string> args;
        // Index 0 is always kept; every later "--hidden" is dropped, so {"vantrel", "--hidden",
        // "-v"} becomes {"vantrel", "-v"}.
        for (std::size_t i = 0; i < config_.argv.size(); ++i) {
            if (i == 0 || config_.argv[i] != "--hidden") {
                args.push_back(config_.argv[i]);
            }
        }
        // An empty argv still gives execv a program name.
        if (args.empty()) {
            args.push_back("vantrel");
        }
        // The pointers point into `args`, which lives until execv replaces the process or fails.
        std::vector<char*> raw;
        for (auto& a : args) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        // exec discards unflushed stdio buffers, so pending output is written first.
        std::fflush(stdout);
        std::fflush(stderr);
        // An installed update replaced the program file or moved the link to
        // it, so the new program is found by its path, not as this process's.
        if (config_.restart_program) {
            // A failed exec of the given program is reported, and the process's own program is
            // tried next.
            if (auto program = config_.restart_program()) {
                ::execv(program->c_str(), raw.data());
                std::fprintf(stderr, "[vantrel] could not restart %s: %s\n", program->c_str(),
                             std::strerror(errno));
            }
        }
        ::execv("/proc/self/exe", raw.data());
        // Reached only when every exec failed; `run` then returns the exit code as usual.
        std::fprintf(stderr, "[vantrel] could not restart: %s\n", std::strerror(errno));
    }

    bool request_exit(int code) override {
        if (!app_) {
            return false;
        }
        // The code and `exiting_` are set on the main thread when the posted call runs; true only
        // means the request was posted.
        post_to_main([this, code] {
            exit_code_ = code;
            exiting_ = true;
            g_application_quit(G_APPLICATION(app_.get()));
        });
        return true;
    }

    std::expected<void, std::string> set_item_text(const std::string& id,
                                                   const std::string& text) override {
        // The tray calls run on the main thread and fail with "there is no tray menu" when no tray
        // exists.
        return with_tray([&](StatusNotifierTray& t) { return t.set_text(id, text); });
    }
    std::expected<void, std::string> set_item_enabled(const std::string& id,
                                                      bool enabled) override {
        return with_tray([&](StatusNotifierTray& t) { return t.set_enabled(id, enabled); });
    }
    std::expected<void, std::string>
    set_item_accelerator(const std::string& id,
                         const std::optional<std::string>& accelerator) override {
        return with_tray([&](StatusNotifierTray& t) { return t.set_accelerator(id, accelerator); });
    }
    std::expected<std::string, std::string> item_text(const std::string& id) override {
        return call_on_main<std::expected<std::string, std::string>>(
            [&]() -> std::expected<std::string, std::string> {
                if (!tray_) {
                    return std::unexpected(std::string("there is no tray menu"));
                }
                return tray_->text(id);
            });
    }
    std::expected<void, std::string> set_tray_recording(bool recording) override {
        return with_tray([&](StatusNotifierTray& t) -> std::expected<void, std::string> {
            // `set_recording` gives no result, so the call succeeds whenever a tray exists.
            t.set_recording(recording);
            return {};
        });
    }
    bool has_tray_icon() override {
        return call_on_main<bool>([this] { return tray_ != nullptr; });
    }
    std::expected<void, std::string>
    set_display_entries(const std::vector<SubmenuEntry>& entries) override {
        std::vector<std::tuple<std::string, std::string, bool, bool>> rows;
        for (const auto& e : entries) {
            // Rows are (id, text, checked, enabled), placed in the tray's "displays" submenu.
            rows.emplace_back(e.id, e.text, e.checked, e.enabled);
        }
        return with_tray([&](StatusNotifierTray& t) { return t.set_submenu("displays", rows); });
    }

    // Builds on the calling thread without posting; a tray made earlier is replaced.
    std::expected<void, std::string> create_tray() override { return make_tray(); }

    std::expected<void, std::string> make_tray() {
        tray_ = VANTREL_TRY(StatusNotifierTray::create(
            tray::menu_entries(), [](const std::string& id) { tray::on_tray_menu_event(id); }));
        return {};
    }

    // Reads the window map without posting, so it belongs on the main thread.
    WebKitWebView* view_of(const std::string& label) {
        auto* w = find(label);
        return w ? w->view : nullptr;
    }

  private:
    // On the main thread `fn` runs at once. Elsewhere, once quitting began, the answer is false or
    // "the program is quitting" instead of waiting on a loop that may never run.
    template <typename R, typename F> R call_on_main(F fn) {
        if (on_main_thread()) {
            return fn();
        }
        if (exiting_.load()) {
            // The loop may never run again: answer what the call would
            // answer without a tray or window.
            if constexpr (std::is_same_v<R, bool>) {
                return false;
            } else {
                return R(std::unexpected(std::string("the program is quitting")));
            }
        }
        std::promise<R> promise;
        auto future = promise.get_future();
        // Capturing `promise` and `fn` by reference holds because `future.get` waits until the
        // posted call has run.
        shell::post_to_main([&] { promise.set_value(fn()); });
        return future.get();
    }

    template <typename F> std::expected<void, std::string> with_tray(F fn) {
        return call_on_main<std::expected<void, std::string>>(
            [&]() -> std::expected<void, std::string> {
                if (!tray_) {
                    return std::unexpected(std::string("there is no tray menu"));
                }
                return fn(*tray_);
            });
    }

    // std::map keeps its nodes in place, so the pointer stays valid while other windows come and
    // go, until this label's entry is erased.
    Window* find(const std::string& label) {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : &it->second;
    }

    void on_startup() {
        // The hold keeps the application alive although its only window starts hidden.
        g_application_hold(G_APPLICATION(app_.get()));
        end_on_display_loss(config_.on_display_lost);
        // The context must exist before the scheme is registered on it and before `create_window`
        // builds a view from it.
        context_.reset(webkit_web_context_new());
        register_page_scheme(context_.get(), config_.pages);
        create_window(config_.main_window);
        // Set before setup so that `run` reports Exit and returns `exit_code_` whenever startup
        // got this far.
        started_ = true;
        if (config_.setup) {
            if (auto r = config_.setup(); !r) {
                std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
                std::fflush(stderr);
                ::_exit(101);
            }
        }
        if (config_.on_run_event) {
            config_.on_run_event(RunEvent::Ready);
        }
    }

    void on_activate() {
        // The first activation is the launch itself; later ones come from a
        // second launch in the same session.
        if (!activated_once_) {
            activated_once_ = true;
            return;
        }
        // Only activations after the first reach the program, as Reopen.
        if (config_.on_run_event) {
            config_.on_run_event(RunEvent::Reopen);
        }
    }

    Window* create_window(const app::WindowSpec& spec) {
        Window w;
        w.label = spec.label;
        // The view is built with the bridge and registered with the event registry before its page
        // is loaded.
        auto* view = make_page_view(context_.get(), *bridge_, spec.label);
        w.view = view;
        events_.add(spec.label, view);

        w.window = gtk_application_window_new(app_.get());
        gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
        gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
        // A resizable window gets a default size and, when either minimum is positive, a
        // minimum-size hint; a fixed one gets its size from the view's size request. The default
        // "main" spec (460, 740, not resizable) gives a fixed 460×740 view.
        if (spec.resizable) {
            gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
            if (spec.min_width > 0 || spec.min_height > 0) {
                GdkGeometry geometry{};
                geometry.min_width = spec.min_width;
                geometry.min_height = spec.min_height;
                gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry,
                                              GDK_HINT_MIN_SIZE);
            }
        } else {
            gtk_widget_set_size_request(GTK_WIDGET(view), spec.width, spec.height);
            gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
        }
        gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        // The window owns this copy of the label and frees it with g_free; both handlers below
        // read it.
        g_object_set_data_full(G_OBJECT(w.window), "vantrel-label", g_strdup(spec.label.c_str()),
                               g_free);
        g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(w.window, "destroy", G_CALLBACK(on_destroy), this);
        std::string uri = std::string(kPageOrigin) + spec.path;
        webkit_web_view_load_uri(view, uri.c_str());
        // A label already present would overwrite its entry; `open_window` returns early for
        // those.
        auto [it, inserted] = windows_.insert_or_assign(spec.label, w);
        return &it->second;
    }

    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vantrel-label"));
        // The close is stopped only when the program's handler answers true; without a label or a
        // handler GTK closes the window.
        if (label && shell->config_.on_window_event &&
            shell->config_.on_window_event(label, WindowEvent::CloseRequested)) {
            return TRUE;
        }
        return FALSE;
    }

    static void on_destroy(GtkWidget* widget, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const char* label =
            static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "vantrel-label"));
        if (!label) {
            return;
        }
        std::string name = label;
        // The bridge and the event registry drop the view before the map entry goes, because `w`
        // points into that entry.
        if (auto* w = shell->find(name)) {
            shell->bridge_->forget(w->view);
        }
        shell->events_.remove(name);
        shell->windows_.erase(name);
        // Sent after the entry is erased, so the program's handler already sees no such window.
        if (shell->config_.on_window_event) {
            shell->config_.on_window_event(name, WindowEvent::Destroyed);
        }
    }

    // A granted operation, run for the page of window `caller`.
    OpResult granted_op(const std::string& caller, const std::string& op,
                        const nlohmann::json& args) {
        // Lookup order: the shell's own table, then event operations, then the plain answers from
        // `config_.app`, then per-window operations; the first that claims `op` answers.
        if (auto it = shell_ops().find(op); it != shell_ops().end()) {
            return (this->*(it->second))(caller, args);
        }
        if (auto answer = events_.run_op(caller, op, args)) {
            return *answer;
        }
        if (auto plain = answer_plain_op(op, args, config_.app)) {
            return *plain;
        }
        // Window and webview operations act on the caller unless a string "label" names another
        // window: "window.title" with {"label": "review"}, sent from "main", reads "review".
        if (op.starts_with("window.") || op.starts_with("webview.")) {
            std::string label = caller;
            // Reads may name another of the program's windows; the double-click
            // maximise is the caller's own.
            if (auto it = args.find("label");
                it != args.end() && it->is_string() && op != "window.internal_toggle_maximize") {
                label = it->get<std::string>();
            }
            auto* w = find(label);
            if (!w) {
                return std::unexpected("There is no window called " + label + ".");
            }
            if (auto answer = window_op(w->window, w->view, op, args)) {
                return *answer;
            }
        }
        // Anything no step claims gets the unavailable text.
        return std::unexpected(unavailable_op_text(op));
    }

    // The operations on the set of windows, by name.
    using ShellOp = OpResult (GtkShell::*)(const std::string& caller, const nlohmann::json& args);
    // Built once on first use; `std::less<>` lets lookups take other string types without a copy.
    static const std::map<std::string, ShellOp, std::less<>>& shell_ops() {
        static const std::map<std::string, ShellOp, std::less<>> ops = {
            {"window.close", &GtkShell::op_close},
            {"window.get_all", &GtkShell::op_labels},
            {"webview.get_all", &GtkShell::op_labels},
        };
        return ops;
    }

    // Closing is for the caller's own window only.
    OpResult op_close(const std::string& caller, const nlohmann::json&) {
        close_window(caller);
        return nlohmann::json(nullptr);
    }
    OpResult op_labels(const std::string&, const nlohmann::json&) {
        nlohmann::json labels = nlohmann::json::array();
        // The map is sorted by label, so the answer is in that order, e.g. ["main","review"].
        for (const auto& [label, w] : windows_) {
            labels.push_back(label);
        }
        return labels;
    }

    ShellConfig config_;
    std::thread::id main_thread_;
    GObjectPtr<GtkApplication> app_;
    GObjectPtr<WebKitWebContext> context_;
    std::unique_ptr<AssetServer> assets_;
    std::unique_ptr<PageBridge> bridge_;
    WindowEvents events_;
    std::unique_ptr<StatusNotifierTray> tray_;
    std::map<std::string, Window> windows_;
    bool started_ = false;
    bool restarting_ = false;
    // The only member read from other threads by `call_on_main` and `choose_path`, hence atomic.
    std::atomic<bool> exiting_{false};
    bool activated_once_ = false;
    int exit_code_ = 0;
};

} // namespace

// The call is boxed on the heap for GLib. With the default context, GLib runs it at once when the
// calling thread owns that context, and otherwise queues it for the loop.
void post_to_main(std::function<void()> fn) {
    auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once; GLib then calls the destroy notify, which frees the box, also when the
            // source is dropped without running.
            return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
}

std::expected<std::shared_ptr<app::Desktop>, std::string> build_shell(ShellConfig config) {
    // The global pointer is set only after `build` succeeds, so a failed build leaves the free
    // functions answering "not built".
    auto shell = std::make_shared<GtkShell>(std::move(config));
    VANTREL_TRY(shell->build());
    g_shell = shell.get();
    app::manage<app::Desktop>(shell);
    app::manage<app::DesktopOpener>(std::make_shared<XdgOpener>());
    app::manage<app::SecretStore>(std::make_shared<SecretServiceStore>());
    app::manage<app::DisplayWatch>(std::make_shared<RandrDisplayWatch>());
    return std::shared_ptr<app::Desktop>(shell);
}

int run_shell() {
    // 1 when no shell was built.
    return g_shell ? g_shell->run() : 1;
}

std::expected<void, std::string> create_tray() {
    if (!g_shell) {
        return std::unexpected(std::string("the shell is not built"));
    }
    return g_shell->make_tray();
}

// The view goes out untyped; nullptr for an unknown label or no shell.
void* web_view_of(const std::string& label) {
    return g_shell ? g_shell->view_of(label) : nullptr;
}

} // namespace vantrel::shell
