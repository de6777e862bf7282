/*
 * Turns a bug report's title, notes, recorded steps and a JSON record of environment details into
 * text: either one Markdown string or Jira ADF nodes. Both forms share step_lines for "m:ss text"
 * lines and environment_lines for the record. environment_lines reads fields through at_pointer
 * and quietly skips any field of an unexpected type. body_of builds the ADF document from optional
 * lead paragraphs, the body paragraphs, then the steps and environment sections, leaving out each
 * part that is empty.
 */
#include "app/report.h"

#include "libs/base/utf8.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantrel::app {

namespace {

using nlohmann::json;

// Follows a "/a/b" path through object keys only, with no escapes or array indices; "/os/version"
// reaches record["os"]["version"], and an empty pointer gives the record itself.
const json* at_pointer(const json& record, const char* pointer) {
    const json* node = &record;
    std::string_view rest = pointer;
    while (!rest.empty()) {
        rest.remove_prefix(1); // the "/" before each key
        const std::string key(rest.substr(0, rest.find('/')));
        // std::min covers the last key, where find gave npos and the key took all that was left.
        rest.remove_prefix(std::min(rest.size(), key.size()));
        if (!node->is_object()) {
            return nullptr;
        }
        auto it = node->find(key);
        if (it == node->end()) {
            return nullptr;
        }
        node = &*it;
    }
    return node;
}

// A string of at least one character.
std::optional<std::string> text_at(const json& record, const char* pointer) {
    const json* v = at_pointer(record, pointer);
    if (!v || !v->is_string() || v->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// A number written as a plain non-negative integer.
std::optional<std::uint64_t> whole_number(const json* v) {
    // The JSON library keeps unsigned and signed integers apart. Floats, negatives and non-numbers
    // give nothing.
    if (v && v->is_number_unsigned()) {
        return v->get<std::uint64_t>();
    }
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
    return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += parts[i];
    }
    return out;
}

std::optional<std::string> recorded_line(const json& d) {
    if (const json* kind = at_pointer(d, "/recording/source/kind");
        kind && kind->is_string() && *kind == "window") {
        // A window recording names its app, or "an app" when the app is absent or empty.
        return "Recorded one window of " + text_at(d, "/recording/source/app").value_or("an app");
    }
    const json* displays = at_pointer(d, "/displays");
    if (!displays || !displays->is_array()) {
        return std::nullopt;
    }
    // The first display object whose "recorded" is true wins. Name "DP-1", points "1920 x 1080"
    // and scale 2 give "Display: DP-1, 1920 x 1080 points @2x".
    for (const json& display : *displays) {
        if (!display.is_object()) {
            continue;
        }
        auto recorded = display.find("recorded");
        if (recorded == display.end() || !recorded->is_boolean() || !recorded->get<bool>()) {
            continue;
        }
        auto name = display.find("name");
        auto points = display.find("points");
        auto scale = display.find("scale");
        std::string line = "Display: ";
        line += name != display.end() && name->is_string() ? name->get<std::string>() : "display";
        if (points != display.end() && points->is_string()) {
            line += ", " + points->get<std::string>() + " points";
        }
        if (auto s = whole_number(scale != display.end() ? &*scale : nullptr)) {
            line += " @" + std::to_string(*s) + "x";
        }
        return line;
    }
    return std::nullopt;
}

std::vector<std::string> environment_of(const json* details) {
    return details ? environment_lines(*details) : std::vector<std::string>{};
}

} // namespace

std::vector<std::string> step_lines(const std::vector<capture::Step>& steps) {
    std::vector<std::string> lines;
    lines.reserve(steps.size());
    for (const auto& step : steps) {
        // NaN and negative times count as zero.
        const double at = std::isnan(step.at) || step.at < 0 ? 0 : step.at;
        // Times at or above 1.8e19 saturate, keeping the double-to-integer conversion within
        // uint64 range.
        const auto s = at >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(at);
        // s % 60 is below 60, so "%02u" always fits in two digits plus the terminator; 75.9
        // seconds gives "1:15 <text>".
        char seconds[4];
        std::snprintf(seconds, sizeof seconds, "%02u", static_cast<unsigned>(s % 60));
        lines.push_back(std::to_string(s / 60) + ":" + seconds + " " + step.text);
    }
    return lines;
}

std::vector<std::string> environment_lines(const json& d) {
    std::vector<std::string> lines;
    if (auto version = text_at(d, "/os/version")) {
        std::vector<std::string> suffix;
        if (auto build = text_at(d, "/os/build")) {
            suffix.push_back("build " + *build);
        }
        if (auto arch = text_at(d, "/os/arch")) {
            suffix.push_back(*arch);
        }
        // The OS line appears only when a version is present, and the name defaults to "Linux".
        // Version "6.8" with arch "x86_64" gives "Linux 6.8 (x86_64)".
        lines.push_back(text_at(d, "/os/name").value_or("Linux") + " " + *version +
                        (suffix.empty() ? "" : " (" + join(suffix, ", ") + ")"));
    }
    std::vector<std::string> machine;
    if (auto model = text_at(d, "/machine/model")) {
        machine.push_back(*model);
    }
    if (auto chip = text_at(d, "/machine/chip")) {
        machine.push_back(*chip);
    }
    if (auto memory = whole_number(at_pointer(d, "/machine/memoryGB"))) {
        machine.push_back(std::to_string(*memory) + " GB");
    }
    if (!machine.empty()) {
        lines.push_back(join(machine, " \u00b7 "));
    }
    if (auto recorded = recorded_line(d)) {
        lines.push_back(*recorded);
    }
    if (auto front = text_at(d, "/focusedApp/name")) {
        lines.push_back("App in front: " + *front);
    }
    if (auto captured = text_at(d, "/capturedAt")) {
        lines.push_back("Captured: " + *captured);
    }
    std::vector<std::string> place;
    if (auto locale = text_at(d, "/locale")) {
        place.push_back("language " + *locale);
    }
    if (auto zone = text_at(d, "/timezone")) {
        place.push_back("time zone " + *zone);
    }
    if (!place.empty()) {
        lines.push_back(join(place, ", "));
    }
    if (auto source = text_at(d, "/power/source")) {
        std::string line = "Power: ";
        // Any source other than "battery" reads as plugged in.
        line += *source == "battery" ? "on battery" : "plugged in";
        if (auto percent = whole_number(at_pointer(d, "/power/percent"))) {
            line += ", " + std::to_string(*percent) + "%";
        }
        // The thermal state is shown only when it is not "nominal".
        if (auto thermal = text_at(d, "/power/thermal"); thermal && *thermal != "nominal") {
            line += ", thermal state " + *thermal;
        }
        lines.push_back(line);
    }
    if (auto version = text_at(d, "/app/version")) {
        lines.push_back("Reported with Vantrel " + *version);
    }
    return lines;
}

std::string markdown_report(const std::optional<std::string>& title, std::string_view notes,
                            std::string_view video_line, const json* details,
                            const std::vector<capture::Step>& steps, bool details_block) {
    // Parts are joined by blank lines. The title is bolded only when it is non-empty after
    // trimming.
    std::vector<std::string> parts;
    if (title) {
        if (auto t = base::trim(*title); !t.empty()) {
            parts.push_back("**" + std::string(t) + "**");
        }
    }
    if (auto n = base::trim(notes); !n.empty()) {
        parts.emplace_back(n);
    }
    // The video line is always included, even when it is empty.
    parts.emplace_back(video_line);
    if (!steps.empty()) {
        std::vector<std::string> numbered;
        const auto lines = step_lines(steps);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            numbered.push_back(std::to_string(i + 1) + ". " + lines[i]);
        }
        parts.push_back("### What I did\n\n" + join(numbered, "\n"));
    }
    if (const auto env = environment_of(details); !env.empty()) {
        std::vector<std::string> items;
        for (const auto& line : env) {
            items.push_back("- " + line);
        }
        const std::string list = join(items, "\n");
        // details_block picks a collapsible HTML details element over a plain heading.
        parts.push_back(details_block ? "<details>\n<summary>Environment</summary>\n\n" + list +
                                            "\n\n</details>"
                                      : "### Environment\n\n" + list);
    }
    return join(parts, "\n\n") + "\n";
}

std::vector<jira::AdfNode> adf_steps_section(const std::vector<capture::Step>& steps) {
    if (steps.empty()) {
        return {};
    }
    auto heading = jira::adf_heading("What I did");
    auto list = jira::build_adf_node("orderedList", step_lines(steps));
    // If either node cannot be built, the whole section is dropped, so a heading never stands
    // without its list.
    if (!heading || !list) {
        return {};
    }
    return {std::move(*heading), std::move(*list)};
}

std::vector<jira::AdfNode> adf_environment_section(const json* details) {
    const auto env = environment_of(details);
    if (env.empty()) {
        return {};
    }
    auto heading = jira::adf_heading("Environment");
    auto list = jira::build_adf_node("bulletList", env);
    if (!heading || !list) {
        return {};
    }
    return {std::move(*heading), std::move(*list)};
}

namespace {

std::optional<jira::AdfNode> body_of(std::vector<jira::AdfNode> nodes, std::string_view body,
                                     const json* details, const std::vector<capture::Step>& steps) {
    for (auto& p : jira::adf_paragraphs(body, false)) {
        nodes.push_back(std::move(p));
    }
    for (auto& n : adf_steps_section(steps)) {
        nodes.push_back(std::move(n));
    }
    for (auto& n : adf_environment_section(details)) {
        nodes.push_back(std::move(n));
    }
    // With no lead, body, steps or environment there is no document at all.
    if (nodes.empty()) {
        return std::nullopt;
    }
    return jira::adf_doc(std::move(nodes));
}

} // namespace

std::optional<jira::AdfNode> adf_issue_body(std::string_view lead, std::string_view body,
                                            const json* details,
                                            const std::vector<capture::Step>& steps) {
    // The lead's paragraphs come first, ahead of the body.
    return body_of(jira::adf_paragraphs(lead, true), body, details, steps);
}

std::optional<jira::AdfNode> adf_comment_body(std::string_view body, const json* details,
                                              const std::vector<capture::Step>& steps) {
    // A comment has no lead, so it starts from an empty node list.
    return body_of({}, body, details, steps);
}

} // namespace vantrel::app
