#include "libs/linear/addresses.h"

#include <cstdlib>

namespace vantrel::linear {
namespace {

std::string setting(const char* built, [[maybe_unused]] const char* test_variable) {
#ifdef VANTREL_TEST_LINEAR_ADDRESSES
    const char* value = std::getenv(test_variable);
    if (value != nullptr && *value != '\0') {
        return value;
    }
#endif
    return built;
}

} // namespace

std::string linear_default_endpoint() {
    return setting(VANTREL_LINEAR_ENDPOINT, "VANTREL_TEST_LINEAR_ENDPOINT");
}

std::string linear_web_origin() {
    return setting(VANTREL_LINEAR_WEB_ORIGIN, "VANTREL_TEST_LINEAR_WEB_ORIGIN");
}

} // namespace vantrel::linear
