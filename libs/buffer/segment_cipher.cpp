/*
 * Seals and opens byte blobs with AES-256-GCM under a random key made once per object. The
 * constructor loads the key into one encrypt and one decrypt context. seal and open_into then only
 * set a fresh nonce on those contexts, so every call reuses them and calls on one object must not
 * overlap. Lack of randomness or a failing cipher aborts the process; only open_into reports
 * failure, as false.
 */
#include "libs/buffer/segment_cipher.h"

#include "libs/base/random.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vantrel::buffer {

namespace {

[[noreturn]] void no_randomness() {
    std::fputs("[buffer] the system gives no randomness\n", stderr);
    std::abort();
}

[[noreturn]] void cipher_broken() {
    std::fputs("[buffer] the AES-256-GCM cipher is not available\n", stderr);
    std::abort();
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;

// EVP takes int lengths; footage is fed in steps well below that.
constexpr std::size_t kStep = std::size_t{1} << 30;

// Key and nonces come only from the system: without its randomness nothing
// may be sealed, and the process stops rather than reuse a nonce.
void fill_random(std::span<std::uint8_t> out) {
    // Aborts instead of returning, so seal never goes on with an unfilled nonce.
    if (!base::random_bytes(out)) {
        no_randomness();
    }
}

} // namespace

struct SegmentCipher::Contexts {
    CtxPtr enc{EVP_CIPHER_CTX_new()};
    CtxPtr dec{EVP_CIPHER_CTX_new()};
};

SegmentCipher::SegmentCipher() : ctx_(std::make_unique<Contexts>()) {
    fill_random(key_);
    // Both contexts take the key here with no IV; later calls pass only the nonce and keep the
    // key.
    CipherPtr aes(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    if (!aes || !ctx_->enc || !ctx_->dec ||
        EVP_EncryptInit_ex(ctx_->enc.get(), aes.get(), nullptr, key_.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx_->dec.get(), aes.get(), nullptr, key_.data(), nullptr) != 1) {
        cipher_broken();
    }
}

SegmentCipher::~SegmentCipher() {
    // The contexts cleanse their key schedules when freed.
    ctx_.reset();
    // Runs after the contexts are freed, so the key array is zeroed before its storage goes.
    OPENSSL_cleanse(key_.data(), key_.size());
}

Bytes SegmentCipher::seal(std::span<const std::uint8_t> plain) {
    // Layout is nonce, ciphertext, tag. GCM output is as long as its input, so 1000 bytes seal to
    // 1028.
    Bytes out(plain.size() + kOverhead);
    fill_random(std::span(out.data(), kNonceSize));
    EVP_CIPHER_CTX* c = ctx_->enc.get();
    if (EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, out.data()) != 1) {
        cipher_broken();
    }
    std::uint8_t* dst = out.data() + kNonceSize;
    // Fed in 1 GiB steps so each length fits EVP's int. An empty plaintext skips the loop and
    // seals to nonce and tag only.
    for (std::size_t off = 0; off < plain.size(); off += kStep) {
        const std::size_t n = std::min(kStep, plain.size() - off);
        int got = 0;
        if (EVP_EncryptUpdate(c, dst, &got, plain.data() + off, static_cast<int>(n)) != 1) {
            cipher_broken();
        }
        dst += got;
    }
    int fin = 0;
    // In GCM, Final adds no bytes; the tag is written right after the ciphertext, at offset 12 +
    // plain.size().
    if (EVP_EncryptFinal_ex(c, dst, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) != 1) {
        cipher_broken();
    }
    return out;
}

bool SegmentCipher::open_into(std::span<const std::uint8_t> blob, Bytes& out) {
    // Anything under 28 bytes cannot hold a nonce and a tag.
    if (blob.size() < kOverhead) {
        return false;
    }
    const std::size_t n = blob.size() - kOverhead;
    out.resize(n);
    EVP_CIPHER_CTX* c = ctx_->dec.get();
    if (EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, blob.data()) != 1) {
        return false;
    }
    const std::uint8_t* src = blob.data() + kNonceSize;
    std::uint8_t* dst = out.data();
    for (std::size_t off = 0; off < n; off += kStep) {
        const std::size_t step = std::min(kStep, n - off);
        int got = 0;
        if (EVP_DecryptUpdate(c, dst, &got, src + off, static_cast<int>(step)) != 1) {
            return false;
        }
        dst += got;
    }
    // The tag is only read by the cipher; OpenSSL's interface takes it non-const.
    std::array<std::uint8_t, kTagSize> tag{};
    std::copy_n(blob.data() + kNonceSize + n, kTagSize, tag.begin());
    int fin = 0;
    // The tag is set before Final, which checks it. On a mismatch, the decrypted bytes are wiped
    // and out is emptied.
    if (EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c, dst, &fin) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    return true;
}

std::expected<Bytes, BufferError> SegmentCipher::open(std::span<const std::uint8_t> blob) {
    Bytes out;
    if (!open_into(blob, out)) {
        return std::unexpected(BufferError{});
    }
    return out;
}

} // namespace vantrel::buffer
