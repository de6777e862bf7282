// Descriptor ownership and the I/O loops, over real pipes and files, with
// signals interrupting the transfers.

#include "libs/base/fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <thread>
#include <vector>

namespace vantrel::base {
namespace {

bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, OwnsExactlyOneDescriptor) {
    int raw = -1;
    {
        Fd a(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(a);
        raw = a.get();
        Fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        Fd c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const int replaced = c.get();
        c = std::move(b);
        EXPECT_FALSE(is_open(replaced)) << "assignment closes what it replaces";
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "the owner closes on the way out";

    Fd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int kept = d.release();
    { Fd gone = std::move(d); }
    EXPECT_TRUE(is_open(kept)) << "a released descriptor is the caller's";
    Fd e(kept);
    EXPECT_TRUE(e.close());
    EXPECT_FALSE(e);
    EXPECT_FALSE(is_open(kept));
    EXPECT_EQ(Fd(kept).close().error(), std::error_code(EBADF, std::system_category()));
}

// Signals without SA_RESTART break blocking reads and writes up: they return
// short counts or fail with EINTR, both of which the loops must carry on after.
class Interrupted : public ::testing::Test {
  protected:
    static inline std::atomic<int> delivered{0};

    void SetUp() override {
        struct sigaction sa {};
        sa.sa_handler = [](int) { delivered.fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old_), 0);
        // A reader that gives up early must fail the writer, not kill the test.
        old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end_ = Fd(fds[0]);
        write_end_ = Fd(fds[1]);
    }
    void TearDown() override {
        ::sigaction(SIGUSR1, &old_, nullptr);
        ::signal(SIGPIPE, old_pipe_);
    }

    // Runs `write` on a thread and `read` here while both are signalled over
    // and over, until both are done. The writer starts once signals arrive, so
    // the reader waits on an empty pipe through the first of them, however
    // busy the machine.
    void transfer(const std::function<void()>& write, const std::function<void()>& read) {
        delivered = 0;
        std::thread writer([&] {
            while (delivered.load() < 10) {
                std::this_thread::yield();
            }
            write();
        });
        const pthread_t reader = ::pthread_self();
        const pthread_t writer_id = writer.native_handle();
        std::atomic<bool> stop{false};
        std::thread signaller([&] {
            while (!stop) {
                ::pthread_kill(writer_id, SIGUSR1);
                ::pthread_kill(reader, SIGUSR1);
                std::this_thread::yield();
            }
        });
        read();
        read_end_ = Fd(); // a writer still blocked now fails instead of waiting forever
        // The signaller stops before the writer is joined: a joined thread's
        // handle names nothing, and signalling it is undefined.
        stop = true;
        signaller.join();
        writer.join();
    }

    struct sigaction old_ {};
    sighandler_t old_pipe_ = SIG_DFL;
    Fd read_end_;
    Fd write_end_;
};

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 11);
    }
    return out;
}

TEST_F(Interrupted, EveryByteArrivesInOrder) {
    const auto sent = pattern(16 << 20, 1);
    std::vector<std::uint8_t> got(sent.size() + 1);
    std::expected<std::size_t, std::error_code> n;
    transfer(
        [&] {
            EXPECT_TRUE(write_all(write_end_.get(), sent));
            write_end_ = Fd();
        },
        [&] { n = read_full(read_end_.get(), got); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, sent.size()) << "a read ends short only where the stream ends";
    got.resize(*n);
    EXPECT_TRUE(got == sent);
}

TEST_F(Interrupted, GatheredPiecesArriveJoined) {
    // More pieces than one writev takes, empty ones and large ones among them.
    std::vector<std::vector<std::uint8_t>> store;
    std::vector<std::uint8_t> joined;
    for (unsigned i = 0; i < 2500; ++i) {
        store.push_back(pattern(i % 7 == 0 ? 0 : (i * 97) % 9000 + 1, i));
        joined.insert(joined.end(), store.back().begin(), store.back().end());
    }
    std::vector<std::span<const std::uint8_t>> pieces(store.begin(), store.end());
    std::vector<std::uint8_t> got(joined.size());
    std::expected<std::size_t, std::error_code> n;
    transfer([&] { EXPECT_TRUE(write_all(write_end_.get(), pieces)); },
             [&] { n = read_full(read_end_.get(), got); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, joined.size());
    EXPECT_TRUE(got == joined);
}

TEST(Loops, PositionedReadsStopAtTheEndAndKeepThePosition) {
    char name[] = "/tmp/vantrel-fd-test-XXXXXX";
    Fd file(::mkstemp(name));
    ASSERT_TRUE(file);
    ::unlink(name);
    const auto data = pattern(100000, 3);
    ASSERT_TRUE(write_all(file.get(), data));
    ASSERT_EQ(::lseek(file.get(), 10, SEEK_SET), 10);
    struct Case {
        std::uint64_t offset;
        std::size_t asked, got;
    } cases[] = {{0, 100000, 100000}, {99990, 64, 10}, {100000, 8, 0}, {500000, 8, 0}, {1, 0, 0}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(c.asked);
        auto n = read_full_at(file.get(), c.offset, out);
        ASSERT_TRUE(n) << c.offset;
        ASSERT_EQ(*n, c.got) << c.offset;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + std::ptrdiff_t(c.got),
                               data.begin() +
                                   std::ptrdiff_t(std::min<std::uint64_t>(c.offset, data.size()))))
            << c.offset;
    }
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 10) << "the file position is left alone";
    std::uint8_t buf[4];
    EXPECT_EQ(read_full_at(-1, 0, buf).error(), std::error_code(EBADF, std::system_category()));
}

TEST(Loops, FailuresAreTheSystemsErrors) {
    std::uint8_t buf[4] = {1, 2, 3, 4};
    const std::error_code bad_fd(EBADF, std::system_category());
    EXPECT_EQ(write_all(-1, buf).error(), bad_fd);
    EXPECT_EQ(read_full(-1, buf).error(), bad_fd);
    Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    const auto no_space = write_all(full.get(), buf);
    ASSERT_FALSE(no_space);
    EXPECT_EQ(no_space.error(), std::error_code(ENOSPC, std::system_category()));
    EXPECT_EQ((FileError{"/dev/full", no_space.error()}.text()),
              "/dev/full: No space left on device");
}

} // namespace
} // namespace vantrel::base
