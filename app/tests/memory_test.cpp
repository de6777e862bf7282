// Footage-sized blocks stay out of the heaps once the program has set its
// memory policy, even after a larger block was freed, which would otherwise
// move glibc's mapping threshold above them.

#include "app/memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Bytes the heaps hold from the system (not counting mapped blocks).
std::size_t heap_bytes() {
    return mallinfo2().arena;
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<char, Free>;

Block block(std::size_t size) {
    Block b(static_cast<char*>(std::malloc(size)));
    std::memset(b.get(), 1, size);
    return b;
}

} // namespace

TEST(MemoryPolicy, FootageSizedBlocksNeverSettleInTheHeaps) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer brings its own allocator";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer brings its own allocator";
#endif
#endif
    ASSERT_TRUE(vantrel::app::keep_large_blocks_mapped());
    const std::size_t before = heap_bytes();
    // An encoder's large buffer, freed early on.
    block(8u << 20).reset();
    // A rolling buffer of 30 segments of 200 KiB to 1.2 MiB, churned the way
    // recording does, with small blocks that outlive each segment between them.
    std::deque<Block> segments;
    std::vector<Block> small;
    std::size_t peak = 0;
    for (std::size_t i = 0; i < 600; ++i) {
        segments.push_back(block((200u << 10) + (i * 7919u % 1024u) * 1024u));
        small.push_back(block(96));
        if (segments.size() > 30) {
            segments.pop_front();
        }
        peak = std::max(peak, heap_bytes());
    }
    // 30 segments hold about 20 MiB: none of it may come from the heaps.
    EXPECT_LT(peak - before, std::size_t{2} << 20);
}
