#include "http_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vantrel::http::test {
namespace {

// ASCII-only lower-casing, used to compare header names and the Expect value without regard to
// case; bytes outside A–Z pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a peer that has closed
// give an error instead of a SIGPIPE that would end the test process. Returns false on the first
// error or zero-byte send.
bool write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Linear scan that ignores case in the name; when a header repeats, the first one recorded wins.
std::optional<std::string> Received::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (lower(n) == lower(name)) {
            return v;
        }
    }
    return std::nullopt;
}

std::string answer(int status, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> headers) {
    // The reason phrase is always "X", and Content-Length is added after the caller's headers, so
    // passing one in as well sends it twice. answer(200, "ok") gives "HTTP/1.1 200
    // X\r\nContent-Length: 2\r\n\r\nok".
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [n, v] : headers) {
        out += n + ": " + v + "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

Server::Server(Handler handler, bool reply_continue)
    : handler_(std::move(handler)), reply_continue_(reply_continue) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zero port of the value-initialised addr lets bind pick a free port, and getsockname
    // writes that port back into addr.
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the test server could not listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, so run() sees listen_fd_, wake_ and port_ already set.
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the lock and then notified, which frees workers parked by a hang. The
// pipe byte is never read, so it keeps POLLIN raised for run() and every worker's poll. Threads
// are joined before the descriptors are closed, so no thread polls a closed fd.
Server::~Server() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stopped_cv_.notify_all();
    (void)!::write(wake_[1], "x", 1);
    // Joining run() first means workers_ can no longer grow while it is walked.
    thread_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string Server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy, so tests can inspect it while workers keep appending.
std::vector<Received> Server::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

int Server::connections() const {
    std::lock_guard lock(mu_);
    return connections_;
}

void Server::run() {
    // index advances once per poll wake-up, so a failed accept4 also uses up a number.
    for (int index = 0;; ++index) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The wake pipe is checked first, so shutdown wins even when a connection is also waiting.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard lock(mu_);
            // Counted at accept time, before any request arrives, so tests can tell connection
            // reuse from reconnects.
            connections_ += 1;
        }
        std::lock_guard lock(mu_);
        // The worker closes its fd after serve returns, whichever way serve exits.
        workers_.emplace_back([this, fd, index] {
            serve(fd, index);
            ::close(fd);
        });
    }
}

// Requests of one connection, one after another, until either side closes.
void Server::serve(int fd, int index) {
    // Bytes read past one request stay in buffer for the next, so requests that arrive together in
    // one recv are not lost.
    std::string buffer;
    char chunk[65536];
    // Blocks until data or the wake pipe. Returns false on shutdown, on a poll or recv error, or
    // when the peer closes (recv gives 0), and any false ends serve.
    auto fill = [&]() {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (;;) {
        std::size_t end;
        // A connection closed before a whole head arrives ends quietly, with nothing recorded.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) {
                return;
            }
        }
        Received r;
        r.connection = index;
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        // For "GET /p HTTP/1.1", sp1 is 3 and sp2 is 6, giving method "GET" and target "/p".
        const std::size_t sp1 = request_line.find(' ');
        const std::size_t sp2 = request_line.find(' ', sp1 + 1);
        r.method = request_line.substr(0, sp1);
        r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        // Each pass reads the line after line_end; on the last line, find gives npos, substr runs
        // to the end, and the loop stops. Lines without a colon are skipped, and spaces after the
        // colon are dropped while trailing ones are kept.
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::size_t v = colon + 1;
                while (v < line.size() && line[v] == ' ') {
                    ++v;
                }
                r.headers.emplace_back(line.substr(0, colon), line.substr(v));
            }
        }
        // The interim answer goes out before the body is read, so a client waiting for it starts
        // sending; a failure to write it is ignored here.
        if (reply_continue_ && lower(r.header("Expect").value_or("")) == "100-continue") {
            write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        // Without a Content-Length the request has no body; chunked bodies are not decoded.
        const std::size_t length = std::stoull(r.header("Content-Length").value_or("0"));
        while (buffer.size() < length) {
            if (!fill()) {
                break;
            }
        }
        // If the peer closes early, the body is whatever arrived, which can be shorter than
        // length.
        r.body = buffer.substr(0, std::min(length, buffer.size()));
        buffer.erase(0, r.body.size());
        {
            std::lock_guard lock(mu_);
            // Recorded before the handler runs, so the request is visible even when the reply
            // hangs or drops the connection.
            received_.push_back(r);
        }
        const Reply reply = handler_(r);
        if (!write_all(fd, reply.bytes)) {
            return;
        }
        if (reply.hang) {
            std::unique_lock lock(mu_);
            // The predicate covers a notify sent before this wait began, as well as spurious
            // wake-ups.
            stopped_cv_.wait(lock, [&] { return stopping_; });
            return;
        }
        if (reply.close) {
            return;
        }
    }
}

} // namespace vantrel::http::test
