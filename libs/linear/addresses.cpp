/*
 * Reads Linear's GraphQL endpoint and web origin from build settings, each paired with the name of
 * its test variable.
 */
#include "libs/linear/addresses.h"

#include "libs/http/build_setting.h"

namespace vantrel::linear {

std::string linear_default_endpoint() {
    return http::build_setting(VANTREL_LINEAR_ENDPOINT, "VANTREL_TEST_LINEAR_ENDPOINT");
}

std::string linear_web_origin() {
    return http::build_setting(VANTREL_LINEAR_WEB_ORIGIN, "VANTREL_TEST_LINEAR_WEB_ORIGIN");
}

} // namespace vantrel::linear
