#pragma once
// Ownership of a file descriptor and the read and write loops that survive
// interrupted and short transfers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::base {

/// Owns one descriptor and closes it when it goes away. Move-only.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    /// Gives up ownership without closing.
    int release() noexcept;
    /// Closes now and reports the close's own failure, where a delayed write
    /// error may show for the first time.
    [[nodiscard]] std::expected<void, std::error_code> close();

  private:
    int fd_ = -1;
};

/// A failed system call on a named file.
struct FileError {
    std::filesystem::path path;
    std::error_code code;
    /// "<path>: <the system's text>".
    std::string text() const;
};

/// errno as an error code of the system category.
std::error_code last_error();

/// The bytes of a text, for the loops below.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Writes every byte, going on after short and interrupted writes.
[[nodiscard]] std::expected<void, std::error_code> write_all(int fd,
                                                             std::span<const std::uint8_t> bytes);

/// Writes the pieces in order with gathered writes, going on after short and
/// interrupted writes.
[[nodiscard]] std::expected<void, std::error_code>
write_all(int fd, std::span<const std::span<const std::uint8_t>> pieces);

/// Reads until `out` is full or the file ends, going on after short and
/// interrupted reads; gives the number of bytes read.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_full(int fd,
                                                                    std::span<std::uint8_t> out);

/// The same from `offset` of a file, leaving its file position alone.
std::expected<std::size_t, std::error_code> read_full_at(int fd, std::uint64_t offset,
                                                         std::span<std::uint8_t> out);

} // namespace vantrel::base
