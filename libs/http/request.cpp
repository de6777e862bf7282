/*
 * Helpers behind the request and response types: the wire name of each method, checks on header
 * names and values, views that own their text, the size a content states, header lookup without
 * letter case, and decoding of an answer's body by the charset its Content-Type names. Retry-After
 * values are checked for control bytes and trimmed of space and tab before base::unsigned_decimal
 * reads the digits.
 */
#include "libs/http/request.h"

#include "libs/base/utf8.h"

#include <algorithm>

namespace vantrel::http {
namespace {

// ASCII only: bytes above 0x7F pass unchanged and no locale is consulted.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size check comes first, so std::equal never reads past the end of b; "Content-TYPE" matches
// "content-type".
bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// The charset parameter of a Content-Type value, lower case, unquoted.
std::string charset_of(std::string_view content_type) {
    // `at` marks each ';' in turn; the parameter is the text after it up to the next ';' or the
    // end.
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = content_type.substr(at + 1);
        const std::size_t end = rest.find(';');
        std::string_view param = base::trim(rest.substr(0, end));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            same_letters(base::trim(param.substr(0, eq)), "charset")) {
            std::string_view value = base::trim(param.substr(eq + 1));
            // Only a matching pair of quotes is stripped; a value with a lone quote keeps it.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            std::string out(value);
            std::transform(out.begin(), out.end(), out.begin(), lower);
            return out;
        }
        // `end` is counted within `rest`, so the next ';' sits at at + 1 + end: in "text/html;
        // q=1; charset=X" the first ';' is at 9, end is 4, and the next is at 14.
        at = end == std::string_view::npos ? end : at + 1 + end;
    }
    // No charset parameter gives an empty string, which body_text decodes as UTF-8.
    return {};
}

// Each byte is the code point of the same value, so bytes from 0x80 up become two UTF-8 bytes:
// 0xE9 gives 0xC3 0xA9.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // The reserve covers an all-ASCII body; any other body grows to at most twice the input.
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

} // namespace

const char* method_name(Method method) {
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Head:
        return "HEAD";
    case Method::Post:
        return "POST";
    case Method::Put:
        return "PUT";
    case Method::Patch:
        return "PATCH";
    case Method::Delete:
        return "DELETE";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "GET";
}

bool is_header_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    // The symbols HTTP allows in a token besides letters and digits; a space or colon refuses the
    // name.
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

bool is_header_value(std::string_view value) {
    // Bytes above 0x7F count as text, so UTF-8 in a value passes.
    return std::none_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

BytesView owned_bytes(std::string text) {
    // The string moves once into the shared object. The span points into that object's characters,
    // which stay put while any copy of the view holds `owner`.
    auto owner = std::make_shared<const std::string>(std::move(text));
    return BytesView{{reinterpret_cast<const std::uint8_t*>(owner->data()), owner->size()}, owner};
}

std::uint64_t content_size(const Content& content) {
    if (const auto* view = std::get_if<BytesView>(&content)) {
        return view->bytes.size();
    }
    // Any content that is not a view is a stream; its stated size is returned as is, whatever its
    // slices add up to.
    return std::get<SliceStream>(content).size;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        // The first match wins: of "X-Two: 1" then "x-two: 2", the answer is "1".
        if (same_letters(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

std::string body_text(const Response& response) {
    // A missing Content-Type becomes "", so it names no charset.
    const std::string charset = charset_of(response.header("Content-Type").value_or(""));
    // US-ASCII is decoded as Latin-1 too, so a stray high byte becomes a code point rather than
    // U+FFFD.
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii") {
        return latin1_to_utf8(response.body);
    }
    return base::utf8_lossy(response.body);
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
    // Any control byte but tab, or any byte from 0x7F up, refuses the value before trimming.
    if (!std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); })) {
        return std::nullopt;
    }
    // Only space and tab are trimmed: " 30 " leaves "30", read as 30.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return base::unsigned_decimal(value);
}

} // namespace vantrel::http
