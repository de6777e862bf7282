/*
 * Tests the client against a local test::Server, which records each request as a Received (method,
 * target, headers, body) and answers with the Reply its handler builds. Each test sends Requests
 * through a Client, then checks both the returned Response or Error and what the server saw.
 * Together they cover headers, bodies, redirects, schemes, multipart forms, streamed bodies, time
 * limits, failures, cancelling, sinks and charset decoding. Counting the server's connections
 * shows when a copy of a client reuses a pooled connection and when a refused request never
 * connected.
 */
#include "libs/http/client.h"

#include "http_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace vantrel::http {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::Received;
using test::Reply;
using test::Server;

// A failed make is reported as a test failure with its reason. EXPECT is used because gtest's
// ASSERT cannot appear in a function that returns a value.
Client client(ClientConfig config = {}) {
    auto made = Client::make(std::move(config));
    EXPECT_TRUE(made) << made.error();
    return *made;
}

// The span views s without copying, so s must outlive every send that uses it; the views built
// from it pass a null owner.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Reply ok_reply(const Received&) {
    return {answer(200, "{}", {{"Content-Type", "application/json"}})};
}

// A port nothing listens on: bound, then closed.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
    Server server(ok_reply);
    // The user agent and default headers must reach the server next to each request's own headers.
    auto c = client({.user_agent = "Vantrel/0.1.0", .default_headers = {{"X-Default", "d"}}});
    const std::string json = R"({"a":1})";
    struct Case {
        Method method;
        const char* name;
        bool body;
    };
    // Only POST, PUT and PATCH carry a body; the others may send no Content-Length, or one of "0".
    const Case cases[] = {{Method::Get, "GET", false},       {Method::Post, "POST", true},
                          {Method::Put, "PUT", true},        {Method::Patch, "PATCH", true},
                          {Method::Delete, "DELETE", false}, {Method::Head, "HEAD", false}};
    for (const auto& k : cases) {
        // A percent escape in the target must arrive as given, not re-encoded.
        Request r{.method = k.method, .url = server.url("/rest/api/3/x?q=a%20b")};
        // A tab and an empty value are both valid and must arrive unchanged.
        r.headers = {{"Accept", "application/json"}, {"X-Tab", "a\tb"}, {"X-Empty", ""}};
        if (k.body) {
            r.body = Body{"application/json", BytesView{bytes_of(json), nullptr}};
        }
        auto answered = c.send(r);
        ASSERT_TRUE(answered) << k.name << ": " << answered.error().text;
        EXPECT_EQ(answered->status, 200);
        const Received got = server.received().back();
        EXPECT_EQ(got.method, k.name);
        EXPECT_EQ(got.target, "/rest/api/3/x?q=a%20b");
        EXPECT_EQ(got.header("user-agent"), "Vantrel/0.1.0");
        EXPECT_EQ(got.header("X-Default"), "d");
        EXPECT_EQ(got.header("Accept"), "application/json");
        EXPECT_EQ(got.header("X-Tab"), "a\tb");
        EXPECT_EQ(got.header("X-Empty"), "");
        if (k.body) {
            EXPECT_EQ(got.header("Content-Type"), "application/json") << k.name;
            EXPECT_EQ(got.header("Content-Length"), std::to_string(json.size())) << k.name;
            // A body of known size goes out with Content-Length, not chunked.
            EXPECT_FALSE(got.header("Transfer-Encoding")) << k.name;
            EXPECT_EQ(got.body, json) << k.name;
        } else {
            // The expectation reads as "absent or zero".
            EXPECT_FALSE(got.header("Content-Length").value_or("0") != "0") << k.name;
        }
    }
    // Copies of a client share its connections.
    const int connections = server.connections();
    Client copy = c;
    ASSERT_TRUE(copy.send({.url = server.url()}));
    EXPECT_EQ(server.connections(), connections);
}

TEST(HttpClient, AContentTypeTheRequestNamesStandsInItsPlace) {
    Server server(ok_reply);
    const std::string bytes = "0123456789";
    Request r{.method = Method::Put, .url = server.url()};
    // Two Content-Types differing in case with another header between them. The filter below would
    // also catch an added "Content-Type: application/octet-stream", so the equality proves the
    // body's type was left out and the order kept.
    r.headers = {{"content-type", "video/mp4"}, {"X-After", "a"}, {"Content-Type", "video/x"}};
    r.body = Body{"application/octet-stream", BytesView{bytes_of(bytes), nullptr}};
    ASSERT_TRUE(client().send(r));
    const Received got = server.received().back();
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& h : got.headers) {
        if (h.first == "content-type" || h.first == "X-After" || h.first == "Content-Type") {
            named.push_back(h);
        }
    }
    EXPECT_EQ(named,
              (std::vector<std::pair<std::string, std::string>>{
                  {"content-type", "video/mp4"}, {"X-After", "a"}, {"Content-Type", "video/x"}}));
}

TEST(HttpClient, NoUserAgentUnlessConfigured) {
    Server server(ok_reply);
    ASSERT_TRUE(client().send({.url = server.url()}));
    EXPECT_FALSE(server.received().back().header("User-Agent"));
}

TEST(HttpClient, RefusesControlBytesInHeadersBeforeSendingAnything) {
    Server server(ok_reply);
    auto c = client();
    // Each value holds a byte below 0x20 other than tab, or 0x7F, including a NUL inside a
    // three-byte string; a CR LF pair would otherwise start a header of its own.
    const std::string bad[] = {
        "a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x01", "a\x1f", "a\x7f"};
    for (const auto& value : bad) {
        Request r{.url = server.url()};
        r.headers = {{"Authorization", value}};
        auto answered = c.send(r);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().kind, ErrorKind::Refused);
        EXPECT_FALSE(answered.error().request_sent);
    }
    Request bad_name{.url = server.url()};
    bad_name.headers = {{"X Space", "v"}};
    EXPECT_EQ(c.send(bad_name).error().kind, ErrorKind::Refused);
    // The same check applies to the user agent, so make fails instead of send.
    EXPECT_FALSE(Client::make({.user_agent = "a\r\nb"}));
    // Zero connections shows every refusal came before any connect.
    EXPECT_EQ(server.connections(), 0);
    // A byte above 0x7F is text, not a control byte.
    EXPECT_TRUE(is_header_value("caf\xc3\xa9"));
}

TEST(HttpClient, AnswersRedirectsWithoutFollowingThem) {
    Server server([](const Received& r) {
        if (r.target == "/elsewhere") {
            return Reply{answer(200, "followed")};
        }
        return Reply{answer(302, "", {{"Location", "/elsewhere"}})};
    });
    Request r{.url = server.url("/start")};
    // The Authorization header would be carried on if the redirect were followed; the server
    // seeing one request shows it was not.
    r.headers = {{"Authorization", "Basic c2VjcmV0"}};
    auto answered = client().send(r);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 302);
    EXPECT_EQ(answered->header("location"), "/elsewhere");
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(HttpClient, OnlyHttpAndHttpsAddresses) {
    for (const char* url :
         {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url"}) {
        auto answered = client().send({.url = url});
        ASSERT_FALSE(answered) << url;
        EXPECT_EQ(answered.error().kind, ErrorKind::Refused) << url;
        EXPECT_FALSE(answered.error().request_sent) << url;
    }
}

TEST(HttpClient, MultipartPartsStateTheirSizesAndAreSentAsGiven) {
    Server server(ok_reply);
    // i * 7 truncated to a byte cycles through all 256 values, zeros included, so any lost or
    // changed byte shows in the byte-for-byte comparison.
    std::string video(200000, '\0');
    for (std::size_t i = 0; i < video.size(); ++i) {
        video[i] = static_cast<char>(i * 7);
    }
    // The second part is pulled in slices of 65,536 bytes.
    const std::string details = std::string(70000, 'd');
    std::size_t pulled = 0;
    std::size_t at = 0;
    // The lambda captures at, pulled and details by reference, so it is only valid within this
    // test. 70000 bytes come as 65536 then 4464, hence two pulls.
    SliceStream stream{details.size(), [&]() -> std::optional<std::span<const std::uint8_t>> {
                           if (at >= details.size()) {
                               return std::nullopt;
                           }
                           const std::size_t n = std::min<std::size_t>(65536, details.size() - at);
                           auto slice = bytes_of(details).subspan(at, n);
                           at += n;
                           ++pulled;
                           return slice;
                       }};
    Form form;
    form.parts.push_back({"file", "Vantrel 2026-12-14 at 14.05.03.mp4", "video/mp4",
                          BytesView{bytes_of(video), nullptr}});
    form.parts.push_back({"file", "clip system.json", "application/json", stream});
    Request r{.method = Method::Post, .url = server.url("/rest/api/3/issue/ABC-1/attachments")};
    r.headers = {{"X-Atlassian-Token", "no-check"}};
    r.body = std::move(form);
    std::uint64_t last_sent = 0;
    std::uint64_t send_total = 0;
    r.progress = [&](const Transfer& t) {
        last_sent = t.sent;
        send_total = t.send_total;
    };
    auto answered = client().send(r);
    ASSERT_TRUE(answered) << answered.error().text;
    const Received got = server.received().back();
    ASSERT_TRUE(got.header("Content-Length"));
    // Content-Length must equal the whole multipart body, boundaries and part headers included,
    // which needs each part's size up front.
    EXPECT_EQ(std::stoull(*got.header("Content-Length")), got.body.size());
    EXPECT_FALSE(got.header("Transfer-Encoding"));
    const std::string type = got.header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // Within the body each boundary line is "--" followed by the parameter's value.
    const std::string boundary = "--" + type.substr(type.find('=') + 1);
    const std::size_t first = got.body.find(boundary);
    const std::size_t second = got.body.find(boundary, first + 1);
    const std::string part1 = got.body.substr(first, second - first);
    EXPECT_NE(part1.find("Content-Disposition: form-data; name=\"file\"; "
                         "filename=\"Vantrel 2026-12-14 at 14.05.03.mp4\""),
              std::string::npos);
    EXPECT_NE(part1.find("Content-Type: video/mp4"), std::string::npos);
    // Part data starts after the blank line ending its headers and stops two bytes before the next
    // boundary, at the CR LF that precedes it.
    const std::size_t data1 = part1.find("\r\n\r\n") + 4;
    EXPECT_EQ(part1.substr(data1, part1.size() - data1 - 2), video);
    // The second part runs up to the closing boundary, which has "--" after it.
    const std::string part2 = got.body.substr(second, got.body.find(boundary + "--") - second);
    EXPECT_NE(part2.find("filename=\"clip system.json\""), std::string::npos);
    EXPECT_EQ(part2.substr(part2.find("\r\n\r\n") + 4, details.size()), details);
    EXPECT_EQ(pulled, 2u);
    // The progress total and the last count sent both equal the whole body as received, framing
    // included.
    EXPECT_EQ(send_total, got.body.size());
    EXPECT_EQ(last_sent, got.body.size());
}

TEST(HttpClient, StreamedBodyThatEndsEarlyFailsTheRequest) {
    Server server(ok_reply);
    // The stream states 2000 bytes but yields 1000, then none; the request must fail with the
    // transport's own text.
    const std::string half(1000, 'x');
    bool given = false;
    Request r{.method = Method::Post, .url = server.url()};
    r.body = Body{"application/octet-stream",
                  SliceStream{2000, [&]() -> std::optional<std::span<const std::uint8_t>> {
                                  if (given) {
                                      return std::nullopt;
                                  }
                                  given = true;
                                  return bytes_of(half);
                              }}};
    auto answered = client().send(r);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Other);
    EXPECT_EQ(answered.error().text, "the request's body ended early");
}

TEST(HttpClient, TimeLimitsEndStalledRequests) {
    // The head arrives, the body never does: the total limit ends it.
    Server stalled([](const Received&) {
        // The head states 10 bytes and only 3 follow.
        return Reply{"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nabc", false, true};
    });
    // The head goes out at once. On a crowded machine it can still come after
    // the limit, which ends the request without one: then it is asked again
    // with twice the limit.
    Request r{.url = stalled.url()};
    r.limits.total = 2s;
    auto answered = client().send(r);
    // Retries only while the timeout came with no head, doubling the limit: sends at 2, 4, 8, 16,
    // 32, 64 and 128 seconds at most.
    while (!answered && answered.error().kind == ErrorKind::Timeout && !answered.error().head &&
           r.limits.total < 128s) {
        r.limits.total *= 2;
        answered = client().send(r);
    }
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Timeout);
    EXPECT_TRUE(answered.error().request_sent);
    // The server did answer: its head stands, without the part of the body.
    ASSERT_TRUE(answered.error().head);
    EXPECT_EQ(answered.error().head->status, 200);
    EXPECT_EQ(answered.error().head->header("content-length"), "10");
    EXPECT_EQ(answered.error().head->body, "");

    // No answer at all for longer than the low-speed window.
    Server silent([](const Received&) { return Reply{"", false, true}; });
    Request slow{.url = silent.url()};
    // With one byte a second over one second, a server that says nothing ends the request after
    // about a second, with no head.
    slow.limits.low_speed_bytes = 1;
    slow.limits.low_speed_time = 1s;
    answered = client().send(slow);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Timeout);
    EXPECT_FALSE(answered.error().head);
}

TEST(HttpClient, ConnectionFailuresSayNothingWasSent) {
    auto answered = client().send({.url = "http://127.0.0.1:" + std::to_string(free_port()) + "/"});
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Connect);
    EXPECT_FALSE(answered.error().request_sent);
}

TEST(HttpClient, DroppedConnectionsAreFailuresAfterSending) {
    Server dropped([](const Received&) { return Reply{"", true}; });
    auto answered = client().send({.method = Method::Post, .url = dropped.url()});
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Other);
    EXPECT_TRUE(answered.error().request_sent);
    // No head, since the connection closed before any answer.
    EXPECT_FALSE(answered.error().head);

    Server cut([](const Received&) {
        // The head states 100 bytes, 7 arrive, then the connection closes: a Receive error whose
        // head keeps the 404 with an empty body.
        return Reply{"HTTP/1.1 404 X\r\nContent-Length: 100\r\n\r\npartial", true};
    });
    answered = client().send({.url = cut.url()});
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Receive);
    ASSERT_TRUE(answered.error().head);
    EXPECT_EQ(answered.error().head->status, 404);
    EXPECT_EQ(answered.error().head->body, "");

    // A pooled connection that closes without answering: a POST is not sent
    // a second time (the server may have acted on it), a GET may be.
    Server closing([](const Received& r) {
        return r.target == "/warm" ? Reply{answer(200, "warm")} : Reply{"", true};
    });
    // Each method gets a fresh client, so its pooled connection is the one the warm GET opened;
    // one more received request means the request reached the server once and was not sent again.
    for (const Method method : {Method::Post, Method::Patch}) {
        auto c = client();
        ASSERT_TRUE(c.send({.url = closing.url("/warm")}));
        const std::size_t before = closing.received().size();
        answered = c.send({.method = method, .url = closing.url("/act")});
        ASSERT_FALSE(answered);
        EXPECT_EQ(closing.received().size(), before + 1) << method_name(method);
    }
}

TEST(HttpClient, CancelEndsAWaitingRequest) {
    Server silent([](const Received&) { return Reply{"", false, true}; });
    // The flag is set only after the server recorded the request, so the send is waiting for an
    // answer when it is cancelled.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    Request r{.url = silent.url()};
    r.cancel = cancel;
    r.limits.total = 60s;
    std::thread canceller([&] {
        while (silent.received().empty()) {
            std::this_thread::yield();
        }
        cancel->store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    auto answered = client().send(r);
    canceller.join();
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Cancelled);
    // Finishing within 30 seconds, half the 60-second limit, shows the flag ended the request, not
    // the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpClient, SinkTakesSuccessfulBodiesAndLimitsHoldTheOthers) {
    Server server([](const Received& r) {
        if (r.target == "/big") {
            return Reply{answer(200, std::string(5000, 'b'))};
        }
        if (r.target == "/missing") {
            return Reply{answer(404, "not here")};
        }
        return Reply{answer(200, "downloaded bytes")};
    });
    auto c = client();
    std::string sunk;
    Request r{.url = server.url("/file")};
    // The sink appends each slice and returns true to keep receiving.
    r.sink = [&](std::span<const std::uint8_t> b) {
        sunk.append(reinterpret_cast<const char*>(b.data()), b.size());
        return true;
    };
    auto answered = c.send(r);
    ASSERT_TRUE(answered);
    EXPECT_EQ(sunk, "downloaded bytes");
    // A body the sink took leaves Response::body empty.
    EXPECT_EQ(answered->body, "");

    sunk.clear();
    r.url = server.url("/missing");
    answered = c.send(r);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 404);
    // A 404's body stays in memory even with a sink set, and the sink sees none of it.
    EXPECT_EQ(answered->body, "not here");
    EXPECT_EQ(sunk, "");

    r.url = server.url("/file");
    // A sink that returns false stops the request with ErrorKind::Receive.
    r.sink = [](std::span<const std::uint8_t>) { return false; };
    EXPECT_EQ(c.send(r).error().kind, ErrorKind::Receive);

    // 5000 bytes against a limit of 4096 fail the request with the transport's text rather than
    // cutting the body.
    Request limited{.url = server.url("/big"), .answer_limit = 4096};
    answered = c.send(limited);
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind, ErrorKind::Receive);
    EXPECT_EQ(answered.error().text, "the answer was too large");
}

TEST(HttpClient, KeepsOnlyTheFinalAnswersHeaders) {
    Server server([](const Received&) {
        // A 103 interim answer comes before the final 429, and its Link header must not appear. "
        // 30 " comes back as "30", and of two X-Two headers the first is returned.
        return Reply{
            "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" +
            answer(429, "slow down", {{"Retry-After", " 30 "}, {"X-Two", "1"}, {"x-two", "2"}})};
    });
    auto answered = client().send({.url = server.url()});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 429);
    EXPECT_FALSE(answered->header("Link"));
    EXPECT_EQ(answered->header("retry-after"), "30");
    EXPECT_EQ(answered->header("X-TWO"), "1");
    EXPECT_EQ(answered->body, "slow down");
}

TEST(HttpClient, BodyTextFollowsTheCharset) {
    struct Case {
        const char* content_type;
        std::string body;
        std::string text;
    };
    // Latin-1 is recognised upper case or quoted; an invalid byte under utf-8 becomes U+FFFD; with
    // no Content-Type the body is read as UTF-8, so the lone 0xE9 is replaced while the valid pair
    // stays.
    const Case cases[] = {
        {"application/json", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/html; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; charset=\"latin1\"", "\xe9", "\xc3\xa9"},
        {"text/plain; charset=utf-8", "bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"", "\xe9t\xc3\xa9", "\xef\xbf\xbdt\xc3\xa9"},
    };
    for (const auto& k : cases) {
        Response r{200, {{"Content-Type", k.content_type}}, k.body};
        EXPECT_EQ(body_text(r), k.text) << k.content_type;
    }
}

} // namespace
} // namespace vantrel::http
