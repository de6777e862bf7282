/*
 * Wraps libcurl's URL API. parse hands the text to a CURLU handle, then copies out the scheme,
 * host, port, path, query and re-printed address into a Url, lower-casing scheme and host. Small
 * RAII helpers free the handle and each string curl allocates. form_decode and query_value work on
 * the stored query text without curl.
 */
#include "libs/http/url.h"

#include <curl/curl.h>

#include <memory>

namespace vantrel::http {
namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Holds a string from curl_url_get and frees it with curl_free on every return path of part().
struct CurlText {
    char* p = nullptr;
    ~CurlText() { curl_free(p); }
};

// Any curl failure, including a part the address lacks such as a query, becomes none.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    CurlText out;
    if (curl_url_get(u, which, &out.p, flags) != CURLUE_OK || out.p == nullptr) {
        return std::nullopt;
    }
    return std::string(out.p);
}

void lower_ascii(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // curl reads C strings: an embedded NUL would silently cut the address.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    UrlHandle u(curl_url());
    if (!u) {
        return std::nullopt;
    }
    // curl needs a NUL-terminated string, and a string_view need not end in one.
    const std::string owned(text);
    // No default or guessed scheme: only absolute addresses parse.
    if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    Url url;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    // curl's normalised print of the whole address, kept as text_.
    auto printed = part(u.get(), CURLUPART_URL);
    if (!scheme || !printed) {
        return std::nullopt;
    }
    url.scheme_ = std::move(*scheme);
    lower_ascii(url.scheme_);
    // An address without a host leaves host_ empty.
    if (auto host = part(u.get(), CURLUPART_HOST)) {
        url.host_ = std::move(*host);
        lower_ascii(url.host_);
    }
    // A port equal to the scheme's default is no port of the address.
    url.port_ = part(u.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    url.path_ = part(u.get(), CURLUPART_PATH).value_or("/");
    url.query_ = part(u.get(), CURLUPART_QUERY);
    url.text_ = std::move(*printed);
    return url;
}

std::string Url::origin() const {
    return scheme_ + "://" + host_ + (port_ ? ":" + *port_ : std::string());
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // i + 2 < size guarantees both digits exist; "%4D" gives 4*16+13 = 77, which is 'M'.
            // The i += 2 plus the loop's ++i steps past the escape.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// For query "a=1&b=2" and key "b": the pair "a=1" decodes to name "a" and does not match, rest
// becomes "b=2", and "2" is returned. Names are compared after decoding, so "a%62" matches key
// "ab".
std::optional<std::string> query_value(const Url& address, std::string_view key) {
    if (!address.query()) {
        return std::nullopt;
    }
    std::string_view rest = *address.query();
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (form_decode(pair.substr(0, eq)) == key) {
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(amp + 1);
    }
}

} // namespace vantrel::http
