// Review exports: their names, notes.md, and the files they write, checked
// with ffprobe, unzip and zipinfo.

#include "app/registry.h"
#include "app/review.h"
#include "app/review_export.h"
#include "app/github_send.h"
#include "app/jira_send.h"
#include "app/linear_send.h"
#include "app/send_preparation.h"
#include "control_desktop.h"
// Real capture footage, ffprobe and the box walker's test helpers.
#include "libs/bundle/tests/bundle_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bundle::testing::quote;
using bundle::testing::run;
using nlohmann::json;

// Unlike report_test's helper, this one sets no kind; exports read only time and text.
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
    // Path and reserved characters, control characters, NEL, no-break and ideographic spaces all
    // become spaces, and each run of them shrinks to one. Leading and trailing dots and spaces go,
    // so an input of only those gives "". "\x01" ends its literal so that "c" is not read as a
    // further hex digit.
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
        // Every result fits in kSafeTitleBytes. The cut is at a character boundary: 98 'x' + "ä"
        // is exactly 100 bytes and is kept, while 97 'x' + a 4-byte emoji would be 101 and the
        // emoji goes.
        EXPECT_LE(safe_title(c.title).size(), kSafeTitleBytes);
    }
}

TEST(ExportNames, StemByTitleAndTrim) {
    const std::string clip = "Vantrel 2026-03-07 at 09.05.01";
    // A title that cleans to nothing falls back to " (trimmed)" or " (copy)" depending on the trim
    // flag.
    EXPECT_EQ(export_stem(clip, " Crash / on save ", true), clip + " - Crash on save");
    EXPECT_EQ(export_stem(clip, "..//..", true), clip + " (trimmed)");
    EXPECT_EQ(export_stem(clip, "", false), clip + " (copy)");

    struct Trim {
        double start, end;
        bool trimmed;
    };
    // Against a 60 s clip, up to 0.05 s off either end still counts as untrimmed, while 0.06 s
    // counts as trimmed. An end past the length (75) is untrimmed.
    const Trim trims[] = {
        {0, 60, false}, {0.05, 59.95, false}, {0.06, 60, true}, {0, 59.94, true}, {0, 75, false},
    };
    for (const auto& t : trims) {
        EXPECT_EQ(is_trimmed(t.start, t.end, 60), t.trimmed) << t.start << " " << t.end;
    }
}

TEST(ExportNotes, LayoutByteForByte) {
    // The title becomes a level-1 heading and the notes lose their outer blank lines. Steps are
    // numbered with truncated m:ss times (1.5 → 0:01, 65.2 → 1:05). Only parts that have content
    // appear, separated by blank lines, and all-blank input gives nullopt.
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

constexpr const char* kClipName = "Vantrel 2026-03-07 at 09.05.01";

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clip as the save writes it: the last 9.5 s of 12 s of real capture
// footage, so that it starts with an edit list inside a fragment, in a folder
// of its own with three steps.
struct ClipFolder {
    fs::path dir;
    SavedClip clip;
    LastClip last;
    LastExport exported;

    // fixture(12) is 12 s of footage, and assemble_clip keeps its last 9500 ms. clip.seconds is
    // the assembled length as measured, not the requested 9.5. replace_last_clip makes this the
    // newest clip, so requests naming kClipName are accepted.
    explicit ClipFolder(const std::string& name) {
        dir = bundle::testing::temp_dir("review-export-" + name);
        const auto& f = bundle::testing::fixture(12);
        auto views = f.views();
        auto assembled = bundle::assemble_clip(f.init, views, 9500ms);
        EXPECT_TRUE(assembled.has_value());
        clip.path = dir / (std::string(kClipName) + ".mp4");
        bundle::testing::write_file(clip.path, assembled->bytes);
        clip.name = kClipName;
        clip.seconds = std::chrono::duration<double>(assembled->length).count();
        clip.steps = std::vector<capture::Step>{
            step(1.0, "Click \u201cOpen\u201d"),
            step(3.0, "Click \u201cSave\u201d"),
            step(4.25, "Press Ctrl+S"),
        };
        // The saved details carry clipSeconds; an export adds videoSeconds for the part it keeps.
        clip.system = {{"app", {{"name", "Vantrel"}, {"version", "0.1.0"}}},
                       {"recording", {{"clipSeconds", 9.5}}}};
        replace_last_clip(last, clip);
    }

    SaveRequest request(double start, double end, std::string title, bool zip) const {
        SaveRequest r;
        r.clip = clip.name;
        r.start = start;
        r.end = end;
        r.title = std::move(title);
        r.zip = zip;
        return r;
    }

    // Lists top-level names only, so the tests can check that nothing else was left in the folder.
    std::set<std::string> files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
};

// The md5 of the decoded frame shown at `at` seconds on the file's own
// timeline (its edit list honoured, timestamps kept as they are).
std::string frame_md5(const fs::path& file, double at = 0) {
    // The select filter passes the first frame with t ≥ at − 0.0005. This half-millisecond slack
    // lets a frame stamped exactly at `at` through despite rounding. The escaped comma keeps the
    // filter argument whole, and -f md5 prints the decoded frame's hash to stdout.
    auto r = run("ffmpeg -nostdin -v error -copyts -i " + quote(file) + " -vf 'select=gte(t\\," +
                 std::to_string(at - 0.0005) + ")' -frames:v 1 -f md5 -");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

double probed_seconds(const fs::path& file) {
    auto r =
        run("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + quote(file));
    // stod throws if ffprobe printed no number, which fails the test.
    return std::stod(r.out);
}

TEST(ReviewExport, ZipHoldsTheCutVideoDetailsAndNotes) {
    ClipFolder c("zip");
    SaveRequest r = c.request(2.0, 6.5, "Crash / on save", true);
    r.notes = " It froze.\n";
    r.include_details = true;
    // The trim keeps 2.0–6.5 s (4.5 of 9.5). Step 0 (1.0 s) lies before the start and index 7 does
    // not exist, so only step 2 (4.25 s) is kept. Its time 4.25 − 2.0 = 2.25 prints as 0:02.
    r.steps = {0, 2, 7};
    // stderr is captured to check the single log line that the export writes.
    testing::internal::CaptureStderr();
    auto written = write_review_export_blocking(c.last, c.exported, r);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(written.has_value()) << written.error();
    const std::string zip_name = std::string(kClipName) + " - Crash on save.zip";
    EXPECT_EQ(written->filename(), zip_name);
    EXPECT_EQ(c.exported.path, *written);
    EXPECT_EQ(log, "[vantrel] reviewed \"" + std::string(kClipName) +
                       "\": kept 4.5s of 9.5s, saved \"" + zip_name + "\"\n");

    auto test = run("unzip -t " + quote(*written));
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    auto info = run("zipinfo " + quote(*written));
    // Matches one zipinfo line per entry, capturing size and name. It requires mode -rw-r--r-- and
    // method "stor", so entries must be stored uncompressed. The order checked below is the order
    // in the archive.
    std::regex entry(R"(-rw-r--r--\s+\S+\s+\S+\s+(\d+)\s+\S+\s+stor\s+\S+\s+\S+\s+(\S+))");
    std::vector<std::string> names;
    for (std::sregex_iterator it(info.out.begin(), info.out.end(), entry), end; it != end; ++it) {
        names.push_back((*it)[2]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"video.mp4", "system.json", "notes.md"}))
        << info.out;

    const fs::path out = c.dir / "out";
    ASSERT_EQ(run("unzip -q -d " + quote(out) + " " + quote(*written)).status, 0);
    // The heading keeps the title as typed, slash included, while the file name uses the safe
    // title.
    EXPECT_EQ(read_bytes(out / "notes.md"), "# Crash / on save\n"
                                            "\n"
                                            "It froze.\n"
                                            "\n"
                                            "## What I did\n"
                                            "\n"
                                            "1. 0:02 Press Ctrl+S\n");
    const json details = json::parse(read_bytes(out / "system.json"));
    EXPECT_EQ(details["recording"]["videoSeconds"], 4.5);
    EXPECT_EQ(details["recording"]["clipSeconds"], 9.5);

    // The video keeps 4.5 s and starts on the source's frame at the trim start.
    EXPECT_NEAR(probed_seconds(out / "video.mp4"), 4.5, 1.0 / 30);
    // The first frame of the cut must match the source frame at 2.0 s, so the cut starts at the
    // trim start and not at an earlier keyframe.
    EXPECT_EQ(frame_md5(out / "video.mp4"), frame_md5(c.clip.path, 2.0));
    EXPECT_TRUE(bundle::testing::probe(out / "video.mp4").errors.empty());
}

TEST(ReviewExport, NamesNeverReplaceAFile) {
    ClipFolder c("names");
    const std::string stem = kClipName;
    // Files that are there already: the first name, a stale part of the next
    // name, and a dangling link where the trimmed export would go.
    bundle::testing::write_file(c.dir / (stem + " - Crash.mp4"), bundle::Bytes{1, 2, 3});
    bundle::testing::write_file(c.dir / (stem + " - Crash (2).mp4.part"), bundle::Bytes{4});
    fs::create_symlink(c.dir / "nowhere", c.dir / (stem + " (trimmed).mp4"));

    const std::string long_title = std::string(98, 'x') + "\u00e4\u00f6 tail";
    struct Case {
        double start, end;
        std::string title;
        bool zip;
        std::string name;
    };
    // The stale .part does not claim "(2)", while the existing "- Crash.mp4" does. A repeat then
    // takes "(3)". The dangling link counts as taken, so a 0.06 s start (trimmed, blank title)
    // gets "(trimmed) (2)". The long title is cut to 98 'x' + "ä", exactly 100 bytes.
    const Case cases[] = {
        {0, 1, "Crash", false, stem + " - Crash (2).mp4"},
        {0, 1, "Crash", false, stem + " - Crash (3).mp4"},
        {0, 9.5, "", false, stem + " (copy).mp4"},
        {0.06, 9.5, " . ", false, stem + " (trimmed) (2).mp4"},
        {0, 9.5, "../etc/passwd", true, stem + " - etc passwd.zip"},
        {0, 9.5, "v1.2.", true, stem + " - v1.2.zip"},
        {0, 9.5, long_title, true, stem + " - " + std::string(98, 'x') + "\u00e4.zip"},
    };
    for (const auto& k : cases) {
        auto written = write_review_export_blocking(c.last, c.exported,
                                                    c.request(k.start, k.end, k.title, k.zip));
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(written->parent_path(), c.dir);
        EXPECT_EQ(written->filename(), k.name);
    }
    // The planted files keep their bytes, and the link's target was never created, so no write
    // went through the link.
    EXPECT_EQ(read_bytes(c.dir / (stem + " - Crash.mp4")), "\x01\x02\x03");
    EXPECT_EQ(read_bytes(c.dir / (stem + " - Crash (2).mp4.part")), "\x04");
    EXPECT_TRUE(fs::is_symlink(c.dir / (stem + " (trimmed).mp4")));
    EXPECT_FALSE(fs::exists(c.dir / "nowhere"));
    // Apart from the planted one, no .part file may remain after successful exports.
    for (const auto& name : c.files()) {
        EXPECT_FALSE(name.ends_with(".part") && name != stem + " - Crash (2).mp4.part") << name;
    }

    // An untrimmed copy is still the cut: one moov and one mdat, no fragments.
    const auto copy = c.dir / (stem + " (copy).mp4");
    const auto bytes = bundle::read_whole_file(copy);
    ASSERT_TRUE(bytes.has_value());
    auto boxes = bundle::list_boxes(*bytes, 0, bytes->size());
    ASSERT_TRUE(boxes.has_value());
    std::vector<std::uint32_t> types;
    for (const auto& b : *boxes) {
        types.push_back(b.fourcc);
    }
    // The source is fragmented, yet the full-length copy is rewritten as ftyp, moov and mdat at
    // the top level.
    EXPECT_EQ(types, (std::vector<std::uint32_t>{bundle::fourcc("ftyp"), bundle::fourcc("moov"),
                                                 bundle::fourcc("mdat")}));
    EXPECT_NEAR(probed_seconds(copy), 9.5, 1.0 / 30);

    // A .zip with nothing to go with the video holds the video alone.
    auto bare = write_review_export_blocking(c.last, c.exported, c.request(1, 2, "", true));
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(run("zipinfo -1 " + quote(*bare)).out, "video.mp4\n");
}

TEST(ReviewExport, RefusalsWriteNothing) {
    ClipFolder c("refusals");
    const auto before = c.files();
    c.exported.path = c.dir / "earlier.zip";
    SaveRequest older = c.request(0, 1, "x", true);
    older.clip = "Vantrel 2026-03-07 at 09.00.00";
    SaveRequest empty = c.request(3, 3, "x", true);
    SaveRequest beyond = c.request(20, 30, "x", false);
    SaveRequest negative = c.request(-1, 3, "x", false);
    // Each refusal is checked by its exact sentence. The requests are a clip name older than the
    // last clip, an empty span, a span past the clip's end and a negative start.
    const std::pair<SaveRequest, std::string> cases[] = {
        {older, kNewerClip},
        {empty, "The clip couldn't be cut (no video to save)."},
        {beyond, "The clip couldn't be cut (no video to save)."},
        {negative, "That part of the clip makes no sense."},
    };
    for (const auto& [request, text] : cases) {
        auto r = write_review_export_blocking(c.last, c.exported, request);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), text);
    }
    fs::remove(c.clip.path);
    auto gone = write_review_export_blocking(c.last, c.exported, c.request(0, 1, "", true));
    ASSERT_FALSE(gone.has_value());
    // A deleted clip is reported with the system's error text in brackets.
    EXPECT_EQ(gone.error(), "The clip couldn't be read (No such file or directory).");
    auto left = c.files();
    // The deleted clip is put back into the listing, so the comparison shows that no other file
    // appeared or went away.
    left.insert(c.clip.path.filename().string());
    EXPECT_EQ(left, before);
    // A failed export leaves the remembered export path as it was.
    EXPECT_EQ(c.exported.path, c.dir / "earlier.zip");
}

TEST(ReviewExport, RequestsAreReadWhole) {
    const json good = {{"clip", "c"},     {"start", 1},   {"end", 2.5},
                       {"title", "t"},    {"notes", "n"}, {"includeDetails", true},
                       {"steps", {0, 3}}, {"zip", false}};
    auto r = read_save_request(good);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->clip, "c");
    EXPECT_EQ(r->end, 2.5);
    EXPECT_EQ(r->steps, (std::vector<std::uint64_t>{0, 3}));
    // The array form takes the same fields positionally: clip, start, end, title, notes,
    // includeDetails, steps, zip.
    auto as_array = read_save_request(json::array({"c", 1, 2.5, "t", "n", true, {0, 3}, false}));
    ASSERT_TRUE(as_array.has_value()) << as_array.error();
    EXPECT_EQ(as_array->steps, r->steps);

    auto without = [&](const char* key) {
        json j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, json v) {
        json j = good;
        j[key] = std::move(v);
        return j;
    };
    // Errors are compared verbatim. Steps must be non-negative integers, start must be a number
    // and not a numeric string, and a short array names the expected count of 8.
    const std::pair<json, std::string> bad[] = {
        {without("zip"), "missing field `zip`"},
        {without("clip"), "missing field `clip`"},
        {with("start", "1"), "invalid type: string \"1\", expected f64"},
        {with("steps", {1.5}), "invalid type: floating point `1.5`, expected usize"},
        {with("steps", {-1}), "invalid value: integer `-1`, expected usize"},
        {with("steps", 2), "invalid type: integer `2`, expected a sequence"},
        {with("includeDetails", nullptr), "invalid type: null, expected a boolean"},
        {json::array({"c", 1}), "invalid length 2, expected struct SaveRequest with 8 elements"},
        {"request", "invalid type: string \"request\", expected struct SaveRequest"},
    };
    for (const auto& [value, text] : bad) {
        auto e = read_save_request(value);
        ASSERT_FALSE(e.has_value()) << value.dump();
        EXPECT_EQ(e.error(), text) << value.dump();
    }

    // Through the command, the text names the argument and the command, and
    // nothing runs.
    register_review_export_commands();
    auto answer = control_test::call("review_save", {{"request", without("steps")}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "invalid args `request` for command `review_save`: missing field `steps`");
}

// The tracker sends read the clip, the kept part, the words and the steps as
// the save does, in the same words; only the save needs "steps".
TEST(ReviewExport, SendRequestsReadTheSharedFieldsAsTheSaveDoes) {
    const json shared = {{"clip", "c"},    {"start", 1},   {"end", 2.5},
                         {"title", "t"},   {"notes", "n"}, {"includeDetails", true},
                         {"steps", {0, 3}}};
    json save = shared;
    save["zip"] = false;
    json jira = shared;
    jira["target"] = {{"kind", "existing"}, {"key", "QA-1"}, {"comment", false}};
    json github = shared;
    github["repo"] = "o/r";
    github["target"] = {{"kind", "new"}};
    json linear = shared;
    linear["team"] = {{"id", "t1"}, {"key", "QA"}, {"name", "QA"}};
    linear["target"] = {{"kind", "new"}};
    // Each result collapses to one string, so that all four readers can be compared in one vector.
    auto summary = [](const auto& r) {
        return r ? "read, " + std::to_string(r->steps.size()) + " steps" : r.error();
    };
    auto errors = [&](const json& change, const char* remove) {
        std::vector<std::string> out;
        for (json request : {save, jira, github, linear}) {
            request.update(change);
            if (remove) {
                request.erase(remove);
            }
            // The reader is chosen by the field that only that request has: zip for the save, repo
            // for GitHub, team for Linear, and otherwise Jira.
            const auto r = request.contains("zip")    ? summary(read_save_request(request))
                           : request.contains("repo") ? summary(read_github_send_request(request))
                           : request.contains("team") ? summary(read_linear_send_request(request))
                                                      : summary(read_jira_send_request(request));
            out.push_back(r);
        }
        return out;
    };
    const std::tuple<json, const char*, std::string> cases[] = {
        {json::object(), nullptr, "read, 2 steps"},
        {json::object(), "title", "missing field `title`"},
        {{{"end", "2"}}, nullptr, "invalid type: string \"2\", expected f64"},
        {{{"includeDetails", 1}}, nullptr, "invalid type: integer `1`, expected a boolean"},
        {{{"steps", {-1}}}, nullptr, "invalid value: integer `-1`, expected usize"},
        {{{"steps", {0.5}}}, nullptr, "invalid type: floating point `0.5`, expected usize"},
    };
    for (const auto& [change, remove, text] : cases) {
        EXPECT_EQ(errors(change, remove), std::vector<std::string>(4, text)) << change.dump();
    }
    // Removing steps fails only the save; the three tracker readers treat the field as optional
    // and read zero steps.
    EXPECT_EQ(errors(json::object(), "steps"),
              (std::vector<std::string>{"missing field `steps`", "read, 0 steps", "read, 0 steps",
                                        "read, 0 steps"}));
}

// A voice-over take of 3 s, as the recorder writes one.
fs::path make_take(const fs::path& dir) {
    const fs::path take = dir / "take-1.m4a";
    auto r = run("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=3 -c:a aac " +
                 quote(take));
    EXPECT_EQ(r.status, 0) << r.out;
    return take;
}

TEST(ReviewExport, AnExportAndASendAtOnceShareNoTemporaryFile) {
    ClipFolder c("export-and-send");
    const fs::path voice = c.dir / "voice";
    fs::create_directories(voice);
    const fs::path take = make_take(voice);

    // The mixer holds each cut until both are inside it, so the two cuts
    // certainly overlap, then mixes the take in with ffmpeg.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<fs::path> seen;
    install_seams(VoiceSeams{
        [&](const std::string& clip) -> std::optional<bundle::VoiceTake> {
            EXPECT_EQ(clip, kClipName);
            return bundle::VoiceTake{take, 1.0, 3.0};
        },
        [&](const fs::path& video, const fs::path& audio, const fs::path& out,
            const bundle::VoicePlacement& at) -> std::expected<void, std::string> {
            {
                std::unique_lock lock(mu);
                seen.push_back(video);
                seen.push_back(out);
                cv.notify_all();
                // Each mixer call adds two paths. Waiting for four means both calls are inside the
                // mixer at the same moment, and the 60 s limit turns a stuck peer into an error
                // instead of a hang.
                if (!cv.wait_for(lock, 60s, [&] { return seen.size() == 4; })) {
                    return std::unexpected(std::string("the other cut never came"));
                }
            }
            // The take is skipped by at.skip and delayed by insert_at, in milliseconds for adelay.
            // The output is limited to keep + insert_at seconds, and the video stream is copied
            // untouched.
            auto r =
                run("ffmpeg -nostdin -v error -y -i " + quote(video) + " -ss " +
                    std::to_string(at.skip) + " -i " + quote(audio) + " -map 0:v -map 1:a " +
                    "-c:v copy -c:a aac -af adelay=" + std::to_string(int(at.insert_at * 1000)) +
                    " -t " + std::to_string(at.keep + at.insert_at) + " -f mp4 " + quote(out));
            if (r.status != 0) {
                return std::unexpected(r.out);
            }
            return {};
        },
    });

    std::expected<fs::path, std::string> exported;
    std::expected<PreparedClip, std::string> prepared;
    std::thread a([&] {
        exported = write_review_export_blocking(c.last, c.exported, c.request(0.5, 5, "", false));
    });
    std::thread b([&] { prepared = prepare_send(c.last, kClipName, {1}, 2, 8, true); });
    a.join();
    b.join();
    install_seams(VoiceSeams{});

    ASSERT_TRUE(exported.has_value()) << exported.error();
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    ASSERT_EQ(seen.size(), 4u);
    // Four distinct paths mean the export and the send used separate scratch and output files. All
    // of them sat beside the take.
    EXPECT_EQ(std::set<fs::path>(seen.begin(), seen.end()).size(), 4u);
    for (const auto& p : seen) {
        EXPECT_EQ(p.parent_path(), voice);
    }
    // Both mixes went through, and their scratch files went away.
    auto streams =
        run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(*exported));
    EXPECT_EQ(streams.out, "video\naudio\n");
    ASSERT_TRUE(prepared->video.has_value());
    const fs::path sent = c.dir / "sent.mp4";
    bundle::testing::write_file(sent, *prepared->video);
    EXPECT_EQ(
        run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + quote(sent)).out,
        "video\naudio\n");
    std::set<fs::path> left;
    for (const auto& e : fs::directory_iterator(voice)) {
        left.insert(e.path());
    }
    // Only the take itself may remain in its folder after both runs.
    EXPECT_EQ(left, std::set<fs::path>{take});
}

TEST(SendPreparation, KeptStepsDetailsAndVideo) {
    ClipFolder c("send");
    SavedClip spaced = c.clip;
    spaced.steps = std::vector<capture::Step>{step(1, "a"), step(5, "b"), step(9, "c")};
    // With steps at 1, 5 and 9 s and a 0–8 span, index 2 (9 s) is outside even when it is asked
    // for twice. Only "a" is kept.
    auto kept = pick_steps(spaced, {2, 0, 2}, 0, 8);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "a");
    // The span ends are inclusive, missing indices are dropped, and times become relative to the
    // start: 1 → 0 and 9 → 8.
    auto edges = pick_steps(spaced, {0, 1, 2, 9}, 1, 9);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].at, 0);
    EXPECT_EQ(edges[2].at, 8);
    SavedClip no_list = spaced;
    no_list.steps.reset();
    EXPECT_TRUE(pick_steps(no_list, {0, 1, 2}, 0, 10).empty());

    int takes_asked = 0;
    install_seams(VoiceSeams{[&](const std::string&) -> std::optional<bundle::VoiceTake> {
                                 ++takes_asked;
                                 return std::nullopt;
                             },
                             {}});
    // Without video, the take lookup is never consulted. videoSeconds is 9.5 − 4 = 5.5, because
    // end 50 is clamped to the clip, and step 2 moves from 4.25 to 0.25.
    auto without_video = prepare_send(c.last, kClipName, {2}, 4, 50, false);
    ASSERT_TRUE(without_video.has_value()) << without_video.error();
    EXPECT_FALSE(without_video->video);
    EXPECT_EQ(takes_asked, 0);
    EXPECT_EQ(without_video->system["recording"]["videoSeconds"], 5.5);
    ASSERT_EQ(without_video->steps.size(), 1u);
    EXPECT_NEAR(without_video->steps[0].at, 0.25, 1e-9);

    // The lookup is asked once and finds no take, so the 1–3 cut comes out as a 2 s video without
    // mixing.
    auto with_video = prepare_send(c.last, kClipName, {}, 1, 3, true);
    ASSERT_TRUE(with_video.has_value()) << with_video.error();
    EXPECT_EQ(takes_asked, 1);
    ASSERT_TRUE(with_video->video);
    EXPECT_EQ(with_video->clip.name, kClipName);
    const fs::path sent = c.dir / "sent.mp4";
    bundle::testing::write_file(sent, *with_video->video);
    EXPECT_NEAR(probed_seconds(sent), 2.0, 1.0 / 30);
    install_seams(VoiceSeams{});

    // A voice-over that cannot be mixed in fails the send with its sentence.
    const fs::path take = c.dir / "take-1.m4a";
    bundle::testing::write_file(take, bundle::Bytes{1, 2, 3});
    install_seams(VoiceSeams{[&](const std::string&) -> std::optional<bundle::VoiceTake> {
                                 return bundle::VoiceTake{take, 0, 5};
                             },
                             [](auto&&...) -> std::expected<void, std::string> {
                                 return std::unexpected("no audio device");
                             }});
    auto unmixed = prepare_send(c.last, kClipName, {}, 1, 3, true);
    install_seams(VoiceSeams{});
    ASSERT_FALSE(unmixed.has_value());
    // The mixer's message is wrapped in the send's own sentence.
    EXPECT_EQ(unmixed.error(), "The voice-over couldn't be added to the video (no audio device).");

    auto older = prepare_send(c.last, "Vantrel 2026-01-01 at 00.00.00", {}, 0, 1, true);
    ASSERT_FALSE(older.has_value());
    EXPECT_EQ(older.error(), kNewerClip);
    auto bad = prepare_send(c.last, kClipName, {}, 4, 2, true);
    ASSERT_FALSE(bad.has_value());
    // A start after the end is refused like an empty cut.
    EXPECT_EQ(bad.error(), "The clip couldn't be cut (no video to save).");

    // The end is clamped to the clip length: 50 → 9.5 gives 7.5. A reversed span gives 0, and a
    // NaN end counts as the full length: 9.5 − 1 = 8.5.
    EXPECT_EQ(kept_video_seconds(2, 50, 9.5), 7.5);
    EXPECT_EQ(kept_video_seconds(5, 2, 9.5), 0);
    EXPECT_EQ(kept_video_seconds(1, std::nan(""), 9.5), 8.5);
}

TEST(SendPreparation, SizeTextsAndProgressToTheReviewWindow) {
    // Below 1024 the count is given exactly in bytes. KB values are rounded to whole numbers: 1536
    // → 2, 1048575 → 1024. From 1 MiB on, MB has one decimal, and there is no GB step.
    const std::pair<std::uint64_t, std::string> sizes[] = {
        {0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1 KB"},      {1536, "2 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},  {5767168, "5.5 MB"}, {1073741824, "1024.0 MB"},
    };
    for (const auto& [n, text] : sizes) {
        EXPECT_EQ(size_text(n), text) << n;
    }

    control_test::RecordingDesktop desktop;
    // Progress goes only to the "review" window, under the given event name, with label "video"
    // and the total of 10. Each report gives one event.
    auto reporter = start_upload_progress(desktop, "github-progress", 10);
    jira::report_upload_progress(*reporter, 4);
    jira::report_upload_progress(*reporter, 10);
    const auto events = desktop.sent_to_windows();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].label, "review");
    EXPECT_EQ(events[0].event, "github-progress");
    EXPECT_EQ(events[0].payload, json::parse(R"({"label":"video","sent":4,"total":10})"));
    EXPECT_EQ(events[1].payload["sent"], 10);
}

} // namespace
} // namespace vantrel::app
