#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "web/mime.h"

namespace vantrel::web {

// One file of the built pages, Brotli-compressed into the program.
struct Asset {
    std::string_view path;                // from the root of the pages, e.g. "/index.html"
    std::string_view mime;                // media type from the file's extension
    std::span<const std::uint8_t> brotli; // the compressed bytes
    std::size_t size;                     // the size after decompression
};

// The path of the index page, answered for every path that is not a key.
inline constexpr std::string_view kIndexPath = "/index.html";

// Every embedded file, sorted by path.
std::span<const Asset> all_assets();

// The file whose key is exactly `path` ("/" means "/index.html"), or null.
const Asset* find_asset(std::string_view path);

// The file for `path`, else the index page (the page router picks the page).
const Asset& find_asset_or_index(std::string_view path);

// The decompressed bytes of `asset`, exactly as the page build wrote them.
std::vector<std::uint8_t> decode(const Asset& asset);

namespace detail {
// Made by the build from the page build's output (generated source).
std::span<const Asset> embedded_assets();
} // namespace detail

} // namespace vantrel::web
