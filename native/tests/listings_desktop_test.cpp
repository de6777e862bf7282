// The display, window and running-application listings on the private desktop.

#include "capture_test_util.h"
#include "native/x11_apps.h"
#include "tests/support/paths.h"
#include "tests/support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <regex>

using namespace vantrel::test;

namespace {

struct Listed {
    std::uint32_t id;
    std::string app;
    std::string title;
    int width;
    int height;
};

std::vector<Listed> list_windows(int* code) {
    std::vector<Listed> out;
    *code = zn_list_windows(
        [](void* user, std::uint32_t id, const char* app, const char* title, std::int32_t w,
           std::int32_t h) {
            static_cast<std::vector<Listed>*>(user)->push_back({id, app, title, w, h});
        },
        &out);
    return out;
}

std::vector<Source> list_displays() {
    std::vector<Source> out;
    EXPECT_EQ(zn_list_displays(
                  [](void* user, const char* key, const char* name, std::int32_t w, std::int32_t h,
                     bool main) {
                      static_cast<std::vector<Source>*>(user)->push_back({key, name, w, h, main});
                  },
                  &out),
              0);
    return out;
}

std::vector<std::pair<std::string, std::string>> running_apps() {
    std::vector<std::pair<std::string, std::string>> out;
    zn_list_running_apps(
        [](void* user, const char* id, const char* name) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(
                id, name);
        },
        &out);
    return out;
}

// A window of this test process itself, which no listing may offer.
class OwnWindow {
  public:
    OwnWindow() {
        dpy_ = XOpenDisplay(nullptr);
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 400, 300, 0, 0, 0);
        XClassHint hint;
        std::string cls = "VantrelSelf";
        hint.res_name = cls.data();
        hint.res_class = cls.data();
        XSetClassHint(dpy_, win_, &hint);
        long pid = getpid();
        XChangeProperty(dpy_, win_, XInternAtom(dpy_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(dpy_, win_);
        XSync(dpy_, False);
        // Managed, so that a listing would see it if it did not leave it out.
        managed_ = eventually([this] {
            const auto list = vantrel::native::client_windows(dpy_);
            return std::find(list.begin(), list.end(), win_) != list.end();
        });
    }
    ~OwnWindow() {
        XDestroyWindow(dpy_, win_);
        XCloseDisplay(dpy_);
    }
    std::uint32_t id() const { return static_cast<std::uint32_t>(win_); }
    /// Whether the window manager listed the window.
    bool managed() const { return managed_; }

  private:
    Display* dpy_ = nullptr;
    Window win_ = None;
    bool managed_ = false;
};

} // namespace

TEST(Listings, DisplaysAreRandrMonitorsKeyedByEdidOrNumber) {
    auto plain = list_displays();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].key, "display-1");
    EXPECT_TRUE(plain[0].main);

    const std::string helper = test_window_path().string();
    // A monitor without outputs added next to the screen: the screen keeps its
    // number (and so its key and the main role), whatever RandR's order.
    ASSERT_EQ(run(helper + " monitor Extra 640x480+1280+0").first, 0);
    auto with_extra = list_displays();
    run(helper + " clear-monitors");
    ASSERT_EQ(with_extra.size(), 2u);
    for (const auto& d : with_extra) {
        const bool screen = d.width == 1920;
        EXPECT_EQ(d.key, screen ? "display-1" : "display-2");
        EXPECT_EQ(d.name, screen ? "Display 1" : "Display 2");
        EXPECT_EQ(d.main, screen);
    }
    EXPECT_EQ(list_displays()[0].key, "display-1");

    ASSERT_EQ(run(helper + " monitor Left 960x1080+0+0 --edid-name VantrelLeft").first, 0);
    ASSERT_EQ(run(helper + " monitor Right 960x1080+960+0").first, 0);
    auto displays = list_displays();
    std::vector<std::uint8_t> init;
    Source reported;
    if (displays.size() == 2) {
        EXPECT_TRUE(std::regex_match(
            displays[0].key,
            std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
            << displays[0].key;
        EXPECT_EQ(displays[0].name, "VantrelLeft");
        EXPECT_EQ(displays[0].width, 960);
        EXPECT_EQ(displays[0].height, 1080);
        EXPECT_TRUE(displays[0].main); // no primary monitor: the first is main
        EXPECT_EQ(displays[1].key, "display-2");
        EXPECT_EQ(displays[1].name, "Display 2");
        EXPECT_FALSE(displays[1].main);

        // The listed keys are what the capture accepts.
        for (const auto& d : displays) {
            Collector c;
            std::string message;
            ASSERT_EQ(c.start(d.key.c_str(), &message), 0) << message;
            EXPECT_TRUE(c.wait_media(1));
            c.stop();
            {
                std::lock_guard g(c.mu);
                ASSERT_EQ(c.sources.size(), 1u);
                EXPECT_EQ(c.sources[0].key, d.key);
                EXPECT_EQ(c.sources[0].name, d.name);
                EXPECT_EQ(c.sources[0].main, d.main);
            }
            auto path = write_stream(c.segments_now(), 0, 1, "capture-monitor");
            EXPECT_TRUE(probe(path).starts_with("h264\nHigh\n960\n1080\n"));
            std::filesystem::remove(path);
        }
    }
    run(helper + " clear-monitors");
    ASSERT_EQ(displays.size(), 2u);
}

TEST(Listings, WindowsOfOtherApplicationsAtLeast160By100) {
    TestWindow listed({"--class", "VantrelList", "--title", "List me", "--still", "--geometry",
                       "400x300+100+100"});
    TestWindow edge(
        {"--class", "VantrelEdge", "--title", "", "--still", "--geometry", "160x100+600+100"});
    TestWindow narrow({"--class", "VantrelNarrow", "--still", "--geometry", "159x300+800+100"});
    TestWindow low({"--class", "VantrelLow", "--still", "--geometry", "300x99+1000+100"});
    OwnWindow own;
    ASSERT_TRUE(own.managed()) << "the window manager never listed this process's own window";
    int code = -1;
    auto windows = list_windows(&code);
    ASSERT_EQ(code, 0);
    auto find_id = [&](std::uint32_t id) -> const Listed* {
        for (auto& w : windows) {
            if (w.id == id) {
                return &w;
            }
        }
        return nullptr;
    };
    const Listed* l = find_id(listed.id());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->app, "VantrelList");
    EXPECT_EQ(l->title, "List me");
    EXPECT_EQ(l->width, 400);
    EXPECT_EQ(l->height, 300);
    const Listed* e = find_id(edge.id());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->title, "");
    EXPECT_EQ(find_id(narrow.id()), nullptr);
    EXPECT_EQ(find_id(low.id()), nullptr);
    EXPECT_EQ(find_id(own.id()), nullptr);

    // A listed window is a capture target.
    Collector c;
    std::string target = "window:" + std::to_string(listed.id());
    EXPECT_EQ(c.start(target.c_str()), 0);
    c.stop();
}

TEST(Listings, RunningApplicationsLeaveThisProgramOut) {
    TestWindow a({"--class", "VantrelRunA", "--still", "--geometry", "200x150+100+400"});
    TestWindow a2({"--class", "VantrelRunA", "--still", "--geometry", "200x150+400+400"});
    TestWindow b({"--class", "VantrelRunB", "--still", "--geometry", "200x150+700+400"});
    OwnWindow own;
    ASSERT_TRUE(own.managed()) << "the window manager never listed this process's own window";
    auto apps = running_apps();
    auto count = [&](const std::string& id) {
        return std::count_if(apps.begin(), apps.end(), [&](auto& p) { return p.first == id; });
    };
    EXPECT_EQ(count("VantrelRunA"), 2); // two processes, two entries
    EXPECT_EQ(count("VantrelRunB"), 1);
    EXPECT_EQ(count("VantrelSelf"), 0);
    for (auto& [id, name] : apps) {
        if (id == "VantrelRunB") {
            EXPECT_EQ(name, "VantrelRunB");
        }
    }
}
