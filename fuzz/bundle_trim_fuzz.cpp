// Outside bytes through the cut of a clip. A cut it makes must hold together:
// ftyp, moov and mdat one after another, and the moov's one track with tables
// that place its frames, in one chunk, exactly in the mdat.

#include "libs/bundle/trim.h"
#include "libs/bundle/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace vantrel::bundle;

// The boxes inside a box of the cut, which always lists.
std::vector<BoxEntry> inside(ByteView cut, const BoxEntry& box) {
    auto in = children(cut, box);
    if (!in) {
        std::abort();
    }
    return *in;
}

const BoxEntry& only(const std::vector<BoxEntry>& boxes, std::uint32_t type) {
    const BoxEntry* b = find_box(boxes, type);
    if (b == nullptr) {
        std::abort();
    }
    return *b;
}

void check_cut(ByteView cut) {
    auto top = list_boxes(cut, 0, cut.size());
    if (!top || top->size() != 3 || (*top)[0].fourcc != fourcc("ftyp") ||
        (*top)[1].fourcc != fourcc("moov") || (*top)[2].fourcc != fourcc("mdat")) {
        std::abort();
    }
    const BoxEntry& mdat = (*top)[2];
    const auto moov = inside(cut, (*top)[1]);
    const auto trak = inside(cut, only(moov, fourcc("trak")));
    const auto mdia = inside(cut, only(trak, fourcc("mdia")));
    const auto minf = inside(cut, only(mdia, fourcc("minf")));
    const auto stbl = inside(cut, only(minf, fourcc("stbl")));
    only(stbl, fourcc("stsd"));
    only(stbl, fourcc("stts"));
    only(stbl, fourcc("stsc"));
    const BoxEntry& stsz = only(stbl, fourcc("stsz"));
    const BoxEntry& stco = only(stbl, fourcc("stco"));
    if (stsz.size < 20 || stco.size < 20) {
        std::abort();
    }
    const std::uint64_t count = be::u32(cut, stsz.payload() + 8);
    if (stsz.size != 20 + 4 * count || stco.size != 20 ||
        be::u32(cut, stco.payload() + 8) != mdat.payload()) {
        std::abort();
    }
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        bytes += be::u32(cut, stsz.payload() + 12 + 4 * i);
    }
    if (bytes != mdat.size - 8) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
    if (auto cut = trim_bytes(ByteView(data + 2, size - 2), start, fixed_end)) {
        check_cut(cut->bytes);
    }
    return 0;
}
