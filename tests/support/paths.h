#pragma once
// Where tests find the tree and the build: the source and build roots (from
// VANTREL_SOURCE_DIR / VANTREL_BUILD_DIR when set, else the ones this library
// was built for) and the programs tests start.

#include <filesystem>

namespace vantrel::test {

/// The top of the source tree.
std::filesystem::path source_dir();
/// The top of the build tree.
std::filesystem::path build_dir();
/// The built `vantrel` program.
std::filesystem::path program_path();
/// The test window helper of tests/fakes.
std::filesystem::path test_window_path();
/// A script or program of tests/fakes.
std::filesystem::path fake_path(const std::string& name);

} // namespace vantrel::test
