// The sign-in's loopback listener, spoken to over real sockets the way a
// browser (or something that is not one) would.
#include "libs/jira/redirect_listener.h"

#include "libs/http/url.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel::jira {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The state the listener is told to expect; test requests that should match carry it as "state="
// followed by this value.
constexpr const char* kState = "0123456789abcdef0123456789abcdef";

// Returns an empty Fd when the connect fails, which tests use to check that the listener has
// closed its port.
base::Fd connect_to(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return base::Fd();
    }
    return fd;
}

void send_text(int fd, std::string_view text) {
    // MSG_NOSIGNAL makes a send to a connection the listener has reset fail with an error instead
    // of raising SIGPIPE in the test process; the whole text must go out in one call.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Everything the listener writes until it closes the connection; waits at most
// a minute for it.
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    const auto until = Clock::now() + 60s;
    while (Clock::now() < until) {
        // Polling in 100 ms steps keeps the one-minute deadline checked even when nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value a reset or error; both end the answer with
        // whatever came so far.
        if (got <= 0) {
            return out;
        }
        out.append(buffer, std::size_t(got));
    }
    ADD_FAILURE() << "the listener never closed the connection";
    return out;
}

// One request over a connection of its own, and the whole answer.
std::string round_trip(std::uint16_t port, const std::string& request) {
    auto fd = connect_to(port);
    // Non-fatal, so a failed connect shows up here and again in send_text's assertion on the empty
    // descriptor.
    EXPECT_TRUE(fd);
    send_text(fd.get(), request);
    return read_to_end(fd.get());
}

std::string get(std::uint16_t port, const std::string& target,
                const std::string& host_line = "Host: 127.0.0.1:{port}") {
    std::string host = host_line;
    if (auto at = host.find("{port}"); at != std::string::npos) {
        host.replace(at, 6, std::to_string(port));
    }
    return round_trip(port, "GET " + target + " HTTP/1.1\r\n" + host + "\r\nAccept: */*\r\n\r\n");
}

std::string status_line(const std::string& answer) {
    // Everything up to the first CRLF, or the whole text when there is none, so an empty answer
    // gives "".
    return answer.substr(0, answer.find("\r\n"));
}

std::string title(const std::string& answer) {
    const auto start = answer.find("<h1>");
    const auto end = answer.find("</h1>");
    // The text inside the first h1; "<h1>No code</h1>" gives "No code", and an answer without an
    // h1 gives "".
    return start == std::string::npos ? "" : answer.substr(start + 4, end - start - 4);
}

// A clock the test moves by hand.
struct DrivenClock {
    // Shared and atomic because the listener thread reads the offset through the function from
    // fn() while the test thread advances it.
    std::shared_ptr<std::atomic<Clock::duration::rep>> offset =
        std::make_shared<std::atomic<Clock::duration::rep>>(0);
    Clock::time_point start = Clock::now();
    MonotonicClock fn() const {
        // The captured shared_ptr keeps the offset alive in the listener thread even after the
        // DrivenClock is gone.
        return [o = offset, s = start] { return s + Clock::duration(o->load()); };
    }
    void advance(Clock::duration by) { *offset += by.count(); }
};

class RedirectListener : public ::testing::Test {
  protected:
    void start(RedirectLimits limits = {}, MonotonicClock clock = Clock::now) {
        // Port 0 lets the system pick a free port, read back from socket->port.
        auto socket = listen_for_redirect(0);
        ASSERT_TRUE(socket) << socket.error();
        port_ = socket->port;
        // port_ is set before the thread starts, and the lambda reads it through this; mutable
        // lets the owned fd be moved again into the call.
        result_ = std::async(std::launch::async, [this, fd = std::move(socket->fd), limits,
                                                  clock]() mutable {
            return wait_for_oauth_redirect(std::move(fd), kState, port_, cancel_, limits, clock);
        });
    }
    std::expected<std::string, Error> outcome() {
        // On timeout cancel_ is raised before the blocking get(), which waits for the listener's
        // own return.
        if (result_.wait_for(60s) != std::future_status::ready) {
            ADD_FAILURE() << "the listener did not stop";
            cancel_ = true;
        }
        return result_.get();
    }
    // Checks without waiting whether the listener has already returned.
    bool stopped() { return result_.wait_for(0s) == std::future_status::ready; }

    std::uint16_t port_ = 0;
    // Read by the listener thread by reference, so it has to be atomic.
    std::atomic<bool> cancel_{false};
    std::future<std::expected<std::string, Error>> result_;
};

TEST_F(RedirectListener, AnswersWhatDoesNotFitAndWaitsOnForTheCode) {
    start();
    const std::string good_state = std::string("state=") + kState;
    struct Case {
        std::string request;
        std::string status;
        std::string title;
    };
    // The port as text, for the Host headers built below.
    const std::string p = std::to_string(port_);
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "404", "Not found"},
        {"GET /callback?code=c&state=wrong HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "400",
         "Not this sign-in"},
        {"GET /callback?code=c HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", "400",
         "Not this sign-in"},
        {"GET /callback?error=access_denied&state=x HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
         "400", "Not this sign-in"},
        {"GET /callback?code=&" + good_state + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
         "400", "No code"},
        {"POST /callback?code=c&" + good_state + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
         "400", "Not for Vantrel"},
        {"GET /callback?code=c&" + good_state + " HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", "400",
         "Not for Vantrel"},
        // A page elsewhere that makes the browser ask for the loopback
        // address under its own name (DNS rebinding) is not served.
        {"GET /callback?code=c&" + good_state + " HTTP/1.1\r\nHost: attacker.example:" + p +
             "\r\n\r\n",
         "400", "Not for Vantrel"},
        {"GET /callback?code=c&" + good_state + " HTTP/1.1\r\n\r\n", "400", "Not for Vantrel"},
        {"GET @attacker.example/callback?code=c&" + good_state +
             " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n",
         "400", "Not for Vantrel"},
    };
    for (const auto& c : cases) {
        const std::string answer = round_trip(port_, c.request);
        // The expected status line uses "X" as its reason phrase.
        EXPECT_EQ(status_line(answer), "HTTP/1.1 " + c.status + " X") << c.request;
        EXPECT_EQ(title(answer), c.title) << c.request;
        // None of these requests may end the wait; the listener stays up for the next connection.
        EXPECT_FALSE(stopped()) << c.request;
    }
    // Not even a request line: closed without an answer.
    EXPECT_EQ(round_trip(port_, "\r\n\r\n"), "");

    // The header's name in capitals, the code form-encoded.
    const std::string answer =
        get(port_, "/callback?code=a%2Fb+c&" + good_state, "HOST: 127.0.0.1:{port}");
    // "%2F" decodes to "/" and "+" to a space, so "a%2Fb+c" yields "a/b c".
    auto code = outcome();
    ASSERT_TRUE(code) << code.error().text;
    EXPECT_EQ(*code, "a/b c");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 X");
    EXPECT_EQ(title(answer), "Vantrel is connected");
    // The body is everything after the first blank line, and Content-Length must equal its size in
    // bytes.
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_NE(answer.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    for (const char* header :
         {"Content-Type: text/html; charset=utf-8", "Cache-Control: no-store",
          "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'",
          "Referrer-Policy: no-referrer", "Connection: close"}) {
        // Each header must appear as a whole line framed by CRLFs, not just as a substring.
        EXPECT_NE(answer.find(std::string("\r\n") + header + "\r\n"), std::string::npos) << header;
    }
    EXPECT_NE(body.find("<p>You're signed in to Atlassian. You can close this tab and go back to "
                        "Vantrel.</p>"),
              std::string::npos);
    // One answer only: the port is closed once the code came.
    EXPECT_FALSE(connect_to(port_));
}

TEST_F(RedirectListener, AtlassiansRefusalEndsTheWait) {
    struct Case {
        std::string query;
        std::string sentence;
    };
    // Without error_description the sentence keeps a space before ")"; the third case shows that
    // an error wins over a code sent with it.
    const Case cases[] = {
        {"error=access_denied&error_description=User+did+not+authorize",
         "Atlassian didn't give Vantrel access, so it isn't connected."},
        {"error=server_error", "Atlassian refused the sign-in (server_error )."},
        {"error=invalid_scope&error_description=Bad%20scope&code=c",
         "Atlassian refused the sign-in (invalid_scope Bad scope)."},
    };
    for (const auto& c : cases) {
        // Each case starts a fresh listener on a new port, so cancel_ is cleared first.
        cancel_ = false;
        start();
        const std::string answer = get(port_, "/callback?" + c.query + "&state=" + kState);
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 X");
        EXPECT_EQ(title(answer), "Vantrel was not connected");
        auto result = outcome();
        ASSERT_FALSE(result) << c.query;
        EXPECT_EQ(result.error().kind, ErrorKind::Message);
        EXPECT_EQ(result.error().text, c.sentence);
    }
}

// Moves the clock a second at a time (sending a byte first when `trickle`)
// until the listener closes the connection; false when it never does.
bool dropped_as_time_passes(DrivenClock& clock, int fd, bool trickle) {
    // At most 60 driven seconds. Each step waits up to 200 ms of real time for the listener's
    // reaction; bytes arriving instead of a close count as false.
    for (int second = 0; second < 60; ++second) {
        // A send can meet the reset of a connection the listener has just
        // closed: that is the end looked for.
        if (trickle && ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
            return true;
        }
        clock.advance(1s);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char byte;
            return ::recv(fd, &byte, 1, 0) <= 0;
        }
    }
    return false;
}

TEST_F(RedirectListener, ASlowConnectionIsDroppedAtItsOwnLimitAndTheNextIsServed) {
    DrivenClock clock;
    // The driven clock controls both limits: 300 s for the whole wait and 5 s per connection.
    start({.wait = 300s, .connection = 5s}, clock.fn());
    // A byte every second never lets one receive wait five seconds, but the
    // connection as a whole gets five.
    auto slow = connect_to(port_);
    ASSERT_TRUE(slow);
    // A request line with no line ending, so the listener keeps reading.
    send_text(slow.get(), "GET /callback?code=slow");
    EXPECT_TRUE(dropped_as_time_passes(clock, slow.get(), true));
    // Dropping one connection does not end the wait.
    EXPECT_FALSE(stopped());

    // A connection that says nothing is dropped the same way.
    auto silent = connect_to(port_);
    ASSERT_TRUE(silent);
    EXPECT_TRUE(dropped_as_time_passes(clock, silent.get(), false));

    // After two dropped connections, a full request on a new one is still served and ends the
    // wait.
    const std::string answer = get(port_, std::string("/callback?code=fast&state=") + kState);
    EXPECT_EQ(title(answer), "Vantrel is connected");
    auto code = outcome();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "fast");
}

TEST_F(RedirectListener, EndsWhenTheTimeIsUp) {
    DrivenClock clock;
    start({}, clock.fn());
    // Served once: the listener has read its start time.
    EXPECT_EQ(title(get(port_, "/favicon.ico")), "Not found");
    // 299 s in, requests are still served; two more seconds take the clock to 301 s in all.
    clock.advance(299s);
    EXPECT_EQ(title(get(port_, "/favicon.ico")), "Not found");
    // A connection open when the time runs out holds the listener no longer.
    auto open = connect_to(port_);
    clock.advance(2s);
    auto result = outcome();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Atlassian didn't answer in time. Try connecting again.");
    // The connection open at the deadline is closed without an answer.
    EXPECT_EQ(read_to_end(open.get()), "");
    EXPECT_FALSE(connect_to(port_));
}

TEST_F(RedirectListener, CancelIsSeenEvenWhileABrowserConnectionIsOpen) {
    // A connection may take its time, but cancel does not wait for it.
    start({.wait = 300s, .connection = 300s});
    auto open = connect_to(port_);
    ASSERT_TRUE(open);
    // An unfinished request keeps this connection open in the listener.
    send_text(open.get(), "GET /callback");
    // Raised from the test thread while the listener is still holding the open connection.
    cancel_ = true;
    auto result = outcome();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Sign-in cancelled.");
    EXPECT_FALSE(connect_to(port_));
}

TEST(RedirectSocket, LoopbackOnlyNotInheritedAndOneAtATime) {
    auto first = listen_for_redirect(0);
    ASSERT_TRUE(first) << first.error();
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    // Reads back the address and port the listening socket was bound to.
    ASSERT_EQ(::getsockname(first->fd.get(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(bound.sin_port), first->port);
    // Close-on-exec and non-blocking are both set on the returned descriptor.
    EXPECT_TRUE(::fcntl(first->fd.get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(first->fd.get(), F_GETFL) & O_NONBLOCK);

    auto second = listen_for_redirect(first->port);
    ASSERT_FALSE(second);
    // A second bind to a port in use fails with the system's error text.
    EXPECT_EQ(second.error(), "Address already in use");
    EXPECT_EQ(redirect_uri(47893), "http://127.0.0.1:47893/callback");
}

TEST(RedirectQueryValue, FirstPairByDecodedName) {
    // Names are percent-decoded before comparison, so "st%61te" matches "state". Values are
    // form-decoded, the first match wins ("a" gives 1, not 2), a name without "=" gives "", and an
    // escape that does not decode stays as it is.
    const auto url = *http::Url::parse("http://127.0.0.1/callback?a=1&st%61te=x+y&flag&a=2&e=%zz");
    EXPECT_EQ(http::query_value(url, "a"), "1");
    EXPECT_EQ(http::query_value(url, "state"), "x y");
    EXPECT_EQ(http::query_value(url, "flag"), "");
    EXPECT_EQ(http::query_value(url, "e"), "%zz");
    EXPECT_EQ(http::query_value(url, "missing"), std::nullopt);
    // A URL with no query at all gives no value either.
    EXPECT_EQ(http::query_value(*http::Url::parse("http://127.0.0.1/callback"), "a"), std::nullopt);
}

} // namespace
} // namespace vantrel::jira
