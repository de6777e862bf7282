// Outside bytes through the flattening for playback. A movie it lays out must
// hold together: pieces back to back after the head, each inside the source,
// the head's boxes one after another with the moov among them, every track's
// tables complete and their chunks inside the mdat the head announces with
// exactly the pieces' bytes.

#include "libs/bundle/flatten.h"
#include "libs/bundle/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace vantrel::bundle;

// The boxes inside a box of the flattened head, which always lists.
std::vector<BoxEntry> inside(ByteView head, const BoxEntry& box) {
    auto in = children(head, box);
    if (!in) {
        std::abort();
    }
    return *in;
}

// A written sample table: the tables that say where every sample is, and
// chunks that lie in [from, to).
void check_tables(ByteView head, const BoxEntry& stbl, std::uint64_t from, std::uint64_t to) {
    const auto tables = inside(head, stbl);
    for (std::uint32_t t : {fourcc("stts"), fourcc("stsc"), fourcc("stsz")}) {
        if (find_box(tables, t) == nullptr) {
            std::abort();
        }
    }
    const BoxEntry* co64 = find_box(tables, fourcc("co64"));
    if (co64 == nullptr || co64->size < 16) {
        std::abort();
    }
    const std::uint64_t count = be::u32(head, co64->payload() + 4);
    if (co64->size != 16 + 8 * count) {
        std::abort();
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = be::u64(head, co64->payload() + 8 + 8 * i);
        if (at < from || at >= to) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView file(data, size);
    auto flat = flatten_movie(file);
    if (!flat) {
        return 0;
    }
    std::uint64_t at = flat->head.size();
    for (const FilePiece& p : flat->pieces) {
        if (p.at != at || p.from > size || p.length > size - p.from) {
            std::abort();
        }
        at += p.length;
    }
    const ByteView head = flat->head;
    auto top = list_boxes(head, 0, head.size() - 16);
    const BoxEntry* moov = top ? find_box(*top, fourcc("moov")) : nullptr;
    if (at != flat->size() || moov == nullptr ||
        be::u64(head, head.size() - 8) != at - head.size() + 16) {
        std::abort();
    }
    int tracks = 0;
    for (const BoxEntry& trak : inside(head, *moov)) {
        if (trak.fourcc != fourcc("trak")) {
            continue;
        }
        ++tracks;
        for (const BoxEntry& mdia : inside(head, trak)) {
            if (mdia.fourcc != fourcc("mdia")) {
                continue;
            }
            for (const BoxEntry& minf : inside(head, mdia)) {
                if (minf.fourcc != fourcc("minf")) {
                    continue;
                }
                for (const BoxEntry& stbl : inside(head, minf)) {
                    if (stbl.fourcc == fourcc("stbl")) {
                        check_tables(head, stbl, head.size(), at);
                    }
                }
            }
        }
    }
    if (tracks == 0) {
        std::abort();
    }
    return 0;
}
