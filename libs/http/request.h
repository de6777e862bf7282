#pragma once
// What one HTTP request carries and what comes back: method, address, headers,
// a body that is a view of bytes held elsewhere (or pulled in slices, or a
// multipart form of such parts), time limits, progress and cancelling; the
// answer's status, headers and body; and the failures of the transport.
//
// Bodies are never copied into the request: a view's owner keeps the bytes
// alive until the request has finished, and a streamed body hands out slices
// that stay valid until the next pull.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::http {

enum class Method { Get, Head, Post, Put, Patch, Delete };

/// The method's name on the wire ("GET", "POST", ...).
const char* method_name(Method method);

struct Header {
    std::string name{};
    std::string value{};
    bool operator==(const Header&) const = default;
};

/// True for a header name made only of the token characters HTTP allows.
bool is_header_name(std::string_view name);
/// True for a header value without control bytes: none below 0x20 but the
/// tab, and no 0x7F. (A line break in a value would start a header of its own.)
bool is_header_value(std::string_view value);

/// Bytes held by someone else, sent as they are. `owner` keeps them alive for
/// as long as the request needs them (it may be null when the caller outlives
/// the request).
struct BytesView {
    std::span<const std::uint8_t> bytes{};
    std::shared_ptr<const void> owner{};
};

/// A view of `text` that holds the text itself, e.g. a JSON document.
BytesView owned_bytes(std::string text);

/// A body of a stated size pulled in slices: `next` gives the next slice (valid
/// until the following call) or none at the end. The request fails when the
/// slices end before `size` bytes; bytes beyond `size` are not sent.
struct SliceStream {
    std::uint64_t size = 0;
    std::function<std::optional<std::span<const std::uint8_t>>()> next{};
};

/// The bytes of a body or of a form part, with their size known up front so
/// that the request states its length.
using Content = std::variant<BytesView, SliceStream>;

/// The size a content states.
std::uint64_t content_size(const Content& content);

/// A body with its media type, e.g. "application/json". The type goes out as
/// Content-Type after the request's own headers, unless those already give a
/// Content-Type: then theirs stand alone, in the place they were given.
struct Body {
    std::string content_type{};
    Content content{};
};

/// One part of a multipart/form-data body.
struct FormPart {
    std::string name{};
    /// The file name the part carries; none for a plain field.
    std::optional<std::string> file_name{};
    std::string content_type{};
    Content content{};
};

/// A multipart/form-data body; the boundary is chosen by the transport.
struct Form {
    std::vector<FormPart> parts{};
};

/// The three limits of a request. A request over one of them ends with
/// ErrorKind::Timeout.
struct Limits {
    /// To establish the connection (TLS included).
    std::chrono::milliseconds connect{15000};
    /// For the whole request, from the start to the end of the answer's body.
    std::chrono::milliseconds total{30000};
    /// Slower than `low_speed_bytes` a second for `low_speed_time` ends it; 0
    /// bytes switches this limit off.
    std::uint32_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

/// Where a request stands; given to the progress callback.
struct Transfer {
    std::uint64_t sent = 0;
    std::uint64_t send_total = 0;
    std::uint64_t received = 0;
    std::uint64_t receive_total = 0; // 0 while unknown
};

/// Takes the answer's body bytes as they arrive instead of keeping them;
/// false stops the request (ErrorKind::Receive).
using BodySink = std::function<bool(std::span<const std::uint8_t>)>;

/// The answer's body, kept in memory up to this size unless a sink takes it.
inline constexpr std::size_t kDefaultAnswerLimit = 16u << 20;

struct Request {
    Method method = Method::Get;
    /// An absolute http or https address; redirects are never followed.
    std::string url{};
    std::vector<Header> headers{};
    std::variant<std::monostate, Body, Form> body{};
    Limits limits{};
    /// Called now and then while the request runs, on the thread that sends it.
    std::function<void(const Transfer&)> progress{};
    /// Set (from any thread) to end the request early (ErrorKind::Cancelled).
    std::shared_ptr<const std::atomic<bool>> cancel{};
    /// When set, a successful (2xx) answer's body goes here instead of into
    /// Response::body; other answers stay in memory for their error text.
    BodySink sink{};
    /// Bytes of body kept in memory at most; more ends the request
    /// (ErrorKind::Receive).
    std::size_t answer_limit = kDefaultAnswerLimit;
};

struct Response {
    std::uint16_t status = 0;
    /// The final answer's headers in the order received (interim 1xx answers
    /// left out); names as sent.
    std::vector<Header> headers{};
    std::string body{};

    /// The first value of the header, its name compared without letter case.
    std::optional<std::string> header(std::string_view name) const;
};

/// Why a request did not give an answer.
enum class ErrorKind {
    /// The request was not valid (an address or header the transport refuses);
    /// nothing was sent.
    Refused,
    /// No connection could be made (name lookup, connect, TLS handshake or
    /// certificate); nothing was sent.
    Connect,
    /// A time limit ran out (before the answer or while its body came: see
    /// Error::head).
    Timeout,
    /// The answer's head came, then its body could not be received (dropped,
    /// cut short, too large, refused by the sink).
    Receive,
    /// The request's `cancel` flag was set.
    Cancelled,
    /// Any other failure while sending or waiting for the head: a dropped
    /// connection, a body that ended early, a malformed answer.
    Other,
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    /// The transport's own description.
    std::string text{};
    /// False when nothing of the request reached the network, so the server
    /// cannot have acted on it.
    bool request_sent = false;
    /// The answer's status and headers when its head had come before the
    /// request failed (a time limit ran out or its body broke off), with an
    /// empty body: the server did answer. None when no answer began, and for
    /// a cancelled request.
    std::optional<Response> head{};
};

/// The text of a body decoded by the charset its Content-Type names:
/// ISO-8859-1 (and US-ASCII) byte by byte, anything else as UTF-8 with each
/// invalid sequence replaced by U+FFFD.
std::string body_text(const Response& response);

/// The seconds of a Retry-After value: an unsigned decimal number with an
/// optional "+", white space around it; none for a date or anything else.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value);

} // namespace vantrel::http
