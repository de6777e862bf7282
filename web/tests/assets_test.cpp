/*
 * Checks the embedded asset table against the page build on disk: its set of paths and decoded
 * bytes, fixed paths with their media types and content, exact lookup with the index fallback, and
 * mime_for by extension. dist() points at the build output under VANTREL_BUILD_DIR, so the page
 * build must exist before these tests run.
 */
#include "web/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace vantrel::web;

namespace {

fs::path dist() {
    return fs::path(VANTREL_BUILD_DIR) / "web" / "dist";
}

// Reads the whole file as raw bytes for a byte-exact comparison with decode.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const Asset& asset) {
    const auto bytes = decode(asset);
    return {bytes.begin(), bytes.end()};
}

} // namespace

// Every file of the page build is in the table under its exact path and
// decodes byte for byte to what the build wrote; nothing else is in it.
TEST(Assets, TableMatchesThePageBuild) {
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist())) {
        if (entry.is_regular_file()) {
            // Stored as "/" plus the relative path with forward slashes, the form the table uses,
            // so both sets compare directly.
            on_disk.insert("/" + fs::relative(entry.path(), dist()).generic_string());
        }
    }
    ASSERT_FALSE(on_disk.empty());
    std::set<std::string> in_table;
    std::size_t packed = 0;
    std::size_t raw = 0;
    for (const auto& asset : all_assets()) {
        in_table.insert(std::string(asset.path));
        // The leading slash is dropped so the path joins under dist() instead of replacing it as
        // an absolute path.
        const auto expected = read_file(dist() / std::string(asset.path.substr(1)));
        EXPECT_EQ(decode(asset), expected) << asset.path;
        EXPECT_EQ(asset.size, expected.size()) << asset.path;
        packed += asset.brotli.size();
        raw += asset.size;
    }
    EXPECT_EQ(in_table, on_disk);
    // Compares totals, so a single file that does not shrink does not fail the test.
    EXPECT_LT(packed, raw); // compressed when built
}

TEST(Assets, StablePathsAndMediaTypes) {
    const Asset* index = find_asset("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html");
    const auto html = text(*index);
    EXPECT_NE(html.find("<title>Vantrel</title>"), std::string::npos);
    EXPECT_NE(html.find("href=\"/favicon.png\""), std::string::npos);

    const Asset* icon = find_asset("/favicon.png");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->mime, "image/png");
    const auto png = decode(*icon);
    // By the PNG layout, bytes 1 to 3 of the signature read "PNG", and IHDR width and height are
    // big-endian at 16 and 20. So bytes 19 and 23 are their low bytes, and byte 25 is the colour
    // type.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(png[19], 64); // width 64
    EXPECT_EQ(png[23], 64); // height 64
    EXPECT_EQ(png[25], 6);  // RGBA

    const Asset* stamp = find_asset("/version.json");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->mime, "application/json");
    EXPECT_TRUE(text(*stamp).starts_with("{\"version\":\"")) << text(*stamp);

    bool scripts = false;
    bool styles = false;
    for (const auto& asset : all_assets()) {
        scripts |= asset.path.ends_with(".js") && asset.mime == "text/javascript";
        styles |= asset.path.ends_with(".css") && asset.mime == "text/css";
    }
    EXPECT_TRUE(scripts);
    EXPECT_TRUE(styles);
}

TEST(Assets, LookupIsExactAndOtherPathsGiveTheIndexPage) {
    // The root maps to the index page. Each other listed path, including a case change, a trailing
    // slash and "..", is not found and falls back to it.
    EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
    for (const char* path : {"/review", "/index.htm", "/INDEX.HTML", "index.html", "/favicon.png/",
                             "", "/nothing/here.js", "/../index.html"}) {
        EXPECT_EQ(find_asset(path), nullptr) << path;
        EXPECT_EQ(&find_asset_or_index(path), find_asset("/index.html")) << path;
    }
    EXPECT_EQ(&find_asset_or_index("/favicon.png"), find_asset("/favicon.png"));
}

TEST(Assets, MediaTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/a/b.JS", "text/javascript"},
        {"/x.css", "text/css"},
        {"/v.json", "application/json"},
        {"/i.svg", "image/svg+xml"},
        {"/f.woff2", "font/woff2"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) {
        EXPECT_EQ(mime_for(path), mime) << path;
    }
}
