#pragma once
// AES-256-GCM sealing of footage under a key that lives only inside one object.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantrel::buffer {

using Bytes = std::vector<std::uint8_t>;

/// The one failure of opening stored footage.
struct BufferError {
    /// The text shown for every failure to read or open stored footage.
    std::string text() const { return "buffered segment failed authentication"; }
    bool operator==(const BufferError&) const = default;
};

/// A fresh random 32-byte key with its AES-256-GCM contexts. The key is never
/// handed out and is wiped when the object goes away.
class SegmentCipher {
  public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kOverhead = kNonceSize + kTagSize;

    SegmentCipher();
    ~SegmentCipher();
    SegmentCipher(const SegmentCipher&) = delete;
    SegmentCipher& operator=(const SegmentCipher&) = delete;

    /// nonce | ciphertext | tag, with a fresh random nonce.
    Bytes seal(std::span<const std::uint8_t> plain);
    /// Checks the tag and decrypts a blob made by seal() of this object.
    std::expected<Bytes, BufferError> open(std::span<const std::uint8_t> blob);
    /// Like open(), into `out` (resized to the plaintext length).
    bool open_into(std::span<const std::uint8_t> blob, Bytes& out);

  private:
    struct Contexts;
    std::array<std::uint8_t, 32> key_{};
    std::unique_ptr<Contexts> ctx_;
};

} // namespace vantrel::buffer
