/*
 * Resolves test paths from the source and build roots. Each root comes from its environment
 * variable when that is set and non-empty, and otherwise from the macro compiled into this
 * library.
 */
#include "tests/support/paths.h"

#include <cstdlib>
#include <string>

namespace vantrel::test {
namespace {

std::filesystem::path from_env(const char* name, const char* built_for) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so "VANTREL_BUILD_DIR=" falls back to the built-in root.
    return value != nullptr && *value != '\0' ? value : built_for;
}

} // namespace

std::filesystem::path source_dir() {
    return from_env("VANTREL_SOURCE_DIR", VANTREL_SOURCE_DIR);
}

std::filesystem::path build_dir() {
    return from_env("VANTREL_BUILD_DIR", VANTREL_BUILD_DIR);
}

std::filesystem::path program_path() {
    return build_dir() / "app" / "vantrel";
}

std::filesystem::path test_window_path() {
    return build_dir() / "tests" / "fakes" / "vantrel-testwindow";
}

std::filesystem::path fake_path(const std::string& name) {
    return source_dir() / "tests" / "fakes" / name;
}

} // namespace vantrel::test
