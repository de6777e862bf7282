#include "tests/support/ports.h"

#include "libs/base/fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vantrel::test {

namespace {

// The first port the system may give out by itself.
unsigned first_automatic_port() {
    unsigned low = 32768;
    unsigned high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (range >> low >> high && low > 1024) {
        return low;
    }
    return 32768;
}

// Whether a listener could be bound to 127.0.0.1:port now, with the
// SO_REUSEADDR the program's own listeners set.
bool bindable(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return false;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

std::uint16_t unclaimed_port() {
    static std::atomic<unsigned> calls{0};
    // Ports from 20000 up to the automatic range, away from the well-known
    // services below.
    const unsigned first = 20000;
    const unsigned end = std::max(first_automatic_port(), first + 1000);
    const unsigned span = end - first;
    const unsigned start =
        (static_cast<unsigned>(::getpid()) * 2654435761u + calls.fetch_add(1) * 7919u) % span;
    for (unsigned i = 0; i < span; ++i) {
        const auto port = static_cast<std::uint16_t>(first + (start + i) % span);
        if (bindable(port)) {
            return port;
        }
    }
    std::fprintf(stderr, "no free port between %u and %u on 127.0.0.1\n", first, end);
    std::abort();
}

} // namespace vantrel::test
