#include "app/shell/asset_server.h"

#include "app/shell/media_source.h"
#include "libs/base/random.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <optional>
#include <vector>

namespace vantrel::shell {

namespace {

constexpr const char* kAllowedOrigin = "vantrel://app";

bool same_token(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

const char* media_type(const std::string& path) {
    auto ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") {
        return "video/mp4";
    }
    if (ext == ".m4a") {
        return "audio/mp4";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".json") {
        return "application/json";
    }
    return "application/octet-stream";
}

// The first and last byte that a range as httplib parses it (-1 for a number
// left out) selects of a source of `size` bytes, as HTTP reads the range; none
// when it selects no byte. httplib serves a range as it was written: past the
// end it announced "bytes 1000-999/1000" or a length near 2^64, and a last
// byte past the end was kept instead of the source's last.
std::optional<httplib::Range> within(httplib::Range range, std::uint64_t size) {
    const auto end = static_cast<ssize_t>(size);
    auto [first, last] = range;
    if (first < 0) {
        // The last `last` bytes; httplib reads "bytes=-" as the whole.
        first = last < 0 ? 0 : end - std::min(last, end);
        last = end - 1;
    } else if (last < 0 || last >= end) {
        last = end - 1;
    }
    if (first > last) {
        return std::nullopt;
    }
    return httplib::Range{first, last};
}

// Serves each connection on a thread of its own, up to a limit, so that idle
// connections (a fixed pool would be used up by a handful of them) never keep
// other requests waiting; past the limit, connections wait for a thread.
class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        reap_locked();
        if (running_ >= limit_) {
            waiting_.push_back(std::move(fn));
            return;
        }
        ++running_;
        auto& worker = workers_.emplace_back();
        worker.thread = std::thread(
            [this, &worker, fn = std::move(fn)]() mutable { run(worker, std::move(fn)); });
    }

    void shutdown() override {
        std::unique_lock lock(mu_);
        idle_.wait(lock, [this] { return running_ == 0; });
        for (auto& w : workers_) {
            if (w.thread.joinable()) {
                w.thread.join();
            }
        }
        workers_.clear();
    }

  private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void run(Worker& self, std::function<void()> fn) {
        for (;;) {
            fn();
            std::lock_guard lock(mu_);
            if (waiting_.empty()) {
                self.done = true;
                --running_;
                idle_.notify_all();
                return;
            }
            fn = std::move(waiting_.front());
            waiting_.pop_front();
        }
    }

    // Joins the threads whose connections have ended.
    void reap_locked() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    const std::size_t limit_;
    std::mutex mu_;
    std::condition_variable idle_;
    std::list<Worker> workers_;
    std::deque<std::function<void()>> waiting_;
    std::size_t running_ = 0;
};

// The listening socket of httplib with room for bursts of connections: its own
// backlog of 5 drops the connection attempts past it, which then wait for the
// system's retry a second or more later.
class LoopbackServer final : public httplib::Server {
  public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

} // namespace

std::string encode_component(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::expected<std::unique_ptr<AssetServer>, std::string>
AssetServer::start(AssetServerLimits limits) {
    auto token = base::random_hex(16);
    if (!token) {
        return std::unexpected(token.error().text());
    }
    std::unique_ptr<AssetServer> self(new AssetServer());
    self->token_ = *token;
    auto server = std::make_unique<LoopbackServer>();
    LoopbackServer* loopback = server.get();
    self->server_ = std::move(server);
    // The server owns the queue it is given.
    self->server_->new_task_queue = [limits] {
        return std::make_unique<ConnectionThreads>(limits.connections).release();
    };
    // A connection that stays silent this long between requests is closed.
    self->server_->set_keep_alive_timeout(limits.idle.count());
    self->server_->set_read_timeout(limits.idle);
    AssetServer* raw = self.get();
    self->server_->Get(R"(/.*)", [raw](const httplib::Request& req, httplib::Response& res) {
        auto path = raw->path_of_target(req.target);
        if (!path || !raw->is_allowed(*path)) {
            res.status = 404;
            return;
        }
        auto source = open_media_source(*path);
        if (!source) {
            res.status = 404;
            return;
        }
        std::shared_ptr<MediaSource> shared = std::move(*source);
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("Cache-Control", "no-store");
        // Pages that draw a frame (a crossorigin media element) are answered
        // only for the app's own origin.
        if (req.get_header_value("Origin") == kAllowedOrigin) {
            res.set_header("Access-Control-Allow-Origin", kAllowedOrigin);
        }
        // httplib reads the request's ranges again after the handler to answer
        // them (the request is its own, handed out const), so they are put
        // within the source here.
        auto& ranges = const_cast<httplib::Request&>(req).ranges;
        if (!ranges.empty()) {
            httplib::Ranges selected;
            for (const auto& range : ranges) {
                if (auto bytes = within(range, shared->size())) {
                    selected.push_back(*bytes);
                }
            }
            if (selected.empty()) {
                ranges.clear(); // nothing of the source, nor multipart, is sent
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(shared->size()));
                return;
            }
            // httplib measures the parts of an answer of several ranges
            // against an empty body: the whole source is answered instead.
            if (ranges.size() == 1) {
                ranges = selected;
            } else {
                ranges.clear();
            }
        }
        res.set_content_provider(
            shared->size(), media_type(*path),
            [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::vector<char> buf(std::min<std::size_t>(length, 256 * 1024));
                auto got = shared->read(offset, buf.data(), buf.size());
                if (!got || *got == 0) {
                    return false;
                }
                sink.write(buf.data(), *got);
                return true;
            });
    });
    int port = self->server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        return std::unexpected(std::string("the asset server could not listen on 127.0.0.1"));
    }
    loopback->widen_backlog();
    self->origin_ = "http://127.0.0.1:" + std::to_string(port) + "/" + self->token_ + "/";
    self->thread_ = std::thread([raw] { raw->server_->listen_after_bind(); });
    return self;
}

AssetServer::~AssetServer() {
    if (server_) {
        server_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string AssetServer::allow(const std::filesystem::path& file) {
    // The key is the path as the page will name it: commands hand the same
    // absolute path to the page, which builds the address from it.
    std::error_code ec;
    std::string key =
        file.is_absolute() ? file.string() : std::filesystem::absolute(file, ec).string();
    {
        std::lock_guard lock(mu_);
        allowed_.insert(key);
    }
    return origin_ + encode_component(key);
}

std::string AssetServer::address_of(const std::filesystem::path& file) const {
    return origin_ + encode_component(file.string());
}

std::optional<std::string> AssetServer::path_of_target(std::string_view target) const {
    std::string prefix = "/" + token_ + "/";
    if (target.size() <= prefix.size() ||
        !same_token(std::string(target.substr(0, prefix.size())), prefix)) {
        return std::nullopt;
    }
    std::string_view segment = target.substr(prefix.size());
    if (auto q = segment.find('?'); q != std::string_view::npos) {
        segment = segment.substr(0, q);
    }
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '/') {
            return std::nullopt; // the path is one segment
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= segment.size()) {
            return std::nullopt;
        }
        auto hex = [](char h) -> int {
            if (h >= '0' && h <= '9') {
                return h - '0';
            }
            if (h >= 'a' && h <= 'f') {
                return h - 'a' + 10;
            }
            if (h >= 'A' && h <= 'F') {
                return h - 'A' + 10;
            }
            return -1;
        };
        int hi = hex(segment[i + 1]), lo = hex(segment[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += char(hi * 16 + lo);
        i += 2;
    }
    if (out.empty() || out.front() != '/' || out.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return out;
}

bool AssetServer::is_allowed(const std::string& path) const {
    std::lock_guard lock(mu_);
    return allowed_.contains(path);
}

} // namespace vantrel::shell
