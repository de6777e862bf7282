// Local clips played by the real WebKitGTK player from the loopback asset
// server, in a mapped window: fragmented MP4 as the clip assembly writes it
// (with and without an edit list, and a cut from the middle of the buffer) and
// AAC .m4a. Prints what the player reports.

#include "app/shell/asset_server.h"
#include "clips_support.h"
#include "tests/support/temp_dir.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vantrel::shell;

namespace {

// The page served under the vantrel scheme. window.probe loads a muted video, waits for metadata,
// plays past 1 s, pauses, and seeks to seekTo. After 400 ms it takes the frame's signature: R, G
// and B of 32×18 pixels, which is 1728 numbers. crossOrigin lets the canvas read pixels from the
// loopback server. It then plays until the position passes the landed seek by 0.5 s, reloading at
// most twice. document.title records each stage, so a timeout shows where the probe stopped.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const until = async (pred, ms, what) => {
  const start = performance.now();
  while (!pred()) {
    if (performance.now() - start > ms) throw new Error(what());
    await new Promise(r => setTimeout(r, 40));
  }
};
function signature(v) {
  if (!v.videoWidth) return null;
  const c = document.createElement('canvas'); c.width = 32; c.height = 18;
  const g = c.getContext('2d'); g.drawImage(v, 0, 0, 32, 18);
  return Array.from(g.getImageData(0, 0, 32, 18).data.filter((_, i) => i % 4 !== 3));
}
window.probe = async (src, seekTo) => {
  const v = document.createElement('video');
  v.muted = true; v.crossOrigin = 'anonymous'; v.preload = 'auto';
  document.body.append(v);
  const state = () => `t=${v.currentTime} rs=${v.readyState} err=${v.error && v.error.code}` +
    ` paused=${v.paused} seeking=${v.seeking} ended=${v.ended}`;
  let failed = null;
  v.addEventListener('error', () => { failed = 'media error ' + (v.error && v.error.code); });
  const metadata = async (what) => {
    await until(() => failed || v.readyState >= 1, 10000, () => what + state());
    if (failed) throw new Error(failed);
  };
  const seek = async (t, what) => {
    let seeked = false;
    v.addEventListener('seeked', () => { seeked = true; }, { once: true });
    v.currentTime = t;
    await until(() => seeked, 10000, () => what + state());
  };
  v.src = src;
  await metadata('no metadata ');
  const duration = v.duration;
  document.title = 'metadata ' + state();
  v.play().catch(() => {});
  await until(() => v.currentTime > 1.0, 10000, () => 'stalled ' + state());
  const playedTo = v.currentTime;
  v.pause();
  await seek(seekTo, 'seek did not land ');
  await new Promise(r => setTimeout(r, 400));
  const frame = signature(v);
  const seekLanded = v.currentTime;
  document.title = 'seeked ' + state();
  // GStreamer's PulseAudio sink can leave its clock standing after a flushing
  // seek on a busy machine: the position stays where the seek put it and the
  // end never comes, and neither a pause and play nor another seek moves it
  // (seen with a bare playbin too); only a new sink does. When the position
  // stands still for 3 s, the probe loads the file again, seeks again and says
  // how often it had to.
  let reloads = 0;
  for (;;) {
    v.play().catch(() => {});
    const start = performance.now();
    let last = v.currentTime, stillSince = start;
    while (!(v.currentTime > seekLanded + 0.5) && performance.now() - start < 10000) {
      if (v.currentTime !== last || v.seeking) {
        last = v.currentTime; stillSince = performance.now();
      } else if (performance.now() - stillSince > 3000) {
        break;
      }
      await new Promise(r => setTimeout(r, 40));
    }
    if (v.currentTime > seekLanded + 0.5) break;
    if (reloads === 2) throw new Error(`no play after seek ${state()} reloads=${reloads}`);
    reloads++;
    v.pause(); v.load();
    await metadata('no metadata again ');
    await seek(seekLanded, 'seek did not land again ');
  }
  const resumedTo = v.currentTime;
  v.pause(); v.remove();
  return { duration, playedTo, seekLanded, resumedTo, frame, reloads };
};
document.title = 'ready';
</script></body></html>)HTML";

// The one window and view that all tests share.
struct Fixture {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Iterates the default main context without blocking, sleeping 1 ms between passes, until done
// becomes true or the time runs out. The async JavaScript callbacks only run inside this loop.
// done is taken by reference so the callback's write is seen.
void run_until(const bool& done, int seconds) {
    gint64 end = g_get_monotonic_time() + gint64(seconds) * 1000000;
    while (!done && g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// Builds the window once, in a function-local static, so all tests share one GTK init and one
// view. The vantrel scheme answers every request with kPage. Lifting the user-gesture rule lets
// play() start without a click, and the shown window gives the player a mapped surface. It then
// waits up to 20 s for the title "ready". A failed load is only an expectation failure, and the
// fixture is returned anyway.
Fixture& page() {
    static Fixture f = [] {
        Fixture made;
        gtk_init(nullptr, nullptr);
        auto* context = webkit_web_context_new();
        webkit_web_context_register_uri_scheme(
            context, "vantrel",
            [](WebKitURISchemeRequest* request, gpointer) {
                // kPage is a static string, so no destroy function is given. A length of -1 reads
                // up to the NUL, and strlen supplies the response length.
                GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
                webkit_uri_scheme_request_finish(request, stream, gint64(strlen(kPage)),
                                                 "text/html");
                g_object_unref(stream);
            },
            nullptr, nullptr);
        made.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
        webkit_settings_set_media_playback_requires_user_gesture(
            webkit_web_view_get_settings(made.view), FALSE);
        made.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(made.window), 640, 400);
        gtk_container_add(GTK_CONTAINER(made.window), GTK_WIDGET(made.view));
        gtk_widget_show_all(made.window);
        webkit_web_view_load_uri(made.view, "vantrel://app/");
        bool loaded = false;
        gint64 end = g_get_monotonic_time() + 20 * 1000000;
        while (!loaded && g_get_monotonic_time() < end) {
            g_main_context_iteration(nullptr, FALSE);
            const char* title = webkit_web_view_get_title(made.view);
            loaded = title && std::string(title) == "ready";
            g_usleep(1000);
        }
        EXPECT_TRUE(loaded);
        return made;
    }();
    return f;
}

// Filled by the async callback. done is always set, json holds the serialised result, and error
// holds the message when the call failed.
struct CallState {
    bool done = false;
    std::string json;
    std::string error;
};

// src and seekTo are passed as arguments of the function body, so the address needs no quoting
// inside the script. The 180 s bound is far above the page's own 10 s waits, even across its two
// reloads. With no result, a null json is returned.
json probe(const std::string& address, double seek_to) {
    CallState state;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "src", "s", address.c_str());
    g_variant_dict_insert(&args, "seekTo", "d", seek_to);
    webkit_web_view_call_async_javascript_function(
        page().view, "return await window.probe(src, seekTo);", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<CallState*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                // A null text is stored as "null", so the parse below yields a null json instead
                // of failing.
                s->json = text ? text : "null";
                g_free(text);
                g_object_unref(value);
            } else {
                s->error = error ? error->message : "failed";
                g_clear_error(&error);
            }
            s->done = true;
        },
        &state);
    run_until(state.done, 180);
    EXPECT_TRUE(state.done) << webkit_web_view_get_title(page().view);
    EXPECT_EQ(state.error, "") << address;
    return state.json.empty() ? json() : json::parse(state.json);
}

// The folder is declared first, so it is built before the clips and destroyed after them.
const TestClips& clips() {
    // Made once for the whole program; the folder goes with it at exit.
    static vantrel::test::TempDir folder("vantrel-play");
    static TestClips c = make_test_clips(folder.path());
    return c;
}

// start yields an expected that holds a pointer, so **s unwraps both. The server is started once
// and shared by every test.
AssetServer& server() {
    static auto s = AssetServer::start();
    return **s;
}

// Returns the mean absolute difference per colour value, from 0 to 255. Signatures that are
// missing, empty or of different lengths give 1e9, so any closeness check fails. For example, if
// every value differs by 3, the distance is 3.0.
double frame_distance(const json& a, const json& b) {
    if (!a.is_array() || !b.is_array() || a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(a[i].get<double>() - b[i].get<double>());
    }
    return sum / double(a.size());
}

// Any field missing from the probe's result prints as -1.
void report(const char* what, const json& r) {
    std::printf("[media] %s: duration %.3f, played to %.2f, seek landed %.2f, resumed to %.2f "
                "(loaded again after a standing clock: %d)\n",
                what, r.value("duration", -1.0), r.value("playedTo", -1.0),
                r.value("seekLanded", -1.0), r.value("resumedTo", -1.0), r.value("reloads", -1));
}

} // namespace

TEST(LocalMedia, FragmentedClipWithoutEditListPlaysAndSeeks) {
    const auto& c = clips();
    // The seek to 8.0 s must land within 0.1 s, and playback must then move past 8.5 s.
    json r = probe(server().allow(c.fragmented), 8.0);
    report("fragmented, no edit list", r);
    EXPECT_NEAR(r["duration"].get<double>(), c.seconds, 0.1);
    EXPECT_GT(r["playedTo"].get<double>(), 1.0);
    EXPECT_NEAR(r["seekLanded"].get<double>(), 8.0, 0.1);
    EXPECT_GT(r["resumedTo"].get<double>(), 8.5);
}

TEST(LocalMedia, EditListHidesThePreRoll) {
    const auto& c = clips();
    json edited = probe(server().allow(c.fragmented_edited), 2.0);
    report("middle cut inside a fragment, edit list", edited);
    EXPECT_NEAR(edited["duration"].get<double>(), c.edited_seconds, 0.1);
    EXPECT_GT(edited["resumedTo"].get<double>(), 2.5);

    // The frame shown at 2.0 s of the edited clip is the whole clip's frame
    // at 2.0 s past the cut, not the one 2.0 s into the kept pre-roll.
    const double cut_at = 2.0 + c.edited_from;
    // If the pre-roll were shown, 2.0 s of the edited clip would show the source at this earlier
    // time. That frame must be clearly farther away than the one at cut_at.
    const double preroll_at = 2.0 + c.edited_from - kPreRoll;
    json same = probe(server().allow(c.fragmented), cut_at);
    json other = probe(server().allow(c.fragmented), preroll_at);
    double to_same = frame_distance(edited["frame"], same["frame"]);
    double to_other = frame_distance(edited["frame"], other["frame"]);
    std::printf("[media] edited frame distance to source %.1f s: %.2f, to source %.1f s: %.2f\n",
                cut_at, to_same, preroll_at, to_other);
    // The matching frame must be under 2 per colour value away. The wrong one must be farther than
    // four times that plus 2, so a matching distance of 1.0 requires more than 6.0.
    EXPECT_LT(to_same, 2.0);
    EXPECT_GT(to_other, 4 * to_same + 2.0);
}

TEST(LocalMedia, ClipCutFromTheMiddlePlaysFromZero) {
    // The kept fragments start at zero: the player reports the cut's own
    // length, and 1.0 s of the cut shows what the whole clip shows after its
    // first two fragments.
    const auto& c = clips();
    // The length difference is taken as the time dropped from the front, so 1.0 s of the cut is
    // compared with 1.0 + skipped of the whole clip.
    double skipped = c.seconds - c.later_seconds;
    json later = probe(server().allow(c.later), 1.0);
    report("middle cut, no edit list", later);
    EXPECT_NEAR(later["duration"].get<double>(), c.later_seconds, 0.1);
    EXPECT_GT(later["playedTo"].get<double>(), 1.0);
    EXPECT_NEAR(later["seekLanded"].get<double>(), 1.0, 0.1);
    EXPECT_GT(later["resumedTo"].get<double>(), 1.5);

    json same = probe(server().allow(c.fragmented), 1.0 + skipped);
    json other = probe(server().allow(c.fragmented), 1.0);
    double to_same = frame_distance(later["frame"], same["frame"]);
    double to_other = frame_distance(later["frame"], other["frame"]);
    std::printf("[media] middle cut frame distance to source %.1f s: %.2f, to source 1.0 s: "
                "%.2f\n",
                1.0 + skipped, to_same, to_other);
    EXPECT_LT(to_same, 2.0);
    EXPECT_GT(to_other, 4 * to_same + 2.0);
}

TEST(LocalMedia, AacVoiceOverPlaysAndSeeks) {
    const auto& c = clips();
    json r = probe(server().allow(c.audio), 3.0);
    report("AAC .m4a", r);
    // The generated AAC clip is expected to last 5.0 s.
    EXPECT_NEAR(r["duration"].get<double>(), 5.0, 0.1);
    EXPECT_GT(r["resumedTo"].get<double>(), 3.5);
}

TEST(LocalMedia, FilesNoCommandAllowedDoNotLoad) {
    const auto& c = clips();
    // other.m4a is a copy that allow was never called for. address_of builds its address without
    // allowing it.
    fs::path secret = c.audio.parent_path() / "other.m4a";
    fs::copy_file(c.audio, secret, fs::copy_options::overwrite_existing);
    CallState state;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "src", "s", server().address_of(secret).c_str());
    g_variant_dict_insert(&args, "seekTo", "d", 1.0);
    webkit_web_view_call_async_javascript_function(
        page().view, "return await window.probe(src, seekTo);", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<CallState*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            // Only the error matters here, so a returned value is released unread.
            if (value) {
                g_object_unref(value);
            } else {
                s->error = error ? error->message : "failed";
                g_clear_error(&error);
            }
            s->done = true;
        },
        &state);
    run_until(state.done, 30);
    // The probe's rejection must carry the page's "media error" text, meaning the player got an
    // error instead of metadata.
    EXPECT_NE(state.error.find("media error"), std::string::npos) << state.error;
}
