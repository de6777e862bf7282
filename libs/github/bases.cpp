#include "libs/github/client.h"

namespace vantrel::github {

Bases built_in_bases() {
    return {VANTREL_GITHUB_API, VANTREL_GITHUB_UPLOADS, VANTREL_GITHUB_WEB};
}

} // namespace vantrel::github
