#pragma once
// A fake update server on 127.0.0.1 speaking https with the test certificate
// of tests/fakes/tls: answers set per path, packages streamed from files, and
// answers held after their first bytes until the test lets them go on.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace vantrel::test {

class UpdateFeedServer {
  public:
    UpdateFeedServer();
    ~UpdateFeedServer();
    UpdateFeedServer(const UpdateFeedServer&) = delete;
    UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

    /// "https://127.0.0.1:<port>" and the path.
    std::string url(const std::string& path) const;
    /// The authority that signed the server's certificate, for VANTREL_TEST_CA_FILE.
    static std::filesystem::path ca_file();

    /// GET `path` answers `status` with the body.
    void answer(const std::string& path, int status, std::string body = {},
                std::string type = "application/json");
    /// GET `path` answers 200 with the file's bytes, read as they are sent.
    void serve_file(const std::string& path, std::filesystem::path file);
    /// The answers of `path` stop after `bytes` of their body until `release`.
    void hold(const std::string& path, std::size_t bytes);
    /// Lets every held answer go on.
    void release();
    /// Whether an answer of `path` has sent its first bytes and waits.
    bool holding(const std::string& path) const;
    /// The requests made for `path` so far.
    int requests(const std::string& path) const;

  private:
    struct Route {
        int status = 200;
        std::string body;
        std::string type;
        std::filesystem::path file;
        std::size_t hold_after = SIZE_MAX;
    };

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
    std::map<std::string, int> holding_;
    bool released_ = false;
    bool stopping_ = false;
};

} // namespace vantrel::test
