// The page bridge in the real shell: commands and their answers, shell
// operations under the program's grants, events between windows and the
// events a window keeps until its page listens (across loads that replace
// the page and loads that fail to), and the pages and frames that get no
// answer.

#include "app/commands.h"
#include "app/registry.h"
#include "app/settings_view.h"
#include "app/shell/shell.h"
#include "tests/support/wait.h"
#include "web/permissions.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace vantrel;
using nlohmann::json;

namespace {

// The page of every window. It records its listens among the events it gets,
// as ["listen", NAME] in window.events, so that a test sees whether an event
// came before or after the page listened.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
window.events = [];
window.frameNews = [];
window.addEventListener('message', (e) => window.frameNews.push(String(e.data)));
window.__VANTREL_EVENT__ = (event, payload) => window.events.push([event, payload]);
window.send = (message) => window.webkit.messageHandlers.vantrel.postMessage(message);
window.listen = (...names) => {
  names.forEach((event) => window.events.push(['listen', event]));
  return Promise.all(names.map((event) => window.send({op: 'event.listen', args: {event}})));
};
window.call = async (message, waitMs) => {
  const answer = window.send(message).then(v => 'OK:' + JSON.stringify(v),
                                           e => 'ERR:' + (e.message ?? e));
  if (!waitMs) return await answer;
  const late = new Promise(r => setTimeout(() => r('NO ANSWER'), waitMs));
  return await Promise.race([answer, late]);
};
document.title = 'ready';
</script></body></html>)HTML";

// What a frame inside an app page runs: it tells the parent where it is, then
// whether the handler answered it.
constexpr const char* kFrameProbe = R"JS(
const where = location.protocol === 'http:' ? 'loopback' : location.protocol;
parent.postMessage('loaded ' + where, '*');
try {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel;
  if (!h) {
    parent.postMessage('no handler in ' + where, '*');
  } else {
    h.postMessage({cmd: 'overview', args: {}}).then(
      (v) => parent.postMessage('answered ' + where + ' ' + JSON.stringify(v), '*'),
      (e) => parent.postMessage('answered ' + where + ' error ' + e, '*'));
    parent.postMessage('posted from ' + where, '*');
  }
} catch (e) {
  parent.postMessage('threw in ' + where + ' ' + e, '*');
}
)JS";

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

// Runs `body` in the page until it gives `expected` or 20 s have passed; gives
// the last answer.
std::string wait_js(WebKitWebView* view, const std::string& body, const std::string& expected) {
    std::string last;
    test::spin_until([&] { return (last = js(view, body)) == expected; });
    return last;
}

// Runs `fn` each time a load starts in `view`, from construction to
// destruction. The shell's own handler was connected first and has seen the
// start. Scripts the test sends the page from `fn` run in the page shown, not
// in the one the load brings: WebKit hands them over before the load's
// response.
class AtLoadStart {
  public:
    AtLoadStart(WebKitWebView* view, std::function<void()> fn) : view_(view), fn_(std::move(fn)) {
        id_ = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                                   if (e == WEBKIT_LOAD_STARTED) {
                                       static_cast<AtLoadStart*>(self)->fn_();
                                   }
                               }),
                               this);
    }
    ~AtLoadStart() { g_signal_handler_disconnect(view_, id_); }
    AtLoadStart(const AtLoadStart&) = delete;
    AtLoadStart& operator=(const AtLoadStart&) = delete;

  private:
    WebKitWebView* view_;
    std::function<void()> fn_;
    gulong id_ = 0;
};

WebKitWebView* wait_view(const std::string& label) {
    test::spin_until([&] { return shell::web_view_of(label) != nullptr; });
    return WEBKIT_WEB_VIEW(shell::web_view_of(label));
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
    // A record reaches the page with its members in their written order, a
    // name that is not UTF-8 with a replacement character.
    EXPECT_EQ(call(view, cmd("settings", json::object())),
              R"(OK:{"bufferSeconds":600,"bufferChoices":[10,30,60,120,300,600],)"
              R"("bufferMemoryMb":144,"bufferDiskMb":144,"postRollSeconds":10,)"
              R"("postRollChoices":[10,30,60],"saveFolder":"~/Vidéos/�",)"
              R"("saveFolderIsDefault":false,"zipWithClip":true,)"
              R"("saveShortcut":{"text":"Shift+Super+H","active":true,"custom":false},)"
              R"("moreShortcut":{"text":"Alt+Shift+Super+J","active":false,"custom":true},)"
              R"("launchAtLogin":false,"hiddenApps":[{"id":"signal","name":"Signal"}],)"
              R"("input":{"mode":"clicks","allowed":true,"running":true}})");
    // Answers are values, not text.
    EXPECT_EQ(js(view, "const v = await window.send(" + cmd("overview", json::object()) +
                           "); return typeof v + ':' + v.window;"),
              "object:main");

    // Shell operations under the program's grant table: granted ones run,
    // the rest are refused, and granted ones this shell has no use for say
    // so in their own words.
    // Events the program sent to "main" before its page existed (see
    // config.setup) were kept for it: the latest of each name reaches the page
    // once it listens to that name, and only once.
    const auto events = [&](WebKitWebView* v) {
        return js(v, "return JSON.stringify(window.events);");
    };
    EXPECT_EQ(events(view), "[]");
    EXPECT_EQ(js(view, "await window.listen('open-settings'); return 'x';"), "x");
    const std::string kept = R"([["listen","open-settings"],["open-settings","jira"]])";
    EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", kept), kept);
    EXPECT_EQ(js(view, "await window.listen('open-settings', 'ping'); return 'x';"), "x");
    desktop->emit_to("main", "open-settings", "general");
    desktop->emit("ping", json{{"n", 2}});
    const std::string then = R"([["listen","open-settings"],["open-settings","jira"],)"
                             R"(["listen","open-settings"],["listen","ping"],)"
                             R"(["open-settings","general"],["ping",{"n":2}]])";
    EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", then), then);
    js(view, "window.events = []; return 'x';");
    desktop->show_window("main");
    desktop->open_window({"review", "/", "Review", 900, 820, 720, 680, true});
    auto* review = wait_view("review");
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(wait_ready(review));
    js(view, "await window.listen('note', 'only-main'); window.events = []; return 'x';");
    js(review, "await window.listen('note', 'only-review'); return 'x';");
    auto op = [&](WebKitWebView* from, const std::string& name, const json& args) {
        return call(from, json{{"op", name}, {"args", args}}.dump());
    };
    const std::string config_dir = g_get_user_config_dir();
    struct Case {
        std::string op;
        json args;
        std::string answer;
    } cases[] = {
        {"window.set_size", json::object(), "ERR:window.set_size not allowed on window \"main\""},
        {"dialog.message", json::object(), "ERR:dialog.message not allowed on window \"main\""},
        {"no.such_op", json::object(), "ERR:no.such_op not allowed on window \"main\""},
        {"menu.new", json::object(), "ERR:menu.new is not available in Vantrel on Linux."},
        {"tray.set_title", json::object(),
         "ERR:tray.set_title is not available in Vantrel on Linux."},
        {"app.register_listener", json::object(),
         "ERR:app.register_listener is not available in Vantrel on Linux."},
        {"app.name", json::object(), "OK:\"Vantrel\""},
        {"app.version", json::object(), "OK:\"1.2.3\""},
        {"app.identifier", json::object(), "OK:\"app.vantrel.desktop\""},
        {"app.bundle_type", json::object(), "OK:null"},
        {"app.supports_multiple_windows", json::object(), "OK:true"},
        {"window.get_all", json::object(), "OK:[\"main\",\"review\"]"},
        {"webview.get_all", json::object(), "OK:[\"main\",\"review\"]"},
        {"window.inner_size", json::object(), "OK:{\"height\":740,\"width\":460}"},
        {"webview.size", json::object(), "OK:{\"height\":740,\"width\":460}"},
        {"window.is_resizable", json::object(), "OK:false"},
        {"window.is_resizable", {{"label", "review"}}, "OK:true"},
        {"window.is_visible", json::object(), "OK:true"},
        {"window.is_minimized", json::object(), "OK:false"},
        {"window.title", {{"label", "review"}}, "OK:\"Review\""},
        {"window.title", {{"label", "nowhere"}}, "ERR:There is no window called nowhere."},
        {"path.join", {{"paths", {"/clips", "a/../b", "c.mp4"}}}, "OK:\"/clips/b/c.mp4\""},
        {"path.normalize", {{"path", "/x/./y/../z/"}}, "OK:\"/x/z\""},
        {"path.basename", {{"path", "/x/clip.mp4"}, {"ext", "mp4"}}, "OK:\"clip\""},
        {"path.extname", {{"path", "/x/clip.mp4"}}, "OK:\"mp4\""},
        {"path.extname", {{"path", "/x/clip"}}, "ERR:The path /x/clip has no extension."},
        {"path.dirname", {{"path", "/x/clip.mp4"}}, "OK:\"/x\""},
        {"path.is_absolute", {{"path", "x/clip.mp4"}}, "OK:false"},
        {"path.resolve_directory",
         {{"directory", "AppConfig"}},
         "OK:" + json(config_dir + "/app.vantrel.desktop").dump()},
        {"path.resolve_directory",
         {{"directory", "Nowhere"}},
         "ERR:There is no standard folder called Nowhere."},
        {"event.emit",
         {{"event", "bad name"}},
         "ERR:Event names are letters, digits and the signs - / : _, and not empty."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(op(view, c.op, c.args), c.answer) << c.op << " " << c.args.dump();
    }
    // Events a page sends reach the listening pages: all of them, or the one
    // named.
    js(review, "window.events = []; return 'x';");
    EXPECT_EQ(op(view, "event.emit", {{"event", "note"}, {"payload", {{"a", 1}}}}), "OK:null");
    EXPECT_EQ(op(review, "event.emit_to",
                 {{"target", "main"}, {"event", "only-main"}, {"payload", "hi"}}),
              "OK:null");
    EXPECT_EQ(op(view, "event.emit_to",
                 {{"target", {{"kind", "WebviewWindow"}, {"label", "review"}}},
                  {"event", "only-review"}}),
              "OK:null");
    const std::string main_events = R"([["note",{"a":1}],["only-main","hi"]])";
    const std::string review_events = R"([["note",{"a":1}],["only-review",null]])";
    EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", main_events), main_events);
    EXPECT_EQ(wait_js(review, "return JSON.stringify(window.events);", review_events),
              review_events);
    // Closing is the caller's own window only. The answer goes out before the
    // window closes, but the page that asked may be gone before the test can
    // read it: what counts is which window went.
    js(review, "window.send(" + json{{"op", "window.close"}, {"args", {{"label", "main"}}}}.dump() +
                   "); return 'x';");
    EXPECT_TRUE(test::spin_until([] { return shell::web_view_of("review") == nullptr; }));
    EXPECT_NE(shell::web_view_of("main"), nullptr);
    js(view, "window.events = []; return 'x';");

    {
        // A loopback server that WebKit would load from: a port it blocks by
        // itself (such as 9) would show nothing of the shell's own refusal.
        std::atomic<int> server_hits{0};
        httplib::Server server;
        server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            server_hits++;
            res.set_content(std::string("<!doctype html><script>") + kFrameProbe + "</script>",
                            "text/html");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        const std::string loopback = "http://127.0.0.1:" + std::to_string(port) + "/";

        // Navigation elsewhere, new windows and script dialogs go nowhere.
        js(view, "location.href = '" + loopback + "'; return 'x';");
        pump(500);
        EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");
        EXPECT_EQ(server_hits.load(), 0) << "the page navigated to the loopback server";
        EXPECT_EQ(js(view, "return String(window.open('vantrel://app/x'));"), "null");
        EXPECT_EQ(js(view, "alert('hi'); return String(confirm('sure?'));"), "false");

        // Frames inside an app page: one from the loopback server, one data:
        // page, one sandboxed inline page and an empty frame the page runs the
        // probe in itself. Each tries the handler and tells the parent what
        // came of it; none may get an answer or run a command.
        int before = overview_runs.load();
        std::string frame_script = json(kFrameProbe).dump();
        js(view, "window.frameNews = [];"
                 "const add = (attrs) => { const f = document.createElement('iframe');"
                 "  Object.assign(f, attrs); document.body.append(f); };"
                 "add({src: '" +
                     loopback +
                     "'});"
                     "add({src: 'data:text/html,' + encodeURIComponent('<script>' + " +
                     frame_script +
                     " + '</script>')});"
                     "const boxed = document.createElement('iframe');"
                     "boxed.setAttribute('sandbox', 'allow-scripts');"
                     "boxed.srcdoc = '<script>' + " +
                     frame_script +
                     " + '</script>'; document.body.append(boxed);"
                     "const written = document.createElement('iframe');"
                     "document.body.append(written);"
                     "const w = written.contentWindow;"
                     "w.eval(" +
                     frame_script + "); return 'x';");
        // The frame the page fills itself posts at once; the others had as
        // long to load as that one and a second more.
        std::string news;
        test::spin_until([&] {
            news = js(view, "return JSON.stringify(window.frameNews);");
            return news.find("posted from about:") != std::string::npos;
        });
        pump(1000);
        news = js(view, "return JSON.stringify(window.frameNews);");
        std::printf("[bridge] frames said: %s; loopback server hits: %d\n", news.c_str(),
                    server_hits.load());
        EXPECT_EQ(news.find("answered"), std::string::npos) << news;
        EXPECT_EQ(overview_runs.load(), before);
        EXPECT_EQ(server_hits.load(), 0) << "the loopback frame was loaded";
        EXPECT_EQ(news.find("loopback"), std::string::npos) << news;
        EXPECT_EQ(news.find("data:"), std::string::npos) << news;
        // The frame the page filled itself loads without a navigation: it
        // reaches the handler, and is still not answered.
        EXPECT_NE(news.find("posted from about:"), std::string::npos) << news;
        js(view, "document.querySelectorAll('iframe').forEach(f => f.remove()); return 'x';");
        server.stop();
        serving.join();
    }

    // A page of the app's origin in a window that is neither "main" nor
    // "review" gets no answer, and nothing runs.
    desktop->open_window({"other", "/", "Other", 300, 300, 0, 0, true});
    auto* other = wait_view("other");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(wait_ready(other));
    int before = overview_runs.load();
    EXPECT_EQ(call(other, cmd("overview", json::object()), 1000), "NO ANSWER");
    EXPECT_EQ(overview_runs.load(), before);
    // Nor does it receive events. The test runs on the main thread, where the
    // shell hands an event to every window at once: a script it sent "other"
    // would run there before the test's next one.
    desktop->emit("ping", json{{"n", 3}});
    EXPECT_EQ(wait_js(view, "return window.events.length;", "1"), "1");
    EXPECT_EQ(js(other, "return JSON.stringify(window.events);"), "[]");

    // A new page in the window listens to nothing yet: an event sent once it
    // has loaded waits for it to listen, even to a name the page before
    // listened to; the page records its listen before the event.
    js(view, "document.title = 'before'; return 'x';");
    webkit_web_view_reload(view);
    ASSERT_TRUE(wait_ready(view));
    desktop->emit_to("main", "open-settings", "github");
    EXPECT_EQ(js(view, "await window.listen('open-settings'); return 'x';"), "x");
    const std::string reloaded = R"([["listen","open-settings"],["open-settings","github"]])";
    EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", reloaded), reloaded);

    {
        // At the start of each load below, "open-settings" is sent to "main" and
        // the page shown (on its way out, or not) listens to `outgoing`. The
        // test runs on the main thread, where the shell takes an event at once,
        // so the event comes between the load's start and its commit.
        std::string outgoing;
        std::string sent_payload;
        AtLoadStart at_start(view, [&] {
            desktop->emit_to("main", "open-settings", sent_payload);
            webkit_web_view_evaluate_javascript(view,
                                                ("window.listen('" + outgoing + "');").c_str(), -1,
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });

        // A load that commits: what was sent from its start is the new page's,
        // and the listen of the page before does not count for the new one.
        outgoing = "stale";
        sent_payload = "during-load";
        js(view, "document.title = 'before'; return 'x';");
        webkit_web_view_reload(view);
        ASSERT_TRUE(wait_ready(view));
        desktop->emit_to("main", "stale", "new");
        js(view, "await window.listen('open-settings'); await window.listen('stale'); return 'x';");
        const std::string committed =
            R"([["listen","open-settings"],["open-settings","during-load"],)"
            R"(["listen","stale"],["stale","new"]])";
        EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", committed), committed);

        // A load that starts and is turned away (its response is a file the web
        // view does not show) leaves the page: it gets what was sent meanwhile
        // under the names it listens to, the one it listened to meanwhile
        // included, and what comes after.
        outgoing = "late";
        sent_payload = "while-refused";
        js(view, "window.events = []; return 'x';");
        webkit_web_view_load_uri(view, "vantrel://app/refused");
        const std::string refused = R"([["listen","late"],["open-settings","while-refused"]])";
        EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", refused), refused);
        EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");
        desktop->emit_to("main", "late", "after");
        const std::string after_refused = R"([["listen","late"],["open-settings","while-refused"],)"
                                          R"(["late","after"]])";
        EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", after_refused),
                  after_refused);
    }

    // A page of another origin cannot even be loaded into "main", and the
    // page there goes on getting its events.
    js(view, "window.events = []; return 'x';");
    webkit_web_view_load_html(view, kPage, "http://localhost/");
    pump(500);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "vantrel://app/");
    EXPECT_EQ(call(view, cmd("overview", json::object())), "OK:{\"window\":\"main\"}");
    desktop->emit_to("main", "open-settings", "after-refusal");
    const std::string still = R"([["open-settings","after-refusal"]])";
    EXPECT_EQ(wait_js(view, "return JSON.stringify(window.events);", still), still);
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

    app::register_command("overview", [](const app::CallingWindow& from) {
        overview_runs++;
        return app::Answer{{"window", from.label}};
    });
    app::register_command("windows", []() -> app::CommandResult {
        EXPECT_FALSE(app::state<app::Desktop>()->on_main_thread());
        return json::array({"async"});
    });
    app::register_command("retry", []() -> app::CommandResult { return json(nullptr); });
    app::register_command("settings", []() -> app::CommandResult {
        app::SettingsView v;
        v.buffer_seconds = 600;
        v.buffer_choices = {10, 30, 60, 120, 300, 600};
        v.buffer_memory_mb = 144;
        v.buffer_disk_mb = 144;
        v.post_roll_seconds = 10;
        v.post_roll_choices = {10, 30, 60};
        v.save_folder = "~/Vidéos/\xff";
        v.zip_with_clip = true;
        v.save_shortcut = {"Shift+Super+H", true, false};
        v.more_shortcut = {"Alt+Shift+Super+J", false, true};
        v.hidden_apps = {{"signal", "Signal"}};
        v.input = {"clicks", true, true};
        return app::settings_view_json(v);
    });
    app::register_command("open_save_folder", []() -> app::CommandResult {
        return std::unexpected(std::string("There is no folder to open."));
    });

    shell::ShellConfig config;
    config.pages = [](std::string_view path) -> std::optional<shell::PageFile> {
        if (path == "/index.html") {
            return shell::PageFile{"text/html", kPage};
        }
        // A file the web view does not show: a load of it is turned away by
        // the policy for its response.
        if (path == "/refused") {
            return shell::PageFile{"application/octet-stream", "not a page"};
        }
        return std::nullopt;
    };
    // The program's own grant table and refusal.
    static const web::PagePermissions permissions = web::build_page_permissions();
    config.allow_op = [](const std::string& label, const std::string& op, bool own) {
        return permissions.allows(label, op, own);
    };
    config.refusal = [](const std::string& op, const std::string& label) {
        return web::refusal_text(op, label);
    };
    config.app = {"Vantrel", "1.2.3", "app.vantrel.desktop"};
    config.setup = []() -> std::expected<void, std::string> {
        // "main" exists, its page not yet loaded: what is sent to it now is
        // kept for the page.
        auto desktop = app::state<app::Desktop>();
        desktop->emit_to("main", "open-settings", "clips");
        desktop->emit_to("main", "open-settings", "jira");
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
