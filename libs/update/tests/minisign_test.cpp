/*
 * Tests the minisign key and signature code against keys and signatures that the real minisign
 * program makes at test time. The Signed fixture makes a fresh key pair in a temporary folder and
 * writes a package file. Each test parses the public key and the signature text, then passes the
 * package to check. check hands verify either a BLAKE2b-512 digest or the raw bytes, depending on
 * the signature's form. The tests cover the two key encodings agreeing, both signature forms,
 * refusal of changed content, keys, key ids, comments and forms, and malformed signature files.
 */
#include "libs/update/minisign.h"

#include "signing_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <sstream>

namespace {

using namespace vantrel::update;
using update_test::make_key;
using update_test::sign;
using vantrel::test::TempDir;

// The raw bytes of the text, which the legacy form signs directly.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The 64-byte BLAKE2b-512 digest that a prehashed signature covers.
std::array<std::uint8_t, 64> digest_of(const std::string& text) {
    auto hash = Blake2b512::make();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(hash.has_value());
    // Given in two pieces, as a download arrives.
    const auto bytes = bytes_of(text);
    // For an odd size the second piece takes the extra byte: 7 bytes go in as 3 and then 4. This
    // makes the digest come from more than one update call before finish.
    hash->update(std::span(bytes).first(bytes.size() / 2));
    hash->update(std::span(bytes).subspan(bytes.size() / 2));
    return hash->finish();
}

// The bytes a signature covers in its form.
std::expected<void, std::string> check(const PublicKey& key, const Signature& sig,
                                       const std::string& content) {
    // A prehashed signature is checked against the digest of the content, a legacy one against the
    // content itself.
    if (sig.form == SignatureForm::Prehashed) {
        return verify(key, sig, digest_of(content));
    }
    return verify(key, sig, bytes_of(content));
}

// Members are initialised in declaration order, so the folder exists before make_key and file use
// its path. The constructor body writes the 100007-byte content only after all members are set.
struct Signed {
    TempDir dir{"vantrel-minisign"};
    update_test::TestKey key = make_key(dir.path());
    std::string content = std::string(100000, 'x') + "package";
    std::filesystem::path file = dir / "package.tar.gz";
    Signed() { vantrel::test::write_file(file, content); }
};

TEST(Minisign, ReadsTheKeyInEveryFormTheBuildMayHoldIt) {
    Signed s;
    // The setting is the base64 of the public-key file's text, as make_key builds it.
    auto from_setting = public_key_from_setting(s.key.setting);
    auto from_file = parse_public_key(s.key.public_text);
    ASSERT_TRUE(from_setting.has_value()) << from_setting.error();
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(from_setting->key, from_file->key);
    EXPECT_EQ(from_setting->key_id, from_file->key_id);
    // minisign names the key id as a little-endian number, without leading zeros.
    std::uint64_t number = 0;
    // Reading from byte 7 down to byte 0 makes byte 0 the least significant. For example, bytes 01
    // 02 00 00 00 00 00 00 give 0x0201, which prints as "201".
    for (int i = 7; i >= 0; --i) {
        number = number << 8 | from_file->key_id[static_cast<std::size_t>(i)];
    }
    // 16 hex digits at most for 64 bits, plus the terminating NUL.
    char id[17];
    std::snprintf(id, sizeof id, "%" PRIX64, number);
    // The printed id must appear somewhere in the public-key file's text.
    EXPECT_NE(s.key.public_text.find(id), std::string::npos) << s.key.public_text;

    // An empty setting, text that is not base64, and a well-formed base64 string that is no usable
    // key must all be refused.
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldTYQo="}) {
        EXPECT_FALSE(public_key_from_setting(bad).has_value()) << bad;
    }
}

TEST(Minisign, VerifiesBothFormsMadeByMinisign) {
    Signed s;
    auto key = parse_public_key(s.key.public_text);
    ASSERT_TRUE(key.has_value());
    // false makes the prehashed form and true the legacy one.
    for (bool legacy : {false, true}) {
        auto sig =
            parse_signature(sign(s.key, s.file, update_test::bound_comment("1.2.0"), legacy));
        ASSERT_TRUE(sig.has_value()) << sig.error();
        EXPECT_EQ(sig->form, legacy ? SignatureForm::Legacy : SignatureForm::Prehashed);
        // comment_fields gives a map keyed by field name, built from the name:value fields that
        // bound_comment joins with tabs.
        EXPECT_EQ(comment_fields(sig->trusted_comment)["version"], "1.2.0");
        EXPECT_EQ(comment_fields(sig->trusted_comment)["platform"], "linux-x86_64");
        EXPECT_TRUE(check(*key, *sig, s.content).has_value()) << legacy;
    }
}

TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
    Signed s;
    auto key = parse_public_key(s.key.public_text);
    auto other = make_key(s.dir.path(), "other");
    auto other_key = parse_public_key(other.public_text);
    ASSERT_TRUE(key && other_key);
    for (bool legacy : {false, true}) {
        const std::string text = sign(s.key, s.file, update_test::bound_comment("1.2.0"), legacy);
        auto sig = parse_signature(text);
        ASSERT_TRUE(sig.has_value());

        auto changed = s.content;
        // One byte changed at offset 500, inside the run of 'x'.
        changed[500] = 'y';
        auto refused = check(*key, *sig, changed);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "the package's signature does not match");

        // Another key: the key ids differ before any signature is looked at.
        auto wrong_key = check(*other_key, *sig, s.content);
        ASSERT_FALSE(wrong_key.has_value());
        EXPECT_NE(wrong_key.error().find("signed with key"), std::string::npos);

        // The same signature under another key id of the right key.
        auto renamed = *sig;
        // The key is right but the id the signature names is not.
        renamed.key_id = other_key->key_id;
        auto mismatch = check(*key, renamed, s.content);
        ASSERT_FALSE(mismatch.has_value());

        // A trusted comment changed after signing (a version bumped by hand).
        auto bumped = *sig;
        // Only the comment is edited and the signature bytes stay as they were, so the refusal
        // comes from the comment check.
        bumped.trusted_comment = update_test::bound_comment("9.0.0");
        auto forged = check(*key, bumped, s.content);
        ASSERT_FALSE(forged.has_value());
        EXPECT_EQ(forged.error(), "the signature's trusted comment does not match");

        // The other form's bytes: a prehashed signature is no legacy one.
        auto switched = *sig;
        // The form decides which bytes check passes to verify, so flipping it must make
        // verification fail.
        switched.form = legacy ? SignatureForm::Prehashed : SignatureForm::Legacy;
        EXPECT_FALSE(check(*key, switched, s.content).has_value());
    }
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
    Signed s;
    const std::string good = sign(s.key, s.file, "version:1.2.0");
    // std::getline drops each '\n', so the lines rejoin exactly through join.
    auto lines = [&] {
        std::vector<std::string> out;
        std::string line;
        std::istringstream in(good);
        while (std::getline(in, line)) {
            out.push_back(line);
        }
        return out;
    }();
    // A minisign signature file has four lines: the untrusted comment, the signature, the trusted
    // comment and the global signature.
    ASSERT_EQ(lines.size(), 4u);
    // join puts "\n" after every line, the last one included.
    auto join = [](std::vector<std::string> l) {
        std::string out;
        for (auto& x : l) {
            out += x + "\n";
        }
        return out;
    };
    auto with = [&](std::size_t i, std::string line) {
        auto copy = lines;
        copy[i] = std::move(line);
        return join(copy);
    };
    // In order: empty text, a missing last line, a wrong first-line prefix, a shortened signature
    // line, a lengthened one, a wrong trusted-comment prefix, a truncated global signature, and a
    // changed algorithm tag.
    const std::string cases[] = {
        "",
        join({lines[0], lines[1], lines[2]}),
        with(0, "comment: x"),
        with(1, lines[1].substr(4)),
        with(1, "UkQ=" + lines[1].substr(4)),
        with(2, "comment: version:1.2.0"),
        with(3, lines[3].substr(0, 40)),
        with(1, std::string(lines[1]).replace(0, 2, "Rx")), // another algorithm
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_signature(text).has_value()) << text;
    }
    // The unedited text parses, so each case above fails because of its own edit alone.
    EXPECT_TRUE(parse_signature(good).has_value());
    // Windows line ends are read too.
    std::string crlf;
    for (auto& l : lines) {
        crlf += l + "\r\n";
    }
    EXPECT_TRUE(parse_signature(crlf).has_value());
}

} // namespace
