// The clipboard held by this process, read back by another X client.

#include "app/shell/clipboard.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantrel::shell {
namespace {

// Reads the clipboard the way another application pastes it, from a process
// of its own, while this one keeps serving its main loop.
std::string paste_elsewhere() {
    const char* argv[] = {"/usr/bin/python3", "-c",
                          "import sys, gi\n"
                          "gi.require_version('Gtk', '3.0')\n"
                          "from gi.repository import Gtk, Gdk\n"
                          "text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()\n"
                          "sys.stdout.buffer.write(b'<none>' if text is None else text.encode())\n",
                          nullptr};
    GPid pid = 0;
    gint out_fd = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                  G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                  &out_fd, nullptr, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    bool done = false;
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer flag) {
            *static_cast<bool*>(flag) = true;
            g_spawn_close_pid(p);
        },
        &done);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    EXPECT_TRUE(done) << "the reader did not finish";
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out_fd, buf, sizeof buf)) > 0) {
        text.append(buf, std::size_t(n));
    }
    ::close(out_fd);
    return text;
}

TEST(Clipboard, OtherApplicationsPasteTheTextAfterTheCall) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    {
        std::string link = "https://example.atlassian.net/browse/VAN-12 \u2713";
        ASSERT_TRUE(set_clipboard_text(link).has_value());
        link.assign(link.size(), 'x'); // the caller's copy is gone
    }
    EXPECT_EQ(paste_elsewhere(), "https://example.atlassian.net/browse/VAN-12 \u2713");

    // A second copy takes the place of the first.
    ASSERT_TRUE(set_clipboard_text("https://github.com/octo/hello/issues/7").has_value());
    EXPECT_EQ(paste_elsewhere(), "https://github.com/octo/hello/issues/7");
}

} // namespace
} // namespace vantrel::shell
