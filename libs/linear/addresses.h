#pragma once
// Linear's two addresses, settings of the build: the GraphQL endpoint and the
// origin of Linear's web app (issue links and the key page begin with it).
// Test builds (the VANTREL_TEST_CA option) also take them from
// VANTREL_TEST_LINEAR_ENDPOINT and VANTREL_TEST_LINEAR_WEB_ORIGIN, so that a
// program under test talks to the fake Linear; a release never does.

#include <string>

namespace vantrel::linear {

/// Linear's GraphQL endpoint, an https address.
std::string linear_default_endpoint();

/// The origin of Linear's web app ("https://linear.app"), without a trailing slash.
std::string linear_web_origin();

} // namespace vantrel::linear
