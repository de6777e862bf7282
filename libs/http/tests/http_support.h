#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for the transport's tests, one
// thread per connection: it reads each request whole (head and Content-Length body), records it,
// and answers with the bytes the test's handler gives, or stalls, or drops the connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::http::test {

struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Which connection of the server (counted from 0) carried it.
    int connection = 0;
    std::optional<std::string> header(const std::string& name) const;
};

/// What the server does with one request.
struct Reply {
    /// Written as they are (a whole answer, or a part of one).
    std::string bytes;
    /// Closes the connection after writing (else it waits for the next request).
    bool close = false;
    /// Holds the connection open without writing anything more until the
    /// server stops.
    bool hang = false;
};

/// "HTTP/1.1 {status} X" with the headers, a Content-Length and the body.
std::string answer(int status, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> headers = {});

class Server {
  public:
    using Handler = std::function<Reply(const Received&)>;
    /// `reply_continue`: answers "Expect: 100-continue" before reading a body.
    explicit Server(Handler handler, bool reply_continue = true);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    /// The requests so far.
    std::vector<Received> received() const;
    /// Connections accepted so far.
    int connections() const;

  private:
    void run();
    void serve(int fd, int index);

    Handler handler_;
    bool reply_continue_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mu_;
    std::condition_variable stopped_cv_;
    bool stopping_ = false;
    std::vector<Received> received_;
    int connections_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_; // one per connection
};

} // namespace vantrel::http::test
