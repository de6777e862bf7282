#pragma once
// Keys and signatures made by the minisign program itself at test time.

#include <filesystem>
#include <string>

namespace update_test {

struct TestKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    /// The public-key file's text, and its base64 as the build takes it.
    std::string public_text;
    std::string setting;
};

/// A new key pair without a password in `folder`, named `name`.
TestKey make_key(const std::filesystem::path& folder, const std::string& name = "key");

/// Signs `file` with the key; gives the signature file's text. `legacy` makes
/// the "Ed" form that signs the file itself.
std::string sign(const TestKey& key, const std::filesystem::path& file,
                 const std::string& trusted_comment, bool legacy = false);

/// The trusted comment that binds a package to a version on this platform.
std::string bound_comment(const std::string& version);

} // namespace update_test
