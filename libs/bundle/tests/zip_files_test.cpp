// The stored .zip writer, checked by unzip and zipinfo, and the file rules
// that keep writers from ever replacing each other's files.

#include "bundle_support.h"
#include "libs/base/durable_write.h"
#include "libs/bundle/zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace vantrel::bundle {
namespace {
using namespace testing;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted, so comparisons do not depend on directory order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        out.push_back(e.path().filename());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Zip, StoredArchiveReadByUnzipAndZipinfo) {
    fs::path dir = temp_dir("zip");
    fs::path video = dir / "clip.mp4";
    Bytes big(100000);
    // A pattern that does not repeat every 256 bytes, so a misplaced byte fails the cmp below.
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = std::uint8_t(i * 7 + i / 300);
    }
    write_file(video, big);
    const std::string json = "{\n  \"a\": 1\n}";
    std::vector<ZipEntry> entries = {{"video.mp4", video},
                                     {"system.json", Bytes(json.begin(), json.end())}};
    // 59 seconds is written as 58, since DOS time keeps seconds in steps of two.
    auto path = write_zip(dir / "clip.zip", entries, ZipTime{2026, 3, 7, 9, 5, 59});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir / "clip.zip");
    // Only the source and the archive remain: no temporary file is left beside them.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp4", "clip.zip"}));

    auto test = run("unzip -t " + quote(*path));
    EXPECT_EQ(test.status, 0) << test.out;
    EXPECT_NE(test.out.find("No errors detected"), std::string::npos) << test.out;
    auto info = run("zipinfo -v " + quote(*path) + " | tr -s ' '");
    ASSERT_EQ(info.status, 0) << info.out;
    for (const char* want :
         {"minimum software version required to extract: 1.0",
          "file system or operating system of origin: Unix", "compression method: none (stored)",
          "extended local header: no", "length of extra field: 0 bytes",
          "Unix file attributes (100644 octal): -rw-r--r--",
          "file last modified on (DOS date/time): 2026 Mar 7 09:05:58",
          "There is no zipfile comment."}) {
        EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;
    }
    // Stored: the archive is the two contents plus headers and nothing more.
    const std::size_t headers = 2 * 30 + 2 * 46 + 22 + 2 * std::string("video.mp4").size() +
                                2 * std::string("system.json").size();
    EXPECT_EQ(fs::file_size(*path), big.size() + json.size() + headers);
    auto out = run("unzip -p " + quote(*path) + " system.json");
    EXPECT_EQ(out.out, json);
    auto vid = run("unzip -p " + quote(*path) + " video.mp4 | cmp - " + quote(video));
    EXPECT_EQ(vid.status, 0) << vid.out;
}

TEST(Zip, DosTimeRules) {
    struct Case {
        ZipTime t;
        std::uint16_t time, date;
    } cases[] = {
        {{2026, 3, 7, 9, 5, 1}, 9 * 2048 + 5 * 32 + 0, (2026 - 1980) * 512 + 3 * 32 + 7},
        {{2026, 3, 7, 23, 59, 60}, 23 * 2048 + 59 * 32 + 29, (2026 - 1980) * 512 + 3 * 32 + 7},
        {{2024, 2, 29, 0, 0, 0}, 0, (2024 - 1980) * 512 + 2 * 32 + 29},
        {{2023, 2, 29, 0, 0, 0}, 0, 33}, // no leap day: 1980-01-01
        {{2100, 2, 29, 0, 0, 0}, 0, 33},
        {{1979, 12, 31, 0, 0, 0}, 0, 33},
        {{2108, 1, 1, 0, 0, 0}, 0, 33},
        {{2026, 13, 1, 0, 0, 0}, 0, 33},
        {{2026, 1, 1, 24, 0, 0}, 0, 33},
        {{2026, 1, 1, 0, 0, 61}, 0, 33},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.t.dos(), (std::pair{c.time, c.date})) << c.t.year << "-" << int(c.t.month);
    }
}

TEST(Zip, FailureLeavesNothingAndTakenNamesAreKept) {
    fs::path dir = temp_dir("zip-fail");
    // The source file does not exist, so the write must fail and leave the folder empty.
    auto r = write_zip(dir / "clip.zip", {{"video.mp4", dir / "gone.mp4"}}, ZipTime{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory");
    EXPECT_TRUE(names_in(dir).empty());

    // An archive whose name got taken meanwhile never replaces it.
    std::ofstream(dir / "clip.zip") << "someone else's";
    auto again = write_zip(dir / "clip.zip", {{"a.txt", Bytes{'x'}}}, ZipTime{});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, dir / "clip (2).zip");
    EXPECT_EQ(slurp(dir / "clip.zip"), "someone else's");
}

TEST(Files, FreeNames) {
    fs::path dir = temp_dir("free-names");
    // Free names add " (n)" starting from 2. With the plain name and (2) taken, the next is (3).
    EXPECT_EQ(base::free_file_name(dir, "Vantrel x", "mp4"), dir / "Vantrel x.mp4");
    std::ofstream(dir / "Vantrel x.mp4") << "1";
    std::ofstream(dir / "Vantrel x (2).mp4") << "2";
    EXPECT_EQ(base::free_file_name(dir, "Vantrel x", "mp4"), dir / "Vantrel x (3).mp4");
    // A dangling link is reported as a free name, yet the write below still refuses to replace it.
    fs::create_symlink(dir / "nowhere", dir / "dangling.mp4");
    EXPECT_EQ(base::free_file_name(dir, "dangling", "mp4"), dir / "dangling.mp4");
    // Moving into place still refuses to replace the link and takes the next name.
    auto p = base::write_file_at_free_name(dir, "dangling", "mp4", Bytes{'v'});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(*p, dir / "dangling (2).mp4");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.mp4"));
}

TEST(Files, WritesCreateFoldersAndLeaveNoPartFiles) {
    // Two folder levels that do not exist yet, which the write must create.
    fs::path dir = temp_dir("atomic") / "a" / "b";
    auto p = base::write_file_at_free_name(dir, "clip", "mp4", Bytes{1, 2, 3});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(slurp(*p), std::string("\1\2\3"));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp4"}));

    // A planted link under the temporary name is neither followed nor replaced.
    fs::path victim = dir / "victim.txt";
    std::ofstream(victim) << "keep";
    // A link planted at the temporary name pointing at victim. The write must leave both victim
    // and the link as they were.
    fs::create_symlink(victim, dir / "next.mp4.part");
    auto q = base::write_file_at_free_name(dir, "next", "mp4", Bytes{9});
    ASSERT_TRUE(q) << q.error().text();
    EXPECT_EQ(*q, dir / "next.mp4");
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "next.mp4.part"));

    // A folder that cannot be made: the error is the system's text.
    std::ofstream(dir / "file") << "x";
    auto bad = base::write_file_at_free_name(dir / "file" / "sub", "clip", "mp4", Bytes{1});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("Not a directory"), std::string::npos) << bad.error().text();
}

TEST(Files, SavesAtTheSameMomentNeverOverwriteEachOther) {
    fs::path dir = temp_dir("race");
    // Sixteen threads write under the same base name at once.
    constexpr int kWriters = 16;
    std::vector<std::thread> threads;
    std::vector<fs::path> paths(kWriters);
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            Bytes content(50000, std::uint8_t(i));
            auto p = base::write_file_at_free_name(dir, "Vantrel 2026-03-07 at 09.05.01", "mp4",
                                                   content);
            paths[i] = p ? *p : fs::path();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // All paths must be distinct and each must hold its own writer's bytes.
    std::set<fs::path> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), std::size_t(kWriters));
    for (int i = 0; i < kWriters; ++i) {
        ASSERT_FALSE(paths[i].empty());
        EXPECT_EQ(slurp(paths[i]), std::string(50000, char(i))) << paths[i];
    }
    EXPECT_EQ(names_in(dir).size(), std::size_t(kWriters)); // no .part left behind
}

} // namespace
} // namespace vantrel::bundle
