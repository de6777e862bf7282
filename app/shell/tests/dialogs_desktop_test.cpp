// The file dialogs against the private desktop: modal to their parent window,
// cancelled with Escape, and a folder or a file chosen by keyboard.

#include "app/shell/dialogs.h"
#include "tests/support/wait.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using test::spin_until;

// Runs a tool to its end while the loop keeps the dialog alive; its output.
std::string run(std::vector<std::string> args) {
    // Builds a null-terminated argv whose pointers point into the strings of `args`. `args` is
    // taken by value, so those buffers stay alive through the spawn and data() yields writable
    // char*.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    gint out = -1;
    // Spawns without waiting: stdout comes back on the pipe `out` and stderr is discarded.
    // DO_NOT_REAP_CHILD leaves the exit for the child watch below. A failed spawn gives an empty
    // string, which window_named treats as "not there yet".
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid, nullptr, &out, nullptr, nullptr)) {
        return {};
    }
    bool ended = false;
    // The watch closes the pid and sets `ended`. `ended` lives in this frame, which spin_until
    // keeps alive until the flag is set.
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer e) {
            g_spawn_close_pid(p);
            *static_cast<bool*>(e) = true;
        },
        &ended);
    spin_until([&] { return ended; });
    std::string said;
    char buf[512];
    // Reads to end of file. The child has already exited, so the read returns 0 once the pipe is
    // drained.
    for (ssize_t n; (n = ::read(out, buf, sizeof buf)) > 0;) {
        said.append(buf, std::size_t(n));
    }
    ::close(out);
    return said;
}

// The X id of the visible window with this exact title, once there is one.
std::string window_named(const std::string& title) {
    // Builds an anchored pattern for xdotool's --name so that only the exact title matches. Each
    // listed metacharacter gets a backslash, e.g. "save clips?" becomes "^save clips\?$".
    std::string pattern = "^";
    for (char c : title) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '$';
    std::string id;
    // Polls until xdotool prints an id. An empty output, from no match or a failed spawn, means
    // try again.
    spin_until([&] {
        id = run({"xdotool", "search", "--onlyvisible", "--name", pattern});
        return !id.empty();
    });
    // xdotool prints one id per line, and only the first is kept. An empty `id` stays empty, since
    // substr up to npos takes the whole string.
    return id.substr(0, id.find('\n'));
}

// Returns xprop's text for one property, which the tests search by substring.
std::string xprop(const std::string& id, const std::string& property) {
    return run({"xprop", "-id", id, property});
}

// Each test gets its own temporary tree and a shown parent window whose X id is known. Dialogs
// opened in the test are made transient for that window.
class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        // With no display gtk_init_check returns false, so the test stops here rather than failing
        // later inside GTK.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the private desktop";
        // mkdtemp creates the directory and rewrites the XXXXXX in `tmpl` in place, so `tmpl` then
        // holds the real name.
        char tmpl[] = "/tmp/vantrel-dialogs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // clips/inner is the folder the folder test types. The applications folder holds one file
        // that "*.desktop" matches and one that it doesn't.
        fs::create_directories(root_ / "clips/inner");
        fs::create_directories(root_ / "applications");
        std::ofstream(root_ / "applications/notes.desktop") << "[Desktop Entry]\n";
        std::ofstream(root_ / "applications/readme.txt") << "text\n";
        parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(parent_), "Dialog parent");
        gtk_window_set_default_size(GTK_WINDOW(parent_), 460, 740);
        gtk_widget_show_all(parent_);
        // Waits until the parent is visible, so a dialog opened later has a mapped window to be
        // transient for.
        parent_id_ = window_named("Dialog parent");
        ASSERT_FALSE(parent_id_.empty());
    }
    void TearDown() override {
        gtk_widget_destroy(parent_);
        fs::remove_all(root_);
    }

    // Opens a dialog and returns its window id; the answer lands in `answer_`.
    std::string open(const app::PathRequest& request) {
        // Clears the previous reply, so that wait_answer waits for this dialog and not one closed
        // earlier in the same test.
        answer_.reset();
        shell::show_path_dialog(GTK_WINDOW(parent_), request,
                                [this](app::PathAnswer a) { answer_ = std::move(a); });
        // The dialog is found by its title, so each request title must not match any other visible
        // window.
        return window_named(request.title);
    }
    app::PathAnswer wait_answer() {
        EXPECT_TRUE(spin_until([&] { return answer_.has_value(); })) << "the dialog never closed";
        // If the wait gave up, an error "no answer" is returned, so the caller's ASSERT on
        // has_value fails with that text instead of value() throwing.
        return answer_.value_or(std::unexpected(std::string("no answer")));
    }
    void keys(const std::string& id, std::vector<std::string> names) {
        // --sync waits until the window really is active, so the keys that follow reach the dialog
        // and not whichever window had focus.
        run({"xdotool", "windowactivate", "--sync", id});
        std::vector<std::string> args = {"xdotool", "key", "--delay", "80"};
        args.insert(args.end(), names.begin(), names.end());
        run(args);
    }
    // Types into whatever window has focus, which is the one `keys` last activated.
    void type(const std::string& text) { run({"xdotool", "type", "--delay", "40", text}); }

    fs::path root_;
    GtkWidget* parent_ = nullptr;
    std::string parent_id_;
    std::optional<app::PathAnswer> answer_;
};

TEST_F(Dialogs, FolderDialogIsModalToItsParentAndEscapeCancels) {
    // A Folder request that starts at root_/clips, with the two trailing strings empty.
    const app::PathRequest request{app::PathRequest::Kind::Folder,
                                   "Where should Vantrel save clips?", root_ / "clips", "", ""};
    std::string dialog = open(request);
    ASSERT_FALSE(dialog.empty());
    // xdotool gives the id in decimal, but xprop shows WM_TRANSIENT_FOR in hex. printf converts
    // it, e.g. 52428801 becomes 0x3200001.
    const std::string parent_hex = run({"printf", "0x%x", parent_id_});
    EXPECT_NE(xprop(dialog, "WM_TRANSIENT_FOR").find(parent_hex), std::string::npos)
        << xprop(dialog, "WM_TRANSIENT_FOR") << " parent " << parent_hex;
    EXPECT_NE(xprop(dialog, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL"), std::string::npos)
        << xprop(dialog, "_NET_WM_STATE");
    // Escape gives a successful answer holding no path (nullopt), not an error.
    keys(dialog, {"Escape"});
    auto answer = wait_answer();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::nullopt);

    // Typed into the location field, a folder is chosen.
    dialog = open(request);
    // Ctrl+L opens the location entry. An absolute path typed there and confirmed with Return is
    // chosen without browsing.
    keys(dialog, {"ctrl+l"});
    type((root_ / "clips/inner").string());
    keys(dialog, {"Return"});
    answer = wait_answer();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::optional<fs::path>(root_ / "clips/inner"));
}

TEST_F(Dialogs, FileDialogStartsInItsFolderAndGivesTheFileChosen) {
    const app::PathRequest request{app::PathRequest::Kind::File,
                                   "Choose an app to hide from recordings", root_ / "applications",
                                   "Applications", "*.desktop"};
    const std::string dialog = open(request);
    ASSERT_FALSE(dialog.empty());
    // A name typed in the dialog's folder is a file of the folder it starts in.
    keys(dialog, {"ctrl+l"});
    // A bare file name. The expected path under root_/applications shows that the dialog started
    // in the request's folder.
    type("notes.desktop");
    keys(dialog, {"Return"});
    auto answer = wait_answer();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, std::optional<fs::path>(root_ / "applications/notes.desktop"));
}

} // namespace
