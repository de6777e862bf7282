/*
 * Reads the update feed's JSON into a Feed. The version must be text that parses as a version,
 * date and notes are optional texts, and the entry for the given platform must name a known
 * format, a url and a signature. Each failure returns a sentence naming the member at fault, and
 * members that are not read are ignored.
 */
#include "libs/update/feed.h"

#include <nlohmann/json.hpp>

namespace vantrel::update {

namespace {

using Json = nlohmann::json;

// A missing or null member gives an error only when required and an empty string otherwise; a
// present member that is not a string is an error even when optional.
std::expected<std::string, std::string> text_member(const Json& object, const char* key,
                                                    bool required) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required) {
            return std::unexpected(std::string("the feed has no \"") + key + "\"");
        }
        return std::string();
    }
    if (!it->is_string()) {
        return std::unexpected(std::string("the feed's \"") + key + "\" is not a text");
    }
    return it->get<std::string>();
}

} // namespace

std::string_view format_name(PackageFormat format) {
    // Any value other than AppImage gives "tar.gz", which matches the enum's only other member.
    return format == PackageFormat::AppImage ? "AppImage" : "tar.gz";
}

std::expected<Feed, std::string> parse_feed(std::string_view body, std::string_view platform) {
    // Parsing without exceptions turns malformed text into a discarded value, so bad JSON is
    // reported through the same path as a non-object.
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(std::string("the feed is not a JSON object"));
    }
    Feed feed;
    auto version = text_member(json, "version", true);
    if (!version) {
        return std::unexpected(version.error());
    }
    auto parsed = parse_version(*version);
    if (!parsed) {
        return std::unexpected("the feed's version \"" + *version + "\" is not a version");
    }
    feed.version = std::move(*parsed);
    auto date = text_member(json, "date", false);
    auto notes = text_member(json, "notes", false);
    if (!date || !notes) {
        // When both members are faulty, the date's error is the one reported.
        return std::unexpected(!date ? date.error() : notes.error());
    }
    feed.date = std::move(*date);
    feed.notes = std::move(*notes);

    auto platforms = json.find("platforms");
    if (platforms == json.end() || !platforms->is_object()) {
        return std::unexpected(std::string("the feed has no \"platforms\""));
    }
    auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end() || !entry->is_object()) {
        return std::unexpected("the feed offers no package for " + std::string(platform));
    }
    auto format = text_member(*entry, "format", true);
    auto url = text_member(*entry, "url", true);
    auto signature = text_member(*entry, "signature", true);
    if (!format || !url || !signature) {
        // Only the first faulty member, in the order format, url, signature, is reported.
        return std::unexpected(!format ? format.error() : !url ? url.error() : signature.error());
    }
    // Matched exactly and case-sensitively, so "appimage" is an unknown format.
    if (*format == "AppImage") {
        feed.package.format = PackageFormat::AppImage;
    } else if (*format == "tar.gz") {
        feed.package.format = PackageFormat::Tarball;
    } else {
        return std::unexpected("the feed's package format \"" + *format + "\" is not known");
    }
    feed.package.url = std::move(*url);
    feed.package.signature = std::move(*signature);
    return feed;
}

} // namespace vantrel::update
