/*
 * Makes test keys and signatures by running the minisign program as a child process and reading
 * back the files it writes. make_key turns the public key into the base64 setting the build takes.
 * sign writes a signature beside the file. bound_comment builds the tab-separated trusted comment.
 */
#include "signing_support.h"

#include "tests/support/child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace update_test {

TestKey make_key(const std::filesystem::path& folder, const std::string& name) {
    TestKey key;
    key.public_file = folder / (name + ".pub");
    key.secret_file = folder / (name + ".sec");
    // -G makes a pair and -W leaves the secret key without a password, so signing never prompts.
    auto made = vantrel::test::run_and_read(
        {"minisign", "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    EXPECT_TRUE(made.has_value()) << "minisign -G failed";
    key.public_text = vantrel::test::read_file(key.public_file);
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, then a NUL. For 100 bytes
    // that is 4 * 34 = 136 characters, so the buffer holds 137.
    std::string encoded(4 * ((key.public_text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                  reinterpret_cast<const unsigned char*>(key.public_text.data()),
                                  static_cast<int>(key.public_text.size()));
    // n excludes the NUL, so the resize drops it.
    encoded.resize(static_cast<std::size_t>(n));
    key.setting = encoded;
    return key;
}

std::string sign(const TestKey& key, const std::filesystem::path& file,
                 const std::string& trusted_comment, bool legacy) {
    // Signing the same file again overwrites this output.
    const auto out = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",           "-s", key.secret_file.string(),
                                  "-m",       file.string(),  "-x", out,
                                  "-t",       trusted_comment};
    // -l makes the legacy form, which signs the file itself.
    if (legacy) {
        argv.push_back("-l");
    }
    auto signed_ = vantrel::test::run_and_read(argv);
    EXPECT_TRUE(signed_.has_value()) << "minisign -S failed";
    return vantrel::test::read_file(out);
}

std::string bound_comment(const std::string& version) {
    return "timestamp:1765800000\tversion:" + version + "\tplatform:linux-x86_64";
}

} // namespace update_test
