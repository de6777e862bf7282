// The loopback asset server keeps answering while other local processes hold
// connections open.

#include "app/shell/asset_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Socket {
    int fd = -1;
    explicit Socket(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    Socket(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // True while the server has neither answered nor closed the connection.
    bool silent_and_open() const {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
               (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // Waits until the server ends the connection (after an error answer, if
    // it gives one), at most `limit` per read.
    bool closed_within(std::chrono::milliseconds limit) const {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(limit.count())) != 1) {
                return false;
            }
            char buf[512];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return n == 0;
            }
        }
    }
};

struct Served {
    fs::path file;
    std::string bytes;
    std::unique_ptr<AssetServer> server;
    int port = 0;
    std::string target;

    explicit Served(AssetServerLimits limits) {
        file = fs::path(VANTREL_BUILD_DIR) / "test-tmp" /
               ("asset-server-" + std::to_string(::getpid()) + ".mp4");
        fs::create_directories(file.parent_path());
        for (int i = 0; i < 300000; ++i) {
            bytes.push_back(char('a' + i % 26));
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        auto started = AssetServer::start(limits);
        EXPECT_TRUE(started.has_value());
        server = std::move(*started);
        const std::string address = server->allow(file);
        port = std::stoi(server->origin().substr(17));
        target = address.substr(address.find('/', 7));
    }
    ~Served() { fs::remove(file); }

    httplib::Result get() const {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(60s);
        client.set_read_timeout(60s);
        return client.Get(target.c_str(), {{"Range", "bytes=1000-1999"}});
    }
};

// Connections as another process might hold them: silent, or stopping in
// the middle of a request's headers.
std::vector<std::unique_ptr<Socket>> hold(int port, int count) {
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<Socket>(port));
        EXPECT_GE(held.back()->fd, 0);
        if (i % 2 == 1) {
            const char partial[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            EXPECT_EQ(::send(held.back()->fd, partial, sizeof partial - 1, MSG_NOSIGNAL),
                      ssize_t(sizeof partial - 1));
        }
    }
    return held;
}

TEST(AssetServer, AnswersThePageWhileFortyConnectionsAreHeldOpen) {
    // Idle connections may stay for the whole test: the answer must not
    // depend on the server giving up on them.
    Served s(AssetServerLimits{std::chrono::seconds(120), 256});
    auto held = hold(s.port, 40);
    auto r = s.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, s.bytes.substr(1000, 1000));
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i]->silent_and_open()) << "connection " << i;
    }
}

TEST(AssetServer, SilentConnectionsAreClosedAndWaitingOnesServed) {
    // Two connections at a time: the request waits for a held one to be let go.
    Served s(AssetServerLimits{std::chrono::seconds(1), 2});
    auto held = hold(s.port, 4);
    auto r = s.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(held[i]->closed_within(60s)) << "connection " << i;
    }
}

} // namespace
} // namespace vantrel::shell
