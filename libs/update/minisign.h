#pragma once
// Signatures in minisign's format, checked with OpenSSL's Ed25519 and
// BLAKE2b-512: the public key and its key id, the signature of a file (the
// prehashed "ED" form over the file's BLAKE2b-512 digest, or the legacy "Ed"
// form over the file itself), and the trusted comment bound to it by the
// global signature.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

/// Reads a public-key file's text ("untrusted comment: ..." then the key's
/// base64 line) or the key's base64 line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
/// Reads the build's form of a key: base64 of a whole public-key file.
std::expected<PublicKey, std::string> public_key_from_setting(std::string_view base64);

enum class SignatureForm {
    Legacy,   // "Ed": the signature covers the file's bytes
    Prehashed // "ED": the signature covers the file's BLAKE2b-512 digest
};

struct Signature {
    SignatureForm form = SignatureForm::Prehashed;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    /// The text after "trusted comment: ".
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a signature file's four lines.
std::expected<Signature, std::string> parse_signature(std::string_view text);

/// The "key:value" fields of a trusted comment, separated by tabs or spaces.
std::map<std::string, std::string> comment_fields(std::string_view comment);

/// BLAKE2b-512 of bytes given piece by piece.
class Blake2b512 {
  public:
    static std::expected<Blake2b512, std::string> make();
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 64> finish();

  private:
    struct Ctx;
    explicit Blake2b512(std::shared_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
    std::shared_ptr<Ctx> ctx_;
};

/// Checks the signature against the key: the key ids match, the signature
/// covers `signed_bytes` (the file for the legacy form, its 64-byte digest for
/// the prehashed form) and the global signature covers the signature and the
/// trusted comment. The reason when any of it does not hold.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> signed_bytes);

/// Strict base64 with padding; none for anything else.
std::expected<std::string, std::string> base64_decode(std::string_view text);

} // namespace vantrel::update
