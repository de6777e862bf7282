// The page bridge in the real shell: commands and their answers, shell
// operations under the grants, events, and the pages that get no answer.

#include "app/commands.h"
#include "app/registry.h"
#include "app/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vantrel;
using nlohmann::json;

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
window.events = [];
window.__VANTREL_EVENT__ = (event, payload) => window.events.push([event, payload]);
window.send = (message) => window.webkit.messageHandlers.vantrel.postMessage(message);
window.call = async (message, waitMs) => {
  const answer = window.send(message).then(v => 'OK:' + JSON.stringify(v),
                                           e => 'ERR:' + (e.message ?? e));
  if (!waitMs) return await answer;
  const late = new Promise(r => setTimeout(() => r('NO ANSWER'), waitMs));
  return await Promise.race([answer, late]);
};
document.title = 'ready';
</script></body></html>)HTML";

// Runs `body` (an async function body) in the page and gives its result as text.
std::string js(WebKitWebView* view, const std::string& body) {
    struct State {
        bool done = false;
        std::string text;
    } state;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<State*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            if (v) {
                char* t = jsc_value_to_string(v);
                s->text = t ? t : "";
                g_free(t);
                g_object_unref(v);
            } else {
                s->text = std::string("JS ERROR: ") + (error ? error->message : "");
                g_clear_error(&error);
            }
            s->done = true;
        },
        &state);
    gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!state.done && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return state.done ? state.text : "TIMEOUT";
}

void pump(int ms) {
    gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

bool wait_ready(WebKitWebView* view) {
    gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
        const char* title = webkit_web_view_get_title(view);
        if (title && std::string(title) == "ready" && !webkit_web_view_is_loading(view)) {
            return true;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return false;
}

// A page message as the page posts it: a plain object.
std::string cmd(const std::string& name, const json& args) {
    return json{{"cmd", name}, {"args", args}}.dump();
}

// Posts `message` (JavaScript source of the value) and gives "OK:" and the
// answer's JSON, "ERR:" and the error, or "NO ANSWER" after `wait_ms`.
std::string call(WebKitWebView* view, const std::string& message, int wait_ms = 0) {
    return js(view, "return await window.call(" + message + ", " + std::to_string(wait_ms) + ");");
}

std::atomic<int> overview_runs{0};

void run_steps() {
    auto desktop = app::state<app::Desktop>();
    auto* view = WEBKIT_WEB_VIEW(shell::web_view_of("main"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(wait_ready(view));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");

    // The asset server's origin is there at document start.
    std::string base = js(view, "return window.__VANTREL__.assetOrigin;");
    EXPECT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    EXPECT_TRUE(base.ends_with("/")) << base;

    // Commands: answers are JSON text, failures bare sentences.
    EXPECT_EQ(call(view, cmd("overview", json::object())), "OK:{\"window\":\"main\"}");
    EXPECT_EQ(call(view, cmd("windows", json::object())), "OK:[\"async\"]");
    EXPECT_EQ(call(view, cmd("retry", json::object())), "OK:null");
    EXPECT_EQ(call(view, cmd("Overview", json::object())), "ERR:Command Overview not found");
    EXPECT_EQ(call(view, cmd("set_buffer_seconds", json::object())),
              "ERR:invalid args `seconds` for command `set_buffer_seconds`: command "
              "set_buffer_seconds missing required key seconds");
    EXPECT_EQ(call(view, cmd("open_save_folder", json::object())),
              "ERR:There is no folder to open.");
    EXPECT_EQ(call(view, "'not json'"), std::string("ERR:") + shell::kUnreadableMessage);
    EXPECT_EQ(call(view, "{neither: 1}"), std::string("ERR:") + shell::kUnreadableMessage);
    // Answers are values, not text.
    EXPECT_EQ(js(view, "const v = await window.send(" + cmd("overview", json::object()) +
                           "); return typeof v + ':' + v.window;"),
              "object:main");

    // Shell operations: granted ones run, others are refused.
    EXPECT_EQ(call(view, json{{"op", "window.resize"}, {"args", json::object()}}.dump()),
              "ERR:refused window.resize for main");
    desktop->emit("ping", json{{"n", 2}});
    pump(300);
    EXPECT_EQ(js(view, "return JSON.stringify(window.events);"), "[[\"ping\",{\"n\":2}]]");

    // Navigation elsewhere, new windows and script dialogs go nowhere.
    js(view, "location.href = 'http://127.0.0.1:9/'; return 'x';");
    pump(500);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");
    EXPECT_EQ(js(view, "return String(window.open('vantrel://app/x'));"), "null");
    EXPECT_EQ(js(view, "alert('hi'); return String(confirm('sure?'));"), "false");

    // A page of the app's origin in a window that is neither "main" nor
    // "review" gets no answer, and nothing runs.
    desktop->open_window({"other", "/", "Other", 300, 300, 0, 0, true});
    pump(100);
    auto* other = WEBKIT_WEB_VIEW(shell::web_view_of("other"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(wait_ready(other));
    int before = overview_runs.load();
    EXPECT_EQ(call(other, cmd("overview", json::object()), 1000), "NO ANSWER");
    EXPECT_EQ(overview_runs.load(), before);
    // Nor does it receive events.
    desktop->emit("ping", json{{"n", 3}});
    pump(300);
    EXPECT_EQ(js(other, "return JSON.stringify(window.events);"), "[]");
    EXPECT_EQ(js(view, "return window.events.length;"), "2");

    // A page of another origin cannot even be loaded into "main".
    webkit_web_view_load_html(view, kPage, "http://localhost/");
    pump(500);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");
    EXPECT_EQ(call(view, cmd("overview", json::object())), "OK:{\"window\":\"main\"}");
}

} // namespace

TEST(PageBridge, AnswersOwnPagesOnly) {
    // A session bus of the test's own keeps the single instance private.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t bus = ::fork();
    if (bus == 0) {
        ::dup2(out[1], 1);
        int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 "--print-address=1", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        address += c;
    }
    ::close(out[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    app::register_command("overview", [](const app::CommandArgs& a) -> app::CommandResult {
        overview_runs++;
        return json{{"window", a.window()}};
    });
    app::register_command("windows", [](const app::CommandArgs&) -> app::CommandResult {
        EXPECT_FALSE(app::state<app::Desktop>()->on_main_thread());
        return json::array({"async"});
    });
    app::register_command(
        "retry", [](const app::CommandArgs&) -> app::CommandResult { return json(nullptr); });
    app::register_command("open_save_folder", [](const app::CommandArgs&) -> app::CommandResult {
        return std::unexpected(std::string("There is no folder to open."));
    });

    shell::ShellConfig config;
    config.pages = [](std::string_view path) -> std::optional<shell::PageFile> {
        if (path == "/index.html") {
            return shell::PageFile{"text/html", kPage};
        }
        return std::nullopt;
    };
    config.allow_op = [](const std::string& label, const std::string& op, bool own) {
        return own && (label == "main" || label == "review") &&
               (op == "event.listen" || op == "event.unlisten" || op == "window.close");
    };
    config.refusal = [](const std::string& op, const std::string& label) {
        return "refused " + op + " for " + label;
    };
    config.setup = []() -> std::expected<void, std::string> {
        g_idle_add(
            [](gpointer) -> gboolean {
                run_steps();
                app::state<app::Desktop>()->request_exit(7);
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return {};
    };
    bool exited = false;
    config.on_run_event = [&](shell::RunEvent e) { exited |= e == shell::RunEvent::Exit; };
    ASSERT_TRUE(shell::build_shell(std::move(config)).has_value());
    EXPECT_EQ(shell::run_shell(), 7);
    EXPECT_TRUE(exited);
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
}
