/*
 * Maps a file name to a media type by its extension through a fixed table, falling back to
 * application/octet-stream.
 */
#include "web/mime.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vantrel::web {

std::string_view mime_for(std::string_view file_name) {
    struct Entry {
        std::string_view ext;
        std::string_view mime;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".icns", "image/icns"},
        {".webp", "image/webp"},   {".jpg", "image/jpeg"},        {".woff2", "font/woff2"},
        {".txt", "text/plain"},    {".wasm", "application/wasm"},
    };
    const auto dot = file_name.rfind('.');
    const auto slash = file_name.rfind('/');
    // A dot before the last slash belongs to a folder, so "/dir.d/file" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    // The extension keeps its dot and is lower-cased, so "/a/b.JS" matches ".js"; a trailing dot
    // alone matches nothing.
    std::string ext(file_name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& entry : kTypes) {
        if (entry.ext == ext) {
            return entry.mime;
        }
    }
    return "application/octet-stream";
}

} // namespace vantrel::web
