/*
 * Only builds that define VANTREL_TEST_CA compile the environment lookup; other builds ignore the
 * variable name and copy out the built value.
 */
#include "libs/http/build_setting.h"

#include <cstdlib>

namespace vantrel::http {

std::string build_setting(std::string_view built, [[maybe_unused]] const char* test_variable) {
#ifdef VANTREL_TEST_CA
    const char* value = std::getenv(test_variable);
    if (value != nullptr && *value != '\0') {
        return value;
    }
#endif
    return std::string(built);
}

} // namespace vantrel::http
