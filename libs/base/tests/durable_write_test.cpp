// Part files, placing and replacing, on a real folder.

#include "libs/base/durable_write.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::base {
namespace {
namespace fs = std::filesystem;

class DurableWrite : public ::testing::Test {
  protected:
    // Sorted so the listing can be compared with a fixed list, whatever order the directory
    // yields.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string slurp(const fs::path& p) { return test::read_file(p); }
    // Keeps the permission, set-id and sticky bits and drops the file type.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    test::TempDir tmp_;
    // Declared after tmp_, so it is bound only once the temporary folder exists; reordering the
    // two members would bind it to one not yet constructed.
    const fs::path& dir_ = tmp_.path();
};

TEST_F(DurableWrite, FreeNamesCountUpAndDanglingLinksAreFree) {
    // The cases show the numbering: the plain name when it is free, otherwise the lowest free
    // count from 2, so the gap at 3 is used before anything after 4, and a taken count alone
    // leaves the plain name free.
    struct Case {
        std::vector<std::string> present;
        std::string stem;
        std::string expected;
    } cases[] = {
        {{}, "clip", "clip.mp4"},
        {{"clip.mp4"}, "clip", "clip (2).mp4"},
        {{"clip.mp4", "clip (2).mp4", "clip (4).mp4"}, "clip", "clip (3).mp4"},
        {{"clip (2).mp4"}, "clip", "clip.mp4"},
        {{"other.mp4"}, "Vantrel 2026-03-07 at 09.05.01", "Vantrel 2026-03-07 at 09.05.01.mp4"},
    };
    for (const auto& c : cases) {
        // Each case gets its own subfolder named by its index, so the files of one case never
        // affect another.
        const fs::path folder = dir_ / std::to_string(&c - cases);
        fs::create_directories(folder);
        for (const auto& name : c.present) {
            std::ofstream(folder / name) << "x";
        }
        EXPECT_EQ(free_file_name(folder, c.stem, "mp4"), folder / c.expected);
    }
    // A link whose target is missing does not count as taken for free_file_name.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.mp4");
    EXPECT_EQ(free_file_name(dir_, "dangling", "mp4"), dir_ / "dangling.mp4");
}

TEST_F(DurableWrite, PlacingNeverReplacesAFile) {
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    const std::span<const std::uint8_t> piece(bytes);

    // A name taken between choosing it and moving there: the next one is used.
    auto part = PartFile::create(free_file_name(dir_, "clip", "mp4"));
    ASSERT_TRUE(part) << part.error().text();
    ASSERT_TRUE(part->write(piece));
    // The chosen name is taken after the part file was made, so placing must notice it and move on
    // to the next count.
    std::ofstream(dir_ / "clip.mp4") << "someone else's";
    auto placed = part->place_at_free_name(dir_, "clip", "mp4");
    ASSERT_TRUE(placed) << placed.error().text();
    EXPECT_EQ(*placed, dir_ / "clip (2).mp4");
    EXPECT_EQ(slurp(dir_ / "clip.mp4"), "someone else's");
    EXPECT_EQ(slurp(*placed), "new");

    // A dangling link looks free, yet the move will not replace it either.
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.mp4");
    // Unlike free_file_name above, placing treats the dangling link as taken, so the file lands at
    // the next count and the link survives.
    auto linked = write_file_at_free_name(dir_, "link", "mp4", std::array{piece});
    ASSERT_TRUE(linked) << linked.error().text();
    EXPECT_EQ(*linked, dir_ / "link (2).mp4");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp4"));

    // An exact name that is taken fails, and the file there stays as it was.
    auto taken = write_new_file(dir_ / "clip.mp4", piece, 0600, Durability::Synced);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, std::errc::file_exists);
    EXPECT_EQ(taken.error().path, dir_ / "clip.mp4");
    EXPECT_EQ(slurp(dir_ / "clip.mp4"), "someone else's");

    EXPECT_EQ(names(),
              (std::vector<std::string>{"clip (2).mp4", "clip.mp4", "link (2).mp4", "link.mp4"}))
        << "no part file is left behind";
}

TEST_F(DurableWrite, NewFilesTakeTheirModeAndFoldersAreMade) {
    const std::uint8_t bytes[] = {1, 2, 3};
    // Both durability levels are checked for content and mode; each writes its own file so that
    // the second does not meet a taken name.
    for (const auto durability : {Durability::Synced, Durability::ThisProcess}) {
        const fs::path p = dir_ / (durability == Durability::Synced ? "0.seg" : "1.seg");
        ASSERT_TRUE(write_new_file(p, bytes, 0600, durability));
        EXPECT_EQ(slurp(p), std::string("\1\2\3"));
        EXPECT_EQ(mode_of(p), 0600u);
    }
    // Missing folders on the way are created.
    auto deep = write_file_at_free_name(dir_ / "a" / "b", "clip", "mp4",
                                        std::array{std::span<const std::uint8_t>(bytes)});
    ASSERT_TRUE(deep) << deep.error().text();
    EXPECT_EQ(*deep, dir_ / "a" / "b" / "clip.mp4");

    std::ofstream(dir_ / "file") << "x";
    // A regular file in the middle of the path cannot serve as a folder, so the call fails with
    // not_a_directory.
    auto bad = write_file_at_free_name(dir_ / "file" / "sub", "clip", "mp4",
                                       std::array{std::span<const std::uint8_t>(bytes)});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, std::errc::not_a_directory);
}

TEST_F(DurableWrite, ReplacingKeepsPermissionsAndDoesNotFollowLinks) {
    const fs::path settings = dir_ / "settings.json";
    ASSERT_TRUE(replace_file(settings, as_bytes("{\"a\":1}")));
    EXPECT_EQ(slurp(settings), "{\"a\":1}");
    ::chmod(settings.c_str(), 0640);
    ASSERT_TRUE(replace_file(settings, as_bytes("{\"a\":2}")));
    EXPECT_EQ(slurp(settings), "{\"a\":2}");
    EXPECT_EQ(mode_of(settings), 0640u);

    // A link in the file's place is replaced by the file; its target is untouched.
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir_ / "linked.json");
    ASSERT_TRUE(replace_file(dir_ / "linked.json", as_bytes("new")));
    EXPECT_FALSE(fs::is_symlink(dir_ / "linked.json"));
    EXPECT_EQ(slurp(dir_ / "linked.json"), "new");
    EXPECT_EQ(slurp(victim), "keep");
    // No part file from any of the three replaces is left in the folder.
    EXPECT_EQ(names(), (std::vector<std::string>{"linked.json", "settings.json", "victim"}));
}

TEST_F(DurableWrite, PartFilesAreHiddenAndOwnedByOneOperation) {
    const fs::path target = dir_ / "settings.json";
    auto a = PartFile::create(target);
    auto b = PartFile::create(target);
    ASSERT_TRUE(a && b);
    // Two part files for one target get different names, so two operations on it never share one.
    EXPECT_NE(a->path(), b->path());
    for (const auto* p : {&*a, &*b}) {
        const std::string name = p->path().filename().string();
        EXPECT_TRUE(name.starts_with(".settings.json.") && name.ends_with(".part")) << name;
        EXPECT_EQ(p->path().parent_path(), dir_);
    }
    // Only b is moved onto the target; a is destroyed without ever being placed.
    ASSERT_TRUE(b->replace(target));
    { PartFile dropped = std::move(*a); }
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"})
        << "a part file that was never placed goes away with its owner";
}

// A file size limit makes the write itself fail, as a full disk would.
TEST_F(DurableWrite, AFailedWriteLeavesTheOldFileAndNoPart) {
    const fs::path settings = dir_ / "settings.json";
    ASSERT_TRUE(replace_file(settings, as_bytes("old")));
    const std::vector<std::uint8_t> big(64 * 1024, 'x');

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Ignoring SIGXFSZ makes writes past the limit fail with EFBIG instead of the signal ending
    // the process.
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, so the old limits can be put back afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto replaced = replace_file(settings, big);
    auto created = write_new_file(dir_ / "0.seg", big, 0600, Durability::ThisProcess);
    // Its pieces total 1025 bytes, one past the limit, so the first piece fits and only the second
    // one fails.
    auto placed = write_file_at_free_name(
        dir_, "clip", "mp4", std::array{std::span(big).first(1024), std::span(big).first(1)});
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    for (const auto* r : {&replaced, &created}) {
        ASSERT_FALSE(*r);
        EXPECT_EQ(r->error().code, std::errc::file_too_large);
        EXPECT_TRUE(r->error().path.filename().string().ends_with(".part"))
            << "the error names the file that failed: " << r->error().text();
    }
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().code, std::errc::file_too_large);
    EXPECT_EQ(slurp(settings), "old");
    // The old content stays, and every part file from the three failed writes is gone.
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

} // namespace
} // namespace vantrel::base
