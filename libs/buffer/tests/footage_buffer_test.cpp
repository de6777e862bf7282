/*
 * Tests FootageBuffer and, through its seal and open_sealed pass-throughs, SegmentCipher.
 * payload(i, size) makes bytes that depend on i, so a segment read back can be matched to the push
 * that made it. The trim cases push fixed-length segments and check the kept count and total
 * against the window and the 500 ms count cap. The spill cases run in a TempDir and count files to
 * see which entries moved to disk. The last tests harm spill files or make writes fail, then check
 * that open_all fails as a whole or that footage stays in memory.
 */
#include "libs/buffer/footage_buffer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vantrel::buffer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vantrel::test::TempDir;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Byte k of payload i is (i*31 + k) mod 256, so payload(3) starts at 93 and payload(4) at 124.
Bytes payload(int i, std::size_t size = 64) {
    Bytes b(size);
    for (std::size_t k = 0; k < size; ++k) {
        b[k] = static_cast<std::uint8_t>((i * 31 + static_cast<int>(k)) & 0xFF);
    }
    return b;
}

// Uses the error_code form, so a missing folder yields an empty set instead of throwing.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

TEST(SegmentCipher, SealsWithFreshNoncesAndOpensOnlyItsOwnIntactBlobs) {
    FootageBuffer a(60s, std::nullopt, bytes_of("init"));
    FootageBuffer b(60s, std::nullopt, bytes_of("init"));
    const Bytes plain = payload(7, 1000);

    const Bytes one = a.seal(plain);
    const Bytes two = a.seal(plain);
    // The 28 bytes are a 12-byte nonce and a 16-byte tag.
    EXPECT_EQ(one.size(), plain.size() + 28);
    // The first 12 bytes are the nonce; two seals of the same plaintext must start differently.
    EXPECT_NE(Bytes(one.begin(), one.begin() + 12), Bytes(two.begin(), two.begin() + 12));
    EXPECT_NE(one, two);
    EXPECT_EQ(a.open_sealed(one).value(), plain);
    EXPECT_EQ(a.open_sealed(two).value(), plain);

    // The empty plaintext seals to exactly a nonce and a tag.
    const Bytes empty = a.seal({});
    ASSERT_EQ(empty.size(), 28u);
    EXPECT_EQ(a.open_sealed(empty).value(), Bytes{});

    // Too short: every length from 0 to 27 fails.
    for (std::size_t n = 0; n < 28; ++n) {
        // Every prefix of a valid blob shorter than 28 bytes is refused.
        EXPECT_FALSE(a.open_sealed(std::span(empty.data(), n)).has_value()) << n << " bytes";
    }
    // A change of any byte, in the nonce, the ciphertext or the tag, fails.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, std::size_t{500},
                           one.size() - 17, one.size() - 16, one.size() - 1}) {
        // Offsets 0 and 11 are the ends of the nonce, 12 and 500 lie in the ciphertext, size-17 is
        // its last byte, and size-16 and size-1 are the ends of the tag.
        Bytes bad = one;
        bad[at] ^= 0x01;
        auto r = a.open_sealed(bad);
        ASSERT_FALSE(r.has_value()) << "flipped byte " << at;
        EXPECT_EQ(r.error().text(), "buffered segment failed authentication");
    }
    // Another buffer's key cannot open it.
    EXPECT_FALSE(b.open_sealed(one).has_value());
    // b opens its own blob, so the failure above comes from the key alone.
    EXPECT_TRUE(b.open_sealed(b.seal(plain)).has_value());
}

struct TrimCase {
    Nanos window;
    Nanos segment;
    int pushes;
    std::size_t kept;
    Nanos total;
};

TEST(FootageBuffer, KeepsTheShortestRunOfNewestSegmentsThatCoversTheWindow) {
    // 2 s into 60 s keeps 30. 2.1 s keeps 29 (60.9 s; one fewer is 58.8 s). 7 s keeps 9 (63 s;
    // eight is 56 s). A 0 s window drops everything, since the rest behind any front is never
    // below 0.
    const TrimCase cases[] = {
        {60s, 2s, 100, 30, 60s}, {60s, 2100ms, 100, 29, 60900ms},
        {60s, 2s, 10, 10, 20s}, // shorter than the window: everything stays
        {60s, 7s, 20, 9, 63s},   {0s, 2s, 5, 0, 0s},
    };
    for (const auto& c : cases) {
        FootageBuffer buf(c.window, std::nullopt, bytes_of("init"));
        for (int i = 0; i < c.pushes; ++i) {
            buf.push(payload(i), c.segment, c.segment * i);
        }
        EXPECT_EQ(buf.entries().size(), c.kept) << c.segment.count() << "ns x" << c.pushes;
        EXPECT_EQ(buf.total(), c.total);
        if (c.kept > 0) {
            // The newest segments are the ones kept, oldest first.
            EXPECT_EQ(buf.entries().back().start, c.segment * (c.pushes - 1));
            // The oldest kept entry is push number pushes - kept, for example 70 for 100 pushes
            // keeping 30.
            EXPECT_EQ(buf.open_entry(buf.entries().front()).value(),
                      payload(c.pushes - static_cast<int>(c.kept)));
        }
    }
}

TEST(FootageBuffer, ShorterWindowTrimsAtOnceLongerKeepsWhatIsThere) {
    FootageBuffer buf(60s, std::nullopt, bytes_of("init"));
    for (int i = 0; i < 50; ++i) {
        buf.push(payload(i), 2s, 2s * i);
    }
    // Narrowing to 10 s drops 25 of the 30 segments at once; widening afterwards brings none back.
    buf.set_window(10s);
    EXPECT_EQ(buf.entries().size(), 5u);
    EXPECT_EQ(buf.total(), 10s);
    buf.set_window(60s);
    EXPECT_EQ(buf.entries().size(), 5u);
    buf.push(payload(50), 2s, 100s);
    EXPECT_EQ(buf.entries().size(), 6u);
}

TEST(FootageBuffer, ZeroLengthSegmentsAreBoundedByCountAndLoggedOnce) {
    FootageBuffer buf(60s, std::nullopt, bytes_of("init"));
    testing::internal::CaptureStderr();
    // Zero-length entries are never dropped by length, so the count cap of 60 s / 500 ms = 120
    // bounds them.
    for (int i = 0; i < 1000; ++i) {
        buf.push(payload(i), 0s, 0s);
    }
    buf.push(payload(1000), -5s, 0s); // a negative length counts as none
    const std::string err = testing::internal::GetCapturedStderr();
    // One message for all 1001 pushes, with the cap in it.
    EXPECT_EQ(err, "[buffer] a segment came without a length; keeping at most 120 segments\n");
    EXPECT_EQ(buf.entries().size(), 120u);
    EXPECT_EQ(buf.total(), 0s);
    EXPECT_EQ(buf.open_entry(buf.entries().back()).value(), payload(1000));

    // Real segments still trim by their lengths next to zero-length ones.
    for (int i = 0; i < 40; ++i) {
        // Once the 2 s segments reach 60 s, each zero-length entry in front leaves the rest at 60
        // s, so trim drops them all. Real segments then trim as usual, leaving 30.
        buf.push(payload(i), 2s, 2s * i);
    }
    EXPECT_EQ(buf.total(), 60s);
    EXPECT_EQ(buf.entries().size(), 30u);
}

TEST(FootageBuffer, OpensEverythingInOrderWithInitAndTimes) {
    FootageBuffer buf(10s, std::nullopt, bytes_of("the init segment"));
    for (int i = 0; i < 8; ++i) {
        // Sizes 1000..1007 tell the segments apart; a 10 s window keeps pushes 3..7.
        buf.push(payload(i, 1000 + i), 2s, 1000s + 2s * i);
    }
    auto all = buf.open_all();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->init, bytes_of("the init segment"));
    ASSERT_EQ(all->segments.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(all->segments[k].data, payload(k + 3, 1003 + k));
        EXPECT_EQ(all->segments[k].duration, 2s);
        EXPECT_EQ(all->segments[k].start, 1000s + 2s * (k + 3));
    }
    const BufferStats st = buf.stats();
    EXPECT_EQ(st.segments, 5u);
    EXPECT_EQ(st.total, 10s);
    // The 16-byte init plus 28, and each kept segment's size plus 28.
    EXPECT_EQ(st.memory_bytes, (16 + 28) + (1003 + 1004 + 1005 + 1006 + 1007) + 5 * 28u);
}

TEST(FootageBuffer, SpillsOlderFootageInOrderAndDeletesFilesAsTheyLeave) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "buffer";
    fs::create_directories(dir);
    {
        // A 600 s window with 300 s in memory: 400 two-second pushes keep 300 segments, and the
        // newest 150 stay in memory.
        FootageBuffer buf(600s, SpillSettings{dir, 300s, 0}, bytes_of("init"));
        for (int i = 0; i < 400; ++i) {
            buf.push(payload(i), 2s, 2s * i);
        }
        ASSERT_EQ(buf.entries().size(), 300u);
        // The newest 150 segments (300 s) stay in memory, the older 150 are files.
        std::size_t in_memory = 0;
        for (std::size_t k = 0; k < buf.entries().size(); ++k) {
            const auto& e = buf.entries()[k];
            // Spill numbers rise by one per file and segment i is the i-th moved, so kept entry k,
            // from push 100 + k, sits in file 100 + k.
            if (k < 150) {
                ASSERT_TRUE(e.file.has_value()) << k;
                EXPECT_TRUE(e.sealed.empty());
                // Segment i was the i-th moved: its file is "{i}.seg".
                EXPECT_EQ(e.file->filename().string(), std::to_string(100 + k) + ".seg");
            } else {
                EXPECT_FALSE(e.file.has_value()) << k;
                ++in_memory;
            }
        }
        EXPECT_EQ(in_memory, 150u);
        // Files 0..99 left with their segments; 100..249 remain.
        auto names = files_in(dir);
        EXPECT_EQ(names.size(), 150u);
        // drop_oldest deleted files 0..99 along with pushes 0..99.
        EXPECT_FALSE(names.contains("99.seg"));
        EXPECT_TRUE(names.contains("100.seg"));
        EXPECT_TRUE(names.contains("249.seg"));

        // A file holds exactly the sealed blob: nonce | ciphertext | tag.
        std::ifstream in(dir / "100.seg", std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 64 payload bytes plus 28 of overhead, with no header.
        EXPECT_EQ(file.size(), 64u + 28u);
        EXPECT_EQ(buf.open_sealed(file).value(), payload(100));

        auto all = buf.open_all();
        ASSERT_TRUE(all.has_value());
        for (int k = 0; k < 300; ++k) {
            ASSERT_EQ(all->segments[k].data, payload(100 + k)) << k;
        }
        EXPECT_EQ(buf.stats().memory_bytes, 4u + 28u + 150u * (64u + 28u));
    }
    // Spilling was still on, so the destructor removed the whole folder.
    EXPECT_FALSE(fs::exists(dir)) << "discarding removes the spill folder";
}

// Lengths decide what goes to disk; segments without a length (or shorter than
// any capture makes) are held in memory by count instead, at most the in-memory
// part divided by the shortest length.
TEST(FootageBuffer, InMemoryPartIsBoundedAlsoWhenLengthsAreFaulty) {
    struct Case {
        Nanos segment;
        int pushes;
        std::size_t kept;
        std::size_t in_memory;
    };
    // A 600 s window caps entries at 1200, and 300 s in memory caps the in-memory count at 600. At
    // 0 s and 100 ms the counts decide (600 x 100 ms is only 60 s); at 1 s and 2 s the lengths do.
    // 2.1 s keeps 286 (600.6 s) with 143 (300.3 s) in memory.
    const Case cases[] = {
        {0s, 1500, 1200, 600}, {100ms, 1500, 1200, 600}, {500ms, 1500, 1200, 600},
        {1s, 700, 600, 300},   {2s, 400, 300, 150},      {2100ms, 400, 286, 143},
        {0s, 300, 300, 300}, // under the bound: nothing is written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.segment.count()) + "ns x" + std::to_string(c.pushes));
        TempDir tmp;
        testing::internal::CaptureStderr();
        FootageBuffer buf(600s, SpillSettings{tmp.path(), 300s, 0}, bytes_of("init"));
        EXPECT_EQ(buf.max_memory_entries(), 600u);
        for (int i = 0; i < c.pushes; ++i) {
            buf.push(payload(i), c.segment, c.segment * i);
        }
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(buf.entries().size(), c.kept);
        std::size_t held = 0;
        for (std::size_t k = 0; k < buf.entries().size(); ++k) {
            // The in-memory part is the newest run.
            const bool in_memory = !buf.entries()[k].file.has_value();
            // The spill files belong exactly to the oldest kept - in_memory entries.
            ASSERT_EQ(in_memory, k >= c.kept - c.in_memory) << k;
            held += in_memory ? 1 : 0;
        }
        EXPECT_EQ(held, c.in_memory);
        EXPECT_EQ(files_in(tmp.path()).size(), c.kept - c.in_memory);
        EXPECT_EQ(buf.stats().memory_bytes, 4u + 28u + c.in_memory * (64u + 28u));
        auto all = buf.open_all();
        ASSERT_TRUE(all.has_value());
        for (std::size_t k = 0; k < c.kept; ++k) {
            ASSERT_EQ(all->segments[k].data, payload(c.pushes - static_cast<int>(c.kept - k))) << k;
        }
    }

    // After zero-length segments, real ones go back to the length rule.
    TempDir tmp;
    testing::internal::CaptureStderr();
    FootageBuffer buf(600s, SpillSettings{tmp.path(), 300s, 0}, bytes_of("init"));
    for (int i = 0; i < 1500; ++i) {
        buf.push(payload(i), 0s, 0s);
    }
    testing::internal::GetCapturedStderr();
    // The real pushes first trim the zero-length entries away, then settle at the same 300 kept
    // and 150 in memory as with real lengths only.
    for (int i = 0; i < 400; ++i) {
        buf.push(payload(i), 2s, 2s * i);
    }
    EXPECT_EQ(buf.entries().size(), 300u);
    EXPECT_EQ(buf.total(), 600s);
    EXPECT_EQ(buf.stats().memory_bytes, 4u + 28u + 150u * (64u + 28u));
    EXPECT_EQ(files_in(tmp.path()).size(), 150u);
}

TEST(FootageBuffer, WindowsUpToTheInMemoryPartWriteNothing) {
    TempDir tmp;
    // Trimming holds at most 150 two-second segments (300 s), and spill only moves entries while
    // more than 300 s is held, so no file is made.
    FootageBuffer buf(300s, SpillSettings{tmp.path(), 300s, 0}, bytes_of("init"));
    for (int i = 0; i < 400; ++i) {
        buf.push(payload(i), 2s, 2s * i);
    }
    EXPECT_TRUE(files_in(tmp.path()).empty());
    EXPECT_EQ(buf.entries().size(), 150u);
}

TEST(FootageBuffer, SpillFileDeletedOrChangedBehindItsBackFailsTheWholeOpen) {
    enum class Harm { Delete, Truncate, Flip, Replace, Empty };
    for (Harm harm : {Harm::Delete, Harm::Truncate, Harm::Flip, Harm::Replace, Harm::Empty}) {
        TempDir tmp;
        // A 20 s window with 10 s in memory: ten 2 s pushes leave the five oldest in files, so
        // entries[2] has one.
        FootageBuffer buf(20s, SpillSettings{tmp.path(), 10s, 0}, bytes_of("init"));
        for (int i = 0; i < 10; ++i) {
            buf.push(payload(i), 2s, 2s * i);
        }
        ASSERT_TRUE(buf.open_all().has_value());
        const fs::path victim = *buf.entries()[2].file;
        switch (harm) {
        case Harm::Delete:
            fs::remove(victim);
            break;
        case Harm::Truncate:
            // 40 bytes is still above the 28-byte minimum, so this case fails on the tag, while
            // Empty fails on length.
            fs::resize_file(victim, 40);
            break;
        case Harm::Flip: {
            // Invert one byte, so the file always changes.
            std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
            f.seekg(20);
            const char was = static_cast<char>(f.get());
            f.seekp(20);
            f.put(static_cast<char>(~was));
            break;
        }
        case Harm::Replace: {
            // A blob of another buffer, moved in under the same name.
            FootageBuffer other(20s, std::nullopt, bytes_of("init"));
            const Bytes foreign = other.seal(payload(2));
            fs::remove(victim);
            std::ofstream(victim, std::ios::binary)
                .write(reinterpret_cast<const char*>(foreign.data()),
                       static_cast<std::streamsize>(foreign.size()));
            break;
        }
        case Harm::Empty:
            fs::resize_file(victim, 0);
            break;
        }
        auto all = buf.open_all();
        ASSERT_FALSE(all.has_value()) << static_cast<int>(harm);
        EXPECT_EQ(all.error().text(), "buffered segment failed authentication");
        EXPECT_FALSE(buf.open_entry(buf.entries()[2]).has_value());
        // The buffer goes on: once the harmed segment leaves the window, all opens again.
        for (int i = 10; i < 20; ++i) {
            // Ten more pushes move the window past entry 2, and drop_oldest removes its file.
            buf.push(payload(i), 2s, 2s * i);
        }
        EXPECT_TRUE(buf.open_all().has_value()) << static_cast<int>(harm);
    }
}

TEST(FootageBuffer, StaleFileUnderASpillNameIsNeverOverwritten) {
    TempDir tmp;
    // Something already sits at 0.seg (a symlink out of the folder).
    const fs::path outside = tmp.path() / "outside";
    std::ofstream(outside) << "keep me";
    fs::create_directories(tmp.path() / "spill");
    // 0.seg already exists as a symlink; the first spill write is expected to fail with File
    // exists, and the target to keep its text.
    fs::create_symlink(outside, tmp.path() / "spill" / "0.seg");
    FootageBuffer buf(20s, SpillSettings{tmp.path() / "spill", 10s, 0}, bytes_of("init"));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        buf.push(payload(i), 2s, 2s * i);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[buffer] could not move footage to disk (File exists); keeping it in memory\n");
    std::ifstream in(outside);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    // After the failure spilling is off, and every segment still opens from memory.
    EXPECT_FALSE(buf.spilling());
    EXPECT_TRUE(buf.open_all().has_value());
}

// A folder on a full file system: a tmpfs of 256 KiB where the kernel allows
// mounting; otherwise a file-size limit makes the same write fail.
class FullDisk {
  public:
    explicit FullDisk(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_);
        // Mounting needs privileges the test may not have; the fallback limits file size instead.
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") == 0;
        if (!mounted_) {
            ::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &old_);
            rlimit small = old_;
            // With SIGXFSZ ignored, a write past 64 KiB fails with EFBIG ("File too large")
            // instead of killing the process.
            small.rlim_cur = 64 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
    }
    ~FullDisk() {
        if (mounted_) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        } else {
            ::setrlimit(RLIMIT_FSIZE, &old_);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    fs::path dir_;
    bool mounted_ = false;
    rlimit old_{};
};

TEST(FootageBuffer, FullDiskDuringASpillIsLoggedOnceAndFootageStaysInMemory) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "buffer";
    FullDisk full(dir);
    // The first spill comes at the sixth push (12 s held), then one per push. Two 100 KiB blobs
    // fit in 256 KiB of tmpfs and the third does not, while under the 64 KiB limit the first write
    // already fails.
    FootageBuffer buf(40s, SpillSettings{dir, 10s, 0}, bytes_of("init"));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        buf.push(payload(i, 100 * 1024), 2s, 2s * i);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string why = full.mounted() ? "No space left on device" : "File too large";
    EXPECT_EQ(err, "[buffer] could not move footage to disk (" + why + "); keeping it in memory\n");
    EXPECT_FALSE(buf.spilling());
    // Files written before the failure stay in use; the failed write left no part behind.
    const auto names = files_in(dir);
    EXPECT_EQ(names.size(), full.mounted() ? 2u : 0u);
    for (const auto& name : names) {
        // Each remaining file is a whole sealed blob, 100 KiB plus 28.
        EXPECT_EQ(fs::file_size(dir / name), 100u * 1024 + 28) << name;
    }
    ASSERT_TRUE(buf.open_all().has_value());

    testing::internal::CaptureStderr();
    for (int i = 8; i < 60; ++i) {
        buf.push(payload(i, 100 * 1024), 2s, 2s * i);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "logged once";
    // Still trimmed to the window; the early files went with their segments.
    EXPECT_EQ(buf.entries().size(), 20u);
    EXPECT_EQ(buf.total(), 40s);
    EXPECT_TRUE(files_in(dir).empty());
    auto all = buf.open_all();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->segments.back().data, payload(59, 100 * 1024));
}

} // namespace
} // namespace vantrel::buffer
