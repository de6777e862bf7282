#pragma once
// The small HTTP server on the loopback interface that waits for the
// browser's redirect at the end of the Atlassian sign-in: it answers every
// request with a fixed page and ends with the authorization code of this
// sign-in, Atlassian's refusal, a cancel or the end of the waiting time.

#include "libs/base/fd.h"
#include "libs/jira/errors.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::jira {

/// The port Atlassian redirects to, registered with the program's client.
inline constexpr std::uint16_t kRedirectPort = 47893;

/// A listening socket and the port it is bound to.
struct RedirectSocket {
    base::Fd fd;
    std::uint16_t port = 0;
};

/// A non-blocking, close-on-exec TCP listener on 127.0.0.1:`port` (0: any
/// free port), or the system's error text.
std::expected<RedirectSocket, std::string> listen_for_redirect(std::uint16_t port);

/// "http://127.0.0.1:{port}/callback".
std::string redirect_uri(std::uint16_t port);

struct RedirectLimits {
    /// How long the sign-in waits for the browser.
    std::chrono::milliseconds wait{std::chrono::seconds(300)};
    /// How long one browser connection may take to send its request.
    std::chrono::milliseconds connection{std::chrono::seconds(5)};
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

/// Waits for the redirect on `socket` (which it closes when it ends) and gives
/// the code, or a Message error for a cancelled, timed-out or refused sign-in,
/// or BadAnswer when the socket fails. `cancel` is looked at every 50 ms, also
/// while a connection is being read.
std::expected<std::string, Error>
wait_for_oauth_redirect(base::Fd socket, const std::string& state, std::uint16_t port,
                        const std::atomic<bool>& cancel, RedirectLimits limits = {},
                        MonotonicClock clock = std::chrono::steady_clock::now);

/// The listener's answer to one request: the page's status, title and
/// message, and the end of the wait when the request brings it (the code, or
/// the error Atlassian sent back).
struct RedirectAnswer {
    std::uint16_t status = 0;
    std::string_view title;
    std::string_view message;
    std::optional<std::expected<std::string, Error>> result{};
};

/// The answer to a request head as read from a connection on `port`, waiting
/// for the sign-in `state`; none when the bytes hold no request line.
std::optional<RedirectAnswer> answer_redirect_request(std::string_view bytes,
                                                      const std::string& state, std::uint16_t port);

/// One fixed HTML answer on a browser connection; write failures are ignored.
void write_callback_page(int connection, std::uint16_t status, std::string_view title,
                         std::string_view message);

} // namespace vantrel::jira
