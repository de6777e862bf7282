// Outside bytes through the box walker, the fragment reader and clip assembly.

#include "libs/bundle/lib.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::bundle;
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
                (void)plan->size();
            }
        }
    }
    return 0;
}
