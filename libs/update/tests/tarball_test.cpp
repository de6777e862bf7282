/*
 * Tests unpack_tarball on archives built with write_tarball. It checks one well-formed archive
 * with files, folders, links that stay inside, and loose permission bits. It checks a set of
 * archives that each try to reach outside the destination. It checks input that is no archive, and
 * a destination that already exists.
 */
#include "libs/update/tarball.h"

#include "tarball_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using update_test::Entry;
using K = Entry::Kind;
using vantrel::test::TempDir;

TEST(Tarball, UnpacksFilesFoldersAndInnerLinks) {
    TempDir dir("vantrel-tarball");
    // The entries carry a set-uid file (04755), a world-writable folder (0777), a link to a
    // sibling, a link up one level, and a hard link to an earlier entry.
    update_test::write_tarball(dir / "p.tar.gz", {{K::Folder, "./", "", 0755},
                                                  {K::File, "./vantrel", "#!/bin/sh\n", 04755},
                                                  {K::Folder, "lib", "", 0777},
                                                  {K::File, "lib/data.txt", "data", 0666},
                                                  {K::Symlink, "lib/again.txt", "data.txt"},
                                                  {K::Symlink, "lib/up.txt", "../vantrel"},
                                                  {K::Hardlink, "lib/same.txt", "lib/data.txt"}});
    auto unpacked = vantrel::update::unpack_tarball(dir / "p.tar.gz", dir / "out");
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
    EXPECT_EQ(vantrel::test::read_file(dir / "out/vantrel"), "#!/bin/sh\n");
    EXPECT_EQ(vantrel::test::read_file(dir / "out/lib/again.txt"), "data");
    // lib/up.txt resolves to out/vantrel, so a relative link is accepted while it stays inside the
    // folder.
    EXPECT_EQ(vantrel::test::read_file(dir / "out/lib/up.txt"), "#!/bin/sh\n");
    // A hard link's target is an entry path from the archive root, not from the link's own folder.
    EXPECT_EQ(vantrel::test::read_file(dir / "out/lib/same.txt"), "data");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/vantrel").c_str(), &st), 0);
    // 04755 comes out as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "set-id bits are dropped";
    ASSERT_EQ(::stat((dir / "out/lib").c_str(), &st), 0);
    // 0777 comes out as 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "nobody else may write";
}

TEST(Tarball, RefusesEntriesThatLeadOutOfTheFolder) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {"dot-dot", {{K::File, "../escaped", "x"}}},
        {"inner dot-dot", {{K::Folder, "lib", ""}, {K::File, "lib/../../escaped", "x"}}},
        {"absolute", {{K::File, "/tmp/vantrel-escaped-absolute", "x"}}},
        {"absolute link", {{K::Symlink, "link", "/etc"}}},
        {"link out", {{K::Folder, "lib", ""}, {K::Symlink, "lib/link", "../../escaped"}}},
        {"write through inner link",
         {{K::Folder, "lib", ""}, {K::Symlink, "lib/self", "."}, {K::File, "lib/self/x", "x"}}},
        {"hard link out", {{K::Hardlink, "hard", "../escaped"}}},
        {"absolute hard link", {{K::Hardlink, "hard", "/etc/hostname"}}},
        {"fifo", {{K::Fifo, "pipe", ""}}},
    };
    for (const auto& c : cases) {
        // A fresh folder per case keeps one case's leftovers out of the next.
        TempDir dir("vantrel-tarball");
        fs::create_directory(dir / "box");
        vantrel::test::write_file(dir / "escaped", "outside");
        update_test::write_tarball(dir / "p.tar.gz", c.entries);
        // The destination sits inside box, so the scan below covers everything the unpacking could
        // have made.
        auto unpacked = vantrel::update::unpack_tarball(dir / "p.tar.gz", dir / "box/out");
        ASSERT_FALSE(unpacked.has_value()) << c.what;
        EXPECT_FALSE(unpacked.error().empty());
        // The file outside the destination keeps its content.
        EXPECT_EQ(vantrel::test::read_file(dir / "escaped"), "outside") << c.what;
        EXPECT_FALSE(fs::exists("/tmp/vantrel-escaped-absolute")) << c.what;
        // No absolute symlink may be left anywhere under box, even after a refusal.
        for (const auto& e : fs::recursive_directory_iterator(dir / "box")) {
            EXPECT_FALSE(e.is_symlink() && fs::read_symlink(e.path()).string().starts_with("/"))
                << c.what;
        }
    }
}

TEST(Tarball, RefusesWhatIsNoArchive) {
    TempDir dir("vantrel-tarball");
    // 4096 bytes of 'z' are neither gzip nor tar.
    vantrel::test::write_file(dir / "p.tar.gz", std::string(4096, 'z'));
    EXPECT_FALSE(vantrel::update::unpack_tarball(dir / "p.tar.gz", dir / "out").has_value());
    // A folder that is there already is never unpacked into.
    fs::create_directory(dir / "taken");
    update_test::write_tarball(dir / "q.tar.gz", {{K::File, "vantrel", "x"}});
    // The archive is valid, so the refusal comes from the destination already existing.
    EXPECT_FALSE(vantrel::update::unpack_tarball(dir / "q.tar.gz", dir / "taken").has_value());
}

} // namespace
