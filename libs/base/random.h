#pragma once
// Random bytes from the system and their hex form. A failure is a value every
// caller handles: nothing here stops the process or hands out zeros.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace vantrel::base {

/// The system gave no randomness.
struct RandomError {
    int code = 0; // errno of the failed call
    /// "the system gave no randomness".
    std::string text() const;
    bool operator==(const RandomError&) const = default;
};

/// Fills a span with random bytes; the seam through which tests take randomness away.
using RandomFill = std::expected<void, RandomError> (*)(std::span<std::uint8_t> out);

/// Fills `out` from the system's entropy source (getrandom).
[[nodiscard]] std::expected<void, RandomError> random_bytes(std::span<std::uint8_t> out);

/// Lower-case hex of `count` random bytes (2 * count digits).
[[nodiscard]] std::expected<std::string, RandomError> random_hex(std::size_t count,
                                                                 RandomFill fill = random_bytes);

/// Lower-case hex of the bytes.
std::string hex(std::span<const std::uint8_t> bytes);

} // namespace vantrel::base
