#pragma once
// Temporary folders of one test: a fresh folder removed with everything in it
// at the end, and a private home whose HOME and XDG folders point into one.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::test {

/// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vantrel-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

  private:
    std::filesystem::path path_;
};

/// Environment variables set for one scope: each gets back the value it had
/// when the scope ends.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    /// Sets (or with none, unsets) a variable until the end of the scope.
    void set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

/// A private home for this process: HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
/// point into a fresh folder until the end of the test, when the folder is
/// removed and the old values come back.
class TempHome {
  public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path config() const { return root() / "home/.config"; }

    /// Sets (or with none, unsets) a variable until the end of the test.
    void set_env(const std::string& name, const std::optional<std::string>& value) {
        env_.set(name, value);
    }

  private:
    TempDir dir_;
    // After dir_, so the variables are put back before the folder goes.
    ScopedEnv env_;
};

/// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes a file, replacing it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace vantrel::test
