#include "app/memory.h"

#include <malloc.h>

namespace vantrel::app {

namespace {

constexpr int kLargeBlock = 128 * 1024;

} // namespace

bool keep_large_blocks_mapped() {
    // glibc maps blocks from this size up, but by default raises the size to
    // that of the largest mapped block freed so far (an encoder buffer of a
    // few MB, early on). From then on every footage segment is cut from the
    // heaps, between small blocks that live on; a heap gives back only its free
    // top, so the process kept the most footage it ever held plus the holes
    // between segments, and grew by MBs a minute. Setting the size keeps it.
    return mallopt(M_MMAP_THRESHOLD, kLargeBlock) == 1;
}

} // namespace vantrel::app
