/*
 * Reads minisign key and signature files and checks signatures with OpenSSL's Ed25519. lines_of
 * splits the text into lines, the strict base64_decode decodes them, and fixed offsets in the
 * decoded bytes give the algorithm tag, the key id and the key or signature. verify compares key
 * ids, then checks the signature over the caller's bytes, then checks the global signature over
 * the signature and the trusted comment. For the prehashed form the caller hashes the file with
 * Blake2b512 before calling verify.
 */
#include "libs/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantrel::update {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Strips trailing carriage returns, spaces and tabs, so a file with CRLF endings reads like one
// with LF endings; leading blanks stay.
std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    return line;
}

// The views point into `text`, which must outlive them. Empty lines at the end are dropped and
// those in the middle are kept: "a\n\nb\n\n" gives {"a", "", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        lines.push_back(trim_line_end(text.substr(0, end)));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Ed25519 takes no separate digest, hence the null digest type and the single EVP_DigestVerify
// call over the whole message. A setup failure also returns false.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 64> sig,
                    std::span<const std::uint8_t> message) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

// Bytes go from last to first, so {0x01, 0x02, 0, 0, 0, 0, 0, 0xAB} prints as "AB00000000000201".
std::string hex_id(const KeyId& id) {
    // minisign prints key ids as a little-endian 64-bit number.
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += digits[*it >> 4];
        out += digits[*it & 15];
    }
    return out;
}

} // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '+' || c == '/' || c == '=';
        })) {
        return std::unexpected(std::string("not base64"));
    }
    // Padding is one or two final '='. Any earlier '=', as in "a===" or "ab=c", is refused just
    // below.
    const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos) {
        return std::unexpected(std::string("not base64"));
    }
    // EVP_DecodeBlock writes three bytes for every four characters and decodes padding as zero
    // bytes. An 8-character input ending in "==" therefore gives 6 bytes, matching this size, and
    // is cut to 4 below.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) {
        return std::unexpected(std::string("not base64"));
    }
    out.resize(out.size() - pad);
    return out;
}

// A key decodes to 42 bytes: "Ed", then the key id at offset 2, then the 32-byte key at offset 10.
// A comment line is dropped only when it is the first of exactly two lines.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
        lines.erase(lines.begin());
    }
    if (lines.size() != 1) {
        return std::unexpected(std::string("the public key is not a minisign key"));
    }
    auto raw = base64_decode(lines[0]);
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
        return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

// The setting holds two layers of base64: this one gives a key file's text, which parse_public_key
// decodes again.
std::expected<PublicKey, std::string> public_key_from_setting(std::string_view base64) {
    auto file = base64_decode(base64);
    if (!file) {
        return std::unexpected(std::string("the built-in update key is not base64"));
    }
    return parse_public_key(*file);
}

// Needs exactly four lines. The signature line decodes to 74 bytes: the tag that chooses the form,
// the key id at offset 2 and the 64-byte signature at offset 10.
std::expected<Signature, std::string> parse_signature(std::string_view text) {
    auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(kTrusted)) {
        return std::unexpected(std::string("the signature is not in minisign's format"));
    }
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) {
        return std::unexpected(std::string("the signature line is not a minisign signature"));
    }
    Signature sig;
    if (raw->compare(0, 2, "ED") == 0) {
        sig.form = SignatureForm::Prehashed;
    } else if (raw->compare(0, 2, "Ed") == 0) {
        sig.form = SignatureForm::Legacy;
    } else {
        return std::unexpected(std::string("the signature uses an unknown algorithm"));
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("the global signature is not a signature"));
    }
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

// Splits at each space or tab and skips the empty tokens that runs of them leave. A token counts
// only when it has a colon after its first character, and its value is what follows that colon.
// try_emplace keeps the first of repeated names: "a:1 b a:2 :x" gives {a: "1"}.
std::map<std::string, std::string> comment_fields(std::string_view comment) {
    std::map<std::string, std::string> fields;
    while (!comment.empty()) {
        auto end = comment.find_first_of(" \t");
        auto token = comment.substr(0, end);
        if (auto colon = token.find(':'); colon != std::string_view::npos && colon > 0) {
            fields.try_emplace(std::string(token.substr(0, colon)),
                               std::string(token.substr(colon + 1)));
        }
        if (end == std::string_view::npos) {
            break;
        }
        comment.remove_prefix(end + 1);
    }
    return fields;
}

struct Blake2b512::Ctx {
    MdCtx md;
};

std::expected<Blake2b512, std::string> Blake2b512::make() {
    auto ctx = std::make_shared<Ctx>(Ctx{MdCtx(EVP_MD_CTX_new())});
    if (!ctx->md || EVP_DigestInit_ex(ctx->md.get(), EVP_blake2b512(), nullptr) != 1) {
        return std::unexpected(std::string("BLAKE2b-512 is not available"));
    }
    return Blake2b512(std::move(ctx));
}

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size());
}

// Call this once, after the last update, because the context is finalised.
std::array<std::uint8_t, 64> Blake2b512::finish() {
    std::array<std::uint8_t, 64> out{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &n);
    return out;
}

// Key ids are compared first, so a package signed with another key gets a reason that names both
// ids. The form is not consulted: `signed_bytes` must already be the file or its digest.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> signed_bytes) {
    if (signature.key_id != key.key_id) {
        return std::unexpected("the package was signed with key " + hex_id(signature.key_id) +
                               ", not with the built-in key " + hex_id(key.key_id));
    }
    if (!ed25519_verify(key.key, signature.signature, signed_bytes)) {
        return std::unexpected(std::string("the package's signature does not match"));
    }
    // The global message is the 64 signature bytes followed by the trusted comment, so a
    // 30-character comment makes 94 bytes.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!ed25519_verify(key.key, signature.global_signature, global)) {
        return std::unexpected(std::string("the signature's trusted comment does not match"));
    }
    return {};
}

} // namespace vantrel::update
