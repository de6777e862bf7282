#include "native/capture_rules.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantrel::native {

FrameSize scaled_frame_size(double width, double height) {
    double scale = 1.0;
    if (width > 0) {
        scale = std::min(scale, kMaxFrameWidth / width);
    }
    if (height > 0) {
        scale = std::min(scale, kMaxFrameHeight / height);
    }
    auto side = [&](double points) {
        double v = std::trunc(std::max(0.0, points) * scale);
        int n = v > 1e9 ? 1000000000 : static_cast<int>(v);
        n = std::max(n, 2);
        return n & ~1;
    };
    return {side(width), side(height)};
}

bool is_window_target(std::string_view target) {
    return target.starts_with("window:");
}

std::optional<std::uint32_t> parse_window_target(std::string_view target) {
    if (!is_window_target(target)) {
        return std::nullopt;
    }
    std::string_view digits = target.substr(7);
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xffffffffULL) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string display_key_from_edid(std::span<const std::uint8_t> edid) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(edid.data(), edid.size(), digest);
    std::string out;
    char hex[3];
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        out += hex;
    }
    return out;
}

std::string numbered_display_key(unsigned number) {
    return "display-" + std::to_string(number);
}

std::optional<std::string> edid_monitor_name(std::span<const std::uint8_t> edid) {
    // Four 18-byte descriptors start at byte 54; a display-name descriptor is
    // 00 00 00 FC 00 followed by up to 13 bytes ended by a line feed.
    if (edid.size() < 128) {
        return std::nullopt;
    }
    for (std::size_t off = 54; off + 18 <= 126; off += 18) {
        if (edid[off] == 0 && edid[off + 1] == 0 && edid[off + 2] == 0 && edid[off + 3] == 0xFC) {
            std::string name;
            for (std::size_t i = off + 5; i < off + 18; ++i) {
                auto c = edid[i];
                if (c == '\n' || c == 0) {
                    break;
                }
                if (c < 0x20 || c > 0x7e) {
                    return std::nullopt;
                }
                name += static_cast<char>(c);
            }
            while (!name.empty() && name.back() == ' ') {
                name.pop_back();
            }
            if (!name.empty()) {
                return name;
            }
        }
    }
    return std::nullopt;
}

std::string exclusion_key(std::vector<std::pair<std::string, long>> apps) {
    std::vector<std::string> parts;
    parts.reserve(apps.size());
    for (auto& [id, pid] : apps) {
        parts.push_back(id + ":" + std::to_string(pid));
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += parts[i];
    }
    return out;
}

std::string window_label(std::string_view app, std::string_view title) {
    std::string out(app.empty() ? std::string_view("App") : app);
    if (!title.empty()) {
        out += " \u2014 ";
        out += title;
    }
    return out;
}

} // namespace vantrel::native
