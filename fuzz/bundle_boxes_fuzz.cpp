// Outside bytes through the box walker, the fragment reader and clip assembly.
// A clip it lays out must hold together: its parts' boxes one after another,
// none running over into the next part.

#include "libs/bundle/lib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace vantrel::bundle;

std::size_t boxes_in(ByteView part) {
    auto top = list_boxes(part, 0, part.size());
    return top ? top->size() : 0;
}

// The plan's pieces make a file of plan.size() bytes whose top-level boxes are
// those of the init segment and of each kept segment.
void check_plan(const ClipPlan& plan, ByteView init, const std::vector<ByteView>& segments) {
    Bytes out;
    for (ByteView piece : plan.pieces()) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    std::size_t want = boxes_in(init);
    for (std::size_t i = segments.size() - plan.patched.size(); i < segments.size(); ++i) {
        want += boxes_in(segments[i]);
    }
    auto top = list_boxes(out, 0, out.size());
    if (out.size() != plan.size() || !top || top->size() != want ||
        find_box(*top, fourcc("moov")) == nullptr) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView all(data, size);
    (void)list_boxes(all, 0, size);
    (void)fragment_info(all);
    // The first byte splits the input into an init segment and media segments.
    if (size > 1) {
        std::size_t cut = (std::size_t(data[0]) * (size - 1)) / 255;
        ByteView init = all.subspan(1, cut);
        ByteView rest = all.subspan(1 + cut);
        std::vector<ByteView> segments = {rest, rest.subspan(rest.size() / 2)};
        for (auto window : {std::chrono::seconds(1), std::chrono::seconds(600)}) {
            if (auto plan = plan_clip(init, segments, window)) {
                check_plan(*plan, init, segments);
            }
        }
    }
    return 0;
}
