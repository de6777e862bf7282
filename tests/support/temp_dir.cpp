/*
 * Temporary folders and environment changes that undo themselves: TempDir removes its folder when
 * destroyed or replaced, ScopedEnv puts back each variable's first saved value on destruction, and
 * TempHome uses both to point HOME and the XDG folders into a fresh tree.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::test {

TempDir::TempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the six X characters in place, so `tmpl` then holds the created folder's
    // name.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder from " + tmpl);
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // The folder this object held moves into `gone` and is removed when the block ends.
        TempDir gone(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TempHome::TempHome() {
    std::filesystem::create_directories(config());
    set_env("HOME", home().string());
    set_env("XDG_CONFIG_HOME", config().string());
    set_env("XDG_CACHE_HOME", (home() / ".cache").string());
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
        set(name, value);
    }
}

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set of a name records its old value, so repeated sets still restore what was
    // there before the scope.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace vantrel::test
