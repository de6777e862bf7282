// Outside bytes through the flattening for playback. A movie it lays out must
// hold together: pieces back to back after the head, each inside the source,
// and the head's mdat header announcing exactly the pieces' bytes.

#include "libs/bundle/flatten.h"
#include "libs/bundle/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::bundle;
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
    auto head = list_boxes(flat->head, 0, flat->head.size() - 16);
    if (at != flat->size() || !head || find_box(*head, fourcc("moov")) == nullptr ||
        be::u64(flat->head, flat->head.size() - 8) != at - flat->head.size() + 16) {
        std::abort();
    }
    return 0;
}
