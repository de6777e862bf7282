/*
 * Sends HTTP requests through libcurl. Client::make checks the configured headers, initialises
 * curl once per process and builds a share handle, so every copy of a Client pools connections,
 * name lookups and TLS sessions under per-kind mutexes. Client::send makes a fresh easy handle for
 * each request and merges the headers. It then wires one Exchange into the header, body and
 * progress callbacks and feeds any request body through ContentReader objects, either as one body
 * or as MIME parts. After curl_easy_perform, a failure code is combined with the Exchange's flags
 * into an Error whose kind and request_sent flag tell the caller what happened.
 */
#include "libs/http/client.h"

#include <curl/curl.h>

#ifdef VANTREL_TEST_CA
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vantrel::http {

namespace {

// Each deleter lets a unique_ptr free its curl object with that object's own cleanup call,
// including on every early return in send.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The static local runs curl_global_init once, thread-safely, and every later Client::make sees
// the same result, so a failed init stays failed.
CURLcode global_init() {
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// Hands the bytes of one body or form part to curl, copying each piece only
// into curl's own send buffer.
class ContentReader {
  public:
    // Keeps only a reference, so the Content must outlive the reader; in send it belongs to the
    // Request, which outlives curl_easy_perform.
    explicit ContentReader(const Content& content) : content_(content) {}

    // A view copies up to room bytes from the offset and returns 0 at its end, which curl takes as
    // the end of the body. A stream pulls slices on demand and stops at its declared size even if
    // a slice holds more; for example, size 10 read as slices of 4 gives 4, 4, then 2 bytes of the
    // third slice.
    std::size_t read(char* into, std::size_t room) {
        if (const auto* view = std::get_if<BytesView>(&content_)) {
            // offset_ never passes the view's size because n is clamped, so this subtraction
            // cannot wrap.
            const std::size_t n = std::min(room, view->bytes.size() - offset_);
            if (n > 0) {
                std::memcpy(into, view->bytes.data() + offset_, n);
            }
            offset_ += n;
            return n;
        }
        const auto& stream = std::get<SliceStream>(content_);
        std::size_t written = 0;
        while (written < room && offset_ < stream.size) {
            if (slice_at_ == slice_.size()) {
                auto next = stream.next ? stream.next() : std::nullopt;
                // A stream that runs dry before its declared size is marked as ended early. Bytes
                // already written in this call are still returned, so an abort happens only when
                // this call wrote nothing.
                if (!next) {
                    ended_early_ = true;
                    return written > 0 ? written : CURL_READFUNC_ABORT;
                }
                slice_ = *next;
                slice_at_ = 0;
                pulled_ = true;
                continue;
            }
            // Takes the smallest of the room left in curl's buffer, the bytes left in the slice,
            // and the bytes left before the declared size.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
                {room - written, slice_.size() - slice_at_, stream.size - offset_}));
            std::memcpy(into + written, slice_.data() + slice_at_, n);
            written += n;
            slice_at_ += n;
            offset_ += n;
        }
        return written;
    }

    // curl calls this to rewind a body it must resend. Only absolute, non-negative positions are
    // handled, and a view may seek anywhere from 0 to its size inclusive.
    int seek(curl_off_t to, int origin) {
        if (origin != SEEK_SET || to < 0) {
            return CURL_SEEKFUNC_CANTSEEK;
        }
        if (const auto* view = std::get_if<BytesView>(&content_)) {
            if (static_cast<std::uint64_t>(to) > view->bytes.size()) {
                return CURL_SEEKFUNC_FAIL;
            }
            offset_ = static_cast<std::size_t>(to);
            return CURL_SEEKFUNC_OK;
        }
        // A stream goes forward only; going back to where it starts is fine
        // while nothing has been pulled from it.
        return to == 0 && !pulled_ ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
    }

    bool ended_early() const { return ended_early_; }

    // These static trampolines receive the reader through curl's void pointer; size * count is the
    // room in curl's buffer.
    static std::size_t on_read(char* into, std::size_t size, std::size_t count, void* self) {
        return static_cast<ContentReader*>(self)->read(into, size * count);
    }
    static int on_seek(void* self, curl_off_t to, int origin) {
        return static_cast<ContentReader*>(self)->seek(to, origin);
    }

  private:
    const Content& content_;
    std::uint64_t offset_ = 0;
    // slice_ is the piece most recently pulled from the stream, and slice_at_ is how much of it
    // has been copied so far.
    std::span<const std::uint8_t> slice_;
    std::size_t slice_at_ = 0;
    bool pulled_ = false;
    bool ended_early_ = false;
};

// Everything one request's callbacks share.
struct Exchange {
    const Request& request;
    Response response;
    // Set only when a blank line ends a final head with status 200 or more.
    bool head_done = false;
    // Each reader is held through a unique_ptr, so its address stays fixed while the vector grows,
    // because curl keeps the raw pointer.
    std::vector<std::unique_ptr<ContentReader>> readers;
    std::string receive_problem; // our own reason for stopping the body
    bool cancelled = false;

    bool body_ended_early() const {
        return std::any_of(readers.begin(), readers.end(),
                           [](const auto& r) { return r->ended_early(); });
    }
};

// Strips trailing CR, LF, space and tab, and leading space and tab.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() &&
           (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

// curl passes every head line of every answer, including interim ones such as 100 Continue and
// unfollowed redirects. The status is the run of digits after the first space, so "HTTP/1.1 404
// Not Found" gives 404.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer's headers are not the final ones.
        x.response.headers.clear();
        x.response.status = 0;
        const std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            unsigned status = 0;
            for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                status = status * 10 + unsigned(line[i] - '0');
                // Stopping above 999 keeps the unsigned value from overflowing on a long run of
                // digits; the clamp below then stores 999.
                if (status > 999) {
                    break;
                }
            }
            x.response.status = static_cast<std::uint16_t>(std::min(status, 999u));
        }
        return n;
    }
    const std::string_view content = trim_line(line);
    // A blank line ends a head, but only a final head marks head_done, so a 100 Continue head does
    // not.
    if (content.empty()) {
        if (x.response.status >= 200) {
            x.head_done = true;
        }
        return n;
    }
    // A line that starts with a space or tab continues the previous header, and it is joined to
    // that value with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !x.response.headers.empty()) {
        x.response.headers.back().value += " ";
        x.response.headers.back().value += content;
        return n;
    }
    const std::size_t colon = content.find(':');
    // A line with no colon is dropped.
    if (colon != std::string_view::npos) {
        x.response.headers.push_back({std::string(content.substr(0, colon)),
                                      std::string(trim_line(content.substr(colon + 1)))});
    }
    // Returning anything but n would make curl abort the transfer.
    return n;
}

// Only a 2xx body goes to the request's sink; any other body is buffered up to answer_limit.
// Returning 0 makes curl stop with a write error, and receive_problem records the reason; for
// example, with a limit of 1000, 900 bytes kept and a 200-byte chunk arriving, 1100 is over the
// limit and the transfer stops.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& x = *static_cast<Exchange*>(self);
    const std::size_t n = size * count;
    const bool success = x.response.status >= 200 && x.response.status < 300;
    if (x.request.sink && success) {
        if (!x.request.sink({reinterpret_cast<const std::uint8_t*>(data), n})) {
            x.receive_problem = "the answer's body could not be kept";
            return 0;
        }
        return n;
    }
    if (x.response.body.size() + n > x.request.answer_limit) {
        x.receive_problem = "the answer was too large";
        return 0;
    }
    x.response.body.append(data, n);
    return n;
}

// The cancel flag may be set from another thread, hence the atomic acquire load. Returning
// non-zero aborts the transfer, and the cancelled flag lets send report Cancelled instead of
// curl's generic abort.
int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                curl_off_t ulnow) {
    auto& x = *static_cast<Exchange*>(self);
    if (x.request.cancel && x.request.cancel->load(std::memory_order_acquire)) {
        x.cancelled = true;
        return 1;
    }
    if (x.request.progress) {
        x.request.progress(
            Transfer{static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal),
                     static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal)});
    }
    return 0;
}

#ifdef VANTREL_TEST_CA
// Adds the certificates of the PEM file to the store that curl has already
// filled from the system's.
CURLcode add_test_ca(CURL*, void* ssl_ctx, void* file) {
    // The "e" in the mode asks for close-on-exec where the C library supports it.
    FILE* f = std::fopen(static_cast<const char*>(file), "re");
    if (f == nullptr) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store, cert) == 1 ? 1 : 0;
        X509_free(cert);
    }
    std::fclose(f);
    // A file that yields no certificate fails the TLS setup instead of quietly trusting only the
    // system store.
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}
#endif

// These codes mean no connection or TLS session was set up, so send treats the request as not
// sent.
bool is_connect_failure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
        return true;
    default:
        return false;
    }
}

// Gives the size of a single body or the sum of the form parts, and 0 for no body; it decides the
// upload buffer size.
std::uint64_t request_body_size(const Request& request) {
    if (const auto* body = std::get_if<Body>(&request.body)) {
        return content_size(body->content);
    }
    std::uint64_t total = 0;
    if (const auto* form = std::get_if<Form>(&request.body)) {
        for (const auto& part : form->parts) {
            total += content_size(part.content);
        }
    }
    return total;
}

// Whether one of the headers has this name (letter case ignored).
bool names_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [name](const Header& h) {
        // The two-range form of std::equal also requires the lengths to match, so a prefix of the
        // name does not count.
        return std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    });
}

// A refused request never reached the network, so request_sent is false.
Error refused(std::string text) {
    return Error{ErrorKind::Refused, std::move(text), false};
}

} // namespace

// One Shared object backs a Client and all of its copies through a shared_ptr. It holds one mutex
// per curl lock kind; the lock callbacks take the same mutex for shared and exclusive access.
struct Client::Shared {
    ClientConfig config;
    std::unique_ptr<CURLSH, ShareDeleter> share;
    // Marked mutable because the callbacks cast the user pointer to a const Shared.
    mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<const Shared*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<const Shared*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

bool test_ca_supported() {
#ifdef VANTREL_TEST_CA
    return true;
#else
    return false;
#endif
}

// Init and header checks come first, so a bad configuration fails before any curl object is made.
std::expected<Client, std::string> Client::make(ClientConfig config) {
    if (const CURLcode code = global_init(); code != CURLE_OK) {
        return std::unexpected(std::string(curl_easy_strerror(code)));
    }
    for (const auto& h : config.default_headers) {
        if (!is_header_name(h.name) || !is_header_value(h.value)) {
            return std::unexpected("the header " + h.name + " cannot be sent");
        }
    }
    if (config.user_agent && !is_header_value(*config.user_agent)) {
        return std::unexpected(std::string("the user agent cannot be sent"));
    }
    // Shared is on the heap before its address is given to curl as lock user data, so that pointer
    // stays valid for the share handle's life.
    auto shared = std::make_shared<Shared>();
    shared->config = std::move(config);
    shared->share.reset(curl_share_init());
    if (!shared->share) {
        return std::unexpected(std::string("libcurl could not make a connection pool"));
    }
    CURLSH* sh = shared->share.get();
    // One pool of connections, name lookups and TLS sessions for every copy.
    if (curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_USERDATA, shared.get()) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        return std::unexpected(std::string("libcurl could not share its connections"));
    }
    return Client(std::move(shared));
}

const ClientConfig& Client::config() const {
    return shared_->config;
}

// Headers go out in this order: User-Agent, the defaults, the request's own headers, then a
// Content-Type for a typed Body unless the request's own headers name one.
std::expected<Response, Error> Client::send(const Request& request) const {
    std::vector<Header> headers = shared_->config.default_headers;
    if (shared_->config.user_agent) {
        headers.insert(headers.begin(), {"User-Agent", *shared_->config.user_agent});
    }
    headers.insert(headers.end(), request.headers.begin(), request.headers.end());
    const auto* typed = std::get_if<Body>(&request.body);
    if (typed != nullptr && !names_header(request.headers, "Content-Type")) {
        headers.push_back({"Content-Type", typed->content_type});
    }
    Slist list;
    for (const auto& h : headers) {
        // Every header is checked here because the request's own headers were not checked by make.
        if (!is_header_name(h.name) || !is_header_value(h.value)) {
            return std::unexpected(refused("the header " +
                                           (is_header_name(h.name) ? h.name : "name") +
                                           " holds characters that cannot be sent"));
        }
        // curl drops a header written "Name:"; "Name;" sends it empty.
        const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        // The returned head still links the old nodes, so the old pointer is released rather than
        // freed before the list takes ownership of grown; on failure the old list stays owned.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            return std::unexpected(refused("out of memory"));
        }
        (void)list.release();
        list.reset(grown);
    }
    // An embedded NUL would cut the address short when it is passed through c_str.
    if (request.url.find('\0') != std::string::npos) {
        return std::unexpected(refused("the address cannot be sent"));
    }

    Easy easy(curl_easy_init());
    if (!easy) {
        return std::unexpected(refused("libcurl could not start a request"));
    }
    CURL* h = easy.get();
    Exchange x{request, {}, false, {}, {}, false};
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Mime mime;

    auto set = [&](CURLoption option, auto value) {
        return curl_easy_setopt(h, option, value) == CURLE_OK;
    };
    // Only http and https are allowed, and redirects are not followed, so a 3xx comes back as the
    // answer. Signals are off for use from threads, and the peer and host are verified. NOPROGRESS
    // must be 0 or the progress callback is never called.
    bool ok = set(CURLOPT_SHARE, shared_->share.get()) && set(CURLOPT_URL, request.url.c_str()) &&
              set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
              set(CURLOPT_VERBOSE, 0L) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(CURLOPT_ERRORBUFFER, errbuf.data()) &&
              set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count())) &&
              set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.limits.total.count())) &&
              set(CURLOPT_HTTPHEADER, list.get()) && set(CURLOPT_HEADERFUNCTION, &on_header) &&
              set(CURLOPT_HEADERDATA, &x) && set(CURLOPT_WRITEFUNCTION, &on_body) &&
              set(CURLOPT_WRITEDATA, &x) && set(CURLOPT_NOPROGRESS, 0L) &&
              set(CURLOPT_XFERINFOFUNCTION, &on_progress) && set(CURLOPT_XFERINFODATA, &x);
    // When set, curl aborts with a timeout once the rate stays below low_speed_bytes per second
    // for low_speed_time seconds, so this case is reported as Timeout.
    if (ok && request.limits.low_speed_bytes > 0) {
        ok = set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.limits.low_speed_bytes)) &&
             set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.limits.low_speed_time.count()));
    }
#ifdef VANTREL_TEST_CA
    // Test builds read this variable on every request.
    const char* test_ca = std::getenv("VANTREL_TEST_CA_FILE");
    if (ok && test_ca != nullptr && *test_ca != '\0') {
        ok = set(CURLOPT_SSL_CTX_FUNCTION, &add_test_ca) &&
             set(CURLOPT_SSL_CTX_DATA, const_cast<char*>(test_ca));
    }
#endif

    if (ok) {
        if (const auto* body = std::get_if<Body>(&request.body)) {
            // The size is given up front and the read callback supplies the bytes. The seek
            // callback lets curl rewind the body if it must resend it.
            auto& reader = *x.readers.emplace_back(std::make_unique<ContentReader>(body->content));
            ok = set(CURLOPT_POST, 1L) &&
                 set(CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(content_size(body->content))) &&
                 set(CURLOPT_READFUNCTION, &ContentReader::on_read) &&
                 set(CURLOPT_READDATA, &reader) &&
                 set(CURLOPT_SEEKFUNCTION, &ContentReader::on_seek) &&
                 set(CURLOPT_SEEKDATA, &reader);
        } else if (const auto* form = std::get_if<Form>(&request.body)) {
            // Each part reads from its own reader. The free callback is null because x owns the
            // readers.
            mime.reset(curl_mime_init(h));
            ok = mime != nullptr;
            for (const auto& part : form->parts) {
                if (!ok) {
                    break;
                }
                curl_mimepart* p = curl_mime_addpart(mime.get());
                auto& reader =
                    *x.readers.emplace_back(std::make_unique<ContentReader>(part.content));
                // The first failing part stops the loop, and then MIMEPOST is never set.
                ok = p != nullptr && curl_mime_name(p, part.name.c_str()) == CURLE_OK &&
                     (!part.file_name ||
                      curl_mime_filename(p, part.file_name->c_str()) == CURLE_OK) &&
                     curl_mime_type(p, part.content_type.c_str()) == CURLE_OK &&
                     curl_mime_data_cb(p, static_cast<curl_off_t>(content_size(part.content)),
                                       &ContentReader::on_read, &ContentReader::on_seek, nullptr,
                                       &reader) == CURLE_OK;
            }
            ok = ok && set(CURLOPT_MIMEPOST, mime.get());
        } else if (request.method == Method::Head) {
            ok = set(CURLOPT_NOBODY, 1L);
        } else {
            ok = set(CURLOPT_HTTPGET, 1L);
        }
    }
    // Methods other than GET, HEAD and POST keep the body set up above but send their own method
    // name. A GET with a body was set up as a POST, so CUSTOMREQUEST turns it back into GET.
    if (ok && request.method != Method::Get && request.method != Method::Head &&
        request.method != Method::Post) {
        ok = set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
    } else if (ok && request.method == Method::Get &&
               !std::holds_alternative<std::monostate>(request.body)) {
        ok = set(CURLOPT_CUSTOMREQUEST, "GET");
    }
    // Large bodies go out in bigger writes than curl's 64 KiB default: fewer
    // rounds through the read callbacks and the TLS layer.
    if (ok && request_body_size(request) > (1u << 20)) {
        ok = set(CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    }
    // curl sends a request again, unasked, when a pooled connection closes
    // before any answer; the server may have acted on the first one. A POST or
    // PATCH (a ticket made, a comment added) must go out once, so it never
    // rides on a pooled connection.
    if (ok && (request.method == Method::Post || request.method == Method::Patch)) {
        ok = set(CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!ok) {
        return std::unexpected(refused("libcurl refused the request's settings"));
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        // Any completed exchange succeeds here, including 4xx and 5xx answers; the caller reads
        // the status.
        return std::move(x.response);
    }
    long request_size = 0;
    // A request size above 0 means some bytes went out, so the server may have seen the request;
    // the branches below clear this only for URL and connect failures.
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
    Error error;
    error.request_sent = request_size > 0;
    error.text = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_easy_strerror(code);
    // A trailing newline or full stop is trimmed so the text can be embedded in a sentence.
    while (!error.text.empty() && (error.text.back() == '\n' || error.text.back() == '.')) {
        error.text.pop_back();
    }
    // Order matters. Cancellation and timeout come first, then this code's own receive reason,
    // which outranks curl's write error, then a short body. URL and connect failures come next;
    // after that, a failure once a final head arrived counts as Receive, and anything else is
    // Other.
    if (x.cancelled) {
        error.kind = ErrorKind::Cancelled;
        error.text = "the request was cancelled";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        error.kind = ErrorKind::Timeout;
    } else if (!x.receive_problem.empty()) {
        error.kind = ErrorKind::Receive;
        error.text = x.receive_problem;
    } else if (x.body_ended_early()) {
        error.kind = ErrorKind::Other;
        error.text = "the request's body ended early";
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
        error.kind = ErrorKind::Refused;
        error.request_sent = false;
    } else if (is_connect_failure(code)) {
        error.kind = ErrorKind::Connect;
        error.request_sent = false;
    } else if (x.head_done) {
        error.kind = ErrorKind::Receive;
    } else {
        error.kind = ErrorKind::Other;
    }
    // Even on failure, the status and headers of a final head are passed on, with an empty body.
    if (x.head_done && !x.cancelled) {
        error.head = Response{x.response.status, std::move(x.response.headers), {}};
    }
    return std::unexpected(std::move(error));
}

} // namespace vantrel::http
