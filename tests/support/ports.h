#pragma once
// Ports for servers a test starts on a fixed port of its own choosing.

#include <cstdint>

namespace vantrel::test {

/// A TCP port on 127.0.0.1 that nothing listens on now and that the system
/// never hands out by itself: it lies below the range of ports given to
/// outgoing connections and to listeners bound to port 0, so no connection of
/// another test (nor the TIME_WAIT it leaves) can take it meanwhile. Each call
/// and each process starts its search at another place, so tests running at
/// once get different ports. Aborts the test program when none is free.
std::uint16_t unclaimed_port();

} // namespace vantrel::test
