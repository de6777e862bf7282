#pragma once
// Where outside services are is a setting of the build. Test builds (the
// VANTREL_TEST_CA option) also let an environment variable replace such an
// address, so that a program under test talks to a fake; a release never reads
// the environment for it.

#include <string>
#include <string_view>

namespace vantrel::http {

/// `built`, or in a test build the value of `test_variable` when that is set
/// and not empty.
std::string build_setting(std::string_view built, const char* test_variable);

} // namespace vantrel::http
