#pragma once
// The loopback asset server: serves the local files that commands allowed, and
// nothing else, to the pages' media elements over http://127.0.0.1 with a
// per-run token in every address. Range requests are answered from the file: a
// range that selects none of it gets 416, and several ranges the whole file.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vantrel::shell {

/// How long a connection may stay silent, and how many connections are served
/// at once; connections beyond that wait for a free one.
struct AssetServerLimits {
    std::chrono::seconds idle{2};
    std::size_t connections = 256;
};

class AssetServer {
  public:
    /// Starts listening on 127.0.0.1 at a port the system picks. Every
    /// connection is served on its own, so connections that other local
    /// processes hold open never hold up the pages' requests.
    static std::expected<std::unique_ptr<AssetServer>, std::string>
    start(AssetServerLimits limits = {});
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    /// "http://127.0.0.1:PORT/TOKEN/": a file's address is this followed by
    /// its absolute path percent-encoded as one component.
    const std::string& origin() const { return origin_; }
    /// Lets the pages load exactly this file; gives its address.
    std::string allow(const std::filesystem::path& file);
    /// The address of a file (allowed or not).
    std::string address_of(const std::filesystem::path& file) const;
    bool is_allowed(const std::string& path) const;
    /// The local path a request target names ("/TOKEN/<segment>", the
    /// segment decoded once); none for anything else.
    std::optional<std::string> path_of_target(std::string_view target) const;

  private:
    AssetServer() = default;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::string token_;
    std::string origin_;
    mutable std::mutex mu_;
    std::set<std::string> allowed_;
};

/// Percent-encodes every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ), as a
/// page's encodeURIComponent does.
std::string encode_component(std::string_view text);

} // namespace vantrel::shell
