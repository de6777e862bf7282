/*
 * Builds the system-details JSON record of a saved clip. The platform layer's report is kept when
 * it parses to an object. The program then stamps its own members over it, turns each display's id
 * into a recorded flag, masks a hidden focused app and adds a recording section.
 * build_system_details gathers the inputs for system_details_from. set_recording_times and
 * set_video_seconds fill in lengths afterwards, and system_json_text renders the result;
 * nlohmann's default object type keeps keys sorted.
 */
#include "app/system_details.h"

#include "libs/base/utf8.h"
#include "libs/capture/native.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace vantrel::app {
using nlohmann::json;

std::string captured_at_text(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    // tm_gmtoff is the local offset east of UTC in seconds, so dividing by 60 gives minutes: 3600
    // gives 60, printed "+01:00", and -16200 gives -270, printed "-04:30". An offset outside the
    // int32 range is printed as "+00:00".
    long long minutes = static_cast<long long>(tm.tm_gmtoff) / 60;
    if (minutes > INT32_MAX || minutes < INT32_MIN) {
        minutes = 0;
    }
    const char sign = minutes >= 0 ? '+' : '-';
    const long long abs_minutes = minutes < 0 ? -minutes : minutes;
    char buf[64];
    // The year is tm_year + 1900 and the month is tm_mon + 1 because struct tm counts from those
    // bases. The sign is printed separately so that hours and minutes come from the absolute
    // value.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  sign, abs_minutes / 60, abs_minutes % 60);
    return buf;
}

std::string window_app_name(std::string_view name) {
    // The separator is an em dash with a space on each side. "Editor — notes.txt" gives "Editor",
    // and a name without the separator is returned whole.
    constexpr std::string_view sep = " \u2014 ";
    auto at = name.find(sep);
    return std::string(at == std::string_view::npos ? name : name.substr(0, at));
}

namespace {

json one_decimal(double x) {
    // Rounds to the nearest tenth: 12.34 becomes 123.4, then 123, then 12.3. NaN or infinity
    // becomes JSON null, since JSON has no number for either.
    double r = std::round(x * 10) / 10;
    return std::isfinite(r) ? json(r) : json(nullptr);
}

} // namespace

json system_details_from(const std::optional<std::string>& native_report,
                         const capture::CaptureSource& recorded, const DetailsSettings& settings,
                         std::string_view app_version, const std::string& captured_at) {
    json record = json::object();
    if (native_report) {
        // Parsing runs with exceptions off, so malformed text yields a discarded value rather than
        // throwing. That value, or any non-object top level, leaves record as an empty object.
        json parsed = json::parse(base::utf8_lossy(*native_report), nullptr, false);
        if (parsed.is_object()) {
            record = std::move(parsed);
        }
    }
    // These keys are written after the report is taken over, so they replace any same-named
    // members the report carried.
    record["schemaVersion"] = 1;
    record["capturedAt"] = captured_at;
    record["app"] = {{"name", "Vantrel"}, {"version", std::string(app_version)}};
    // Only object entries are rewritten, and each loses its id. recorded is true only when a
    // display, not a window, is being recorded and the entry's string id equals recorded.key, so
    // recording a window marks every display false.
    if (auto it = record.find("displays"); it != record.end() && it->is_array()) {
        for (json& d : *it) {
            if (!d.is_object()) {
                continue;
            }
            auto id = d.find("id");
            bool is_recorded = !recorded.is_window && id != d.end() && id->is_string() &&
                               id->get_ref<const std::string&>() == recorded.key;
            d.erase("id");
            d["recorded"] = is_recorded;
        }
    }
    const json::json_pointer bundle_id("/focusedApp/bundleId");
    // contains is checked first because operator[] with a pointer on a non-const record would
    // create the path.
    if (record.contains(bundle_id) && record[bundle_id].is_string()) {
        const auto& id = record[bundle_id].get_ref<const std::string&>();
        for (const auto& hidden : settings.hidden_app_ids) {
            if (hidden == id) {
                // The whole focusedApp object is replaced, so its bundleId and any other members
                // are dropped, not just the name.
                record["focusedApp"] = {{"name", "(an app hidden from recordings)"}};
                break;
            }
        }
    }
    // A window source records only the application part of its name, while a display keeps its
    // full name.
    json source = recorded.is_window
                      ? json{{"kind", "window"}, {"app", window_app_name(recorded.name)}}
                      : json{{"kind", "display"}, {"name", recorded.name}};
    // clipSeconds and postRollSeconds stay null until set_recording_times fills them.
    record["recording"] = {{"source", std::move(source)},
                           {"bufferSeconds", settings.buffer_seconds},
                           {"clipSeconds", nullptr},
                           {"postRollSeconds", nullptr}};
    return record;
}

json build_system_details(const capture::CaptureSource& recorded, const DetailsSettings& settings,
                          std::string_view app_version) {
    // The capture time is taken before the platform report is requested.
    const std::string at = captured_at_text(std::time(nullptr));
    std::optional<std::string> report = capture::system_info_json();
    // Without a report the record is still built, from the program's own members alone, so this
    // path only logs.
    if (!report) {
        std::fputs("[vantrel] could not read the system information; the report has only "
                   "Vantrel's own details\n",
                   stderr);
    }
    return system_details_from(report, recorded, settings, app_version, at);
}

void set_recording_times(json& record, std::optional<std::uint64_t> post_roll_seconds,
                         double clip_seconds) {
    json& rec = record["recording"];
    // clip_seconds goes through one_decimal, so a non-finite length is stored as null.
    rec["clipSeconds"] = one_decimal(clip_seconds);
    // Without a post-roll value the member is written as null, not left out.
    rec["postRollSeconds"] = post_roll_seconds ? json(*post_roll_seconds) : json(nullptr);
}

void set_video_seconds(json& record, double seconds) {
    json& rec = record["recording"];
    // Any non-object value already under recording is replaced by an empty object before
    // videoSeconds is set.
    if (!rec.is_object()) {
        rec = json::object();
    }
    rec["videoSeconds"] = one_decimal(seconds);
}

std::string system_json_text(const json& record) {
    // Indents by two spaces. ensure_ascii is false, so non-ASCII text is written as UTF-8, and
    // invalid UTF-8 is replaced rather than throwing.
    return record.dump(2, ' ', false, json::error_handler_t::replace);
}

} // namespace vantrel::app
