#pragma once
// Byte buffers, big-endian reads and writes over them, and 128-bit arithmetic.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::bundle {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

} // namespace vantrel::bundle

namespace vantrel::bundle::be {

__extension__ typedef unsigned __int128 u128;

inline std::uint32_t u32(std::span<const std::uint8_t> b, std::uint64_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
           (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}
inline std::uint64_t u64(std::span<const std::uint8_t> b, std::uint64_t at) {
    return (std::uint64_t(u32(b, at)) << 32) | u32(b, at + 4);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
    put32(p, std::uint32_t(v >> 32));
    put32(p + 4, std::uint32_t(v));
}
/// True when [at, at + n) lies inside a buffer of `len` bytes.
inline bool fits(std::uint64_t len, std::uint64_t at, std::uint64_t n) {
    return at <= len && n <= len - at;
}

} // namespace vantrel::bundle::be
