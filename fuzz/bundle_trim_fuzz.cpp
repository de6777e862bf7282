// Outside bytes through the cut of a clip.

#include "libs/bundle/trim.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::bundle;
    if (size < 4) {
        return 0;
    }
    // Two bytes each pick the start and the length of the kept part, in tenths of a second.
    const ClipTime start{std::uint64_t(data[0]) / 10, std::uint32_t(data[0] % 10) * 100000000u};
    const std::uint64_t len = std::uint64_t(data[1]) + 1;
    const ClipTime end{start.secs + len / 10, std::uint32_t(len % 10) * 100000000u};
    ClipTime fixed_end = end;
    if (std::uint64_t(start.nanos) + end.nanos >= 1000000000u) {
        fixed_end.secs += 1;
        fixed_end.nanos = std::uint32_t(std::uint64_t(start.nanos) + end.nanos - 1000000000u);
    } else {
        fixed_end.nanos = start.nanos + end.nanos;
    }
    (void)trim_bytes(ByteView(data + 2, size - 2), start, fixed_end);
    return 0;
}
