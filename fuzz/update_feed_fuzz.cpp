// Outside bytes through the readers of what the update server sends: the
// feed, a signature file, a public key and the version texts in them.

#include "libs/update/feed.h"
#include "libs/update/minisign.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::update;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto feed = parse_feed(text)) {
        (void)compare(feed->version, feed->version);
        (void)parse_signature(feed->package.signature);
    }
    if (auto signature = parse_signature(text)) {
        (void)comment_fields(signature->trusted_comment);
    }
    (void)parse_public_key(text);
    if (auto a = parse_version(text.substr(0, size / 2))) {
        if (auto b = parse_version(text.substr(size / 2))) {
            (void)compare(*a, *b);
        }
    }
    return 0;
}
