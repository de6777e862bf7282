#pragma once
// The error of the box layer, shared by assembly and trimming.

#include <expected>
#include <string>

namespace vantrel::bundle {

/// Why video bytes could not be read or written.
struct BundleError {
    enum class Kind { Malformed, Unsupported, NoVideo };
    Kind kind = Kind::NoVideo;
    std::string detail; // the short fixed text of Malformed and Unsupported

    static BundleError malformed(std::string d) { return {Kind::Malformed, std::move(d)}; }
    static BundleError unsupported(std::string d) { return {Kind::Unsupported, std::move(d)}; }
    static BundleError no_video() { return {Kind::NoVideo, {}}; }

    /// The text shown for this error.
    std::string text() const {
        switch (kind) {
        case Kind::Malformed:
            return "malformed video data: " + detail;
        case Kind::Unsupported:
            return "unsupported video data: " + detail;
        case Kind::NoVideo:
            break;
        }
        return "no video to save";
    }
    bool operator==(const BundleError&) const = default;
};

template <typename T> using Result = std::expected<T, BundleError>;

} // namespace vantrel::bundle
