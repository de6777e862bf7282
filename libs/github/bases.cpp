/*
 * Builds the three GitHub base addresses from build settings, each replaceable by its named test
 * setting.
 */
#include "libs/github/client.h"

#include "libs/http/build_setting.h"

namespace vantrel::github {

Bases built_in_bases() {
    return {http::build_setting(VANTREL_GITHUB_API, "VANTREL_TEST_GITHUB_API"),
            http::build_setting(VANTREL_GITHUB_UPLOADS, "VANTREL_TEST_GITHUB_UPLOADS"),
            http::build_setting(VANTREL_GITHUB_WEB, "VANTREL_TEST_GITHUB_WEB")};
}

} // namespace vantrel::github
