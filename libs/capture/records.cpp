#include "libs/capture/records.h"

namespace vantrel::capture {

bool key_is_window(std::string_view key) {
    return key.starts_with("window:");
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = 0;
        if (ok) {
            cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // Skip the lead byte and any continuation bytes that belong to it.
            ++i;
            while (i < n && (p[i] & 0xC0) == 0x80 && len > 1) {
                ++i;
                --len;
            }
        }
    }
    return out;
}

CaptureSource make_capture_source(std::string_view key, std::string_view name, std::int64_t width,
                                  std::int64_t height, bool main) {
    CaptureSource s;
    s.key = utf8_lossy(key);
    s.name = utf8_lossy(name);
    s.width =
        width < 0 ? 0 : static_cast<std::uint32_t>(width > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : width);
    s.height =
        height < 0 ? 0 : static_cast<std::uint32_t>(height > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : height);
    s.main = main;
    s.is_window = key_is_window(s.key);
    return s;
}

std::string CaptureError::text() const {
    switch (kind) {
    case Kind::PermissionDenied:
        return "screen recording permission denied";
    case Kind::NoDisplay:
        return "no display found";
    case Kind::DisplayNotConnected:
        return "that display is not connected";
    case Kind::Other:
        break;
    }
    return "capture failed: " + message;
}

} // namespace vantrel::capture
