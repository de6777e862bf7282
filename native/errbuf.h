#pragma once
// Shared helpers of the platform layer's entries.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::native {

/// Copies `message` into an entry's error buffer with strlcpy semantics: nothing
/// when err is null or err_len is not positive, else at most err_len-1 bytes and a NUL.
inline void write_error(char* err, long err_len, std::string_view message) {
    if (err == nullptr || err_len <= 0) {
        return;
    }
    std::size_t n = std::min<std::size_t>(message.size(), static_cast<std::size_t>(err_len - 1));
    std::memcpy(err, message.data(), n);
    err[n] = '\0';
}

/// Splits a line-feed-separated list of ids; empty pieces dropped, others kept exactly.
inline std::vector<std::string> split_id_list(const char* ids) {
    std::vector<std::string> out;
    if (ids == nullptr) {
        return out;
    }
    std::string_view s(ids);
    while (!s.empty()) {
        auto nl = s.find('\n');
        auto piece = s.substr(0, nl);
        if (!piece.empty()) {
            out.emplace_back(piece);
        }
        if (nl == std::string_view::npos) {
            break;
        }
        s.remove_prefix(nl + 1);
    }
    return out;
}

} // namespace vantrel::native
