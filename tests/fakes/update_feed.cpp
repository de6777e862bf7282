/*
 * Serves GET answers over TLS on a free loopback port from a per-path Route table guarded by mu_,
 * using cpp-httplib with a pool of 8 worker threads. Every GET is counted per path before lookup;
 * unknown paths get 404, and known ones stream their body or a file through a content provider in
 * chunks of at most 64 KiB. A route with hold_after stops once that byte offset is reached and
 * waits on cv_ until release or destruction. The destructor sets stopping_ and wakes those waiters
 * before stopping the server, so held providers give up and the listen thread can be joined.
 */
#include "tests/fakes/update_feed.h"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;

fs::path UpdateFeedServer::ca_file() {
    return fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/tls/ca.pem";
}

UpdateFeedServer::UpdateFeedServer() {
    const fs::path tls = fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/tls";
    // Certificate and key come from the same folder as ca_file, so a client trusting that
    // authority accepts the server.
    server_ = std::make_unique<httplib::SSLServer>((tls / "server.pem").c_str(),
                                                   (tls / "server.key").c_str());
    // Eight workers let several held answers wait at once while other requests are still served.
    server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    // The library's 5 s also bound the TLS handshake: on a crowded machine the
    // server gave up on clients that were still at it, which then read a
    // closed connection. Only a hung client is guarded against.
    server_->set_read_timeout(std::chrono::minutes(5));
    server_->set_write_timeout(std::chrono::minutes(5));
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        Route route;
        {
            std::lock_guard lock(mu_);
            // Counted before the lookup, so requests for unknown paths are counted too.
            ++requests_[req.path];
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            // The route is copied out under the lock, so later answer, serve_file or hold calls do
            // not change an answer already in progress.
            route = it->second;
        }
        res.status = route.status;
        // Shared so the provider, which runs after this handler returns, keeps the body alive.
        auto body = std::make_shared<std::string>(route.body);
        std::shared_ptr<int> fd;
        std::size_t size = body->size();
        if (!route.file.empty()) {
            // The file stays open while any copy of the provider holds this pointer and is closed
            // with the last copy.
            fd = std::shared_ptr<int>(new int(::open(route.file.c_str(), O_RDONLY | O_CLOEXEC)),
                                      [](int* p) {
                                          ::close(*p);
                                          delete p;
                                      });
            // The size is taken from the file at request time; an empty file, like an empty body,
            // sends only the status.
            size = static_cast<std::size_t>(fs::file_size(route.file));
        }
        if (size == 0) {
            return;
        }
        const std::string path = req.path;
        res.set_content_provider(
            size, route.file.empty() ? route.type : "application/octet-stream",
            [this, body, fd, path, hold = route.hold_after](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
                // A chunk starting at or past hold_after waits; with SIZE_MAX no offset reaches
                // it. Each waiting chunk is counted in holding_ for holding().
                if (offset >= hold) {
                    std::unique_lock lock(mu_);
                    ++holding_[path];
                    // released_ stays true until the next hold call, so after a release later
                    // chunks of every held answer pass straight through.
                    cv_.wait(lock, [&] { return released_ || stopping_; });
                    --holding_[path];
                    if (stopping_) {
                        return false;
                    }
                }
                // With hold 100, a call at offset 0 asking 65536 bytes sends 100; the next call
                // starts at offset 100 and waits.
                std::size_t n = std::min<std::size_t>(length, 1u << 16);
                if (offset < hold) {
                    n = std::min(n, hold - offset);
                }
                if (!fd) {
                    return sink.write(body->data() + offset, n);
                }
                std::vector<char> buffer(n);
                // pread at the offset reads without a shared file position; a read of 0 bytes or
                // an error ends the answer.
                const ssize_t got = ::pread(*fd, buffer.data(), n, static_cast<off_t>(offset));
                return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
            });
    });
    // Binding before the thread starts makes port_ known as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the loop runs would be lost: the loop is waited for.
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

UpdateFeedServer::~UpdateFeedServer() {
    {
        std::lock_guard lock(mu_);
        // Set under the lock before the notify so a waiting provider cannot miss it; held
        // providers then return false and their workers finish before stop and join.
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
}

std::string UpdateFeedServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateFeedServer::answer(const std::string& path, int status, std::string body,
                              std::string type) {
    std::lock_guard lock(mu_);
    // Replacing a route also resets any hold on it to SIZE_MAX.
    routes_[path] = Route{status, std::move(body), std::move(type), {}, SIZE_MAX};
}

void UpdateFeedServer::serve_file(const std::string& path, fs::path file) {
    std::lock_guard lock(mu_);
    routes_[path] = Route{200, {}, {}, std::move(file), SIZE_MAX};
}

void UpdateFeedServer::hold(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(mu_);
    // A path with no route gets a default one, 200 with an empty body; any call re-arms the hold
    // for every path by clearing released_.
    routes_[path].hold_after = bytes;
    released_ = false;
}

void UpdateFeedServer::release() {
    {
        std::lock_guard lock(mu_);
        released_ = true;
    }
    cv_.notify_all();
}

bool UpdateFeedServer::holding(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = holding_.find(path);
    return it != holding_.end() && it->second > 0;
}

int UpdateFeedServer::requests(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

} // namespace vantrel::test
