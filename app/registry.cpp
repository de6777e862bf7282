#include "app/registry.h"

#include <cxxabi.h>

namespace vantrel::app {

Registry& Registry::global() {
    // Leaked on purpose: detached threads may look objects up until _exit.
    static auto* registry = new Registry();
    return *registry;
}

void missing_shared_object(const char* type_name) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
    std::fprintf(stderr,
                 "[vantrel] state not managed for type %s: register it before looking it up\n",
                 status == 0 && readable ? readable : type_name);
    std::fflush(stderr);
    std::abort();
}

} // namespace vantrel::app
