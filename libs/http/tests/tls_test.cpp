/*
 * Checks that the HTTP client verifies both the certificate chain and the host name against the
 * trust file named by VANTREL_TEST_CA_FILE. Two cpp-httplib SSL servers on loopback serve
 * different certificates from the test tls directory. For each case, TestCa sets the trust file
 * and a fresh Client sends one request. The case then expects either the echoed body, or a Connect
 * error raised before the request was sent.
 */
#include "libs/http/client.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace vantrel::http {
namespace {

// VANTREL_SOURCE_DIR comes from the build; each server name maps to "<name>.pem" and "<name>.key"
// in this directory.
const std::string kTls = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/tls/";

// An HTTPS server on 127.0.0.1 serving one certificate.
class TlsServer {
  public:
    explicit TlsServer(const std::string& name)
        : server_((kTls + name + ".pem").c_str(), (kTls + name + ".key").c_str()) {
        server_.Get("/", [](const httplib::Request& r, httplib::Response& res) {
            res.set_content("over tls " + r.get_header_value("Authorization"), "text/plain");
        });
        // The port is bound before the listening thread starts, so port_ is known as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop makes listen_after_bind return, without which join would block forever.
    ~TlsServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port_) + "/";
    }

  private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

// Sets VANTREL_TEST_CA_FILE for the scope of one case.
struct TestCa {
    // An empty name unsets the variable, which leaves the client with only the system's
    // authorities.
    explicit TestCa(const std::string& file) {
        if (file.empty()) {
            ::unsetenv("VANTREL_TEST_CA_FILE");
        } else {
            ::setenv("VANTREL_TEST_CA_FILE", file.c_str(), 1);
        }
    }
    // Always unsets, even when nothing was set, so no later case inherits a trust file.
    ~TestCa() { ::unsetenv("VANTREL_TEST_CA_FILE"); }
};

TEST(HttpTls, VerifiesTheCertificateAndTheHostName) {
    ASSERT_TRUE(test_ca_supported()) << "test builds are configured with VANTREL_TEST_CA";
    TlsServer server("server");
    TlsServer other("other-host");
    struct Case {
        const char* what;
        std::string ca;
        std::string url;
        bool answers;
    };
    const Case cases[] = {
        {"trusted authority, address in the certificate", kTls + "ca.pem", server.url(), true},
        {"trusted authority, name in the certificate", kTls + "ca.pem", server.url("localhost"),
         true},
        {"only the system's authorities", "", server.url(), false},
        {"a file that is no certificate", kTls + "make-certs", server.url(), false},
        {"certificate for another host", kTls + "ca.pem", other.url(), false},
    };
    for (const auto& k : cases) {
        // Built before the client is made and destroyed at the end of each iteration, so each case
        // sees only its own trust file.
        TestCa ca(k.ca);
        // A client of its own: a pooled connection would skip the handshake.
        auto client = Client::make();
        ASSERT_TRUE(client);
        Request r{.url = k.url};
        r.headers = {{"Authorization", "Bearer token"}};
        auto answered = client->send(r);
        if (k.answers) {
            // The body echoes the Authorization header, which shows the header crossed the TLS
            // connection intact.
            ASSERT_TRUE(answered) << k.what << ": " << answered.error().text;
            EXPECT_EQ(answered->body, "over tls Bearer token") << k.what;
        } else {
            ASSERT_FALSE(answered) << k.what;
            EXPECT_EQ(answered.error().kind, ErrorKind::Connect) << k.what;
            // A failed handshake must stop things before the request, and with it the bearer
            // token, is written.
            EXPECT_FALSE(answered.error().request_sent) << k.what;
        }
    }
}

} // namespace
} // namespace vantrel::http
