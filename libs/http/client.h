#pragma once
// The program's one HTTP client, over libcurl with OpenSSL. The Jira, Linear
// and GitHub clients and the updater send every request through it:
//
//   auto client = http::Client::make({.user_agent = "Vantrel/0.1.0"});
//   http::Request request{.method = http::Method::Post, .url = address};
//   request.headers.push_back({"Accept", "application/json"});
//   request.body = http::Body{"application/json", http::BytesView{bytes, owner}};
//   request.limits = {.connect = 15s, .total = 30s};
//   request.progress = [](const http::Transfer& t) { ... };  // sending thread
//   request.cancel = flag;            // set from any thread to stop it
//   auto answer = client->send(request); // std::expected<Response, Error>
//
// Large bodies: an upload is a BytesView of bytes held elsewhere or a
// SliceStream that pulls slices (from a file or a cut video) as curl sends
// them; a download goes to Request::sink (a file, say) instead of memory. A
// multipart form (Form) gives each part its size up front.
//
// Fixed for every request: redirects are answered to the caller, never
// followed; only http and https; TLS always verified against the system's
// certificate store; no verbose output, so no header or body reaches a log;
// header values with control bytes refused before anything is sent. The proxy
// comes from the environment as curl reads it (http_proxy, https_proxy,
// no_proxy). A client is safe to share between threads; copies share one pool
// of connections.

#include "libs/http/request.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::http {

struct ClientConfig {
    /// Sent as User-Agent on every request; none sends no such header.
    std::optional<std::string> user_agent{};
    /// Added to every request before its own headers.
    std::vector<Header> default_headers{};
};

class Client {
  public:
    /// Fails with the reason when libcurl cannot be set up.
    static std::expected<Client, std::string> make(ClientConfig config = {});

    /// Sends one request and waits for its whole answer. Every status, 3xx and
    /// errors included, is an answer; Error means no whole answer came (its
    /// `head` holds the status and headers when only the body failed).
    std::expected<Response, Error> send(const Request& request) const;

    const ClientConfig& config() const;

  private:
    struct Shared;
    explicit Client(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<const Shared> shared_;
};

/// Whether this build lets the environment add a trust anchor
/// (VANTREL_TEST_CA_FILE, a PEM file) to the system's store: only builds
/// configured with the VANTREL_TEST_CA option, never a release.
bool test_ca_supported();

} // namespace vantrel::http
