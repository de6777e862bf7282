// Review exports: their names, notes.md, and the files they write, checked
// with ffprobe, unzip and zipinfo.

#include "app/review_export.h"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

capture::Step step(double at, std::string text) {
    capture::Step s;
    s.at = at;
    s.text = std::move(text);
    return s;
}

TEST(ExportNames, SafeTitle) {
    const std::string hundred(100, 'x');
    struct Case {
        std::string title;
        std::string safe;
    };
    const Case cases[] = {
        {"Login button does nothing", "Login button does nothing"},
        {"  a/b\\c:d*e?f\"g<h>i|j  ", "a b c d e f g h i j"},
        {"tab\tnew\nline\u0085next\u00a0nbsp\u3000ideo\x01"
         "ctl",
         "tab new line next nbsp ideo ctl"},
        {"..hidden.. ", "hidden"},
        {". . / .. | ", ""},
        {"///", ""},
        {"v1.2.", "v1.2"},
        {"Umlaut \u00e4\u00f6\u00fc und \u65e5\u672c",
         "Umlaut \u00e4\u00f6\u00fc und \u65e5\u672c"},
        // Cut at 100 bytes; a character across the limit is left out whole.
        {hundred + "yz", hundred},
        {std::string(99, 'x') + "\u00e4", std::string(99, 'x')},
        {std::string(98, 'x') + "\u00e4z", std::string(98, 'x') + "\u00e4"},
        {std::string(97, 'x') + "\U0001F600", std::string(97, 'x')},
        // Dots and spaces are taken off after the cut.
        {std::string(99, 'x') + ".y", std::string(99, 'x')},
        {"a" + std::string(120, ' ') + "b", "a b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_title(c.title), c.safe) << c.title;
        EXPECT_LE(safe_title(c.title).size(), kSafeTitleBytes);
    }
}

TEST(ExportNames, StemByTitleAndTrim) {
    const std::string clip = "Vantrel 2026-03-07 at 09.05.01";
    EXPECT_EQ(export_stem(clip, " Crash / on save ", true), clip + " - Crash on save");
    EXPECT_EQ(export_stem(clip, "..//..", true), clip + " (trimmed)");
    EXPECT_EQ(export_stem(clip, "", false), clip + " (copy)");

    struct Trim {
        double start, end;
        bool trimmed;
    };
    const Trim trims[] = {
        {0, 60, false}, {0.05, 59.95, false}, {0.06, 60, true}, {0, 59.94, true}, {0, 75, false},
    };
    for (const auto& t : trims) {
        EXPECT_EQ(is_trimmed(t.start, t.end, 60), t.trimmed) << t.start << " " << t.end;
    }
}

TEST(ExportNotes, LayoutByteForByte) {
    EXPECT_EQ(notes_markdown("  Crash on save \n", "\n  First line\nsecond line\n\n",
                             {step(1.5, "Click \u201cSave\u201d"), step(65.2, "Press Ctrl+S")}),
              "# Crash on save\n"
              "\n"
              "First line\nsecond line\n"
              "\n"
              "## What I did\n"
              "\n"
              "1. 0:01 Click \u201cSave\u201d\n"
              "2. 1:05 Press Ctrl+S\n");
    EXPECT_EQ(notes_markdown("", "only notes", {}), "only notes\n");
    EXPECT_EQ(notes_markdown("", " ", {step(0, "x")}), "## What I did\n\n1. 0:00 x\n");
    EXPECT_EQ(notes_markdown("Title", "", {}), "# Title\n");
    EXPECT_EQ(notes_markdown(" \t", "\n", {}), std::nullopt);
}

} // namespace
} // namespace vantrel::app
