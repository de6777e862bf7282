// The review window keeps a trimmed part of a real save: "Save .zip" and
// "Save video only" in the real window write files beside the clip whose video
// has the kept length, and the page plays the clip while another local process
// holds 40 connections to the loopback file server.

#include "review_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// The port of the program's loopback file server.
int asset_port(pid_t pid) {
    const std::string listening = output_of("ss -ltnpH 2>/dev/null");
    const std::regex line(R"(127\.0\.0\.1:(\d+)\s[^\n]*pid=)" + std::to_string(pid) + ",");
    std::smatch m;
    return std::regex_search(listening, m, line) ? std::stoi(m[1]) : 0;
}

// Another local process that keeps `count` connections to a port open: the
// first half idle, opened again whenever the server lets one go; the second
// half sending a request one byte every half second, which the server never
// lets go.
class HeldConnections {
  public:
    HeldConnections(int port, int count) : port_(port), fds_(std::size_t(count), -1) {
        refill();
        thread_ = std::thread([this] {
            for (int tick = 1; !stop_; ++tick) {
                refill();
                if (tick % 25 == 0) {
                    trickle();
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~HeldConnections() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Connections opened in all, how many are open now, and how many of the
    // sending ones the server has let go.
    int opened() const { return opened_; }
    int open_now() const { return open_; }
    int sending_dropped() const { return sending_dropped_; }

  private:
    bool sending(std::size_t i) const { return i >= fds_.size() / 2; }

    void refill() {
        int open = 0;
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            int& fd = fds_[i];
            char c;
            if (fd >= 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) {
                ::close(fd); // the server answered or let it go
                fd = -1;
                sending_dropped_ += sending(i) ? 1 : 0;
            }
            if (fd < 0) {
                fd = connect_once();
                if (fd >= 0 && sending(i)) {
                    ::send(fd, "GET /", 5, MSG_NOSIGNAL);
                }
            }
            open += fd >= 0 ? 1 : 0;
        }
        open_ = open;
    }
    void trickle() {
        for (std::size_t i = fds_.size() / 2; i < fds_.size(); ++i) {
            if (fds_[i] >= 0) {
                ::send(fds_[i], "a", 1, MSG_NOSIGNAL);
            }
        }
    }
    int connect_once() {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        ++opened_;
        return fd;
    }

    int port_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::atomic<int> open_{0};
    std::atomic<int> sending_dropped_{0};
    std::thread thread_;
};

std::vector<std::string> zip_entries(const fs::path& zip) {
    std::vector<std::string> names;
    std::string listing = output_of("zipinfo -1 '" + zip.string() + "'");
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        names.push_back(listing.substr(at, end - at));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
}

} // namespace

TEST(ReviewSave, TrimmedPartSavedAsZipAndVideoWhileConnectionsAreHeld) {
    ReviewedProgram p("Review save");
    int port = 0;
    ASSERT_TRUE(wait_for([&] { return (port = asset_port(p.app.pid())) > 0; }, 20s))
        << "the program's page server never listened\n"
        << p.app.log();
    HeldConnections held(port, 40);
    ASSERT_TRUE(wait_for([&] { return held.open_now() == 40; }, 20s))
        << held.open_now() << " of 40 connections open";

    ASSERT_TRUE(p.recorded_a_while()) << p.app.log();
    const auto saved = p.save_by_shortcut();
    ASSERT_TRUE(saved) << p.app.log();
    const fs::path clip = *saved;

    // The page plays the clip although 40 connections are held all along.
    std::smatch m;
    const std::regex player_line(R"(\[vantrel\] review: player: \d+x\d+, duration ([0-9.]+)s)");
    std::string log;
    ASSERT_TRUE(wait_for(
        [&] {
            log = p.app.log();
            return std::regex_search(log, m, player_line);
        },
        60s))
        << "the review window's player never read the clip\n"
        << log;
    EXPECT_EQ(held.sending_dropped(), 0) << "the connections were not held all along";
    const std::string whole = clock_text(std::stod(m[1]));
    ASSERT_TRUE(p.page_shows("Video, " + whole + " of " + whole, 20s)) << p.page();

    // Keep 1 s to 5 s by the page's keys.
    ASSERT_FALSE(p.activate_review_window().empty());
    p.keep_one_to_five();
    ASSERT_TRUE(p.page_shows("Video, 0:04.0 of " + whole, 30s)) << p.page();

    // "Save .zip": the video with the kept length and the system details.
    const std::string stem = clip.stem().string();
    ASSERT_TRUE(p.press("Save .zip")) << p.page();
    const fs::path zip = p.home.clips() / (stem + " (trimmed).zip");
    ASSERT_TRUE(p.page_shows("Saved " + zip.filename().string(), 30s)) << p.page() << p.app.log();
    ASSERT_TRUE(fs::exists(zip));
    EXPECT_NE(output_of("unzip -t '" + zip.string() + "'").find("No errors detected"),
              std::string::npos);
    const auto entries = zip_entries(zip);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "video.mp4");
    EXPECT_EQ(entries[1], "system.json");
    const fs::path out = p.home.dir / "unzipped";
    output_of("unzip -q -d '" + out.string() + "' '" + zip.string() + "'");
    EXPECT_NEAR(media_seconds(out / "video.mp4"), 4.0, 0.05);
    EXPECT_TRUE(logged(p.app, "[vantrel] reviewed \"" + stem + "\": kept 4.0s of")) << p.app.log();

    // "Save video only": the kept part alone, under its own name.
    ASSERT_TRUE(p.press("Save video only")) << p.page();
    const fs::path video = p.home.clips() / (stem + " (trimmed).mp4");
    ASSERT_TRUE(p.page_shows("Saved " + video.filename().string(), 30s)) << p.page();
    EXPECT_NEAR(media_seconds(video), 4.0, 0.05);
    for (const auto& f : fs::directory_iterator(p.home.clips())) {
        EXPECT_FALSE(f.path().extension() == ".part") << f.path();
    }
    EXPECT_GT(held.opened(), 40) << "the server never let an idle connection go";
}
