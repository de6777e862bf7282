/*
 * Reads the JSON messages pages post to the shell and builds addresses for the loopback file
 * server. parse_page_message turns text into one of two message types or the one
 * unreadable-message error. document_start_script embeds the server's base address as JSON.
 * file_address percent-encodes a local path into one segment under that base.
 * file_path_from_target reverses this after checking the per-run token with same_token.
 */
#include "web/bridge.h"

namespace vantrel::web {

namespace {

bool is_unreserved(unsigned char c) {
    // What encodeURIComponent leaves as it is.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
           c == ')';
}

// Returns the value of one hex digit in either case, or -1 so the caller can refuse the escape;
// 'b' gives 11, 'G' gives -1.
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

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guessed token was right.
bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Every byte pair's XOR is ORed in, so diff stays zero only when all bytes match.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    const auto unreadable = std::unexpected(std::string(kUnreadableMessage));
    // With exceptions off, broken or trailing text gives a discarded value instead of throwing.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return unreadable;
    }
    // A missing or null "args" becomes an empty object, so both message types always carry an
    // object.
    nlohmann::json args = nlohmann::json::object();
    if (const auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) {
            return unreadable;
        }
        args = *it;
    }
    const auto cmd = doc.find("cmd");
    const auto op = doc.find("op");
    if ((cmd == doc.end()) == (op == doc.end())) {
        return unreadable; // exactly one of the two
    }
    if (cmd != doc.end()) {
        if (!cmd->is_string()) {
            return unreadable;
        }
        return CommandMessage{cmd->get<std::string>(), std::move(args)};
    }
    if (!op->is_string()) {
        return unreadable;
    }
    return ShellOpMessage{op->get<std::string>(), std::move(args)};
}

std::string document_start_script(std::string_view asset_base) {
    const nlohmann::json globals = {{"assetBase", std::string(asset_base)}};
    // No indent and ensure_ascii off give compact UTF-8. Invalid UTF-8 is replaced instead of
    // throwing, and quotes are escaped, so the base cannot close the string and add script.
    return "window.__vantrel = Object.freeze(" +
           globals.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

std::string file_address(std::string_view asset_base, std::string_view path) {
    // Trailing slashes are dropped, so ".../TOKEN/" and ".../TOKEN" give the same address.
    while (!asset_base.empty() && asset_base.back() == '/') {
        asset_base.remove_suffix(1);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(asset_base);
    out += "/file/";
    // Each byte outside the unreserved set becomes upper-case %XX: '/' gives %2F and a space %20,
    // so the whole path stays one segment.
    for (unsigned char c : path) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    return out;
}

std::optional<std::string> file_path_from_target(std::string_view target, std::string_view token) {
    // Without this check, "//file/..." would pass, since its empty token segment equals an empty
    // token.
    if (token.empty()) {
        return std::nullopt;
    }
    if (const auto query = target.find('?'); query != std::string_view::npos) {
        target = target.substr(0, query);
    }
    if (!target.starts_with('/')) {
        return std::nullopt;
    }
    target.remove_prefix(1);
    const auto slash = target.find('/');
    if (slash == std::string_view::npos || !same_token(target.substr(0, slash), token)) {
        return std::nullopt;
    }
    target.remove_prefix(slash);
    constexpr std::string_view kFile = "/file/";
    if (!target.starts_with(kFile)) {
        return std::nullopt;
    }
    const auto segment = target.substr(kFile.size());
    // A raw slash would start a second segment; slashes in the path must arrive as %2F.
    if (segment.empty() || segment.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '%') {
            // An escape needs two more characters, so a "%2" at the end gives none.
            if (i + 2 >= segment.size()) {
                return std::nullopt;
            }
            const int hi = hex_value(segment[i + 1]);
            const int lo = hex_value(segment[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Checked after decoding, so both a raw NUL and %00 are refused.
        if (c == '\0') {
            return std::nullopt;
        }
        path += c;
    }
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    return path;
}

} // namespace vantrel::web
