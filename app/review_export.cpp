#include "app/review_export.h"

#include "app/report.h"
#include "libs/base/utf8.h"

namespace vantrel::app {

namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden_in_names(char32_t c) {
    return std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos;
}

// The first character of the text's remainder at `i`; an ill-formed byte
// counts as a character of its own.
std::size_t next_char(std::string_view text, std::size_t i, char32_t& c) {
    const std::size_t len = base::decode_utf8_at(text, i, c);
    if (len == 0) {
        c = 0xFFFD;
        return 1;
    }
    return len;
}

} // namespace

std::string safe_title(std::string_view title) {
    // Forbidden and control characters become spaces; white space runs one.
    std::string joined;
    bool gap = false;
    for (std::size_t i = 0; i < title.size();) {
        char32_t c = 0;
        const std::size_t len = next_char(title, i, c);
        if (is_control(c) || is_forbidden_in_names(c) || base::is_white_space(c)) {
            gap = !joined.empty();
        } else {
            if (gap) {
                joined += ' ';
                gap = false;
            }
            joined.append(title.substr(i, len));
        }
        i += len;
    }
    if (joined.size() > kSafeTitleBytes) {
        std::size_t cut = kSafeTitleBytes;
        while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        joined.resize(cut);
    }
    const std::size_t first = joined.find_first_not_of(". ");
    if (first == std::string::npos) {
        return {};
    }
    return joined.substr(first, joined.find_last_not_of(". ") - first + 1);
}

bool is_trimmed(double start, double end, double clip_seconds) {
    return start > 0.05 || end < clip_seconds - 0.05;
}

std::string export_stem(std::string_view clip_stem, std::string_view title, bool trimmed) {
    const std::string safe = safe_title(title);
    if (!safe.empty()) {
        return std::string(clip_stem) + " - " + safe;
    }
    return std::string(clip_stem) + (trimmed ? " (trimmed)" : " (copy)");
}

std::optional<std::string> notes_markdown(std::string_view title, std::string_view notes,
                                          const std::vector<capture::Step>& kept_steps) {
    std::vector<std::string> parts;
    if (auto t = base::trim(title); !t.empty()) {
        parts.push_back("# " + std::string(t));
    }
    if (auto n = base::trim(notes); !n.empty()) {
        parts.emplace_back(n);
    }
    if (!kept_steps.empty()) {
        std::string list = "## What I did\n";
        const auto lines = step_lines(kept_steps);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            list += "\n" + std::to_string(i + 1) + ". " + lines[i];
        }
        parts.push_back(std::move(list));
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& p : parts) {
        text += (text.empty() ? "" : "\n\n") + p;
    }
    return text + "\n";
}

} // namespace vantrel::app
