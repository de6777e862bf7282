#pragma once
// A private home folder for one test: HOME and the XDG folders point into a
// fresh temporary directory that is removed, with the old values restored, at
// the end of the test.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantrel::test_support {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config() const { return root_ / "home/.config"; }

    /// Sets (or with none, unsets) a variable until the end of the test.
    void set_env(const std::string& name, const std::optional<std::string>& value);

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);
/// Writes a file, replacing it.
void write_file(const std::filesystem::path& path, const std::string& bytes);

} // namespace vantrel::test_support
