/*
 * Runs the loopback side of the Atlassian sign-in. listen_for_redirect binds a non-blocking
 * listener, and wait_for_oauth_redirect accepts browser connections one at a time until the
 * deadline, a cancel, or a request that ends the wait. Each connection's head is read by
 * read_request under its own time limit and parsed by parse_head into method, target and Host.
 * judge then checks it against the expected state and port, and every request with a request line
 * gets a fixed HTML page from write_callback_page. Only a page that carries a result (the code, or
 * Atlassian's refusal) stops the loop; after any other request the wait goes on.
 */
#include "libs/jira/redirect_listener.h"

#include "libs/base/utf8.h"
#include "libs/http/url.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>

namespace vantrel::jira {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single poll, so the cancel flag and the deadlines are looked at at least this often.
constexpr milliseconds kRound{50};
constexpr std::size_t kReadChunk = 4096;
// Reading stops once this many bytes are held. The check comes before each recv, so the buffer can
// pass it by up to one chunk, e.g. 16000 + 4096 = 20096 bytes.
constexpr std::size_t kRequestCap = 16384;

constexpr std::string_view kCancelled = "Sign-in cancelled.";
constexpr std::string_view kTimedOut = "Atlassian didn't answer in time. Try connecting again.";

std::string system_text(int code) {
    return std::system_category().message(code);
}

// Milliseconds to wait in one poll: a round at most, and never past `until`.
int poll_wait(Clock::time_point now, Clock::time_point until) {
    // Example: 30 ms left gives 30, 200 ms left gives the round of 50, and a passed limit gives 0,
    // so poll returns at once.
    const auto left = std::chrono::duration_cast<milliseconds>(until - now);
    return static_cast<int>(std::clamp(left, milliseconds(0), kRound).count());
}

// How read_request ended: with a head (or whatever arrived before the peer closed), with a
// connection to give up on, or with a cancel that ends the whole wait.
enum class ReadEnd { Request, Dropped, Cancelled };

// Reads the request head: until the peer closes, the cap, or CR LF CR LF.
// One time limit for the whole connection, however the bytes trickle in.
ReadEnd read_request(int connection, std::string& bytes, Clock::time_point until,
                     const std::atomic<bool>& cancel, const MonotonicClock& clock) {
    char chunk[kReadChunk];
    // Stops at the blank line that ends the head; a body after it is never read.
    while (bytes.size() < kRequestCap && bytes.find("\r\n\r\n") == std::string::npos) {
        if (cancel.load(std::memory_order_acquire)) {
            return ReadEnd::Cancelled;
        }
        const auto now = clock();
        if (now >= until) {
            return ReadEnd::Dropped;
        }
        pollfd p{connection, POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_wait(now, until));
        // EINTR falls through to the ready <= 0 check and just starts another round; any other
        // poll failure drops the connection.
        if (ready < 0 && errno != EINTR) {
            return ReadEnd::Dropped;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        // The peer closed: the bytes so far are handed on as the request, and parse_head decides
        // whether they hold a request line.
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return ReadEnd::Dropped;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return ReadEnd::Request;
}

struct RequestHead {
    std::string method;
    std::string target;
    std::string host;
};

std::optional<RequestHead> parse_head(std::string_view raw) {
    // Bytes that aren't valid UTF-8 are made readable instead of failing the parse.
    const std::string text = base::utf8_lossy(raw);
    std::size_t end = text.find('\n');
    std::string_view line = std::string_view(text).substr(0, end);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    RequestHead head;
    std::size_t at = 0;
    // Takes the first two whitespace-separated words of the request line as method and target;
    // anything after them, such as the HTTP version, is ignored. A line with fewer than two words
    // gives no head.
    for (std::string* word : {&head.method, &head.target}) {
        while (at < line.size() && base::is_white_space(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !base::is_white_space(static_cast<unsigned char>(line[at]))) {
            ++at;
        }
        if (start == at) {
            return std::nullopt;
        }
        *word = std::string(line.substr(start, at - start));
    }
    // Scans the following lines for the first header named Host, in any case, and keeps its
    // trimmed value. Without one, host stays empty and judge turns the request away.
    while (end != std::string::npos) {
        const std::size_t start = end + 1;
        end = text.find('\n', start);
        const std::string_view header =
            std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
        const std::size_t colon = header.find(':');
        if (colon != std::string_view::npos &&
            base::lower_case(header.substr(0, colon)) == "host") {
            head.host = std::string(base::trim(header.substr(colon + 1)));
            break;
        }
    }
    return head;
}

// Checks in a fixed order: method and Host, then path, then state, then Atlassian's error, then
// the code. Only the last two steps set a result.
RedirectAnswer judge(const RequestHead& head, const std::string& state, std::uint16_t port) {
    static const RedirectAnswer kNotForUs{400, "Not for Vantrel",
                                          "This request wasn't meant for Vantrel."};
    const std::string p = std::to_string(port);
    if (head.method != "GET" || (head.host != "127.0.0.1:" + p && head.host != "localhost:" + p)) {
        return kNotForUs;
    }
    const auto address = head.target.starts_with('/')
                             ? http::Url::parse("http://127.0.0.1" + head.target)
                             : std::nullopt;
    if (!address) {
        return kNotForUs;
    }
    if (address->path() != "/callback") {
        return {404, "Not found", "Nothing here."};
    }
    // A missing state also fails here, so a callback from another sign-in gets a page but never
    // ends the wait.
    if (http::query_value(*address, "state") != state) {
        return {400, "Not this sign-in",
                "This answer isn't for the sign-in Vantrel is waiting for. Go back to Vantrel and "
                "connect again."};
    }
    // Atlassian's refusal ends the wait with a Message error, while the page itself answers 200.
    if (auto error = http::query_value(*address, "error")) {
        RedirectAnswer out{200, "Vantrel was not connected",
                           "Atlassian didn't connect Vantrel. You can close this tab."};
        const std::string sentence =
            *error == "access_denied"
                ? "Atlassian didn't give Vantrel access, so it isn't connected."
                : "Atlassian refused the sign-in (" + *error + " " +
                      http::query_value(*address, "error_description").value_or("") + ").";
        out.result = std::unexpected(Error::message(sentence));
        return out;
    }
    auto code = http::query_value(*address, "code");
    // An empty or absent code answers 400 with no result, so the listener keeps waiting.
    if (!code || code->empty()) {
        return {400, "No code", "Atlassian's answer had no code in it."};
    }
    RedirectAnswer out{
        200, "Vantrel is connected",
        "You're signed in to Atlassian. You can close this tab and go back to Vantrel."};
    out.result = std::move(*code);
    return out;
}

} // namespace

std::expected<RedirectSocket, std::string> listen_for_redirect(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(system_text(errno));
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        return std::unexpected(system_text(errno));
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    // With port 0 the kernel picks a free port and getsockname reports it. The asked port, or
    // kRedirectPort for 0, is used only if that call fails.
    std::uint16_t actual = port != 0 ? port : kRedirectPort;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
        actual = ntohs(bound.sin_port);
    }
    return RedirectSocket{std::move(fd), actual};
}

std::string redirect_uri(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

std::optional<RedirectAnswer>
answer_redirect_request(std::string_view bytes, const std::string& state, std::uint16_t port) {
    const auto head = parse_head(bytes);
    if (!head) {
        return std::nullopt;
    }
    return judge(*head, state, port);
}

void write_callback_page(int connection, std::uint16_t status, std::string_view title,
                         std::string_view message) {
    std::string body = "<!doctype html><meta charset=utf-8><title>";
    body += title;
    body += "</title><style>body{font:16px system-ui,sans-serif;max-width:32rem;margin:4rem "
            "auto;padding:0 1rem;color:#222}</style><h1>";
    body += title;
    body += "</h1><p>";
    body += message;
    body += "</p>";
    // Content-Length counts the body's bytes, and Connection: close tells the browser no further
    // request comes on this socket.
    std::string page = "HTTP/1.1 " + std::to_string(status) +
                       " X\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src "
                       "'none'; style-src 'unsafe-inline'\r\nReferrer-Policy: "
                       "no-referrer\r\nConnection: close\r\n\r\n" +
                       body;
    std::string_view left = page;
    // The page is far smaller than a socket's buffer; a peer that reads
    // nothing cannot hold the listener.
    while (!left.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE; a
        // partial send resumes where it stopped.
        const ssize_t sent = ::send(connection, left.data(), left.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        left.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::expected<std::string, Error> wait_for_oauth_redirect(base::Fd socket, const std::string& state,
                                                          std::uint16_t port,
                                                          const std::atomic<bool>& cancel,
                                                          RedirectLimits limits,
                                                          MonotonicClock clock) {
    const auto deadline = clock() + limits.wait;
    while (true) {
        if (cancel.load(std::memory_order_acquire)) {
            return std::unexpected(Error::message(std::string(kCancelled)));
        }
        const auto now = clock();
        if (now >= deadline) {
            return std::unexpected(Error::message(std::string(kTimedOut)));
        }
        pollfd p{socket.get(), POLLIN, 0};
        // A timeout, EINTR or poll error just starts another round, so cancel and the deadline are
        // checked at least every 50 ms.
        if (::poll(&p, 1, static_cast<int>(kRound.count())) <= 0) {
            continue;
        }
        base::Fd connection(
            ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            const int code = errno;
            // A connection that vanished before accept, or a wakeup with nothing to accept, is not
            // a failure of the listener.
            if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED) {
                continue;
            }
            return std::unexpected(Error::bad_answer(system_text(code)));
        }
        std::string bytes;
        // Each connection gets its own limit, never past the sign-in deadline: with 3 s of the
        // wait left and a 5 s limit, the read may take 3 s.
        const auto until = std::min(clock() + limits.connection, deadline);
        switch (read_request(connection.get(), bytes, until, cancel, clock)) {
        case ReadEnd::Cancelled:
            return std::unexpected(Error::message(std::string(kCancelled)));
        case ReadEnd::Dropped:
            // A slow or broken connection is left without a page, and the wait goes on.
            continue;
        case ReadEnd::Request:
            break;
        }
        auto answer = answer_redirect_request(bytes, state, port);
        if (!answer) {
            continue;
        }
        // Every judged request gets its page before the result is looked at, so the browser that
        // brings the code also sees the signed-in page.
        write_callback_page(connection.get(), answer->status, answer->title, answer->message);
        if (answer->result) {
            return std::move(*answer->result);
        }
    }
}

} // namespace vantrel::jira
