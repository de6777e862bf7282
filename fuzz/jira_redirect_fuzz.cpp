// The sign-in listener's reading of whatever a local program sends to its
// port: the request line, the Host header and the callback's query.
#include "libs/jira/redirect_listener.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string state = "0123456789abcdef0123456789abcdef";
    if (auto answer = vantrel::jira::answer_redirect_request(bytes, state, 47893)) {
        if (answer->result && *answer->result && answer->result->value().empty()) {
            __builtin_trap(); // an empty code never ends the wait
        }
    }
    return 0;
}
