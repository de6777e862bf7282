/*
 * Looks up and decompresses the web pages built into the program; lookups binary-search the
 * embedded table, which must be sorted by path.
 */
#include "web/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vantrel::web {

std::span<const Asset> all_assets() {
    return detail::embedded_assets();
}

const Asset* find_asset(std::string_view path) {
    if (path == "/") {
        path = kIndexPath;
    }
    const auto table = all_assets();
    // Finds the first entry not less than `path`; the exact-match check below turns a near miss
    // into null.
    const auto it = std::lower_bound(table.begin(), table.end(), path,
                                     [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

const Asset& find_asset_or_index(std::string_view path) {
    if (const Asset* asset = find_asset(path)) {
        return *asset;
    }
    const Asset* index = find_asset(kIndexPath);
    if (index == nullptr) {
        std::fputs("[vantrel] web: the embedded pages have no index page\n", stderr);
        // Without an index page there is nothing to answer unknown paths with.
        std::abort();
    }
    return *index;
}

std::vector<std::uint8_t> decode(const Asset& asset) {
    // The buffer has exactly the recorded size; Brotli fails rather than writing past it, and
    // out_size reports how much it wrote.
    std::vector<std::uint8_t> out(asset.size);
    std::size_t out_size = out.size();
    const auto result =
        BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &out_size, out.data());
    // The table is made from constants when the program is built; a file that
    // does not decode to its recorded size means a broken build, not bad input.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
        std::fprintf(stderr, "[vantrel] web: embedded file %.*s is damaged\n",
                     static_cast<int>(asset.path.size()), asset.path.data());
        std::abort();
    }
    return out;
}

} // namespace vantrel::web
