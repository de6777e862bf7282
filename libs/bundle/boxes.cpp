#include "libs/bundle/bytes.h"
#include "libs/bundle/lib.h"

#include <optional>

namespace vantrel::bundle {

Result<std::vector<BoxEntry>> list_boxes(ByteView buf, std::uint64_t start, std::uint64_t end) {
    std::vector<BoxEntry> out;
    std::uint64_t pos = start;
    while (pos < end) {
        if (end - pos < 8) {
            return std::unexpected(BundleError::malformed("truncated box header"));
        }
        std::uint64_t size = be::u32(buf, pos);
        std::uint64_t header = 8;
        if (size == 0) {
            size = end - pos;
        } else if (size == 1) {
            if (!be::fits(buf.size(), pos, 16)) {
                return std::unexpected(BundleError::malformed("truncated"));
            }
            size = be::u64(buf, pos + 8);
            header = 16;
        }
        if (size > end - pos || size < header) {
            return std::unexpected(BundleError::malformed("box overruns its parent"));
        }
        out.push_back({pos, size, header, be::u32(buf, pos + 4)});
        pos += size;
    }
    return out;
}

const BoxEntry* find_box(const std::vector<BoxEntry>& boxes, std::uint32_t type) {
    for (const auto& b : boxes) {
        if (b.fourcc == type) {
            return &b;
        }
    }
    return nullptr;
}

namespace {

Result<std::vector<BoxEntry>> children(ByteView buf, const BoxEntry& box) {
    return list_boxes(buf, box.payload(), box.end());
}

BundleError truncated() {
    return BundleError::malformed("truncated");
}

} // namespace

Result<FragmentInfo> fragment_info(ByteView seg) {
    auto top = list_boxes(seg, 0, seg.size());
    if (!top) {
        return std::unexpected(top.error());
    }
    const BoxEntry* moof = find_box(*top, fourcc("moof"));
    if (moof == nullptr) {
        return std::unexpected(BundleError::malformed("segment has no moof"));
    }
    auto in_moof = children(seg, *moof);
    if (!in_moof) {
        return std::unexpected(in_moof.error());
    }
    const BoxEntry* mfhd = find_box(*in_moof, fourcc("mfhd"));
    if (mfhd == nullptr) {
        return std::unexpected(BundleError::malformed("moof has no mfhd"));
    }
    const BoxEntry* traf = nullptr;
    int trafs = 0;
    for (const auto& b : *in_moof) {
        if (b.fourcc == fourcc("traf")) {
            traf = trafs++ == 0 ? &b : traf;
        }
    }
    if (trafs != 1) {
        return std::unexpected(BundleError::unsupported("expected exactly one track fragment"));
    }
    auto in_traf = children(seg, *traf);
    if (!in_traf) {
        return std::unexpected(in_traf.error());
    }
    const BoxEntry* tfhd = find_box(*in_traf, fourcc("tfhd"));
    if (tfhd == nullptr) {
        return std::unexpected(BundleError::malformed("traf has no tfhd"));
    }
    const BoxEntry* tfdt = find_box(*in_traf, fourcc("tfdt"));
    if (tfdt == nullptr) {
        return std::unexpected(BundleError::malformed("traf has no tfdt"));
    }

    const std::uint64_t len = seg.size();
    FragmentInfo info;
    const std::uint64_t tp = tfdt->payload();
    if (!be::fits(len, tp, 1)) {
        return std::unexpected(truncated());
    }
    info.tfdt_64 = seg[tp] == 1;
    if (info.tfdt_64) {
        if (!be::fits(len, tp, 12)) {
            return std::unexpected(truncated());
        }
        info.start = be::u64(seg, tp + 4);
    } else {
        if (!be::fits(len, tp, 8)) {
            return std::unexpected(truncated());
        }
        info.start = be::u32(seg, tp + 4);
    }
    info.tfdt_offset = tp + 4;
    info.mfhd_offset = mfhd->payload() + 4;

    const std::uint64_t hp = tfhd->payload();
    if (!be::fits(len, hp, 4)) {
        return std::unexpected(truncated());
    }
    const std::uint32_t hflags = be::u32(seg, hp) & 0xFFFFFF;
    std::optional<std::uint32_t> default_duration;
    if (hflags & 0x000008) {
        std::uint64_t at = hp + 8 + ((hflags & 0x000001) ? 8 : 0) + ((hflags & 0x000002) ? 4 : 0);
        if (!be::fits(len, at, 4)) {
            return std::unexpected(truncated());
        }
        default_duration = be::u32(seg, at);
    }

    std::uint64_t total = 0;
    auto add = [&](std::uint64_t v) {
        if (total > UINT64_MAX - v) {
            return false;
        }
        total += v;
        return true;
    };
    for (const auto& b : *in_traf) {
        if (b.fourcc != fourcc("trun")) {
            continue;
        }
        const std::uint64_t p = b.payload();
        if (!be::fits(len, p, 8)) {
            return std::unexpected(truncated());
        }
        const std::uint32_t flags = be::u32(seg, p) & 0xFFFFFF;
        const std::uint32_t count = be::u32(seg, p + 4);
        if (flags & 0x000100) {
            std::uint64_t at = p + 8 + ((flags & 0x000001) ? 4 : 0) + ((flags & 0x000004) ? 4 : 0);
            const std::uint64_t record = 4 + ((flags & 0x000200) ? 4 : 0) +
                                         ((flags & 0x000400) ? 4 : 0) +
                                         ((flags & 0x000800) ? 4 : 0);
            for (std::uint32_t i = 0; i < count; ++i, at += record) {
                if (!be::fits(len, at, 4)) {
                    return std::unexpected(truncated());
                }
                if (!add(be::u32(seg, at))) {
                    return std::unexpected(BundleError::malformed("duration overflow"));
                }
            }
        } else {
            if (!default_duration) {
                return std::unexpected(BundleError::unsupported("samples without a duration"));
            }
            if (!add(std::uint64_t(count) * *default_duration)) {
                return std::unexpected(BundleError::malformed("duration overflow"));
            }
        }
    }
    if (info.start > UINT64_MAX - total) {
        return std::unexpected(BundleError::malformed("duration overflow"));
    }
    info.end = info.start + total;
    return info;
}

Result<std::pair<std::uint64_t, std::uint64_t>> fragment_start(ByteView segment) {
    auto info = fragment_info(segment);
    if (!info) {
        return std::unexpected(info.error());
    }
    return std::pair{info->start, info->end};
}

} // namespace vantrel::bundle
