/*
 * Fills buffers from getrandom and turns bytes into lower-case hex; random_hex draws through a
 * replaceable fill function and passes that function's error up unchanged, so a failed fill yields
 * an error and no digits.
 */
#include "libs/base/random.h"

#include "libs/base/try.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace vantrel::base {

std::string RandomError::text() const {
    return "the system gave no randomness";
}

std::expected<void, RandomError> random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        // A signal that arrived before any byte was copied is retried, not reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A count of zero would never advance the loop, so it fails as well, reported as EIO
        // because no errno was set.
        if (n <= 0) {
            return std::unexpected(RandomError{n < 0 ? errno : EIO});
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, RandomError> random_hex(std::size_t count, RandomFill fill) {
    std::vector<std::uint8_t> bytes(count);
    VANTREL_TRY(fill(bytes));
    return hex(bytes);
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // High nibble first: 0xa5 gives "a" then "5".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

} // namespace vantrel::base
