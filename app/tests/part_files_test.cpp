// Part files of an earlier run: only the program's own names go, and only
// regular files of this user.

#include "app/part_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// Checks own_part_file_name against a table of names. A leading dot marks the hidden form, which
// needs a "<number>-<number>" pair before ".part" and reports the first number as the writer. The
// visible form takes ".mp4" or ".zip", with an optional plain number. Either form must start with
// the exact clip-name pattern, which is case- and digit-sensitive.
TEST(PartFiles, OwnNames) {
    const std::string clip = "Vantrel 2026-03-07 at 09.05.01";
    struct Case {
        std::string name;
        bool own;
        // writer stays 0 when a row leaves it out, and it is only checked for rows expected to be
        // own.
        int writer = 0;
    };
    // Worked rows: ".<clip>.mp4.4242-1.part" is own with writer 4242. ".<clip>.mp4.42.part" lacks
    // the dash pair and is refused. The same "4242-1" suffix without the leading dot is also
    // refused.
    const Case cases[] = {
        {"." + clip + ".mp4.4242-1.part", true, 4242},
        {"." + clip + " - Bug.zip.17-230.part", true, 17},
        {"." + clip + ".mp4.part", false},
        {"." + clip + ".mp4.42.part", false},
        {"." + clip + ".mp4.x-1.part", false},
        {clip + ".mp4.4242-1.part", false},
        {clip + ".mp4.part", true},
        {clip + ".zip.part", true},
        {clip + " (2).mp4.part", true},
        {clip + ".mp4.2.part", true},
        {clip + " - Crash on save.zip.17.part", true},
        {clip + " (trimmed).mp4.part", true},
        {clip + ".mp4", false},
        {clip + ".mov.part", false},
        {clip + ".mp4.x.part", false},
        {clip + ".mp4.part.bak", false},
        {clip + ".m4a.part", false},
        {"Vantrel 2026-3-07 at 09.05.01.mp4.part", false},
        {"vantrel 2026-03-07 at 09.05.01.mp4.part", false},
        {"My notes.mp4.part", false},
        {"Vantrel 2026-03-07 at 09.05.mp4.part", false},
    };
    for (const auto& c : cases) {
        const auto found = own_part_file_name(c.name);
        EXPECT_EQ(found.own, c.own) << c.name;
        // For names that are not own, the expected value is the found one, so any writer reported
        // there passes.
        EXPECT_EQ(found.writer, c.own ? c.writer : found.writer) << c.name;
    }
}

// The scratch folder is named after this process id, so concurrent runs each get their own folder.
TEST(PartFiles, RemovesOnlyItsOwnStaleFiles) {
    const fs::path dir =
        fs::path(VANTREL_BUILD_DIR) / "test-tmp" / ("part-files-" + std::to_string(::getpid()));
    // Clears whatever an earlier run with the same pid left, so the listing below starts from
    // nothing.
    fs::remove_all(dir);
    fs::create_directories(dir / "below");
    const std::string clip = "Vantrel 2026-03-07 at 09.05.01";
    auto make = [&](const fs::path& p) { std::ofstream(p) << "complete clip bytes"; };
    make(dir / (clip + ".mp4.part"));
    make(dir / (clip + " - Bug.zip.2.part"));
    // The durable writer's hidden parts: one of a process that has ended, one
    // of a process that is still writing (this one).
    const pid_t ended = ::fork();
    // The child exits at once and is reaped below. Its pid then belongs to an ended process when
    // its hidden part is made, so that part counts as stale.
    if (ended == 0) {
        ::_exit(0);
    }
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    make(dir / ("." + clip + ".zip." + std::to_string(ended) + "-3.part"));
    // This part carries the test's own pid. Its writer is still alive, so cleanup must keep it.
    const std::string writing = "." + clip + ".mp4." + std::to_string(::getpid()) + "-1.part";
    make(dir / writing);
    make(dir / (clip + ".mp4"));
    make(dir / "My notes.mp4.part");
    // An own name one folder down: cleanup does not descend into subfolders.
    make(dir / "below" / (clip + ".mp4.part"));
    make(dir / "outside.txt");
    // A link with the program's name leads elsewhere; a folder has one too.
    fs::create_symlink(dir / "outside.txt", dir / (clip + " (2).mp4.part"));
    fs::create_directory(dir / (clip + " (3).mp4.part"));
    bool other_owner = false;
    // Only root can hand a file to another owner. other_owner records whether chown worked, and
    // the expectation adds that file only then.
    if (::geteuid() == 0) {
        make(dir / (clip + " (4).mp4.part"));
        other_owner = ::chown((dir / (clip + " (4).mp4.part")).c_str(), 65534, 65534) == 0;
    }

    testing::internal::CaptureStderr();
    clean_up_stale_part_files(dir);
    const std::string line = testing::internal::GetCapturedStderr();
    // Three files go: the two visible parts and the hidden part of the ended process. The message
    // gives the count and the folder and ends in a newline.
    EXPECT_EQ(line, "[vantrel] removed 3 unfinished files that an earlier run left in " +
                        dir.string() + "\n");

    auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.insert(e.path().filename().string());
        }
        return names;
    };
    std::set<std::string> expected = {clip + ".mp4", "My notes.mp4.part",    "below",
                                      "outside.txt", clip + " (2).mp4.part", clip + " (3).mp4.part",
                                      writing};
    if (other_owner) {
        expected.insert(clip + " (4).mp4.part");
    }
    EXPECT_EQ(listing(), expected);
    EXPECT_TRUE(fs::exists(dir / "below" / (clip + ".mp4.part")));

    // A process that ends before its writers finish removes its own, and only those.
    EXPECT_EQ(remove_own_part_files(dir), 1u);
    expected.erase(writing);
    EXPECT_EQ(listing(), expected);

    // Nothing left to remove: nothing is said.
    testing::internal::CaptureStderr();
    // A second pass finds nothing, and a folder that does not exist is passed over; neither may
    // print.
    clean_up_stale_part_files(dir);
    clean_up_stale_part_files(dir / "missing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::remove_all(dir);
}

} // namespace
} // namespace vantrel::app
