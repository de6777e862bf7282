/*
 * Walks MPEG-4 boxes one level at a time and rewrites their size fields. list_boxes records each
 * box's offset, size, header length and type within a range. children applies it to a box's
 * payload, and the find, need and only helpers pick boxes from such a list. runs_to_end,
 * state_size and append_box handle boxes whose size field is 0, which must be given an explicit
 * size once something follows them.
 */
#include "libs/bundle/boxes.h"

namespace vantrel::bundle {

Result<std::vector<BoxEntry>> list_boxes(ByteView buf, std::uint64_t start, std::uint64_t end) {
    std::vector<BoxEntry> out;
    std::uint64_t pos = start;
    while (pos < end) {
        if (end - pos < 8) {
            return std::unexpected(BundleError::malformed("truncated box header"));
        }
        // A size of 0 makes the box reach the end of the range. A size of 1 means a 64-bit size
        // follows the type, which makes the header 16 bytes.
        std::uint64_t size = be::u32(buf, pos);
        std::uint64_t header = 8;
        if (size == 0) {
            size = end - pos;
        } else if (size == 1) {
            // The 64-bit size needs all 16 header bytes inside the buffer before it is read.
            if (!be::fits(buf.size(), pos, 16)) {
                return std::unexpected(BundleError::malformed("truncated"));
            }
            size = be::u64(buf, pos + 8);
            header = 16;
        }
        // A box must fit in what remains of the range and hold at least its own header. This also
        // rules out a 64-bit size of zero, which would stop pos from advancing.
        if (size > end - pos || size < header) {
            return std::unexpected(BundleError::malformed("box overruns its parent"));
        }
        out.push_back({pos, size, header, be::u32(buf, pos + 4)});
        pos += size;
    }
    return out;
}

Result<std::vector<BoxEntry>> children(ByteView buf, const BoxEntry& box) {
    return list_boxes(buf, box.payload(), box.end());
}

bool runs_to_end(ByteView buf, const BoxEntry& box) {
    // Reads the 32-bit size field; a box in the 64-bit form has 1 there, so it never counts.
    return be::u32(buf, box.offset) == 0;
}

Result<void> state_size(std::uint8_t* at, std::uint64_t size) {
    // Only the 32-bit field is written, so larger sizes are refused before anything is written.
    if (size > UINT32_MAX) {
        return std::unexpected(BundleError::unsupported("box too big"));
    }
    be::put32(at, std::uint32_t(size));
    return {};
}

Result<void> append_box(Bytes& out, ByteView buf, const BoxEntry& box) {
    // The box must lie inside the buffer and be at least a header long before it is copied.
    if (!be::fits(buf.size(), box.offset, box.size) || box.size < 8) {
        return std::unexpected(BundleError::malformed("truncated"));
    }
    const std::size_t at = out.size();
    out.insert(out.end(), buf.begin() + std::ptrdiff_t(box.offset),
               buf.begin() + std::ptrdiff_t(box.end()));
    if (runs_to_end(buf, box)) {
        // Wherever else it is put, something may follow it.
        if (auto stated = state_size(out.data() + at, box.size); !stated) {
            // On failure the copy is dropped, so out is left as it was.
            out.resize(at);
            return stated;
        }
    }
    return {};
}

const BoxEntry* find_box(const std::vector<BoxEntry>& boxes, std::uint32_t type) {
    for (const auto& b : boxes) {
        if (b.fourcc == type) {
            return &b;
        }
    }
    return nullptr;
}

Result<BoxEntry> need_box(const std::vector<BoxEntry>& boxes, std::uint32_t type,
                          const char* missing) {
    if (const BoxEntry* b = find_box(boxes, type)) {
        return *b;
    }
    return std::unexpected(BundleError::malformed(missing));
}

Result<BoxEntry> only_box(const std::vector<BoxEntry>& boxes, std::uint32_t type,
                          const char* not_one) {
    // A second match and no match give the same Unsupported error.
    const BoxEntry* found = nullptr;
    for (const auto& b : boxes) {
        if (b.fourcc == type) {
            if (found != nullptr) {
                return std::unexpected(BundleError::unsupported(not_one));
            }
            found = &b;
        }
    }
    if (found == nullptr) {
        return std::unexpected(BundleError::unsupported(not_one));
    }
    return *found;
}

} // namespace vantrel::bundle
